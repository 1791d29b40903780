/*
 * Drives real Win32 windows with posted and sent messages, then compares the state of the control
 * objects with what the system reports about the same windows, menus and pixels. The usual path is
 * to build controls on a test form, show it with ShowAndWait, post input, pump the queue and only
 * then check. Where a call blocks in a loop of its own (ShowModal, a message box, a popup menu, a
 * file dialog), the answer is arranged beforehand, as messages already in the queue or as a timer
 * that ticks inside that loop. The application object, the theme table and the colour functions
 * are shared by the whole process, so tests that change them set them again before they end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "Forms/Forms.Actions.h"
#include "Forms/Forms.ComCtrls.h"
#include "Forms/Forms.Dialogs.h"
#include "Forms/Forms.Drag.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.Hints.h"
#include "Forms/Forms.ImageList.h"
#include "Forms/Forms.Menus.h"
#include "Forms/Forms.Themes.h"
#include "FormsTestSupport.h"

namespace lorimand {
namespace {

using test::PumpUntil;

// ASSERT_TRUE returns from the function it stands in, which must therefore return void. A form
// that never becomes visible is recorded as a failure here, but the calling test still runs on.
void ShowAndWait(TCustomForm* form) {
  form->Show();
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(form->Handle()); }));
}

// Whether the system's mouse pointer is at a screen point (SetCursorPos has taken effect).
bool PointerAt(POINT at) {
  // A failed GetCursorPos counts as "not there yet", so a caller polling through PumpUntil simply
  // asks again.
  POINT p{};
  return GetCursorPos(&p) && p.x == at.x && p.y == at.y;
}

// While a message box of the given caption is open, a timer keeps the text of its
// line that holds `needle` and answers it with `command` (IDOK, IDYES, ...).
class TMessageBoxAnswerer {
 public:
  // Has to exist before the box opens, because the call that opens the box does not return until
  // the box is answered. The timer's handler holds this, so the object must stay at the address
  // where it was built.
  TMessageBoxAnswerer(std::wstring caption, std::string needle, WPARAM command)
      : FCaption(std::move(caption)), FNeedle(std::move(needle)), FCommand(command) {
    FTimer.SetInterval(50);
    FTimer.OnTimer = [this](TObject*) { Answer(); };
  }
  // Stays empty until a box with a matching line has been seen, so a test can poll it to learn
  // that the box was open.
  std::string Text;
  // Keeps a later box with the same caption from being answered as well.
  void Stop() { FTimer.SetEnabled(false); }

 private:
  // Runs on every tick and does nothing until the box is there. The text is read before the answer
  // goes out, since the box and its children are gone afterwards.
  void Answer() {
    // #32770 is the system's window class for dialogs, message boxes included; class and caption
    // together pick out the box.
    HWND box = FindWindowW(L"#32770", FCaption.c_str());
    if (!box) return;
    // Only a lambda without captures converts to the plain function pointer the API wants, so this
    // travels in the LPARAM. The callback returns TRUE for every child to keep the walk going; if
    // several lines hold the needle, the last one found stays in Text.
    EnumChildWindows(
        box,
        [](HWND child, LPARAM param) WINAPI -> BOOL {
          auto* self = reinterpret_cast<TMessageBoxAnswerer*>(param);
          std::string text = WindowTextUtf8(child);
          // The needle tells the message line from the box's other children: "selected" is found
          // in "Remove 2 selected host(s)?" but not on a Yes or No button.
          if (text.find(self->FNeedle) != std::string::npos) self->Text = text;
          return TRUE;
        },
        reinterpret_cast<LPARAM>(this));
    // The same WM_COMMAND a click on that button would produce. It is sent whether or not the
    // needle was found, so a box with an unexpected text shows up as a failed comparison instead
    // of blocking the test run.
    PostMessageW(box, WM_COMMAND, FCommand, 0);
  }
  std::wstring FCaption;
  std::string FNeedle;
  // A button id such as IDYES, passed on unchanged as the WPARAM of WM_COMMAND; the zero high word
  // means "clicked".
  WPARAM FCommand;
  // Declared last and so destroyed first: no tick can reach Answer once the strings are gone. It
  // has no owner, as its life is that of this object.
  TTimer FTimer{nullptr};
};

// ---------------------------------------------------------------------------
// Modal dialogs

struct TDialog {
  test::TTestForm<> Form;
  // The form is passed to MakeOwned as the owner of these controls; the struct keeps plain
  // pointers and deletes nothing itself.
  TEdit* Edit;
  TButton *Ok, *Cancel;
  // Builds the dialog completely but does not show it, so a test can still queue keys, set
  // handlers or disable a button before it calls ShowModal.
  TDialog() {
    Form->SetCaption("Dialog");
    Form->SetBorderStyle(TFormBorderStyle::bsDialog);
    Form->SetClientSize(300, 120);
    Form->Position = TPosition::poScreenCenter;
    Edit = MakeOwned<TEdit>(Form.Form);
    Edit->SetParent(Form.Form);
    Edit->SetBounds(10, 10, 200, 23);
    Ok = MakeOwned<TButton>(Form.Form);
    Ok->SetCaption("OK");
    // Enter is answered by the default button, and ModalResult is what ShowModal then returns.
    // Both are needed for a key press to come back as mrOk.
    Ok->SetDefault(true);
    Ok->ModalResult = mrOk;
    Ok->SetParent(Form.Form);
    Ok->SetBounds(120, 80, 80, 25);
    Cancel = MakeOwned<TButton>(Form.Form);
    Cancel->SetCaption("Cancel");
    // The counterpart for Escape: the Cancel flag picks the button, its ModalResult gives the
    // value returned.
    Cancel->Cancel = true;
    Cancel->ModalResult = mrCancel;
    Cancel->SetParent(Form.Form);
    Cancel->SetBounds(210, 80, 80, 25);
    Form->SetActiveControl(Edit);
    // PostKey needs the edit's window before ShowModal has shown anything, so the windows are
    // created here.
    Form->HandleNeeded();
  }
  // The messages are posted, not sent: they wait in the queue until the loop inside ShowModal
  // fetches them. That lets a test press a key "during" a call that blocks it.
  void PostKey(uint16_t key) {
    PostMessageW(Edit->Handle(), WM_KEYDOWN, key, 1);
    // The LPARAM of a genuine key release: repeat count 1 in the low word, bit 30 for "was down
    // before" and bit 31 for "is being released".
    PostMessageW(Edit->Handle(), WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
  }
};

// Each case gets a dialog of its own, so no key or result is carried over from the one before. The
// first case also checks that closing hides the form and ends its modal state.
TEST(ModalDialog, EnterGivesOkAndEscapeGivesCancel) {
  {
    TDialog d;
    d.PostKey(VK_RETURN);
    EXPECT_EQ(d.Form->ShowModal(), mrOk);
    EXPECT_FALSE(IsWindowVisible(d.Form->Handle()));
    EXPECT_FALSE(d.Form->Modal());
  }
  {
    TDialog d;
    d.PostKey(VK_ESCAPE);
    EXPECT_EQ(d.Form->ShowModal(), mrCancel);
  }
  {
    // With OK disabled Enter does nothing; Escape still cancels.
    TDialog d;
    d.Ok->SetEnabled(false);
    // Enter goes first and must leave the dialog open. The Escape behind it is what ends
    // ShowModal; without it the call would wait forever.
    d.PostKey(VK_RETURN);
    d.PostKey(VK_ESCAPE);
    int enterSeen = 0;
    // The comparison adds 1 for Enter and 0 for any other key, so the Escape that follows cannot
    // raise the count.
    d.Edit->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) { enterSeen += key == VK_RETURN; };
    EXPECT_EQ(d.Form->ShowModal(), mrCancel);
    EXPECT_EQ(enterSeen, 1);  // the key reached the edit instead of a button
  }
}

TEST(ModalDialog, ClickedButtonClosesAndOtherFormsAreDisabledMeanwhile) {
  test::TTestForm<> owner;
  ShowAndWait(owner.Form);
  TDialog d;
  bool ownerDisabled = false;
  // Posted from OnShow, the click waits until the modal loop runs, by which time the other forms
  // should have been disabled.
  d.Form->OnShow = [&](TObject*) {
    PostMessageW(d.Ok->Handle(), BM_CLICK, 0, 0);
  };
  // The owner's state has to be sampled while the dialog is open, because by the time ShowModal
  // returns the owner is expected to be enabled again.
  d.Ok->OnClick = [&](TObject*) { ownerDisabled = !IsWindowEnabled(owner->Handle()); };
  EXPECT_EQ(d.Form->ShowModal(), mrOk);
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(IsWindowEnabled(owner->Handle()));
}

// Two closing keys are queued. Escape raises closes to 1 and is refused with caNone; Enter raises
// it to 2 and goes through. The result must be mrOk, so nothing of the refused mrCancel may
// remain.
TEST(ModalDialog, CloseActionNoneKeepsTheDialogOpen) {
  TDialog d;
  int closes = 0;
  d.Form->OnClose = [&](TObject*, TCloseAction& action) {
    if (++closes == 1) action = TCloseAction::caNone;
  };
  d.PostKey(VK_ESCAPE);
  d.PostKey(VK_RETURN);
  EXPECT_EQ(d.Form->ShowModal(), mrOk);
  EXPECT_EQ(closes, 2);
}

// ---------------------------------------------------------------------------
// Actions, shortcuts and menus

struct TActionForm {
  test::TTestForm<> Form;
  TActionList* List;
  TAction *Add, *Remove, *Hidden, *Table, *Tiles;
  TEdit* Edit;
  TPaintBox* Box;
  TMainMenu* Menu;
  TMenuItem *File, *AddItem, *TableItem, *TilesItem;
  // The actions' handlers hold references to these counters, so a TActionForm must not be copied
  // or moved once it is built.
  int Added = 0, Removed = 0, HiddenRuns = 0;

  // Builds the actions first, then two controls to send keys to, then a File menu whose items take
  // on the actions. The tests address its entries by position: 0 is Add Host, 1 the separator, 2
  // Table and 3 Tiles. A change of the order here has to be followed there.
  TActionForm() {
    TForm* f = Form.Form;
    f->SetClientSize(300, 200);
    List = MakeOwned<TActionList>(f);
    // Capturing the reference parameter by reference binds the handler to the caller's int, not to
    // the parameter, so the handler may run long after this helper has returned.
    auto action = [&](const std::string& caption, TShortCut shortCut, int& counter) {
      TAction* a = MakeOwned<TAction>(f);
      a->SetActionList(List);
      a->SetCaption(caption);
      a->SetShortCut(shortCut);
      a->OnExecute = [&counter](TObject*) { ++counter; };
      return a;
    };
    Add = action("Add Host", scCtrl | 'N', Added);
    Remove = action("Remove", VK_DELETE, Removed);
    // Has neither a caption nor a menu item, so its shortcut is the one way to run it here. It
    // shares the N with Add to show that modifiers are told apart.
    Hidden = action("", scCtrl | scShift | scAlt | 'N', HiddenRuns);
    // The two handlers keep a reference to this counter after the constructor has returned, so an
    // ordinary local would be gone by then. No test reads its value.
    static int dummy = 0;
    Table = action("Table", scCtrl | '1', dummy);
    Tiles = action("Tiles", scCtrl | '2', dummy);
    // A shared group index other than zero makes the two exclude each other: checking one unchecks
    // the other.
    Table->SetGroupIndex(1);
    Tiles->SetGroupIndex(1);
    // With AutoCheck, running the action by its shortcut also checks it; no handler does that
    // here.
    Table->AutoCheck = Tiles->AutoCheck = true;
    Edit = MakeOwned<TEdit>(f);
    Edit->SetParent(f);
    Edit->SetBounds(10, 10, 200, 23);
    // A key target that edits no text, so Del has no use of its own there and goes to the Remove
    // action.
    Box = MakeOwned<TPaintBox>(f);
    Box->SetTabStop(true);
    Box->SetParent(f);
    Box->SetBounds(10, 50, 100, 100);
    Menu = MakeOwned<TMainMenu>(f);
    File = MakeOwned<TMenuItem>(f);
    File->SetCaption("File");
    Menu->Items()->Add(File);
    AddItem = MakeOwned<TMenuItem>(f);
    // No caption or shortcut is set on the item itself; the tests expect "Add Host" and "Ctrl+N"
    // to come from the action.
    AddItem->SetAction(Add);
    File->Add(AddItem);
    auto* separator = MakeOwned<TMenuItem>(f);
    separator->SetCaption("-");
    File->Add(separator);
    TableItem = MakeOwned<TMenuItem>(f);
    TableItem->SetAction(Table);
    TableItem->SetRadioItem(true);
    File->Add(TableItem);
    TilesItem = MakeOwned<TMenuItem>(f);
    TilesItem->SetAction(Tiles);
    TilesItem->SetRadioItem(true);
    File->Add(TilesItem);
    f->SetMenu(Menu);
  }
};

TEST(Actions, ShortcutsRunThroughTheActionListAndDelStaysInAnEdit) {
  TActionForm a;
  ShowAndWait(a.Form.Form);
  a.Edit->SetText("abc");
  // Puts the caret before the first character with nothing selected, so Del removes the "a" and
  // leaves "bc".
  SendMessageW(a.Edit->Handle(), EM_SETSEL, 0, 0);
  test::PressKey(a.Edit->Handle(), VK_DELETE);
  EXPECT_EQ(a.Edit->Text(), "bc");  // the edit deleted a character
  EXPECT_EQ(a.Removed, 0);          // and the action with Del never saw the key
  test::PressKey(a.Box->Handle(), VK_DELETE);
  EXPECT_EQ(a.Removed, 1);
  test::PressKey(a.Edit->Handle(), 'N', ssCtrl);
  EXPECT_EQ(a.Added, 1);
  // Added must stay at 1 here: Ctrl+Shift+Alt+N may not pass for Ctrl+N.
  test::PressKey(a.Box->Handle(), 'N', ssCtrl | ssShift | ssAlt);
  EXPECT_EQ(a.HiddenRuns, 1);
  EXPECT_EQ(a.Added, 1);
  // OnUpdate runs in the idle pass; a disabled action's shortcut does nothing.
  a.Add->OnUpdate = [](TObject* sender) { static_cast<TAction*>(sender)->SetEnabled(false); };
  // Called directly, so that the test does not depend on when the message queue next runs empty.
  Application().Idle();
  EXPECT_FALSE(a.Add->Enabled());
  test::PressKey(a.Box->Handle(), 'N', ssCtrl);
  EXPECT_EQ(a.Added, 1);
}

// Checks the group from both sides, through a shortcut and through SetChecked, and then reads the
// native menu to see that its marks followed. After the SetChecked call Table is the checked one,
// so position 2 carries the mark and position 3 does not.
TEST(Actions, GroupedActionsDriveRadioMenuItems) {
  TActionForm a;
  ShowAndWait(a.Form.Form);
  test::PressKey(a.Box->Handle(), '2', ssCtrl);
  EXPECT_TRUE(a.Tiles->Checked());
  EXPECT_FALSE(a.Table->Checked());
  a.Table->SetChecked(true);
  EXPECT_FALSE(a.Tiles->Checked());
  HMENU bar = GetMenu(a.Form->Handle());
  ASSERT_NE(bar, nullptr);
  HMENU file = GetSubMenu(bar, 0);
  ASSERT_NE(file, nullptr);
  wchar_t text[64] = {};
  GetMenuStringW(file, 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(WideToUtf8(text), "Add Host\tCtrl+N");
  MENUITEMINFOW info{};
  // The system uses cbSize to recognise the structure's layout and rejects the call without it.
  info.cbSize = sizeof(info);
  info.fMask = MIIM_STATE | MIIM_FTYPE;
  // TRUE means that 2 is a position; with FALSE it would be taken for a command id.
  GetMenuItemInfoW(file, 2, TRUE, &info);
  EXPECT_TRUE(info.fState & MFS_CHECKED);
  EXPECT_TRUE(info.fType & MFT_RADIOCHECK);
  GetMenuItemInfoW(file, 1, TRUE, &info);
  EXPECT_TRUE(info.fType & MFT_SEPARATOR);
  GetMenuItemInfoW(file, 3, TRUE, &info);
  EXPECT_FALSE(info.fState & MFS_CHECKED);
  // Choosing the menu item runs the action.
  PostMessageW(a.Form->Handle(), WM_COMMAND, MAKEWPARAM(a.AddItem->Command(), 0), 0);
  test::PumpPending();
  EXPECT_EQ(a.Added, 1);
  // Items added at run time.
  auto* extra = MakeOwned<TMenuItem>(a.File);
  extra->SetCaption("English");
  extra->SetRadioItem(true);
  extra->SetChecked(true);
  a.File->Add(extra);
  // The bar and its submenus may have been built anew when the item was added, so the handle
  // fetched earlier must not be used again. The count is now the four entries of TActionForm plus
  // the extra one.
  file = GetSubMenu(GetMenu(a.Form->Handle()), 0);
  EXPECT_EQ(GetMenuItemCount(file), 5);
  a.File->Clear();  // an item without children is no longer a submenu
  EXPECT_EQ(GetSubMenu(GetMenu(a.Form->Handle()), 0), nullptr);
}

// The handle of the menu bar tells whether it was rebuilt: it must be the same inside the update
// and a different one after it. The nested scope shows that the end of an inner update applies
// nothing while an outer one is still open.
TEST(Actions, MenuBarChangesInAnUpdateAreAppliedOnceAtTheEnd) {
  TActionForm a;
  ShowAndWait(a.Form.Form);
  HMENU before = GetMenu(a.Form->Handle());
  ASSERT_NE(before, nullptr);
  // Asks the window for its bar on every call, because the rebuild replaces the handle.
  auto fileCaption = [&] {
    wchar_t text[64] = {};
    GetMenuStringW(GetMenu(a.Form->Handle()), 0, text, 64, MF_BYPOSITION);
    return WideToUtf8(text);
  };
  {
    TMenuUpdateScope outer(a.Menu);
    a.File->SetCaption("Datei");
    {
      TMenuUpdateScope inner(a.Menu);
      a.Add->SetCaption("Host hinzufügen");
      auto* extra = MakeOwned<TMenuItem>(a.File);
      extra->SetCaption("Deutsch");
      a.File->Add(extra);
    }
    // Still inside the outer update: the window keeps the bar it had.
    EXPECT_EQ(GetMenu(a.Form->Handle()), before);
    EXPECT_EQ(fileCaption(), "File");
  }
  // One rebuild at the end shows every change.
  EXPECT_NE(GetMenu(a.Form->Handle()), before);
  EXPECT_EQ(fileCaption(), "Datei");
  HMENU file = GetSubMenu(GetMenu(a.Form->Handle()), 0);
  ASSERT_NE(file, nullptr);
  // The four entries of TActionForm and the one added inside the inner scope.
  EXPECT_EQ(GetMenuItemCount(file), 5);
  wchar_t text[64] = {};
  GetMenuStringW(file, 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(WideToUtf8(text), "Host hinzufügen\tCtrl+N");
  // An update without changes leaves the bar alone; a null menu is allowed.
  HMENU settled = GetMenu(a.Form->Handle());
  { TMenuUpdateScope idle(a.Menu); }
  { TMenuUpdateScope none(nullptr); }
  EXPECT_EQ(GetMenu(a.Form->Handle()), settled);
}

// Follows one pair of grouped actions into a tool bar: checking an action presses its button, its
// image index picks the picture, and a click on the button comes back as a run of the action.
TEST(Actions, ToolButtonsFollowTheirActions) {
  test::TTestForm<> form;
  form->SetClientSize(300, 100);
  auto* list = MakeOwned<TActionList>(form.Form);
  auto* table = MakeOwned<TAction>(form.Form);
  auto* tiles = MakeOwned<TAction>(form.Form);
  int runs = 0;
  for (TAction* a : {table, tiles}) {
    a->SetActionList(list);
    a->SetGroupIndex(1);
    a->OnExecute = [&](TObject*) { ++runs; };
  }
  table->SetCaption("Table");
  tiles->SetCaption("Tiles");
  // 24-pixel images: an opaque red and an opaque blue square.
  TImageList images(16, 16);
  images.RegisterResolutions({24});
  TBGRABitmap red(24, 24, ColorFromRGB(0xFF0000)), blue(24, 24, ColorFromRGB(0x0000FF));
  images.Add(red);
  images.Add(blue);
  table->SetImageIndex(0);
  tiles->SetImageIndex(1);
  auto* bar = MakeOwned<TToolBar>(form.Form);
  bar->ShowCaptions = true;
  bar->SetAutoSize(true);
  bar->SetButtonSize(60, 48);
  // The 24 selects the registered 24-pixel images instead of the list's base size of 16, which the
  // pixel boxes below measure.
  bar->SetImages(&images, 24);
  bar->SetParent(form.Form);
  TToolButton* b1 = bar->AddButton("tbtViewTable", TToolButtonStyle::tbsCheck);
  TToolButton* b2 = bar->AddButton("tbtViewTiles", TToolButtonStyle::tbsCheck);
  b1->SetGrouped(true);
  b2->SetGrouped(true);
  b1->SetAction(table);
  b2->SetAction(tiles);
  ShowAndWait(form.Form);
  table->SetChecked(true);
  EXPECT_TRUE(b1->Down());
  // Asks the native tool bar as well, since Down() alone would only show the object's own record.
  EXPECT_TRUE(SendMessageW(bar->Handle(), TB_ISBUTTONCHECKED, b1->Command(), 0));
  tiles->SetChecked(true);
  EXPECT_FALSE(b1->Down());
  EXPECT_TRUE(b2->Down());
  // Each button shows its action's image at 24 pixels.
  test::TPixels pixels = test::CapturePixels(bar->Handle());
  // Finds the box around the pixels of exactly this colour within a button. Right and bottom are
  // exclusive, so 24 coloured columns give a width of 24.
  auto extent = [&](const RECT& button, COLORREF color) {
    // Starts inside out, so the first match replaces all four sides. With no match it stays as it
    // is and has the width -1 - (1 << 20), which is how the test below states that no blue lies in
    // the first button.
    RECT found{1 << 20, 1 << 20, -1, -1};
    for (int y = button.top; y < button.bottom; ++y)
      for (int x = button.left; x < button.right; ++x)
        if (pixels.At(x, y) == color) {
          found.left = std::min<LONG>(found.left, x);
          found.top = std::min<LONG>(found.top, y);
          found.right = std::max<LONG>(found.right, x + 1);
          found.bottom = std::max<LONG>(found.bottom, y + 1);
        }
    return found;
  };
  RECT redBox = extent(b1->BoundsInToolBar(), RGB(255, 0, 0));
  RECT blueBox = extent(b2->BoundsInToolBar(), RGB(0, 0, 255));
  EXPECT_EQ(RectWidth(redBox), 24);
  EXPECT_EQ(RectHeight(redBox), 24);
  EXPECT_EQ(RectWidth(blueBox), 24);
  EXPECT_EQ(RectWidth(extent(b1->BoundsInToolBar(), RGB(0, 0, 255))), -(1 << 20) - 1);
  // A click on the first button runs its action.
  RECT r = b1->BoundsInToolBar();
  EXPECT_EQ(RectWidth(r), 60);
  test::PostClick(bar->Handle(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  test::PumpPending();
  // Exactly one run: the SetChecked calls above changed the state without running OnExecute, and
  // only the click counts.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(b1->Down());
  EXPECT_FALSE(b2->Down());
  test::SaveScreenshot(form->Handle(), "tool-bar");
}

// A caption longer than the button width (a translation) widens the buttons so the
// whole caption shows, instead of being cut off; short ones keep the set width.
TEST(Actions, ToolButtonsWidenForLongCaptions) {
  test::TTestForm<> form;
  form->SetClientSize(500, 120);
  auto* bar = MakeOwned<TToolBar>(form.Form);
  bar->ShowCaptions = true;
  bar->SetAutoSize(true);
  bar->SetButtonSize(60, 48);
  bar->SetParent(form.Form);
  TToolButton* b = bar->AddButton("tbtSettings");
  b->SetCaption("Einstellungen");
  ShowAndWait(form.Form);
  HDC dc = GetDC(bar->Handle());
  // A window's DC does not start with the control's font, so the bar's own font is selected before
  // measuring; otherwise the widths would belong to another typeface.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(bar->Handle(), WM_GETFONT, 0, 0)));
  SIZE text{};
  // 13 is the number of characters in "Einstellungen" and has to change together with the word.
  GetTextExtentPoint32W(dc, L"Einstellungen", 13, &text);
  // The old font goes back in before the DC is released, since the font belongs to the tool bar.
  SelectObject(dc, old);
  ReleaseDC(bar->Handle(), dc);
  const RECT r = b->BoundsInToolBar();
  EXPECT_GT(text.cx, 60 - 8) << "the caption must not fit the set width for this test to mean anything";
  EXPECT_GE(RectWidth(r), text.cx);
  EXPECT_LE(RectWidth(r), 120);
}

// With images in the buttons too (the main window's tool bar): the set width is
// where a button starts from; a button whose caption needs more widens to show it
// whole, however long, and the others keep their width. Read back from the pixels:
// the dark text pixels under the image span the caption's own extent in the tool
// bar's font (a caption cut with an ellipsis spans less).
TEST(Actions, ToolButtonsWithImagesWidenForLongCaptions) {
  test::TTestForm<> form;
  form->SetClientSize(700, 120);
  TImageList images(16, 16);
  TToolBar* bar = test::MakeCaptionedToolBar(form.Form, images, ColorFromRGB(0xFF0000));
  // Shown in English first, then relabelled as the Language menu does.
  std::vector<TToolButton*> buttons;
  for (const char* caption : {"Add Host", "Table", "Refresh", "Settings"}) {
    // The name is built from the count before the button is added: tbt0, tbt1, tbt2, tbt3.
    TToolButton* b = bar->AddButton("tbt" + std::to_string(buttons.size()));
    b->SetCaption(caption);
    b->SetImageIndex(0);
    buttons.push_back(b);
  }
  ShowAndWait(form.Form);
  EXPECT_EQ(RectWidth(buttons[0]->BoundsInToolBar()), 60);
  // The two escapes are the UTF-8 bytes of the u umlaut. A hex escape runs on through every hex
  // digit after it; here it ends in time because the next letter, g, is not one.
  const std::vector<std::string> captions = {"Host hinzuf\xC3\xBCgen", "Tabelle", "Aktualisieren", "Einstellungen"};
  for (size_t i = 0; i < buttons.size(); ++i) buttons[i]->SetCaption(captions[i]);
  test::PumpPending();
  HDC dc = GetDC(bar->Handle());
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(bar->Handle(), WM_GETFONT, 0, 0)));
  // Measures in the font selected above, so all calls have to come before that font is taken out
  // of the DC again. The length passed is that of the wide string, not the count of UTF-8 bytes.
  auto extent = [&](const std::string& text) {
    const std::wstring w = Utf8ToWide(text);
    SIZE size{};
    GetTextExtentPoint32W(dc, w.c_str(), static_cast<int>(w.size()), &size);
    return static_cast<int>(size.cx);
  };
  std::vector<int> widths;
  for (const std::string& caption : captions) widths.push_back(extent(caption));
  const int tooLong = extent("Zertifikatsverwaltungseinstellungen");
  SelectObject(dc, old);
  ReleaseDC(bar->Handle(), dc);
  const int widest = *std::max_element(widths.begin(), widths.end());
  ASSERT_GT(widest, 60) << "the captions must not fit the set width for this test to mean anything";
  // Keeps these captions below twice the set width of 60; the case beyond 120 is tested separately
  // at the end.
  ASSERT_LT(widest, 110);

  // The horizontal span of text pixels (darker than the button face) in a rectangle.
  auto darkSpan = [](const test::TPixels& pixels, const RECT& r) {
    int first = 1 << 20, last = -1;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const COLORREF c = pixels.At(x, y);
        // The sum of the channels is compared with 540: black text gives 0 and counts, a light
        // face such as 240, 240, 240 gives 720 and does not. The pure red of the images gives 255
        // and would count as text, which is why expectWhole cuts the image off first.
        if (GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 180) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    // Both ends are inclusive, hence the + 1; a rectangle without dark pixels has a span of 0.
    return last < 0 ? 0 : last - first + 1;
  };
  // Each caption whole under its image: within 10 pixels, the extent holds the
  // bearings beside the first and the last glyph's ink (4 to 8 pixels in Wine's
  // Tahoma); a cut caption with its ellipsis ends 15 or more pixels short.
  auto expectWhole = [&](size_t i, int width, const std::string& caption) {
    test::TPixels pixels = test::CapturePixels(bar->Handle());
    RECT r = buttons[i]->BoundsInToolBar();
    // Ends up one row below the last red pixel. If no red is found it stays at the top, and the
    // whole button is searched.
    int imageBottom = r.top;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (pixels.At(x, y) == RGB(255, 0, 0)) imageBottom = y + 1;
    r.top = imageBottom;  // the caption is below the image
    EXPECT_GE(darkSpan(pixels, r), width - 10) << caption << " is cut";
  };
  for (size_t i = 0; i < buttons.size(); ++i) {
    const int width = RectWidth(buttons[i]->BoundsInToolBar());
    EXPECT_GE(width, std::max(60, widths[i])) << captions[i];
    // Allows 16 pixels around the text. A caption of 80 pixels may take 80 to 96, while one of 40
    // must stay at 60 exactly, since 40 + 16 is still below the set width.
    EXPECT_LE(width, std::max(60, widths[i] + 16)) << captions[i] << ": no wider than its own caption needs";
    expectWhole(i, widths[i], captions[i]);
  }
  EXPECT_EQ(RectWidth(buttons[1]->BoundsInToolBar()), 60) << "a caption that fits keeps the set width";
  test::SaveScreenshot(form->Handle(), "tool-bar-long-captions");

  // Longer than twice the set width: that button widens as far as it needs, the
  // others stay as they were.
  const int before = RectWidth(buttons[0]->BoundsInToolBar());
  buttons[3]->SetCaption("Zertifikatsverwaltungseinstellungen");
  test::PumpPending();
  ASSERT_GT(tooLong, 120);
  EXPECT_GE(RectWidth(buttons[3]->BoundsInToolBar()), tooLong);
  expectWhole(3, tooLong, "Zertifikatsverwaltungseinstellungen");
  // The width of a neighbour is compared with its value from just before, which shows that one
  // long caption does not widen the whole bar.
  EXPECT_EQ(RectWidth(buttons[0]->BoundsInToolBar()), before);
  test::SaveScreenshot(form->Handle(), "tool-bar-longest-caption");
}

// ---------------------------------------------------------------------------
// Popup menus

TEST(PopupMenu, RightClickOpensItForTheControlAndRunsTheChosenItem) {
  // An open menu keeps control until something is chosen, so the choice comes from a timer that
  // ticks while the menu is up. The test then checks which control the menu was opened for and
  // that only the second item ran.
  test::TTestForm<> form;
  form->SetClientSize(300, 200);
  auto* box = MakeOwned<TPaintBox>(form.Form);
  box->SetParent(form.Form);
  box->SetBounds(20, 20, 150, 100);
  auto* menu = MakeOwned<TPopupMenu>(form.Form);
  auto* edit = MakeOwned<TMenuItem>(form.Form);
  edit->SetCaption("Edit...");
  menu->Items()->Add(edit);
  auto* remove = MakeOwned<TMenuItem>(form.Form);
  remove->SetCaption("Remove");
  menu->Items()->Add(remove);
  box->SetPopupMenu(menu);
  TComponent* openedFor = nullptr;
  bool closed = false;
  int edits = 0, removes = 0;
  edit->OnClick = [&](TObject*) { ++edits; };
  remove->OnClick = [&](TObject*) { ++removes; };
  menu->OnPopup = [&](TObject*) { openedFor = menu->PopupComponent; };
  menu->OnClose = [&](TObject*) { closed = true; };
  // While the menu is open a timer chooses the second item with the keyboard.
  auto* timer = MakeOwned<TTimer>(form.Form);
  timer->SetInterval(50);
  timer->OnTimer = [&](TObject*) {
    if (!menu->Showing()) return;
    // Switched off before the keys are posted, so that a second tick cannot send them again.
    timer->SetEnabled(false);
    // #32768 is the system's window class for popup menus. If no such window is found, the keys go
    // to the form.
    HWND popup = FindWindowW(L"#32768", nullptr);
    HWND target = popup ? popup : form->Handle();
    // Nothing is highlighted at first: the first Down reaches "Edit...", the second "Remove", and
    // Return chooses it.
    PostMessageW(target, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(target, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(target, WM_KEYDOWN, VK_RETURN, 0);
  };
  ShowAndWait(form.Form);
  timer->SetEnabled(true);
  test::PostRightClick(box->Handle(), 30, 30);
  ASSERT_TRUE(PumpUntil([&] { return closed; }));
  EXPECT_EQ(openedFor, box);
  EXPECT_EQ(edits, 0);
  EXPECT_EQ(removes, 1);
  // The handler refers to locals of this test, so the timer goes while they still exist.
  timer->Free();
}

// ---------------------------------------------------------------------------
// Timers and the default exception handler

TEST(Timer, TicksUntilDisabledAndSurvivesAnExceptionInItsHandler) {
  // Takes the place of the message box for handler exceptions, which would otherwise stop the test
  // until somebody answered it.
  test::TExceptionRecorder recorder;
  TTimer timer(nullptr);
  int ticks = 0;
  timer.SetInterval(30);
  // The second tick throws. Waiting for four ticks therefore proves that the timer went on after
  // the exception.
  timer.OnTimer = [&](TObject*) {
    if (++ticks == 2) throw std::runtime_error("tick failed");
  };
  timer.SetEnabled(true);
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 4; }));
  EXPECT_EQ(recorder.Messages, std::vector<std::string>{"tick failed"});
  timer.SetEnabled(false);
  int stoppedAt = ticks;
  TTimer later(nullptr);
  bool laterFired = false;
  // Four times the first timer's interval: had that timer still been running, it would have ticked
  // before this one fires.
  later.SetInterval(120);
  later.OnTimer = [&](TObject*) { laterFired = true; };
  ASSERT_TRUE(PumpUntil([&] { return laterFired; }));
  EXPECT_EQ(ticks, stoppedAt);
}

// The handler throws on its first click only. One recorded message after two clicks shows that the
// second click ran normally; after that the same exception is sent down the path without a
// recorder.
TEST(ExceptionHandler, AnExceptionInAClickHandlerIsReportedAndTheProgramGoesOn) {
  test::TTestForm<> form;
  form->SetClientSize(200, 100);
  auto* button = MakeOwned<TButton>(form.Form);
  button->SetParent(form.Form);
  button->SetBounds(10, 10, 80, 25);
  int clicks = 0;
  button->OnClick = [&](TObject*) {
    if (++clicks == 1) throw std::runtime_error("Cannot open registry key: Software");
  };
  ShowAndWait(form.Form);
  {
    // The block ends the recorder's life, so the click after it meets the application's own way of
    // reporting.
    test::TExceptionRecorder recorder;
    PostMessageW(button->Handle(), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return !recorder.Messages.empty(); }));
    EXPECT_EQ(recorder.Messages[0], "Cannot open registry key: Software");
    PostMessageW(button->Handle(), BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([&] { return clicks == 2; }));
    EXPECT_EQ(recorder.Messages.size(), 1u);
  }
  // Without a handler of its own the application shows the message in a message box.
  Application().Title = "Lorimand";
  // Makes the next click the first one again, the one that throws.
  clicks = 0;
  TMessageBoxAnswerer closer(L"Lorimand", "registry", IDOK);
  PostMessageW(button->Handle(), BM_CLICK, 0, 0);
  // The box opens while the queue is being pumped, and PumpUntil gets control back once the
  // answerer has closed it.
  ASSERT_TRUE(PumpUntil([&] { return !closer.Text.empty(); }));
  EXPECT_EQ(closer.Text, "Cannot open registry key: Software");
  closer.Stop();
  Application().Title.clear();
}

TEST(MessageBoxes, YesNoWithTheCallersCaption) {
  // Built before the MessageBox call, which blocks until this object's timer has pressed Yes.
  TMessageBoxAnswerer answer(L"Remove Host", "selected", IDYES);
  int result = Application().MessageBox("Remove 2 selected host(s)?", "Remove Host", MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(result, IDYES);
  EXPECT_EQ(answer.Text, "Remove 2 selected host(s)?");
}

// ---------------------------------------------------------------------------
// Mouse enter and leave, hints

class TCustomHintWindow : public THintWindow {
 public:
  using THintWindow::THintWindow;
  // Leaves the measuring to the base class and widens the result by 40 pixels. The count and the
  // data pointer show the test that a hint of this class was really sized, and with which data.
  RECT CalcHintRect(int maxWidth, const std::string& text, void* data) override {
    ++Sized;
    LastData = data;
    RECT r = THintWindow::CalcHintRect(maxWidth, text, data);
    r.right += 40;
    return r;
  }
  // Static because the window is made by the factory in TNodeHintBox, so the test has no instance
  // to ask beforehand.
  static inline int Sized = 0;
  static inline void* LastData = nullptr;
};

class TNodeHintBox : public TPaintBox {
 public:
  using TPaintBox::TPaintBox;
  // Divides the box into rows of 20 pixels with a hint for each. For y = 45 the row is 45 / 20 =
  // 2, which gives the text "Node at 2" and a rectangle from 40 to 60.
  bool DoGetHint(THintInfo& info) override {
    info.HintStr = "Node at " + std::to_string(info.CursorPos.y / 20);
    info.CursorRect = RECT{0, (info.CursorPos.y / 20) * 20, Width(), (info.CursorPos.y / 20 + 1) * 20};
    info.HintWindowClass = [] { return std::make_unique<TCustomHintWindow>(nullptr); };
    // Comes back as the data argument of CalcHintRect, where TCustomHintWindow keeps it for
    // comparison with the box.
    info.HintData = this;
    return true;
  }
};

TEST(Mouse, EnterLeaveAndHints) {
  test::TTestForm<> form;
  form->SetClientSize(300, 200);
  form->SetLeft(100);
  form->SetTop(100);
  auto* a = MakeOwned<TPaintBox>(form.Form);
  a->SetParent(form.Form);
  a->SetBounds(10, 10, 100, 100);
  a->SetHint("Plain hint");
  auto* b = MakeOwned<TNodeHintBox>(form.Form);
  b->SetParent(form.Form);
  b->SetBounds(150, 10, 100, 100);
  std::vector<std::string> events;
  a->OnMouseEnter = [&](TObject*) { events.push_back("enter a"); };
  a->OnMouseLeave = [&](TObject*) { events.push_back("leave a"); };
  b->OnMouseEnter = [&](TObject*) { events.push_back("enter b"); };
  // Shortens the wait before a hint so that the test need not sit through it; the value is set
  // again at the end.
  Application().HintPause = 50;
  ShowAndWait(form.Form);
  POINT pa = a->ClientToScreen(POINT{50, 50});
  SetCursorPos(pa.x, pa.y);
  ASSERT_TRUE(PumpUntil([&] { return PointerAt(pa); }));  // the hint manager reads it
  // The move is posted in addition to placing the pointer, so the control hears of it even if the
  // system sends no mouse message. The coordinates are those of the same point, here relative to
  // the control.
  PostMessageW(a->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(50, 50));
  ASSERT_TRUE(PumpUntil([&] { return Application().HintWindow() && Application().HintWindow()->Showing(); }));
  EXPECT_EQ(WindowTextUtf8(Application().HintWindow()->WindowHandle()), "Plain hint");
  RECT hint{};
  GetWindowRect(Application().HintWindow()->WindowHandle(), &hint);
  EXPECT_GE(hint.top, pa.y);  // below the pointer
  POINT pb = b->ClientToScreen(POINT{50, 45});
  SetCursorPos(pb.x, pb.y);
  ASSERT_TRUE(PumpUntil([&] { return PointerAt(pb); }));
  PostMessageW(b->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(50, 45));
  ASSERT_TRUE(PumpUntil([&] {
    return TCustomHintWindow::Sized > 0 && Application().HintWindow() && Application().HintWindow()->Showing();
  }));
  // The cast succeeds only if the hint window is now the class that the second box asked for, not
  // the plain one shown for the first.
  EXPECT_NE(dynamic_cast<TCustomHintWindow*>(Application().HintWindow()), nullptr);
  EXPECT_EQ(WindowTextUtf8(Application().HintWindow()->WindowHandle()), "Node at 2");
  EXPECT_EQ(TCustomHintWindow::LastData, b);
  ASSERT_GE(events.size(), 3u);
  // Only the first three events are compared; further mouse messages may add more after them.
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
            (std::vector<std::string>{"enter a", "leave a", "enter b"}));
  // Takes the hint down before the form and the box it belongs to are destroyed.
  Application().CancelHint();
  Application().HintPause = 500;
}

TEST(Hints, ALongHintWrapsWithinTheMaximumWidth) {
  THintWindow window(nullptr);
  RECT line = window.CalcHintRect(300, "Short", nullptr);
  const std::string text = "A hint long enough that it has to wrap onto more than one line of text";
  RECT wrapped = window.CalcHintRect(120, text, nullptr);
  EXPECT_GT(RectWidth(line), 10);
  EXPECT_LE(RectWidth(wrapped), 120 + 10);  // the text's width plus padding and border
  // Two lines of text share one padding and border, so the wrapped box is less than twice as high
  // as the single one; the 10 allows for that. If one line gives 20 pixels, at least 30 are
  // expected.
  EXPECT_GE(RectHeight(wrapped), 2 * RectHeight(line) - 10);
}

// ---------------------------------------------------------------------------
// Drag and drop

TEST(Drag, DropOnAnAcceptingTargetAndEscapeCancels) {
  // Runs the same drag twice, once ending in a drop and once in Escape, and compares what source
  // and target are told each time.
  test::TTestForm<> form;
  form->SetClientSize(300, 200);
  auto* source = MakeOwned<TPaintBox>(form.Form);
  source->SetParent(form.Form);
  source->SetBounds(10, 10, 100, 100);
  source->SetDragMode(TDragMode::dmAutomatic);
  auto* target = MakeOwned<TPaintBox>(form.Form);
  target->SetParent(form.Form);
  target->SetBounds(150, 10, 100, 100);
  std::vector<std::string> events;
  TObject* dropped = nullptr;
  // A marker that is neither null nor a real object, so a handler that was not called cannot be
  // mistaken for one that was given null. It is only compared, not followed.
  TObject* endTarget = reinterpret_cast<TObject*>(1);
  target->OnDragOver = [&](TObject*, TObject* src, int, int, TDragState state, bool& accept) {
    events.push_back(state == TDragState::dsDragEnter ? "enter" : state == TDragState::dsDragMove ? "move" : "leave");
    // Accepts a drag object that comes from this very source; for anything else the cast yields
    // null and the target declines.
    accept = dynamic_cast<TDragObject*>(src) && static_cast<TDragObject*>(src)->Control == source;
  };
  target->OnDragDrop = [&](TObject*, TObject* src, int x, int y) {
    dropped = src;
    events.push_back("drop " + std::to_string(x) + "," + std::to_string(y));
  };
  source->OnEndDrag = [&](TObject*, TObject* t, int, int) { endTarget = t; };
  ShowAndWait(form.Form);
  HWND h = source->Handle();
  // Positions of the target in the source's coordinates (the source has the capture).
  POINT over = source->ScreenToClient(target->ClientToScreen(POINT{20, 30}));
  // All messages go to the source, in its coordinates. With the source at 10,10 and the target at
  // 150,10, the target's point 20,30 is 160,30 there, and the drop must be reported as 20,30
  // again.
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50));
  PostMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(70, 50));
  PostMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(over.x, over.y));
  PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(over.x, over.y));
  test::PumpPending();
  EXPECT_NE(dropped, nullptr);
  EXPECT_EQ(endTarget, target);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "enter");
  EXPECT_EQ(events.back(), "drop 20,30");
  EXPECT_FALSE(DragManager().Dragging());

  events.clear();
  dropped = nullptr;
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 50));
  // No button release follows this time, so the drag is still under way when Escape arrives.
  PostMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(over.x, over.y));
  test::PumpPending();
  EXPECT_TRUE(DragManager().Dragging());
  test::PressKey(h, VK_ESCAPE);
  EXPECT_FALSE(DragManager().Dragging());
  EXPECT_EQ(dropped, nullptr);
  // The first drag left the target in this variable, so null shows that OnEndDrag was called again
  // and without a target.
  EXPECT_EQ(endTarget, nullptr);
  EXPECT_EQ(events.back(), "leave");
}

// ---------------------------------------------------------------------------
// Standard controls

TEST(Controls, EditCheckRadioComboSpinAndLabel) {
  test::TTestForm<> form;
  form->SetClientSize(400, 300);
  auto* edit = MakeOwned<TEdit>(form.Form);
  edit->SetParent(form.Form);
  edit->SetBounds(10, 10, 200, 23);
  edit->SetTextHint("Filter...");
  int changes = 0;
  edit->OnChange = [&](TObject*) { ++changes; };
  auto* check = MakeOwned<TCheckBox>(form.Form);
  check->SetCaption("Start minimised");
  check->SetParent(form.Form);
  check->SetBounds(10, 40, 150, 20);
  int checkChanges = 0;
  check->OnChange = [&](TObject*) { ++checkChanges; };
  TRadioButton* radios[3];
  for (int i = 0; i < 3; ++i) {
    radios[i] = MakeOwned<TRadioButton>(form.Form);
    radios[i]->SetCaption(std::string("Option ") + char('A' + i));
    radios[i]->SetParent(form.Form);
    // The tops are 70, 92 and 114, so the buttons do not overlap.
    radios[i]->SetBounds(10, 70 + 22 * i, 120, 20);
  }
  radios[1]->SetChecked(true);
  auto* combo = MakeOwned<TComboBox>(form.Form);
  combo->SetStyle(TComboBoxStyle::csDropDownList);
  combo->SetItems({"HTTPS (443)", "SMTPS (465)", "IMAPS (993)"});
  combo->SetParent(form.Form);
  combo->SetBounds(200, 40, 150, 23);
  // The selection is made before OnChange is attached, so selects counts what happens from here
  // on.
  combo->SetItemIndex(0);
  int selects = 0;
  combo->OnChange = [&](TObject*) { ++selects; };
  auto* spin = MakeOwned<TSpinEdit>(form.Form);
  spin->SetParent(form.Form);
  spin->SetBounds(200, 80, 80, 23);
  spin->SetRange(5, 120);
  // Below the range of 5 to 120 on purpose; the value is expected to read 5.
  spin->SetValue(2);
  auto* label = MakeOwned<TLabel>(form.Form);
  label->SetParent(form.Form);
  // Deliberately too small for the caption: the label has to grow by itself, which the width check
  // further down relies on.
  label->SetBounds(10, 160, 10, 10);
  label->SetCaption("Vantorel website");
  label->Font().SetStyle(fsBold | fsUnderline);
  label->SetCursor(TCursor::crHandPoint);
  int labelClicks = 0;
  label->OnClick = [&](TObject*) { ++labelClicks; };
  ShowAndWait(form.Form);

  wchar_t cue[64] = {};
  // Compared only where the control can return its cue text; otherwise the message gives 0 and the
  // check is left out.
  if (SendMessageW(edit->Handle(), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 64)) {
    EXPECT_EQ(WideToUtf8(cue), "Filter...");
  }
  SendMessageW(edit->Handle(), WM_CHAR, 'x', 1);
  EXPECT_EQ(edit->Text(), "x");
  EXPECT_EQ(changes, 1);
  edit->SetText("example.com");
  EXPECT_EQ(WindowTextUtf8(edit->Handle()), "example.com");
  // Typing and SetText both count as a change, one each.
  EXPECT_EQ(changes, 2);

  SendMessageW(check->Handle(), BM_CLICK, 0, 0);
  EXPECT_TRUE(check->Checked());
  EXPECT_EQ(checkChanges, 1);
  check->SetChecked(false);
  EXPECT_EQ(SendMessageW(check->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);

  EXPECT_EQ(SendMessageW(radios[1]->Handle(), BM_GETCHECK, 0, 0), BST_CHECKED);
  SendMessageW(radios[2]->Handle(), BM_CLICK, 0, 0);
  EXPECT_TRUE(radios[2]->Checked());
  EXPECT_FALSE(radios[1]->Checked());
  EXPECT_EQ(SendMessageW(radios[1]->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);

  EXPECT_EQ(SendMessageW(combo->Handle(), CB_GETCURSEL, 0, 0), 0);
  test::PressKey(combo->Handle(), VK_DOWN);
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(combo->Text(), "SMTPS (465)");
  EXPECT_EQ(selects, 1);

  EXPECT_EQ(spin->Value(), 5);  // raised to the minimum
  EXPECT_EQ(WindowTextUtf8(spin->Handle()), "5");
  test::PressKey(spin->Handle(), VK_UP);
  EXPECT_EQ(spin->Value(), 6);
  // Text entered above the range is not taken as the value; Value() gives the maximum instead.
  spin->SetText("500");
  EXPECT_EQ(spin->Value(), 120);

  EXPECT_GT(label->Width(), 10);
  test::PostClick(label->Handle(), 2, 2);
  test::PumpPending();
  EXPECT_EQ(labelClicks, 1);
  // Windows sends double-click messages only to windows whose class has CS_DBLCLKS.
  EXPECT_EQ(GetClassLongPtrW(label->Handle(), GCL_STYLE) & CS_DBLCLKS, static_cast<ULONG_PTR>(CS_DBLCLKS));
  test::SaveScreenshot(form->Handle(), "standard-controls");
}

// Traces one row of clicks with a step of 2 in the range 0 to 8: 5 becomes 7, then 9 is held at 8,
// and one step down gives 6.
TEST(Controls, SpinEditArrowsStepTheValueWithinTheRange) {
  test::TTestForm<> form;
  auto* spin = MakeOwned<TSpinEdit>(form.Form);
  spin->SetParent(form.Form);
  spin->SetBounds(10, 10, 80, 23);
  spin->SetRange(0, 8);
  spin->Increment = 2;  // the arrows alone would step by one
  spin->SetValue(5);
  ShowAndWait(form.Form);
  HWND arrows = spin->UpDownHandle();
  ASSERT_NE(arrows, nullptr);
  RECT r{};
  GetClientRect(arrows, &r);
  // The arrows tell their parent; the parent hands the notification to the spin edit.
  test::PostClick(arrows, r.right / 2, r.bottom / 4);
  test::PumpPending();
  EXPECT_EQ(spin->Value(), 7);
  test::PostClick(arrows, r.right / 2, r.bottom / 4);
  test::PumpPending();
  EXPECT_EQ(spin->Value(), 8);  // the maximum holds
  // Three quarters of the way down is the lower arrow; the clicks above, at one quarter, hit the
  // upper one.
  test::PostClick(arrows, r.right / 2, r.bottom * 3 / 4);
  test::PumpPending();
  EXPECT_EQ(spin->Value(), 6);
  EXPECT_EQ(WindowTextUtf8(spin->Handle()), "6");
}

TEST(Controls, PageControlNotebookStatusBarAndGroupBox) {
  test::TTestForm<> form;
  form->SetClientSize(480, 400);
  auto* pages = MakeOwned<TPageControl>(form.Form);
  pages->SetAlign(TAlign::alClient);
  pages->SetParent(form.Form);
  TTabSheet* general = pages->AddSheet("General");
  TTabSheet* notes = pages->AddSheet("Notifications");
  // The page's border is what moves the group box, aligned to the top, to 10,10.
  general->SetBorderWidth(10);
  auto* group = MakeOwned<TGroupBox>(form.Form);
  group->SetCaption("Startup");
  group->SetAlign(TAlign::alTop);
  group->SetHeight(100);
  group->SetParent(general);
  auto* inside = MakeOwned<TCheckBox>(form.Form);
  inside->SetCaption("Start with system");
  inside->SetAlign(TAlign::alTop);
  inside->SetParent(group);
  auto* status = MakeOwned<TStatusBar>(form.Form);
  status->SetParent(form.Form);
  status->AddPanel(120, "Total: 3");
  status->AddPanel(100);
  int changes = 0;
  pages->OnChange = [&](TObject*) { ++changes; };
  ShowAndWait(form.Form);
  EXPECT_TRUE(IsWindowVisible(general->Handle()));
  EXPECT_FALSE(IsWindowVisible(notes->Handle()));
  EXPECT_EQ(group->Left(), 10);
  EXPECT_EQ(group->Top(), 10);
  EXPECT_GT(inside->Top(), 10);  // below the group's caption
  RECT tab{};
  // Item 1 is the Notifications tab. Asking for its rectangle keeps the click independent of font
  // and tab width.
  SendMessageW(pages->Handle(), TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tab));
  test::PostClick(pages->Handle(), (tab.left + tab.right) / 2, (tab.top + tab.bottom) / 2);
  test::PumpPending();
  EXPECT_EQ(pages->ActivePageIndex(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(IsWindowVisible(notes->Handle()));
  EXPECT_FALSE(IsWindowVisible(general->Handle()));
  status->SetPanelText(1, "OK: 2");
  EXPECT_EQ(status->WindowPanelText(0), "Total: 3");
  EXPECT_EQ(status->WindowPanelText(1), "OK: 2");
  int edges[4] = {};
  // The message returns the number of parts and fills in their right edges, not their widths: 120,
  // then 120 + 100 = 220.
  EXPECT_EQ(SendMessageW(status->Handle(), SB_GETPARTS, 4, reinterpret_cast<LPARAM>(edges)), 2);
  EXPECT_EQ(edges[0], 120);
  EXPECT_EQ(edges[1], 220);
  pages->SetActivePageIndex(0);
  test::SaveScreenshot(form->Handle(), "page-control");

  // This form is not shown, so the checks use Visible(), the pages' own setting, not the state of
  // their windows.
  test::TTestForm<> other;
  auto* book = MakeOwned<TNotebook>(other.Form);
  book->SetAlign(TAlign::alClient);
  book->SetParent(other.Form);
  TPage* p0 = book->AddPage("pgTable");
  TPage* p1 = book->AddPage("pgTiles");
  EXPECT_TRUE(p0->Visible());
  EXPECT_FALSE(p1->Visible());
  book->SetPageIndex(1);
  EXPECT_FALSE(p0->Visible());
  EXPECT_TRUE(p1->Visible());
  EXPECT_EQ(book->PageIndex(), 1);
}

// ---------------------------------------------------------------------------
// Canvas, theme table and palette

TEST(Canvas, DrawsShapesGradientsAndClippedText) {
  // Paints one of each shape at fixed places, then reads single pixels back at points where only
  // the right result gives the expected colour.
  test::TTestForm<> form;
  form->SetClientSize(300, 200);
  auto* box = MakeOwned<TPaintBox>(form.Form);
  box->SetParent(form.Form);
  box->SetBounds(0, 0, 300, 200);
  box->OnPaint = [&](TObject*) {
    TCanvas& c = box->Canvas();
    c.Brush.Color = clWhite;
    c.FillRect(RECT{0, 0, 300, 200});
    c.Brush.Color = RGBToColor(255, 0, 0);
    c.FillRect(RECT{10, 10, 60, 60});
    c.Pen.Color = RGBToColor(0, 0, 255);
    c.Brush.Color = RGBToColor(0, 255, 0);
    c.RoundRect(RECT{70, 10, 130, 60}, 10, 10);
    c.GradientFill(RECT{140, 10, 290, 60}, RGBToColor(0, 0, 0), RGBToColor(255, 255, 255), false);
    c.Font.SetColor(clBlack);
    TCanvasTextStyle style;
    style.EndEllipsis = true;
    style.Alignment = TAlignment::taRightJustify;
    // Aligned to the right, the text ends at x = 90, so an overflow on that side would show up in
    // the columns checked below.
    c.TextRect(RECT{10, 100, 90, 130}, "A rather long text that cannot fit", style);
    c.Pen.Color = clBlack;
    c.Line(10, 150, 290, 150);
  };
  ShowAndWait(form.Form);
  test::TPixels p = test::CapturePixels(box->Handle());
  EXPECT_EQ(p.At(30, 30), RGB(255, 0, 0));
  EXPECT_EQ(p.At(100, 35), RGB(0, 255, 0));    // filled inside
  EXPECT_EQ(p.At(100, 10), RGB(0, 0, 255));    // outline
  EXPECT_EQ(p.At(70, 10), RGB(255, 255, 255)); // the rounded corner is left out
  // 5 of 150 pixels into the gradient the value is about 9, and at 285 it is about 247; the limits
  // leave room for rounding. Dark on the left and light on the right also shows that the gradient
  // runs sideways.
  EXPECT_LT(GetRValue(p.At(145, 30)), 40);
  EXPECT_GT(GetRValue(p.At(285, 30)), 215);
  EXPECT_EQ(p.At(150, 150), RGB(0, 0, 0));
  // The text stays inside its rectangle: nothing drawn right of it on its rows.
  bool outside = false, inside = false;
  for (int y = 100; y < 130; ++y) {
    for (int x = 90; x < 140; ++x) outside |= p.At(x, y) != RGB(255, 255, 255);
    // Without this check a text that was not drawn at all would pass as well clipped.
    for (int x = 10; x < 90; ++x) inside |= p.At(x, y) != RGB(255, 255, 255);
  }
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
  test::SaveScreenshot(form->Handle(), "canvas");
}

namespace {
// Counted in a global because the theme table holds plain functions, which cannot carry state of
// their own.
int GroupBoxDraws = 0;
// Fills every part with one odd colour that nothing else here uses, so a pixel read back tells
// whether drawing went through the table.
HRESULT WINAPI RecordingDrawThemeBackground(HTHEME, HDC dc, int part, int, const RECT* rect, const RECT*) {
  if (part == 4) ++GroupBoxDraws;  // BP_GROUPBOX
  HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
  FillRect(dc, rect, brush);
  DeleteObject(brush);
  return S_OK;
}
// The handle only has to be non-null, as null would mean "no theme". It belongs to no real theme,
// so the closing and drawing functions have to be replaced along with this one.
HTHEME WINAPI FakeOpenThemeData(HWND, LPCWSTR) { return reinterpret_cast<HTHEME>(0x1234); }
HRESULT WINAPI FakeCloseThemeData(HTHEME) { return S_OK; }
BOOL WINAPI ThemesOn() { return TRUE; }
COLORREF GreenPalette(int index) { return index == COLOR_BTNFACE ? RGB(0, 128, 0) : GetSysColor(index); }
// Goes with GreenPalette: both answer for the button face alone and pass every other index to the
// system, so colour and brush agree.
HBRUSH GreenBrushes(int index) {
  static HBRUSH green = CreateSolidBrush(RGB(0, 128, 0));  // kept for the process, as a palette keeps its brushes
  return index == COLOR_BTNFACE ? green : GetSysColorBrush(index);
}
}  // namespace

TEST(Themes, PartsAndSystemColoursGoThroughReplaceableFunctions) {
  // A copy of the whole table, so one assignment at the end puts all of its functions back.
  TThemeApi saved = ThemeApi;
  TSysColorFunc savedPalette = SysColorFunc;
  TSysColorBrushFunc savedBrushes = SysColorBrushFunc;
  ThemeApi.OpenThemeData = FakeOpenThemeData;
  ThemeApi.CloseThemeData = FakeCloseThemeData;
  ThemeApi.DrawThemeBackground = RecordingDrawThemeBackground;
  ThemeApi.IsThemeActive = ThemesOn;
  // Comes after the whole table has been exchanged, here and again after it is restored, so no
  // mixture of real and fake functions is in use.
  ThemeServices().UpdateThemes();
  SysColorFunc = GreenPalette;
  SysColorBrushFunc = GreenBrushes;
  {
    // The form lives in a block of its own and is destroyed while the fake functions are still in
    // place, so the fake handle does not reach the real CloseThemeData.
    test::TTestForm<> form;
    form->SetClientSize(200, 150);
    auto* group = MakeOwned<TGroupBox>(form.Form);
    group->SetParent(form.Form);
    group->SetBounds(10, 10, 120, 80);
    ShowAndWait(form.Form);
    test::TPixels p = test::CapturePixels(form->Handle());
    // The point lies outside the group box, which ends at 130,90, so the form's own background is
    // seen there.
    EXPECT_EQ(p.At(180, 130), RGB(0, 128, 0));  // the form's button-face colour from the palette
    EXPECT_GT(GroupBoxDraws, 0);
    test::TPixels g = test::CapturePixels(group->Handle());
    EXPECT_EQ(g.At(60, 60), RGB(1, 2, 3));
  }
  ThemeApi = saved;
  SysColorFunc = savedPalette;
  SysColorBrushFunc = savedBrushes;
  ThemeServices().UpdateThemes();
  EXPECT_EQ(ColorToRGB(clBtnFace), GetSysColor(COLOR_BTNFACE));
}

// ---------------------------------------------------------------------------
// Clipboard, dialogs, shortcuts text, bring to front

TEST(Clipboard, PlainTextRoundTrip) {
  // Holds characters of more than one UTF-8 byte and a CR LF line end; both have to come back
  // unchanged.
  Clipboard().SetAsText("Zertifikat läuft ab – 30 Tage\r\nsecond line");
  EXPECT_TRUE(Clipboard().HasText());
  EXPECT_EQ(Clipboard().AsText(), "Zertifikat läuft ab – 30 Tage\r\nsecond line");
}

// Keeps the nuls inside a literal. N counts the closing nul that the compiler adds, hence N - 1:
// L"a\0b" has N = 4 and gives 3 characters. Building the string from the pointer alone would stop
// at the first nul.
template <size_t N>
std::wstring WithNuls(const wchar_t (&literal)[N]) {
  return std::wstring(literal, N - 1);
}

// Each description and each pattern ends in a nul, and one more nul ends the list. For "Broken"
// the three nuls are the end of the description, an empty pattern and the end of the list.
TEST(Dialogs, FiltersBecomeTheSystemsPairList) {
  EXPECT_EQ(TOpenDialog::SystemFilter("Text files (*.txt)|*.txt|All files (*.*)|*.*"),
            WithNuls(L"Text files (*.txt)\0*.txt\0All files (*.*)\0*.*\0\0"));
  EXPECT_EQ(TOpenDialog::SystemFilter(""), L"");
  // A description without its pattern keeps the pairs aligned.
  EXPECT_EQ(TOpenDialog::SystemFilter("Broken"), WithNuls(L"Broken\0\0\0"));
}

TEST(Dialogs, SaveDialogAddsTheDefaultExtensionToTheChosenName) {
  // Without ofNoChangeDir the dialog moves the working folder to the chosen one;
  // the tests after this one start in the folder they were started in.
  struct TKeepWorkingFolder {
    std::filesystem::path Folder = std::filesystem::current_path();
    ~TKeepWorkingFolder() {
      // With the error_code form a folder that cannot be entered raises no exception out of the
      // destructor, which would end the program.
      std::error_code ignored;
      std::filesystem::current_path(Folder, ignored);
    }
  } keep;
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  std::string folder = WideToUtf8(temp);
  TSaveDialog dialog(nullptr);
  dialog.Title = "Save Report";
  dialog.Filter = "Text files (*.txt)|*.txt|All files (*.*)|*.*";
  dialog.DefaultExt = ".txt";
  dialog.InitialDir = folder;
  // While the dialog is open a timer types a name into it and confirms.
  TTimer typist(nullptr);
  bool typed = false;
  typist.SetInterval(100);
  typist.OnTimer = [&](TObject*) {
    HWND box = FindWindowW(L"#32770", L"Save Report");
    // The box can still be there on the next tick, so typed keeps the name from being entered and
    // confirmed twice.
    if (!box || typed) return;
    typed = true;
    SetDlgItemTextW(box, 1148, L"lorimand-report");  // the file name field (edt1 / cmb13)
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  };
  // Blocks until the typist has confirmed the dialog from inside its loop.
  ASSERT_TRUE(dialog.Execute());
  EXPECT_TRUE(typed);
  EXPECT_EQ(dialog.FilterIndex, 1);
  std::string name = dialog.FileName;
  // 19 is the length of "lorimand-report.txt". The check comes first because a shorter name would
  // make the unsigned subtraction below wrap round.
  ASSERT_GE(name.size(), 19u);
  EXPECT_EQ(name.substr(name.size() - 19), "lorimand-report.txt");
}

TEST(ShortCuts, TextsAsMenusShowThem) {
  struct TCase {
    TShortCut ShortCut;
    const char* Text;
  };
  const TCase cases[] = {{scCtrl | 'N', "Ctrl+N"},
                         {VK_DELETE, "Del"},
                         {VK_F5, "F5"},
                         {scCtrl | scShift | scAlt | 'N', "Ctrl+Shift+Alt+N"},
                         {scCtrl | '1', "Ctrl+1"},
                         {scNone, ""}};
  // The text also labels a failure, so the row that went wrong can be recognised.
  for (const TCase& c : cases) EXPECT_EQ(ShortCutToText(c.ShortCut), c.Text) << c.Text;
}

TEST(Application, BringToFrontActivatesTheForm) {
  test::TTestForm<> first, second;
  ShowAndWait(first.Form);
  ShowAndWait(second.Form);
  // Puts the second form in front first, so that BringToFront has something to change.
  SetForegroundWindow(second->Handle());
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == second->Handle(); }));
  first->BringToFront();
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == first->Handle(); }));
  // The activation reaches the form in a message of its own.
  EXPECT_TRUE(PumpUntil([&] { return Application().ActiveForm() == first.Form; }));
}

}  // namespace
}  // namespace lorimand
