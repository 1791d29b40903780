// Objects freed while one of their own handlers still runs. Freed memory is taken
// again at once here (a block of the freed object's size, filled with other data, or
// a new object of the same kind), so that code touching an object after it went
// shows up as a crash or as a visibly wrong result instead of passing by luck.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.StdCtrls.h"
#include "FormsTestSupport.h"

namespace lorimand {
namespace {

using test::PumpPending;
using test::PumpUntil;

// A form released (to be freed once the queued messages are handled) and then freed
// at once by other code: the form made next, often at the same address, is not the
// released one and stays.
TEST(Lifetime, AReleasedFormFreedMeanwhileNeverTakesTheNextFormAtItsAddressWithIt) {
  int sameAddress = 0;
  for (int round = 0; round < 8; ++round) {
    auto* released = MakeForm<TForm>(&Application());
    const auto releasedAt = reinterpret_cast<uintptr_t>(released);
    released->Release();
    released->Free();
    auto* next = MakeForm<TForm>(&Application());
    sameAddress += reinterpret_cast<uintptr_t>(next) == releasedAt;
    bool destroyed = false;
    next->OnDestroy = [&](TObject*) { destroyed = true; };
    PumpPending();
    EXPECT_FALSE(destroyed) << "round " << round;
    next->OnDestroy = nullptr;
    next->Free();
  }
  // What the rounds showed (the allocator decides whether an address comes back).
  RecordProperty("RoundsAtTheReleasedAddress", sameAddress);
  // A form released twice and then left alone goes once.
  auto* twice = MakeForm<TForm>(&Application());
  int destroyedCount = 0;
  twice->OnDestroy = [&](TObject*) { ++destroyedCount; };
  const size_t before = Application().FormCount();
  twice->Release();
  twice->Release();
  ASSERT_TRUE(PumpUntil([&] { return destroyedCount > 0; }));
  PumpPending();
  EXPECT_EQ(destroyedCount, 1);
  EXPECT_EQ(Application().FormCount(), before - 1);
}

// A timer handler that frees its own timer (the form owning the timer closes for
// good) and sets up another timer with a handler of the same kind: the running
// handler's captured values stay its own until it returns.
struct TReplacingHandler {
  std::array<int, 24> Payload{};
  TTimer** Slot = nullptr;
  std::vector<int>* Seen = nullptr;
  void operator()(TObject*) const {
    (*Slot)->Free();
    auto* next = new TTimer(nullptr);  // freed by the test
    next->SetEnabled(false);
    TReplacingHandler other = *this;
    other.Payload.fill(-1);
    next->OnTimer = other;
    *Slot = next;
    int sum = 0;
    for (int v : Payload) sum += v;
    Seen->push_back(sum);
  }
};

TEST(Lifetime, ATimerHandlerThatFreesItsTimerKeepsWhatItCapturedUntilItReturns) {
  std::vector<int> seen;
  TTimer* slot = nullptr;
  for (int round = 0; round < 4; ++round) {
    slot = new TTimer(nullptr);  // freed by its own handler
    TReplacingHandler handler;
    handler.Payload.fill(7);
    handler.Slot = &slot;
    handler.Seen = &seen;
    slot->SetInterval(10);
    slot->OnTimer = handler;
    slot->SetEnabled(true);
    ASSERT_TRUE(PumpUntil([&] { return seen.size() == static_cast<size_t>(round + 1); }));
    // The new timer (often at the freed one's address) never ran.
    slot->Free();
    slot = nullptr;
  }
  EXPECT_EQ(seen, (std::vector<int>(4, 7 * 24)));
}

// Controls freed by their own mouse and click handlers: the rest of the message's
// handling leaves them alone (their memory holds other data by then).
TEST(Lifetime, AControlFreedByItsOwnMouseOrClickHandlerIsNotTouchedAfterwards) {
  struct TCase {
    const char* Name;
    bool FreeOnMouseDown, FreeOnMouseUp, FreeOnClick;
  };
  const TCase cases[] = {
      {"mouse down", true, false, false},
      {"mouse up", false, true, false},
      {"click", false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTestForm<> form;
    form->SetClientSize(200, 120);
    auto* panel = MakeOwned<TPanel>(form.Form);
    panel->SetBounds(10, 10, 100, 60);
    panel->SetParent(form.Form);
    std::vector<std::unique_ptr<std::vector<uint8_t>>> filler;
    bool freed = false;
    int events = 0;
    auto freeIt = [&] {
      panel->Free();
      freed = true;
      // The freed control's block (and a few more of its size) taken by other data.
      for (int i = 0; i < 4; ++i) filler.push_back(std::make_unique<std::vector<uint8_t>>(sizeof(TPanel), 0xFF));
    };
    panel->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) {
      ++events;
      if (c.FreeOnMouseDown) freeIt();
    };
    panel->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) {
      ++events;
      if (c.FreeOnMouseUp) freeIt();
    };
    panel->OnClick = [&](TObject*) {
      ++events;
      if (c.FreeOnClick) freeIt();
    };
    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(form->Handle()); }));
    test::PostClick(panel->Handle(), 20, 20);
    ASSERT_TRUE(PumpUntil([&] { return freed; }));
    PumpPending();
    EXPECT_EQ(form->ControlCount(), 0u);
    EXPECT_EQ(events, c.FreeOnMouseDown ? 1 : c.FreeOnMouseUp ? 2 : 3);
    // The form goes on taking clicks.
    auto* button = MakeOwned<TButton>(form.Form);
    button->SetBounds(10, 80, 80, 25);
    button->SetParent(form.Form);
    bool clicked = false;
    button->OnClick = [&](TObject*) { clicked = true; };
    PostMessageW(button->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return clicked; }));
  }
}

// A form freed (not released) by a click on one of its own buttons.
TEST(Lifetime, AFormFreedByAClickOnItsOwnButtonGoesWithoutHarm) {
  for (int round = 0; round < 3; ++round) {
    auto* form = MakeForm<TForm>(&Application());
    form->SetClientSize(200, 100);
    auto* button = MakeOwned<TButton>(form);
    button->SetBounds(10, 10, 80, 25);
    button->SetParent(form);
    bool destroyed = false;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> filler;
    form->OnDestroy = [&](TObject*) { destroyed = true; };
    button->OnClick = [&](TObject*) {
      form->Free();
      for (int i = 0; i < 4; ++i) filler.push_back(std::make_unique<std::vector<uint8_t>>(sizeof(TForm), 0xFF));
      for (int i = 0; i < 4; ++i) filler.push_back(std::make_unique<std::vector<uint8_t>>(sizeof(TButton), 0xFF));
    };
    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(form->Handle()); }));
    const HWND buttonWindow = button->Handle();
    test::PostClick(buttonWindow, 5, 5);
    ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
    PumpPending();
    EXPECT_FALSE(IsWindow(buttonWindow));
  }
}

// A form that previews its controls' keys and frees itself in its key handler: the
// control that got the key, freed with the form, is not asked afterwards.
TEST(Lifetime, AFormFreedByItsPreviewKeyHandlerTakesTheFocusedControlWithoutHarm) {
  for (int round = 0; round < 3; ++round) {
    auto* form = MakeForm<TForm>(&Application());
    form->SetClientSize(200, 100);
    form->KeyPreview = true;
    auto* edit = MakeOwned<TEdit>(form);
    edit->SetBounds(10, 10, 120, 25);
    edit->SetParent(form);
    bool destroyed = false, editAsked = false;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> filler;
    form->OnDestroy = [&](TObject*) { destroyed = true; };
    edit->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { editAsked = true; };
    form->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) {
      form->Free();
      for (int i = 0; i < 4; ++i) filler.push_back(std::make_unique<std::vector<uint8_t>>(sizeof(TForm), 0xFF));
      for (int i = 0; i < 4; ++i) filler.push_back(std::make_unique<std::vector<uint8_t>>(sizeof(TEdit), 0xFF));
    };
    form->Show();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(form->Handle()); }));
    const HWND editWindow = edit->Handle();
    PostMessageW(editWindow, WM_KEYDOWN, 'A', 0);
    ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
    PumpPending();
    EXPECT_FALSE(IsWindow(editWindow));
    EXPECT_FALSE(editAsked);
  }
}

}  // namespace
}  // namespace lorimand
