/*
 * Exercises forms, panels and owner-drawn controls against the real windows behind them. The form
 * tests share one path: set properties on the wrapper objects, show the form, pump messages until
 * its window is visible, then ask Windows itself for styles, rectangles, owner or pixels. That
 * order matters because showing and painting complete through messages, so reading earlier could
 * see a half-finished state. The utility window test needs no form and sends its messages
 * directly, with a recorder standing in for the application's exception handler.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Forms/Forms.ExtCtrls.h"
#include "FormsTestSupport.h"

namespace lorimand {
namespace {

using test::PumpUntil;

// An owner-drawn control as the tree and the HTML view build on.
class TOwnerDrawn : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;
  // Raised on each paint, so a test can wait for the first one instead of guessing a delay.
  int Paints = 0;
  int DoubleClicks = 0;
  void DblClick() override {
    ++DoubleClicks;
    // The base still gets the double click, so the counter only observes and replaces no
    // behaviour.
    TCustomControl::DblClick();
  }

 protected:
  // Fills with the effective colour rather than a fixed one, so a colour inherited from the parent
  // is what gets drawn.
  void Paint(TCanvas& canvas) override {
    ++Paints;
    canvas.Brush.Color = static_cast<TColor>(EffectiveColor());
    canvas.FillRect(ClientRect());
  }
};

TEST(CustomControl, ScrollBarsDoubleClicksRecreationFontAndColour) {
  test::TTestForm<> form;
  form->SetClientSize(300, 200);
  form->Font().SetSize(11);
  form->SetColor(RGBToColor(10, 20, 30));
  auto* panel = MakeOwned<TPanel>(form.Form);
  panel->SetParentColor(true);
  panel->SetBevelOuter(TBevelCut::bvNone);
  panel->SetAlign(TAlign::alClient);
  panel->SetParent(form.Form);
  auto* control = MakeOwned<TOwnerDrawn>(form.Form);
  control->SetParentColor(true);
  control->SetParent(panel);
  control->SetBounds(10, 10, 150, 100);
  control->SetScrollBars(TScrollStyle::ssBoth);
  control->SetHint("Owner drawn");
  test::TTestForm<>* owner = &form;
  (void)owner;
  form->Show();
  // Visibility alone is not enough: Windows hands out WM_PAINT only once the queue has nothing
  // more pressing, so a visible window may not have painted yet.
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(form->Handle()) && control->Paints > 0; }));
  LONG_PTR style = GetWindowLongPtrW(control->Handle(), GWL_STYLE);
  EXPECT_TRUE(style & WS_HSCROLL);
  EXPECT_TRUE(style & WS_VSCROLL);
  // Windows turns a quick second press into WM_LBUTTONDBLCLK only for windows whose class has
  // CS_DBLCLKS. It belongs to the class and not to the single window, which is why switching it
  // off later needs a new window.
  EXPECT_TRUE(GetClassLongPtrW(control->Handle(), GCL_STYLE) & CS_DBLCLKS);
  // Parent font and colour reach the control.
  EXPECT_EQ(control->Font().Size(), 11);
  EXPECT_EQ(control->EffectiveColor(), RGB(10, 20, 30));
  // Nothing is set on the control here; the new colour has to travel from the form through the
  // panel, both of which pass it on.
  form->SetColor(RGBToColor(200, 100, 50));
  EXPECT_EQ(control->EffectiveColor(), RGB(200, 100, 50));
  form->Font().SetStyle(fsBold);
  EXPECT_EQ(control->Font().Style(), fsBold);
  // Setting a size directly cuts the link to the parent font: the form's later change to 8 leaves
  // this at 14, and ParentFont turns false.
  control->Font().SetSize(14);  // its own font from now on
  form->Font().SetSize(8);
  EXPECT_EQ(control->Font().Size(), 14);
  EXPECT_FALSE(control->ParentFont());
  EXPECT_EQ(control->GetPPI(), 96);
  // Double clicks arrive as such.
  HWND before = control->Handle();
  // Posted ready-made, so this step checks the path from the message to DblClick and not how
  // Windows recognises a double click.
  PostMessageW(before, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(5, 5));
  test::PumpPending();
  EXPECT_EQ(control->DoubleClicks, 1);
  // Without the class style the window is created again, in the same place.
  control->SetDoubleClicks(false);
  // From here on the old handle no longer stands for the control, so every check below asks for
  // Handle() afresh.
  EXPECT_NE(control->Handle(), before);
  EXPECT_FALSE(GetClassLongPtrW(control->Handle(), GCL_STYLE) & CS_DBLCLKS);
  // Scroll bars were set before the first window existed; the second one must be built with them
  // too.
  EXPECT_TRUE(GetWindowLongPtrW(control->Handle(), GWL_STYLE) & WS_VSCROLL);
  RECT r{};
  GetWindowRect(control->Handle(), &r);
  // A RECT is two POINTs in memory, so a count of 2 converts both corners from screen to panel
  // coordinates, where left must again be the 10 given to SetBounds.
  MapWindowPoints(nullptr, panel->Handle(), reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(RectWidth(r), 150);
  // The lookup from window to control must have been renewed for the new window.
  EXPECT_EQ(TWinControl::FromHandle(control->Handle()), control);
  test::TPixels p = test::CapturePixels(form->Handle());
  // The control covers 10 to 160 across and 10 to 110 down, so (250, 150) lies outside it and
  // shows the panel's own fill in the form's second colour.
  EXPECT_EQ(p.At(250, 150), RGB(200, 100, 50));
}

TEST(Forms, PopupStyleWindowStaysOnTopTranslucentAndOutOfTheTaskBar) {
  test::TTestForm<> main;
  main->Show();
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(main->Handle()); }));
  // The main form must hold the foreground first; otherwise the later check that the popup took
  // nothing would prove nothing.
  SetForegroundWindow(main->Handle());
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == main->Handle(); }));
  test::TTestForm<> popup;
  popup->SetBorderStyle(TFormBorderStyle::bsNone);
  popup->SetFormStyle(TFormStyle::fsSystemStayOnTop);
  popup->SetAlphaBlend(true);
  popup->SetAlphaBlendValue(230);
  popup->SetShowInTaskBar(TShowInTaskbar::stNever);
  popup->SetBounds(100, 100, 320, 120);
  // Creates the window while still hidden, so that the no-activate style can be added before it
  // first appears.
  popup->HandleNeeded();
  SetWindowLongPtrW(popup->Handle(), GWL_EXSTYLE, GetWindowLongPtrW(popup->Handle(), GWL_EXSTYLE) | WS_EX_NOACTIVATE);
  // Shown without activation before SetVisible, which then finds the window already on screen.
  ShowWindow(popup->Handle(), SW_SHOWNOACTIVATE);
  popup->SetVisible(true);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(popup->Handle()); }));
  test::PumpPending();  // an activation the showing caused would be handled by now
  LONG_PTR ex = GetWindowLongPtrW(popup->Handle(), GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(ex & WS_EX_LAYERED);
  EXPECT_FALSE(ex & WS_EX_APPWINDOW);
  EXPECT_FALSE(GetWindowLongPtrW(popup->Handle(), GWL_STYLE) & WS_CAPTION);
  BYTE alpha = 0;
  DWORD flags = 0;
  // Succeeds only for a layered window whose alpha was set through SetLayeredWindowAttributes, so
  // it also shows which way the blending was done.
  ASSERT_TRUE(GetLayeredWindowAttributes(popup->Handle(), nullptr, &alpha, &flags));
  EXPECT_EQ(alpha, 230);
  // An owned window without WS_EX_APPWINDOW gets no task bar button, so the hidden owner is what
  // keeps the popup out of it.
  EXPECT_EQ(GetWindow(popup->Handle(), GW_OWNER), Application().UtilityWindow());
  EXPECT_EQ(GetForegroundWindow(), main->Handle());  // the popup took no focus
  RECT r{};
  GetWindowRect(popup->Handle(), &r);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(RectWidth(r), 320);
}

TEST(Forms, PositionsOnTheScreenCentreAndTheOwner) {
  test::TTestForm<> owner;
  owner->SetBounds(50, 60, 600, 400);
  owner->Show();
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(owner->Handle()); }));
  auto* dialog = MakeForm<TForm>(owner.Form);
  dialog->SetBorderStyle(TFormBorderStyle::bsDialog);
  dialog->SetClientSize(200, 100);
  dialog->Position = TPosition::poOwnerFormCenter;
  dialog->Show();
  RECT o{}, d{};
  GetWindowRect(owner->Handle(), &o);
  GetWindowRect(dialog->Handle(), &d);
  // Halving whole pixels can lose one: the owner spans 50 to 650, centre 350, while a dialog 217
  // wide at 241 ends at 458 and gives 349.
  EXPECT_NEAR((d.left + d.right) / 2, (o.left + o.right) / 2, 1);
  EXPECT_NEAR((d.top + d.bottom) / 2, (o.top + o.bottom) / 2, 1);
  EXPECT_TRUE(GetWindowLongPtrW(dialog->Handle(), GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
  // Made without TTestForm, so it has to be freed by hand, and while its owner still exists.
  dialog->Free();

  test::TTestForm<> centred;
  centred->SetClientSize(300, 200);
  centred->Position = TPosition::poScreenCenter;
  centred->Show();
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  GetMonitorInfoW(MonitorFromWindow(centred->Handle(), MONITOR_DEFAULTTOPRIMARY), &info);
  GetWindowRect(centred->Handle(), &d);
  // Centred in the work area, which leaves out the task bar, and not in the whole monitor.
  EXPECT_NEAR((d.left + d.right) / 2, (info.rcWork.left + info.rcWork.right) / 2, 1);
  EXPECT_NEAR((d.top + d.bottom) / 2, (info.rcWork.top + info.rcWork.bottom) / 2, 1);
  centred->SetWindowState(TWindowState::wsMaximized);
  EXPECT_EQ(centred->WindowState(), TWindowState::wsMaximized);
  centred->SetWindowState(TWindowState::wsNormal);
  EXPECT_EQ(centred->WindowState(), TWindowState::wsNormal);
}

TEST(UtilityWindow, HandlesItsMessagesAndReportsExceptions) {
  test::TExceptionRecorder recorder;
  // Returning true means handled, with Result as the answer; false leaves the message to the
  // default handling.
  TUtilityWindow window([](TMessage& m) {
    if (m.Msg == WM_APP + 5) {
      m.Result = 42;
      return true;
    }
    if (m.Msg == WM_APP + 6) throw std::runtime_error("icon failed");
    return false;
  });
  EXPECT_EQ(SendMessageW(window.Handle(), WM_APP + 5, 0, 0), 42);
  // The exception must not escape through the window procedure into Windows: the sender just gets
  // 0 and the text goes to the recorder.
  EXPECT_EQ(SendMessageW(window.Handle(), WM_APP + 6, 0, 0), 0);
  EXPECT_EQ(recorder.Messages, std::vector<std::string>{"icon failed"});
  EXPECT_FALSE(IsWindowVisible(window.Handle()));
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

TEST(LabeledEdit, LabelSitsAboveAndFollowsTheEdit) {
  test::TTestForm<> form;
  form->SetClientSize(385, 240);
  auto* edit = MakeOwned<TLabeledEdit>(form.Form);
  edit->Name = "leAddress";
  edit->SetParent(form.Form);
  edit->SetBounds(15, 40, 200, 23);
  edit->EditLabel()->SetCaption("Host address");
  edit->SetTextHint("server.example.com or 192.168.1.10");
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()); }));
  TLabel* label = edit->EditLabel();
  // The label is a sibling of the edit and not its child, since a child window would be clipped to
  // the edit's own rectangle.
  EXPECT_EQ(label->Parent(), form.Form);
  EXPECT_EQ(label->Left(), 15);
  // The label's bottom edge stays 3 pixels above the edit: a label 15 high would sit at 22 for an
  // edit at 40, and at 82 once the edit moves to 100.
  EXPECT_EQ(label->Top() + label->Height() + 3, 40);
  EXPECT_TRUE(IsWindowVisible(label->Handle()));
  // The label belongs to the edit's components, where a translation pass finds it.
  EXPECT_EQ(edit->ComponentCount(), 1u);
  EXPECT_EQ(edit->Components(0), label);
  edit->SetBounds(30, 100, 200, 23);
  EXPECT_EQ(label->Left(), 30);
  EXPECT_EQ(label->Top() + label->Height() + 3, 100);
  edit->SetVisible(false);
  EXPECT_FALSE(IsWindowVisible(label->Handle()));
}

}  // namespace
}  // namespace lorimand
