/*
 * Announces changes of certificate status in a small borderless popup near the task bar, or hands
 * the list to a presenter installed in its place. The list becomes one HTML page, which is loaded
 * into the popup's view before the window is placed and shown without taking the focus. Two static
 * pointers track the popup on screen and a hidden spare; closing moves a popup from the first to
 * the second, and the next notification takes it back. A click or the timer closes it. The
 * pointers have no lock, so all calls belong on the window thread.
 */
#include "GUI/GUI.Notification.h"

#include <shellapi.h>

#include <array>

#include "Core/Common.Lang.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.ExtCtrls.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/GUI.DetailPanel.h"
#include "Velloma/View/Velloma.HtmlView.h"

namespace lorimand {

namespace {

TNotificationPresenter& Presenter() {
  // Allocated once and never deleted, so it stays usable while other statics are being destroyed.
  static auto* presenter = new TNotificationPresenter();
  return *presenter;
}

TfmNotification*& CurrentPopup() {
  static TfmNotification* current = nullptr;
  return current;
}

// A closed popup kept hidden for the next notification: making the HTML view costs
// about a second under Wine, which every notification would otherwise freeze the
// window for. It goes with the application.
TfmNotification*& SparePopup() {
  static TfmNotification* spare = nullptr;
  return spare;
}

constexpr int kGap = 8;

}  // namespace

void SetNotificationPresenter(TNotificationPresenter presenter) { Presenter() = std::move(presenter); }

// An installed presenter replaces the popup completely and also receives empty lists; the popup
// ignores those.
void ShowNotification(const TStatusChangeList& changes) {
  if (Presenter())
    Presenter()(changes);
  else
    TfmNotification::ShowNotification(changes);
}

// Builds one line per kind that occurs, so a long list still gives at most four lines. Both
// colours are plain RGB numbers that go into the style sheet.
std::string BuildNotificationPage(const TStatusChangeList& changes, uint32_t background, uint32_t text) {
  // Per kind, in the order the lines are shown.
  struct TLine {
    TStatusChangeKind Kind;
    const char* One;
    const char* Several;
  };
  // A translation must keep the placeholders of its text in the same order: the singular takes the
  // name, the plural the count and then the names.
  static constexpr std::array<TLine, 4> kLines = {{
      {TStatusChangeKind::sckExpired, "%s certificate expired", "%d certificates expired: %s"},
      {TStatusChangeKind::sckExpiring, "%s certificate expiring soon", "%d certificates expiring: %s"},
      {TStatusChangeKind::sckError, "%s has an error", "%d hosts have errors: %s"},
      {TStatusChangeKind::sckRecovery, "%s recovered", "%d hosts recovered: %s"},
  }};
  auto count = [&changes](TStatusChangeKind kind) {
    int32_t n = 0;
    for (const TStatusChangeInfo& c : changes) n += c.Kind == kind;
    return n;
  };
  // The dot shows the gravest kind, and its ranking differs from the line order: with one host
  // expiring and one in error the expiring line comes first, yet the dot has the error colour.
  const char* dot = count(TStatusChangeKind::sckExpired)    ? "#E75329"
                    : count(TStatusChangeKind::sckError)    ? "#EF4444"
                    : count(TStatusChangeKind::sckExpiring) ? "#FFC61A"
                                                            : "#63BE1E";
  std::string body;
  for (const TLine& line : kLines) {
    const int32_t n = count(line.Kind);
    if (n == 0) continue;
    // The first three names in list order, then "... and N more".
    std::string names;
    int32_t listed = 0;
    for (const TStatusChangeInfo& c : changes)
      if (c.Kind == line.Kind && listed < 3) {
        if (listed++) names += ", ";
        names += c.HostName;
      }
    // With five expired hosts a to e, the names read "a, b, c... and 2 more" and the count in
    // front of them is 5.
    if (n > 3) names += Format(Translate("... and %d more"), n - 3);
    const std::string shown = n == 1 ? Format(Translate(line.One), names) : Format(Translate(line.Several), n, names);
    if (!body.empty()) body += "<br>";
    // Escaping follows formatting, so host names and translated words both pass through it, while
    // the line break added above stays markup.
    body += EscapeDetailText(shown);
  }
  return "<html><head><style>html, body { height: 100%; margin: 0; padding: 0; font-family: system-ui, sans-serif; "
         "background: " +
         DetailRgbToHex(background) + "; color: " + DetailRgbToHex(text) +
         "; }.dot { width: 12px; height: 12px; border-radius: 50%; display: inline-block; vertical-align: middle; "
         "}</style></head><body><div style=\"padding: 10px 12px;\"><div style=\"font-weight: bold;\"><span "
         "class=\"dot\" style=\"background: " +
         dot + ";\"></span> " + EscapeDetailText(Translate("Certificate Status Change")) +
         "</div><div style=\"margin-top: 4px; padding-left: 20px;\">" + body + "</div></div></body></html>";
}

// Puts the popup beside the bar, on its inner side, at the right or lower end. For a bottom bar
// from (0, 1040) to (1920, 1080) and a popup of 320 by 120, x is 1920 - 320 - 8 = 1592 and y is
// 1040 - 120 - 8 = 912. An unknown bar or edge falls back to the lower right corner of the work
// area.
POINT NotificationPosition(bool taskbarKnown, UINT edge, const RECT& bar, const RECT& work, int w, int h) {
  // A bar the system describes as empty tells nothing either.
  if (taskbarKnown && bar.right > bar.left && bar.bottom > bar.top) {
    switch (edge) {
      case ABE_TOP: return POINT{bar.right - w - kGap, bar.bottom + kGap};
      case ABE_BOTTOM: return POINT{bar.right - w - kGap, bar.top - h - kGap};
      case ABE_LEFT: return POINT{bar.right + kGap, bar.bottom - h - kGap};
      case ABE_RIGHT: return POINT{bar.left - w - kGap, bar.bottom - h - kGap};
      default: break;
    }
  }
  return POINT{work.right - w - kGap, work.bottom - h - kGap};
}

// ---------------------------------------------------------------------------
// TfmNotification

TfmNotification::TfmNotification(TComponent* owner) : TForm(owner) {
  Name = "fmNotification";
  SetBorderStyle(TFormBorderStyle::bsNone);
  SetFormStyle(TFormStyle::fsSystemStayOnTop);
  Position = TPosition::poDesigned;
  SetAlphaBlend(true);
  SetAlphaBlendValue(230);
  SetClientSize(320, 120);
  SetShowInTaskBar(TShowInTaskbar::stNever);
  OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
  FView = MakeOwned<TVellomaHtmlView>(this);
  FView->Name = "hvNotification";
  FView->SetBorderStyle(TBorderStyle::bsNone);
  FView->SetAlign(TAlign::alClient);
  FView->SetParent(this);
  // The view fills the whole form, so clicks on it and on its elements are routed to the same
  // handler as clicks on the form.
  FView->OnClick = [this](TObject* sender) { CloseClick(sender); };
  FView->SetOnElementClick([this](TObject* sender, TVellomaElement*) {
    CloseClick(sender);
    return true;
  });
  OnClick = [this](TObject* sender) { CloseClick(sender); };
  FTicks = 0;
  FTimer = MakeOwned<TTimer>(this);
  FTimer->SetInterval(1000);
  FTimer->OnTimer = [this](TObject* sender) { TimerTick(sender); };
  FTimer->SetEnabled(true);
}

TfmNotification::~TfmNotification() {
  // The application may free the popup as its owner; clearing both pointers here keeps them from
  // dangling.
  if (CurrentPopup() == this) CurrentPopup() = nullptr;
  if (SparePopup() == this) SparePopup() = nullptr;
}

TfmNotification* TfmNotification::Current() { return CurrentPopup(); }

void TfmNotification::FreeAll() {
  // The braces copy both pointers before the first Free, so the destructor's clearing does not
  // disturb the loop. A popup is never current and spare at once, so none is freed twice.
  for (TfmNotification* popup : {CurrentPopup(), SparePopup()})
    if (popup) popup->Free();  // its destructor clears the pointers
  CurrentPopup() = nullptr;
  SparePopup() = nullptr;
}

std::function<void(int32_t)>& TfmNotification::OnHostClick() {
  static auto* handler = new std::function<void(int32_t)>();
  return *handler;
}

void TfmNotification::CreateParams(TCreateParams& params) {
  TForm::CreateParams(params);
  // Keeps a click on the popup from activating it and taking the focus from the user's window.
  params.ExStyle |= WS_EX_NOACTIVATE;
}

void TfmNotification::FormClose(TObject*, TCloseAction& action) {
  // Hidden and kept as the spare; a second spare is freed.
  if (CurrentPopup() == this) CurrentPopup() = nullptr;
  if (!SparePopup() || SparePopup() == this) {
    SparePopup() = this;
    action = TCloseAction::caHide;
  } else {
    action = TCloseAction::caFree;
  }
}

void TfmNotification::CloseClick(TObject*) {
  // Closing runs once, even if a click arrives through several handlers or after the timer has
  // begun it.
  if (FClosing) return;
  FClosing = true;
  FTimer->SetEnabled(false);
  // Copied first because Close may end in the popup being freed; no member is touched after it.
  const int32_t id = FFirstHostID;
  Close();
  if (id >= 0 && OnHostClick()) OnHostClick()(id);
}

void TfmNotification::TimerTick(TObject*) {
  ++FTicks;
  // The fifth tick, about five seconds after the popup was made.
  if (FTicks > 4 && !FClosing) {
    FClosing = true;
    FTimer->SetEnabled(false);
    Close();
  }
}

void TfmNotification::ShowNotification(const TStatusChangeList& changes) {
  if (changes.empty()) return;
  // The old popup normally becomes the spare in its close handler and is picked up again just
  // below, so one window serves successive notifications.
  if (TfmNotification* old = CurrentPopup()) {
    old->FClosing = true;
    old->FTimer->SetEnabled(false);
    old->Close();
    CurrentPopup() = nullptr;
  }
  TfmNotification* popup = SparePopup();
  if (popup) {
    SparePopup() = nullptr;
    // A reused popup still carries its old tick count, the closing flag and a stopped timer;
    // without this reset it would ignore clicks and never time out.
    popup->FTicks = 0;
    popup->FClosing = false;
    popup->FTimer->SetEnabled(true);
  } else {
    popup = MakeForm<TfmNotification>(&Application());
  }
  CurrentPopup() = popup;
  // A click reports only the first host of the list, whatever its kind.
  popup->FFirstHostID = changes.front().HostID;
  const TGraphColorScheme scheme = CurrentColorScheme();
  const uint32_t bg = scheme.Background;
  // Splits the number from the high byte down: 0x102030 gives 0x10, 0x20 and 0x30.
  const TColor color = RGBColor(static_cast<uint8_t>(bg >> 16), static_cast<uint8_t>(bg >> 8), static_cast<uint8_t>(bg));
  popup->SetColor(color);
  popup->FView->SetColor(color);
  popup->FView->LoadHtml(BuildNotificationPage(changes, scheme.Background, scheme.TextColor), "");
  popup->PlaceNearTaskbar();
  popup->ShowNoActivate();
}

void TfmNotification::PlaceNearTaskbar() {
  APPBARDATA data{};
  // The shell requires the structure's size to be set before the call.
  data.cbSize = sizeof data;
  const bool known = SHAppBarMessage(ABM_GETTASKBARPOS, &data) != 0;
  // Starts as the full primary screen, which remains in use if the work area cannot be read.
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);  // the primary monitor's
  const int w = Width(), h = Height();
  const POINT at = NotificationPosition(known, data.uEdge, data.rc, work, w, h);
  SetBounds(at.x, at.y, w, h);
}

void TfmNotification::ShowNoActivate() {
  HandleNeeded();
  SetWindowLongPtrW(Handle(), GWL_EXSTYLE, GetWindowLongPtrW(Handle(), GWL_EXSTYLE) | WS_EX_NOACTIVATE);
  // Shown through the system call first, so that the window appears without activation before the
  // form is marked visible.
  ShowWindow(Handle(), SW_SHOWNOACTIVATE);
  SetVisible(true);
}

}  // namespace lorimand
