/*
 * Checks text conversion and the life of a form: showing, closing, being listed by the
 * application, ending the message loop and owning components. Events are recorded in local
 * variables through lambdas that capture by reference, so forms, timers and handlers must be gone
 * or unhooked before those locals are. Closing is tried both as a posted WM_CLOSE and as a direct
 * call, and results that may arrive later are awaited with PumpUntil.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.StdCtrls.h"
#include "FormsTestSupport.h"

namespace lorimand {
namespace {

using test::PumpUntil;

TEST(Text, CrossesToWindowsAsUtf16AndBackAsUtf8) {
  // The literal is split before the "e" because a hex escape takes in every hex digit that
  // follows, and e is one.
  const std::string text = "Gr\xC3\xB6\xC3\x9F" "e \xF0\x9F\x94\x92";  // "Größe" and a character beyond 16 bits
  // The lock is U+1F512: less 0x10000 that leaves 0xF512, whose upper ten bits 0x3D give D83D and
  // lower ten 0x112 give DD12.
  EXPECT_EQ(Utf8ToWide(text), std::wstring(L"Gr\x00F6\x00DF" L"e \xD83D\xDD12"));
  EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(L""), "");
  // A byte that starts no UTF-8 sequence becomes the replacement character.
  EXPECT_EQ(Utf8ToWide("a\xFF" "b"), std::wstring(L"a\xFFFD" L"b"));
  // Text with NULs inside keeps its length.
  EXPECT_EQ(Utf8ToWide(std::string_view("a\0b", 3)).size(), 3u);
}

TEST(Form, ShowsWithCaptionClientSizeAndColour) {
  test::TTestForm<> form;
  form->SetCaption("Größe – Test");
  form->SetClientSize(400, 300);
  form->SetColor(RGBToColor(0x20, 0x40, 0x60));
  bool shown = false;
  form->OnShow = [&](TObject*) { shown = true; };
  form->Show();
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(form->Handle()); }));
  EXPECT_TRUE(shown);
  EXPECT_EQ(WindowTextUtf8(form->Handle()), "Größe – Test");
  RECT client{};
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(client.right, 400);
  EXPECT_EQ(client.bottom, 300);
  test::TPixels pixels = test::CapturePixels(form->Handle());
  EXPECT_EQ(pixels.At(200, 150), RGB(0x20, 0x40, 0x60));
  test::SaveScreenshot(form->Handle(), "form-colour");
}

TEST(Form, CloseHidesOrFreesAsTheCloseActionSays) {
  auto* hidden = MakeForm<TForm>(&Application());
  std::vector<std::string> events;
  hidden->OnClose = [&](TObject*, TCloseAction& action) {
    events.push_back("close");
    // caHide is what the handler receives as the default, and leaving it alone hides the form
    // without freeing it.
    EXPECT_EQ(action, TCloseAction::caHide);
  };
  hidden->OnHide = [&](TObject*) { events.push_back("hide"); };
  hidden->Show();
  PostMessageW(hidden->Handle(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(hidden->Handle()); }));
  EXPECT_EQ(events, (std::vector<std::string>{"close", "hide"}));
  hidden->Free();

  auto* freed = MakeForm<TForm>(&Application());
  bool destroyed = false;
  freed->OnClose = [](TObject*, TCloseAction& action) { action = TCloseAction::caFree; };
  freed->OnDestroy = [&](TObject*) { destroyed = true; };
  freed->Show();
  // Counted while the form is still listed, so its destruction must bring the number down by
  // exactly one.
  size_t before = Application().FormCount();
  freed->Close();
  // Waits for OnDestroy because the form may outlive the call to Close; afterwards the pointer
  // must not be used.
  ASSERT_TRUE(PumpUntil([&] { return destroyed; }));
  EXPECT_EQ(Application().FormCount(), before - 1);

  auto* refused = MakeForm<TForm>(&Application());
  refused->OnCloseQuery = [](TObject*, bool& canClose) { canClose = false; };
  refused->Show();
  refused->Close();
  EXPECT_TRUE(IsWindowVisible(refused->Handle()));
  refused->Free();
}

TEST(Form, ListOfFormsRaisesAddedAndVisibilityEvents) {
  std::vector<TCustomForm*> added, changing;
  // The tokens are the only way back to these handlers, which refer to the local vectors and so
  // must be removed before the test returns.
  int addedToken = Application().AddFormAddedHandler([&](TObject*, TCustomForm* f) { added.push_back(f); });
  int visibleToken =
      Application().AddFormVisibleChangedHandler([&](TObject*, TCustomForm* f) { changing.push_back(f); });
  test::TTestForm<> form;
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0], form.Form);
  form->Show();
  form->Hide();
  // One entry for Show and one for Hide; the event names the form but not the direction of the
  // change.
  EXPECT_EQ(changing, (std::vector<TCustomForm*>{form.Form, form.Form}));
  bool listed = false;
  for (size_t i = 0; i < Application().FormCount(); ++i) listed |= Application().Forms(i) == form.Form;
  EXPECT_TRUE(listed);
  Application().RemoveFormHandler(addedToken);
  Application().RemoveFormHandler(visibleToken);
  test::TTestForm<> later;
  EXPECT_EQ(added.size(), 1u);
}

TEST(Form, ClosingTheMainFormEndsTheMessageLoopButHidingDoesNot) {
  auto* main = MakeForm<TForm>(&Application());
  Application().SetMainForm(main);
  main->SetVisible(true);
  int ticks = 0;
  bool hideOnly = true;
  main->OnClose = [&](TObject*, TCloseAction& action) {
    if (hideOnly) action = TCloseAction::caHide;  // minimise to the tray
  };
  // Its ticks arrive through the loop that Run turns, so a second tick is itself proof that the
  // loop survived the first close.
  TTimer timer(nullptr);
  timer.SetInterval(30);
  timer.OnTimer = [&](TObject*) {
    ++ticks;
    // Tick 1 closes with hideOnly true, so the form only hides; tick 2 clears the flag and closes
    // again, leaving the action as it came, and Run returns with ticks at 2.
    if (ticks == 1) main->Close();
    if (ticks == 2) {
      EXPECT_FALSE(IsWindowVisible(main->Handle()));  // hidden, and the loop still runs
      hideOnly = false;
      main->Close();
    }
  };
  Application().Run();
  EXPECT_EQ(ticks, 2);
  EXPECT_FALSE(Application().Terminated());
  // Unset before the form is freed, so the application does not go on naming a form that is gone.
  Application().SetMainForm(nullptr);
  main->Free();
}

TEST(Form, OwnerTreeCanBeWalkedForTranslation) {
  test::TTestForm<> form;
  auto* panel = MakeOwned<TPanel>(form.Form);
  panel->Name = "pnMain";
  panel->SetParent(form.Form);
  auto* label = MakeOwned<TLabel>(form.Form);
  label->Name = "lbTitle";
  label->SetParent(panel);
  label->SetCaption("Hello");
  // Walk the owner tree depth first and replace every caption, as a translation pass does.
  std::function<void(TComponent*)> walk = [&](TComponent* c) {
    // Components that are no controls, or have no caption, are left as they are, but their own
    // components are still visited.
    if (auto* control = dynamic_cast<TControl*>(c); control && !control->Caption().empty())
      control->SetCaption("[" + control->Caption() + "]");
    for (size_t i = 0; i < c->ComponentCount(); ++i) walk(c->Components(i));
  };
  walk(form.Form);
  // The label has the panel as parent but the form as owner, so walking owners reaches it once: a
  // second visit would give "[[Hello]]".
  EXPECT_EQ(label->Caption(), "[Hello]");
  // Component names are matched without regard to case.
  EXPECT_EQ(form->FindComponent("LBTITLE"), label);
}

}  // namespace
}  // namespace lorimand
