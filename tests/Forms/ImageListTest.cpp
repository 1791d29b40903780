// Image lists: alpha kept through comctl32, the disabled look, and the image
// size picked for a screen's PPI, and the links that tell controls of changes.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Forms/Forms.ImageList.h"
#include "GraphicsTestUtil.h"

namespace lorimand {
namespace {

// A square of one straight-alpha colour with a transparent 1-pixel frame.
std::unique_ptr<TBGRABitmap> Swatch(int32_t size, const TAlphaColor& color) {
  auto image = std::make_unique<TBGRABitmap>(size, size);
  std::vector<TBGRAPixel> pixels(static_cast<size_t>(size) * size);
  for (int32_t y = 1; y < size - 1; ++y)
    for (int32_t x = 1; x < size - 1; ++x) pixels[static_cast<size_t>(y) * size + x] = Premultiply(color);
  image->WritePixels(pixels);
  return image;
}

TEST(ImageList, DrawKeepsPerPixelAlpha) {
  TImageList list(16, 16);
  list.Add(*Swatch(16, TAlphaColor{200, 0, 0, 128}));
  list.Add(*Swatch(16, TAlphaColor{0, 255, 0, 255}));
  ASSERT_EQ(list.Count(), 2);

  // Half-transparent red over blue: red 200 x 0.5, blue 255 x (1 - 0.5).
  TTestDib dib(40, 20, RGB(0, 0, 255));
  list.Draw(dib.DC(), 0, 0, 0);
  list.Draw(dib.DC(), 20, 0, 1);
  const auto blended = dib.Pixel(8, 8);
  EXPECT_NEAR(blended.Red, 100, 3);
  EXPECT_NEAR(blended.Blue, 127, 3);
  EXPECT_EQ(blended.Green, 0);
  EXPECT_EQ(dib.Pixel(0, 0).Blue, 255) << "the transparent frame shows the background";
  EXPECT_EQ(dib.Pixel(0, 0).Red, 0);
  const auto opaque = dib.Pixel(28, 8);
  EXPECT_EQ(opaque.Green, 255);
  EXPECT_EQ(opaque.Blue, 0);

  // An index out of range draws nothing.
  TTestDib untouched(20, 20, RGB(1, 2, 3));
  list.Draw(untouched.DC(), 0, 0, 2);
  list.Draw(untouched.DC(), 0, 0, -1);
  EXPECT_EQ(untouched.Pixel(8, 8).Red, 1);
}

TEST(ImageList, DisabledLookIsGreyAndHalfTransparent) {
  TImageList list(16, 16);
  list.Add(*Swatch(16, TAlphaColor{255, 0, 0, 255}));
  TTestDib dib(16, 16, RGB(255, 255, 255));
  list.Draw(dib.DC(), 0, 0, 0, false);
  const auto p = dib.Pixel(8, 8);
  EXPECT_NEAR(p.Red, p.Green, 2) << "grey";
  EXPECT_NEAR(p.Green, p.Blue, 2) << "grey";
  // Luma of pure red is 0.299 x 255 = 76; at half opacity over white: 38 + 127.
  EXPECT_NEAR(p.Green, 165, 4);

  auto disabled = MakeDisabledImage(*Swatch(4, TAlphaColor{0, 0, 255, 255}));
  const TBGRAPixel q = disabled->GetPixel(1, 1);
  EXPECT_EQ(q.Alpha, 128);
  EXPECT_EQ(q.Red, q.Blue);
  EXPECT_EQ(q.Red, 15);  // luma 0.114 x 255 = 29, halved
  EXPECT_EQ(disabled->GetPixel(0, 0), TBGRAPixel{});
}

TEST(ImageList, ResolutionIsPickedForThePpi) {
  TImageList list(16, 16);
  list.RegisterResolutions({24, 32});
  EXPECT_EQ(list.Resolutions(), (std::vector<int32_t>{16, 24, 32}));
  auto red = Swatch(16, TAlphaColor{255, 0, 0, 255});
  auto green = Swatch(24, TAlphaColor{0, 255, 0, 255});
  auto blue = Swatch(32, TAlphaColor{0, 0, 255, 255});
  const TBGRABitmap* sizes[] = {red.get(), green.get(), blue.get()};
  list.AddMultipleResolutions(sizes);

  struct Case {
    int32_t Ppi;
    int32_t Width;
    COLORREF Colour;  // of the image drawn
  };
  const Case cases[] = {
      {96, 16, RGB(255, 0, 0)},   {144, 24, RGB(0, 255, 0)},  {192, 32, RGB(0, 0, 255)},
      {120, 20, RGB(0, 255, 0)},  // 20 px: shrunk from the 24-pixel image
      {288, 48, RGB(0, 0, 255)},  // larger than any: grown from the largest
      {0, 16, RGB(255, 0, 0)},    // unknown PPI: 96
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ppi);
    EXPECT_EQ(list.WidthForPpi(c.Ppi), c.Width);
    TTestDib dib(64, 64, RGB(0, 0, 0));
    list.Draw(dib.DC(), 0, 0, 0, true, c.Ppi);
    const auto middle = dib.Pixel(c.Width / 2, c.Width / 2);
    EXPECT_EQ(RGB(middle.Red, middle.Green, middle.Blue), c.Colour);
    EXPECT_EQ(dib.Pixel(c.Width + 1, c.Width / 2).Alpha, 255);
    EXPECT_EQ(RGB(dib.Pixel(c.Width + 1, c.Width / 2).Red, 0, 0), RGB(0, 0, 0)) << "nothing past the image's width";
    int cx = 0, cy = 0;
    ASSERT_TRUE(ImageList_GetIconSize(list.HandleForPpi(c.Ppi), &cx, &cy));
    EXPECT_EQ(cx, c.Width);
    EXPECT_EQ(cy, c.Width);
  }

  // Without scaled drawing only registered sizes are used.
  list.ScaledDrawing = false;
  EXPECT_EQ(list.WidthForPpi(120), 16);
  EXPECT_EQ(list.WidthForPpi(200), 32);
  EXPECT_EQ(list.WidthForPpi(48), 16);
}

TEST(ImageList, HandlesFollowTheEntries) {
  TImageList list(24, 24);
  EXPECT_EQ(list.Width(), 24);
  EXPECT_EQ(list.Height(), 24);
  list.Add(*Swatch(24, TAlphaColor{1, 2, 3, 255}));
  HIMAGELIST first = list.Handle(24);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(first), 1);
  HIMAGELIST firstDisabled = list.DisabledHandle(24);
  EXPECT_EQ(list.Handle(24), first) << "one handle per size";
  const uint32_t changes = list.ChangeCount();
  list.AddEmpty();
  EXPECT_NE(list.ChangeCount(), changes);
  EXPECT_EQ(list.Handle(24), first) << "a handle given out stays valid and grows with the list";
  EXPECT_EQ(list.DisabledHandle(24), firstDisabled);
  EXPECT_EQ(ImageList_GetImageCount(first), 2);
  EXPECT_EQ(ImageList_GetImageCount(list.DisabledHandle(24)), 2);
  EXPECT_EQ(list.Image(1, 24)->GetPixel(12, 12), TBGRAPixel{}) << "an empty entry is transparent";
  EXPECT_EQ(list.Image(2, 24), nullptr);

  // Bad input adds nothing and says why.
  const std::vector<uint8_t> garbage = {0x89, 'P', 'N', 'G', 0, 0};
  EXPECT_THROW(list.AddPng(garbage), EGraphicsError);
  EXPECT_THROW(list.AddResource("NO_SUCH_IMAGE"), EGraphicsError);
  EXPECT_THROW(list.AddResourceSizes("NO_SUCH_IMAGE_"), EGraphicsError);
  EXPECT_EQ(list.Count(), 2);

  // PNG bytes in; a non-square image keeps the list's size when drawn.
  TBGRABitmap wide(48, 24, TAlphaColor{0, 0, 255, 255});
  list.AddPng(wide.SaveToPngBytes());
  EXPECT_EQ(list.Image(2, 24)->Width(), 24);
  EXPECT_EQ(list.Image(2, 24)->Height(), 24);

  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.Handle(24), first);
  EXPECT_EQ(ImageList_GetImageCount(first), 0);
  EXPECT_EQ(ImageList_GetImageCount(firstDisabled), 0);
}

TEST(ImageList, StretchDrawUsesTheBestImage) {
  TImageList list(16, 16);
  list.RegisterResolutions({32});
  auto small = Swatch(16, TAlphaColor{255, 0, 0, 255});
  auto large = Swatch(32, TAlphaColor{0, 0, 255, 255});
  const TBGRABitmap* sizes[] = {small.get(), large.get()};
  list.AddMultipleResolutions(sizes);
  TTestDib dib(40, 40, RGB(0, 0, 0));
  list.StretchDraw(dib.DC(), RECT{0, 0, 30, 30}, 0);
  EXPECT_EQ(dib.Pixel(15, 15).Blue, 255) << "30 px is made from the 32-pixel image";
  EXPECT_EQ(dib.Pixel(35, 35).Blue, 0);
}

}  // namespace
}  // namespace lorimand


namespace lorimand {
namespace {

// A link hears of every change of the list it hangs from, and of its end;
// unhooked, moved to another list or gone first, it hears nothing more.
TEST(ImageList, ChangeLinksHearChangesAndTheListsEnd) {
  auto first = std::make_unique<TImageList>(16, 16);
  TImageList second(16, 16);
  int changes = 0, frees = 0;
  TChangeLink link;
  link.OnChange = [&] { ++changes; };
  link.OnFree = [&] { ++frees; };
  first->RegisterChanges(&link);
  first->RegisterChanges(&link);  // once only
  EXPECT_EQ(link.Sender(), first.get());
  struct TCase {
    const char* Name;
    std::function<void()> Change;
    int Changes;
  };
  const TCase cases[] = {
      {"add", [&] { first->AddEmpty(); }, 1},
      {"clear", [&] { first->Clear(); }, 1},
      {"resolutions", [&] { first->RegisterResolutions({24}); }, 1},
      {"another list", [&] { second.AddEmpty(); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    changes = 0;
    c.Change();
    EXPECT_EQ(changes, c.Changes);
  }
  // Moved to the second list: the first no longer tells it.
  second.RegisterChanges(&link);
  EXPECT_EQ(link.Sender(), &second);
  changes = 0;
  first->AddEmpty();
  second.AddEmpty();
  EXPECT_EQ(changes, 1);
  second.UnRegisterChanges(&link);
  EXPECT_EQ(link.Sender(), nullptr);
  second.AddEmpty();
  EXPECT_EQ(changes, 1);
  // The list's end is told, and leaves the link on no list.
  first->RegisterChanges(&link);
  first.reset();
  EXPECT_EQ(frees, 1);
  EXPECT_EQ(link.Sender(), nullptr);
  // A link that goes first is taken off; one a handler unhooks is not told again.
  {
    TChangeLink shortLived;
    int told = 0;
    shortLived.OnChange = [&] { ++told; };
    second.RegisterChanges(&shortLived);
    second.AddEmpty();
    EXPECT_EQ(told, 1);
  }
  TChangeLink a, b;
  int toldB = 0;
  a.OnChange = [&] { second.UnRegisterChanges(&b); };
  b.OnChange = [&] { ++toldB; };
  second.RegisterChanges(&a);
  second.RegisterChanges(&b);
  second.AddEmpty();
  EXPECT_EQ(toldB, 0);
  EXPECT_EQ(b.Sender(), nullptr);
}

}  // namespace
}  // namespace lorimand
