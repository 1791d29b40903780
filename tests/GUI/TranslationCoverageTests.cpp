// Every text the program's windows and menus show comes from the translation table,
// in each of its languages: the main window (tool bar, menus, popup menus, the
// table's columns and copy menu, the status bar, the filter hints, the empty detail
// page), the notification popup's page, the host dialog as it adds, edits and
// duplicates, the settings dialog, the legend and the About window are walked after
// they were translated, and any text
// that is not a translation of a key of the current language (or one of the few
// texts that are names rather than words) is reported. The tool buttons are checked
// on the way: each is at least as wide as its translated caption needs. In German,
// Japanese and Russian the painted text is walked too: the detail page with its history
// cards, every text drawn while the table and the tiles repaint, and the message
// boxes' texts and buttons.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Core/Common.Lang.h"
#include "Core/Common.Types.h"
#include "Core/Core.HostManager.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.ComCtrls.h"
#include "Forms/Forms.Dialogs.h"
#include "Forms/Forms.Menus.h"
#include "Forms/Forms.StdCtrls.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.HostDialog.h"
#include "GUI/GUI.Legend.Tree.h"
#include "GUI/GUI.Legend.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.Notification.h"
#include "GUI/GUI.Settings.h"
#include "GUI/GUI.TableView.h"
#include "GUI/GUI.TilesView.h"
#include "GUI/Windows.ImportPatch.h"
#include "GUITestSupport.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/View/Velloma.HtmlView.h"

namespace lorimand {
namespace {

// The texts of the current language that a window may show.
class TAllowed {
 public:
  TAllowed() {
    const TLanguage& lang = Lang();
    const auto* english = lang.Section("English");
    for (const auto& [key, value] : *english) {
      const std::string t = Translate(key);
      FTexts.insert(t);
      FTexts.insert(t + "...");
    }
    // Names, not words: the product, the Language menu (never translated) and its
    // language names, the colour schemes, the port presets' protocol names.
    for (const char* name : {"Lorimand", "Vantorel Lorimand", "Language"}) FTexts.insert(name);
    for (const std::string& name : lang.GetLanguageNames()) FTexts.insert(name);
    for (const TGraphColorScheme& scheme : GraphColorSchemes()) FTexts.insert(scheme.Name);
    for (const char* preset : {"HTTPS (443)", "SMTPS (465)", "IMAPS (993)", "POP3S (995)", "Alt-HTTPS (8443)",
                               "MQTTS (8883)"})
      FTexts.insert(preset);
    // Texts built from a translation and a number or a name.
    for (const char* key : {"Total: %d", "OK: %d", "Expiring: %d", "Errors: %d"}) FTexts.insert(Format(Translate(key), 0));
    FTexts.insert(Translate("About") + " Vantorel Lorimand");
    FTexts.insert(Translate("Version") + " " + GetProductVersion());
    FTexts.insert(MakerWebsite);
    FTexts.insert(Translate("No hosts configured.") + "\r\n" + Translate("Click Add Host to add one."));
  }
  bool Allows(const std::string& text) const {
    if (text.empty() || text == "-" || FTexts.count(text)) return true;
    // The copyright line: the sign, a year, the maker.
    return std::regex_match(text, std::regex("\xC2\xA9 [0-9]{4} Vantorel"));
  }

  // Painted text, which the program builds from table texts, numbers and data: a
  // text of the table, a piece of data, a number, a table text with its %d and %s
  // filled (each %s again an allowed text), or allowed texts joined by ": ", "; ",
  // a line break or " (...)", or a piece of data followed by a space and an
  // allowed text ("RSA 2048 Bit").
  bool AllowsBuilt(const std::string& text, const std::set<std::string>& data, int depth = 0) const {
    const std::string t(TrimBlanks(text));
    if (Allows(t) || data.count(t) || std::regex_match(t, std::regex("-?[0-9]+"))) return true;
    if (depth > 4) return false;
    auto allowed = [&](const std::string& part) { return AllowsBuilt(part, data, depth + 1); };
    for (const TTemplate& tpl : Templates()) {
      std::smatch m;
      if (!std::regex_match(t, m, tpl.Pattern)) continue;
      bool all = true;
      for (size_t i = 1; i < m.size() && all; ++i) all = allowed(m[i].str());
      if (all) return true;
    }
    for (const char* joint : {"\r\n", "\n", "; ", ": ", "  "})
      for (size_t at = t.find(joint); at != std::string::npos; at = t.find(joint, at + 1))
        if (allowed(t.substr(0, at)) && allowed(t.substr(at + std::strlen(joint)))) return true;
    // Sentences: a text ending in a full stop, a space, another text.
    for (size_t at = t.find(' '); at != std::string::npos; at = t.find(' ', at + 1)) {
      const std::string left = t.substr(0, at);
      const bool stop = !left.empty() && (left.back() == '.' || (left.size() >= 3 && left.compare(left.size() - 3, 3, "\xE3\x80\x82") == 0));
      if (stop && allowed(left) && allowed(t.substr(at + 1))) return true;
    }
    if (t.size() > 3 && t.back() == ')')
      if (const size_t open = t.rfind(" ("); open != std::string::npos)
        if (allowed(t.substr(0, open)) && allowed(t.substr(open + 2, t.size() - open - 3))) return true;
    for (const std::string& d : data)
      if (t.size() > d.size() + 1 && t.compare(0, d.size(), d) == 0 && t[d.size()] == ' ' &&
          allowed(t.substr(d.size() + 1)))
        return true;
    return false;
  }

 private:
  struct TTemplate {
    std::regex Pattern;
  };
  // A pattern per translated text with %d or %s: %d a number, %s any text.
  const std::vector<TTemplate>& Templates() const {
    if (FTemplates.empty()) {
      for (const auto& [key, value] : *Lang().Section("English")) {
        if (key.find('%') == std::string::npos) continue;
        const std::string translated = Translate(key);
        std::string pattern;
        for (size_t i = 0; i < translated.size(); ++i) {
          if (translated[i] == '%' && i + 1 < translated.size() && (translated[i + 1] == 'd' || translated[i + 1] == 's')) {
            pattern += translated[i + 1] == 'd' ? "(-?[0-9]+)" : "(.+)";
            ++i;
          } else if (std::strchr("\\^$.|?*+()[]{}", translated[i])) {
            pattern += '\\';
            pattern += translated[i];
          } else {
            pattern += translated[i];
          }
        }
        FTemplates.push_back({std::regex(pattern)});
      }
    }
    return FTemplates;
  }

  std::set<std::string> FTexts;
  mutable std::vector<TTemplate> FTemplates;
};

// Texts found, each with where it was found.
struct TFound {
  std::string Where, Text;
};

void Add(std::vector<TFound>& out, const std::string& where, const std::string& text) {
  if (!text.empty()) out.push_back({where, text});
}

// The texts of a component tree: captions and hints of actions, menu items (but the
// language names under the Language menu, which the walk leaves alone too), tool
// buttons and controls, the text hints of edits, the items of drop-down lists and
// the panels of status bars. An edit's text is the user's data and is left out.
void Walk(TComponent* c, std::vector<TFound>& out) {
  const std::string where = c->Name.empty() ? std::string("(unnamed)") : c->Name;
  if (auto* action = dynamic_cast<TAction*>(c)) {
    Add(out, where, action->Caption());
    Add(out, where, action->Hint());
  } else if (auto* item = dynamic_cast<TMenuItem*>(c)) {
    if (!(item->Parent() && item->Parent()->Name == "miLanguage")) {
      Add(out, where, item->Caption());
      Add(out, where, item->Hint());
    }
  } else if (auto* button = dynamic_cast<TToolButton*>(c)) {
    Add(out, where, button->Caption());
    Add(out, where, button->Hint());
  } else if (auto* combo = dynamic_cast<TComboBox*>(c)) {
    if (combo->Style() == TComboBoxStyle::csDropDownList)
      for (const std::string& i : combo->Items()) Add(out, where, i);
    Add(out, where, combo->Hint());
  } else if (auto* edit = dynamic_cast<TCustomEdit*>(c)) {
    Add(out, where, edit->TextHint());
    Add(out, where, edit->Hint());
  } else if (auto* bar = dynamic_cast<TStatusBar*>(c)) {
    for (size_t i = 0; i < bar->PanelCount(); ++i) Add(out, where, bar->WindowPanelText(i));
  } else if (auto* control = dynamic_cast<TControl*>(c)) {
    Add(out, where, control->Caption());
    Add(out, where, control->Hint());
  }
  for (size_t i = 0; i < c->ComponentCount(); ++i) Walk(c->Components(i), out);
}

// The text runs of an HTML page (between its tags), entities of the escaped
// characters turned back.
std::vector<std::string> PageTexts(const std::string& html) {
  std::vector<std::string> out;
  std::string body = html;
  for (const char* tag : {"<style", "<script"}) {
    size_t at;
    while ((at = body.find(tag)) != std::string::npos) {
      const size_t end = body.find('>', body.find("</", at));
      body.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    }
  }
  std::string run;
  bool inTag = false;
  auto flush = [&] {
    const std::string t(TrimBlanks(run));
    if (!t.empty()) out.push_back(t);
    run.clear();
  };
  for (char ch : body) {
    if (ch == '<') {
      flush();
      inTag = true;
    } else if (ch == '>') {
      inTag = false;
    } else if (!inTag) {
      run += ch;
    }
  }
  flush();
  for (std::string& t : out)
    for (auto [entity, text] :
         {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}})
      for (size_t at; (at = t.find(entity)) != std::string::npos;) t.replace(at, std::strlen(entity), text);
  return out;
}

template <typename T>
T* OpenModal() {
  for (size_t i = 0; i < Application().FormCount(); ++i)
    if (auto* d = dynamic_cast<T*>(Application().Forms(i));
        d && d->Modal() && d->HandleAllocated() && IsWindowVisible(d->Handle()))
      return d;
  return nullptr;
}

// Runs `open`; once a modal window of type T shows, walks it and cancels it.
template <typename T>
void WalkModal(const std::function<void()>& open, const std::string& name, std::vector<TFound>& out) {
  bool walked = false;
  test::TWhenOpen act([] { return OpenModal<T>() ? OpenModal<T>()->Handle() : HWND{}; },
                      [&](HWND) {
                        T* d = OpenModal<T>();
                        std::vector<TFound> found;
                        Walk(d, found);
                        for (TFound& f : found) out.push_back({name + "." + f.Where, f.Text});
                        walked = true;
                        PostMessageW(d->Handle(), WM_CLOSE, 0, 0);
                      });
  open();
  EXPECT_TRUE(walked) << name << " did not open";
}

// Each tool button with a caption is at least as wide as the caption in the tool
// bar's font, with the bar's padding.
void ExpectToolButtonsFit(TToolBar* bar, const std::string& language) {
  HDC dc = GetDC(bar->Handle());
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(bar->Handle(), WM_GETFONT, 0, 0)));
  const int padding = LOWORD(SendMessageW(bar->Handle(), TB_GETPADDING, 0, 0));
  for (size_t i = 0; i < bar->ButtonCount(); ++i) {
    TToolButton* b = bar->Buttons(i);
    if (b->Style() == TToolButtonStyle::tbsSeparator || b->Caption().empty()) continue;
    const std::wstring w = Utf8ToWide(b->Caption());
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_GE(RectWidth(b->BoundsInToolBar()), std::max<int>(60, r.right + padding))
        << language << ": \"" << b->Caption() << "\" is cut";
  }
  SelectObject(dc, old);
  ReleaseDC(bar->Handle(), dc);
}

// Runs in a process of its own (GUITests.Translation): it makes the main window once
// per language.
bool WalkRun() {
  const char* v = std::getenv("LORIMAND_TRANSLATION_WALK");
  return v && std::string(v) == "1";
}

// ---- Painted text -----------------------------------------------------------------

// The texts the program's own code draws with GDI's text calls while `gRecording` is
// set (the tiles, the table's cells and header); the hooks stay in for the rest of
// the process and pass every call on to the system.
std::vector<std::string> gPainted;
bool gRecording = false;
decltype(&::DrawTextW) gDrawTextW = nullptr;
decltype(&::DrawTextExW) gDrawTextExW = nullptr;
decltype(&::ExtTextOutW) gExtTextOutW = nullptr;
decltype(&::TextOutW) gTextOutW = nullptr;

void RecordText(LPCWSTR text, int length) {
  if (!gRecording || !text || length == 0) return;
  gPainted.push_back(WideToUtf8(length < 0 ? std::wstring_view(text) : std::wstring_view(text, static_cast<size_t>(length))));
}
int WINAPI RecordDrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  if (!(format & DT_CALCRECT)) RecordText(text, length);
  return gDrawTextW(dc, text, length, rect, format);
}
int WINAPI RecordDrawTextExW(HDC dc, LPWSTR text, int length, LPRECT rect, UINT format, LPDRAWTEXTPARAMS params) {
  if (!(format & DT_CALCRECT)) RecordText(text, length);
  return gDrawTextExW(dc, text, length, rect, format, params);
}
BOOL WINAPI RecordExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                              const INT* dx) {
  if (!(options & ETO_GLYPH_INDEX)) RecordText(text, static_cast<int>(count));
  return gExtTextOutW(dc, x, y, options, rect, text, count, dx);
}
BOOL WINAPI RecordTextOutW(HDC dc, int x, int y, LPCWSTR text, int count) {
  RecordText(text, count);
  return gTextOutW(dc, x, y, text, count);
}
void InstallTextRecorder() {
  if (gDrawTextW) return;
  HMODULE self = GetModuleHandleW(nullptr);
  InstallImportHook(self, "user32.dll", "DrawTextW", &RecordDrawTextW, gDrawTextW);
  InstallImportHook(self, "user32.dll", "DrawTextExW", &RecordDrawTextExW, gDrawTextExW);
  InstallImportHook(self, "gdi32.dll", "ExtTextOutW", &RecordExtTextOutW, gExtTextOutW);
  InstallImportHook(self, "gdi32.dll", "TextOutW", &RecordTextOutW, gTextOutW);
}

// The texts of a window's children (a message box's buttons and message).
std::vector<std::string> ChildTexts(HWND box) {
  std::vector<std::string> texts;
  EnumChildWindows(
      box,
      [](HWND h, LPARAM l) WINAPI -> BOOL {
        reinterpret_cast<std::vector<std::string>*>(l)->push_back(WindowTextUtf8(h));
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

// Runs `open`; the message box with this caption that it shows is read (its
// children's texts into `out` as `name`), saved as a screenshot and answered.
void ReadBox(const std::function<void()>& open, const std::string& caption, int answer, const std::string& name,
             const std::string& screenshot, std::vector<TFound>& out) {
  const std::wstring wide = Utf8ToWide(caption);
  const ULONGLONG start = GetTickCount64();
  // The box of that caption; after a few seconds any box of this thread (a box
  // under another caption is read and answered too, and its caption reported).
  auto anyBox = [] {
    HWND found = nullptr;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND h, LPARAM l) WINAPI -> BOOL {
          wchar_t cls[16] = L"";
          GetClassNameW(h, cls, 16);
          if (wcscmp(cls, L"#32770") != 0 || !IsWindowVisible(h)) return TRUE;
          *reinterpret_cast<HWND*>(l) = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
  };
  test::TWhenOpen box([&] {
                        if (HWND h = test::FindDialog(wide.c_str())) return h;
                        return GetTickCount64() - start > 5000 ? anyBox() : HWND{};
                      },
                      [&](HWND h) {
                        const std::string shown = WindowTextUtf8(h);
                        EXPECT_EQ(shown, caption) << name;
                        Add(out, name + ".caption", shown);
                        for (const std::string& t : ChildTexts(h)) Add(out, name, t);
                        test::SaveScreenshot(h, screenshot);
                        PostMessageW(h, WM_COMMAND, static_cast<WPARAM>(answer), 0);
                      });
  open();
  EXPECT_TRUE(box.Done) << name << ": no box \"" << caption << "\"";
}

// A certificate with every field the detail page shows.
TCertificateInfo FullCertificate(double notAfter) {
  TCertificateInfo c;
  ResetCertificateInfo(c);
  c.SubjectCN = "shop.example.com";
  c.Issuer = "CN=Example Issuing CA";
  c.SerialNumber = "0A:1B:2C";
  c.NotBefore = Now() - 40;
  c.NotAfter = notAfter;
  c.SANs = "shop.example.com,www.shop.example.com";
  c.Fingerprint = "AB:CD:EF:01";
  c.KeyAlgorithm = "RSA";
  c.KeySize = 2048;
  c.SignatureAlgorithm = "sha256WithRSAEncryption";
  c.IsSelfSigned = true;
  c.TLSVersion = "TLS 1.2";
  c.CipherSuite = "ECDHE-RSA-AES128-GCM-SHA256";
  return c;
}

// The current user's Run key made readable only (its old access list put back at
// the end): the program can no longer write its value there.
class TReadOnlyRunKey {
 public:
  TReadOnlyRunKey() {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, nullptr, 0,
                        READ_CONTROL | WRITE_DAC, nullptr, &FKey, nullptr) != ERROR_SUCCESS)
      return;
    DWORD size = 0;
    RegGetKeySecurity(FKey, DACL_SECURITY_INFORMATION, nullptr, &size);
    FOld.resize(size);
    if (!size || RegGetKeySecurity(FKey, DACL_SECURITY_INFORMATION, FOld.data(), &size) != ERROR_SUCCESS) FOld.clear();
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    std::vector<uint8_t> acl(256);
    InitializeAcl(reinterpret_cast<PACL>(acl.data()), static_cast<DWORD>(acl.size()), ACL_REVISION);
    AddAccessAllowedAce(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, KEY_READ | WRITE_DAC, everyone);
    SECURITY_DESCRIPTOR sd;
    InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl.data()), FALSE);
    FLocked = RegSetKeySecurity(FKey, DACL_SECURITY_INFORMATION, &sd) == ERROR_SUCCESS;
    FreeSid(everyone);
  }
  ~TReadOnlyRunKey() {
    if (FKey && FLocked && !FOld.empty()) RegSetKeySecurity(FKey, DACL_SECURITY_INFORMATION, FOld.data());
    if (FKey) RegCloseKey(FKey);
  }
  bool Locked() const { return FLocked; }

 private:
  HKEY FKey = nullptr;
  std::vector<uint8_t> FOld;
  bool FLocked = false;
};

// What the program paints rather than shows in captions, in German, Japanese and
// Russian (where even "OK" differs from the English key): the
// detail page (its certificate tab, history tab and an opened history card), every
// text drawn while the main window repaints its table and its tiles in all three
// sizes, and the message boxes (the remove question, the restart question, the
// class library's error box for an exception without a message and for a clipboard
// it cannot open), and the settings dialog's message when the Run value cannot be
// written. Each must be a table text, data of the hosts, or built from them.
TEST(Translation, PaintedTextsAndMessageBoxesComeFromTheTable) {
  if (!WalkRun()) GTEST_SKIP() << "runs in GUITests.Translation only";
  const std::string before = Lang().CurrentLanguage();
  const std::string title = Application().Title;
  InstallTextRecorder();
  // German for its long words, Japanese for its script, Russian for a word that is
  // the same as the English key elsewhere ("OK" is "ОК", in Cyrillic letters).
  for (const std::string language : {"German", "Japanese", "Russian"}) {
    SCOPED_TRACE(language);
    Lang().SetLanguage(language);
    const TAllowed allowed;
    std::vector<TFound> found;
    test::TAppData data;
    TfmMain* m = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
    data.Hosts->StopChecking();  // the statuses stay those set here
    m->SetClientSize(1100, 760);
    m->pnDetail->SetHeight(330);
    m->Show();
    ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(m->Handle()) != FALSE; }));

    // Hosts in every kind of state, the first with a full certificate and history.
    struct THostCase {
      const char* Address;
      const char* Name;
      int Port;
      TCertStatus Status;
      TGrade Grade;
      double Days;  // 0: no certificate
      const char* Error;
    } hosts[] = {{"shop.example.com", "Shop", 8443, csOK, 'A', 48.5, ""},
                 {"old.example.net", "", 443, csExpired, 'F', -3.5, "Certificate has expired"},
                 {"soon.example.org", "Soon", 443, csExpiring, 'C', 19.5, ""},
                 {"down.example.org", "", 443, csUnreachable, NoGrade, 0, "Host is unreachable"},
                 {"new.example.com", "", 443, csPending, NoGrade, 0, ""},
                 {"busy.example.com", "", 443, csChecking, NoGrade, 0, ""},
                 {"chain.example.com", "", 443, csChainError, 'F', 200.5, "Certificate chain validation failed"}};
    std::set<std::string> dataTexts = {"Shop", "Soon", "A", "C", "F", TAutoStart::RunKey, TAutoStart::ValueName};
    int32_t shopId = 0;
    for (const THostCase& c : hosts) {
      THost* h = data.Hosts->AddHost(c.Address, c.Port, c.Name);
      THostListLock lock(*data.Hosts);
      if (!shopId) shopId = h->ID;
      h->Status = c.Status;
      h->Grade = c.Grade;
      h->ErrorMessage = c.Error;
      if (c.Days != 0) h->Certificate = FullCertificate(Now() + c.Days);
      dataTexts.insert(c.Address);
      dataTexts.insert(c.Port == 443 ? std::string(c.Address) : std::string(c.Address) + ":" + std::to_string(c.Port));
      if (c.Days != 0) {
        dataTexts.insert(FormatDetailDate(h->Certificate.NotAfter));
        dataTexts.insert(FormatDetailDate(h->Certificate.NotBefore));
        dataTexts.insert(FormatDayMonthYear(h->Certificate.NotAfter));
      }
    }
    {
      THostListLock lock(*data.Hosts);
      THost* shop = data.Hosts->FindHost(shopId);
      TCertChainItem leaf, root;
      leaf.Subject = "CN=shop.example.com";
      root.Subject = "CN=Example Root CA";
      shop->Chain = {leaf, root};
    }
    const TCertificateInfo cert = FullCertificate(Now() + 48.5);
    for (const std::string& d : {cert.SubjectCN, cert.Issuer, cert.SerialNumber, std::string("shop.example.com, www.shop.example.com"),
                                 cert.Fingerprint, cert.KeyAlgorithm, cert.SignatureAlgorithm, cert.TLSVersion,
                                 cert.CipherSuite, std::string("CN=Example Root CA \xE2\x96\xB6 CN=shop.example.com"),
                                 std::string("Shop (shop.example.com:8443)")})
      dataTexts.insert(d);
    const TDateTime firstSeen = Now() - 2, failedSeen = Now() - 1;
    data.Hosts->SaveCheckHistory(shopId, firstSeen, csOK, 'A', cert, "");
    data.Hosts->SaveCheckHistory(shopId, failedSeen, csUnreachable, NoGrade, TCertificateInfo{}, "Host is unreachable");
    for (const TCheckHistoryRecord& r : data.Hosts->GetHistory(shopId)) {
      dataTexts.insert(FormatDetailDate(r.FirstSeen));
      dataTexts.insert(FormatDetailDate(r.LastSeen));
      dataTexts.insert(FormatDetailDate(r.NotAfter));
      dataTexts.insert(FormatDetailDate(r.NotBefore));
    }
    m->RefreshViews();

    // The table, painted, with the first host selected: its detail page.
    m->SetViewMode(0);
    m->TableView->SelectIds({shopId});
    m->UpdateDetailPanel();
    test::PumpPending();
    gPainted.clear();
    gRecording = true;
    RedrawWindow(m->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    gRecording = false;
    for (const std::string& t : gPainted) Add(found, "table(painted)", t);
    EXPECT_TRUE(std::count(gPainted.begin(), gPainted.end(), Translate("Expiring Soon")) > 0)
        << "the table's status cells were not seen";
    for (const std::string& t : PageTexts(m->DetailPanel->LastHtml())) Add(found, "DetailPanel(certificate)", t);
    EXPECT_NE(m->DetailPanel->LastHtml().find(Format(Translate("%d bit"), 2048)), std::string::npos);
    test::SaveScreenshot(m->Handle(), "translation-painted-table-" + language);

    // The tiles in each size (each text is drawn once, the first time it shows).
    for (int32_t size : {tsSmall, tsMedium, tsLarge}) {
      gPainted.clear();
      gRecording = true;
      m->TilesList->SetTileSize(size);
      m->SetViewMode(1);
      RedrawWindow(m->TilesList->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
      test::PumpPending();
      gRecording = false;
      for (const std::string& t : gPainted) Add(found, "tiles(painted, size " + std::to_string(size) + ")", t);
      if (size == tsLarge) {
        EXPECT_TRUE(std::count(gPainted.begin(), gPainted.end(), CertStatusToText(csUnreachable)) > 0)
            << "the tiles' status lines were not seen";
        test::SaveScreenshot(m->Handle(), "translation-painted-tiles-" + language);
      }
    }

    // The history tab and its cards: the newest row (a failed check) and the one
    // before it opened.
    m->SetViewMode(0);
    m->UpdateDetailPanel();
    TVellomaHtmlView* view = m->DetailPanel->View();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(test::PumpUntil([&] { return view->Document() && view->Document()->GetElementById("tab-history"); }));
    ASSERT_TRUE(m->DetailPanel->ElementClick(nullptr, view->Document()->GetElementById("tab-history")));
    ASSERT_TRUE(test::PumpUntil([&] { return view->Document() && view->Document()->GetElementById("hist-1"); }));
    for (const std::string& t : PageTexts(m->DetailPanel->LastHtml())) Add(found, "DetailPanel(history)", t);
    for (int32_t row : {0, 1}) {
      m->DetailPanel->ToggleDetail(row);
      TVellomaElement* card = view->Document()->GetElementById("detail-" + std::to_string(row));
      ASSERT_NE(card, nullptr) << row;
      // Cell by cell (the innermost cells: the card is itself a cell).
      std::function<bool(const TVellomaElement*)> hasCell = [&](const TVellomaElement* e) {
        for (const TVellomaElement* child : e->Children())
          if (child->TagName() == "td" || hasCell(child)) return true;
        return false;
      };
      std::function<void(const TVellomaElement*)> cells = [&](const TVellomaElement* e) {
        if (e->TagName() == "td" && !hasCell(e)) {
          Add(found, "DetailPanel(card " + std::to_string(row) + ")", std::string(TrimBlanks(e->GetInnerText())));
          return;
        }
        for (const TVellomaElement* child : e->Children()) cells(child);
      };
      cells(card);
    }
    test::PumpPending();
    test::SaveScreenshot(m->Handle(), "translation-painted-history-" + language);

    // The message boxes, with the system's boxes (light mode).
    m->TableView->SelectIds({shopId});
    ReadBox([&] { m->acHostRemove->Execute(); }, Translate("Remove Host"), IDNO, "box(remove)",
            "translation-box-remove-" + language, found);
    ReadBox([] { PromptRestart(); }, "Lorimand", IDCANCEL, "box(restart)", "translation-box-restart-" + language, found);
    Application().Title.clear();  // the library's error box takes its own caption
    ReadBox(
        [] {
          try {
            throw 42;
          } catch (...) {
            Application().HandleException(nullptr);
          }
        },
        Translate("Error"), IDOK, "box(unknown error)", "translation-box-error-" + language, found);
    {
      // Another thread holds the clipboard: the library cannot open it.
      HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr), release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
      std::thread holder([&] {
        const BOOL open = OpenClipboard(nullptr);
        SetEvent(held);
        WaitForSingleObject(release, 30000);
        if (open) CloseClipboard();
      });
      WaitForSingleObject(held, 30000);
      std::string message;
      ReadBox(
          [&] {
            try {
              Clipboard().SetAsText("x");
            } catch (const std::exception& e) {
              message = e.what();
              Application().HandleException(nullptr);
            }
          },
          Translate("Error"), IDOK, "box(clipboard)", "translation-box-clipboard-" + language, found);
      SetEvent(release);
      holder.join();
      CloseHandle(held);
      CloseHandle(release);
      EXPECT_EQ(message, Translate("The clipboard cannot be opened"));
    }
    Application().Title = title;
    m->Free();
    test::PumpPending();
    // The settings dialog when the Run value cannot be written: its message.
    {
      TReadOnlyRunKey readOnly;
      if (readOnly.Locked()) {
        test::TTestForm<TfmSettings> settings(*data.Settings, data.AutoStart);
        settings.Form->cbStartWithSystem->SetChecked(!data.AutoStart.GetEnabled());
        try {
          settings.Form->SaveSettings();
          ADD_FAILURE() << "the Run value was written into a key that allows reading only";
        } catch (const std::exception& e) {
          Add(found, "fmSettings(Run value)", e.what());
          EXPECT_EQ(std::string(e.what()).rfind(Translate("The settings were not saved."), 0), 0u) << e.what();
        }
      } else {
        ADD_FAILURE() << "the Run key could not be made read-only";
      }
    }
    // The key's access list is back: the value can be written and removed again.
    EXPECT_NO_THROW(data.AutoStart.SetEnabled(true));
    EXPECT_NO_THROW(data.AutoStart.SetEnabled(false));

    for (const TFound& f : found) EXPECT_TRUE(allowed.AllowsBuilt(f.Text, dataTexts)) << f.Where << ": \"" << f.Text << "\"";
    // Each place was reached: a few texts it must have seen.
    auto seen = [&](const std::string& where, const std::string& text) {
      return std::any_of(found.begin(), found.end(),
                         [&](const TFound& f) { return f.Where.find(where) == 0 && f.Text == text; });
    };
    EXPECT_TRUE(seen("DetailPanel(certificate)", Translate("Certificate Chain")));
    EXPECT_TRUE(seen("DetailPanel(card 1)", Translate("Self-signed")));
    EXPECT_TRUE(seen("tiles(painted, size 1)", Format(Translate("%d days"), 48)));
    EXPECT_TRUE(seen("box(remove)", Translate("Yes")));
    EXPECT_TRUE(seen("box(remove)", Translate("No")));
    EXPECT_TRUE(seen("box(restart)", Translate("Cancel")));
    EXPECT_TRUE(seen("box(unknown error)", Translate("Unknown error")));
    EXPECT_TRUE(seen("box(clipboard)", Translate("OK")));
    if (language == "Russian") {
      // The MB_OK boxes' button shows the translation, not the English key.
      ASSERT_NE(Translate("OK"), "OK");
      EXPECT_FALSE(seen("box(clipboard)", "OK"));
      EXPECT_FALSE(seen("box(unknown error)", "OK"));
    }
  }
  Lang().SetLanguage(before);
}

TEST(Translation, EveryWindowAndMenuShowsOnlyTableTextsInEveryLanguage) {
  if (!WalkRun()) GTEST_SKIP() << "runs in GUITests.Translation only";
  const std::string before = Lang().CurrentLanguage();
  for (const std::string& language : Lang().SectionNames()) {
    SCOPED_TRACE(language);
    Lang().SetLanguage(language);
    const TAllowed allowed;
    std::vector<TFound> found;
    test::TAppData data;
    TfmMain* m = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
    m->Show();
    ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(m->Handle()) != FALSE; }));
    test::PumpPending();
    Walk(m, found);
    // The table's column titles, its copy menu (built by the menu key) and the empty
    // detail page.
    for (int c = 0; c < 5; ++c) Add(found, "stTable.column", m->TableView->ColumnTitle(c));
    test::TWhenOpen close([] {
      HWND h = FindWindowW(L"#32768", nullptr);
      return h && IsWindowVisible(h) ? h : HWND{};
    },
                          [](HWND) { EndMenu(); });
    SendMessageW(m->TableTree->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m->TableTree->Handle()), -1);
    ASSERT_NE(m->TableTree->CopyActions, nullptr);
    {
      std::vector<TFound> copy;
      Walk(m->TableTree->CopyActions, copy);
      for (TFound& f : copy) found.push_back({"alCopy." + f.Where, f.Text});
    }
    for (const std::string& t : PageTexts(m->DetailPanel->LastHtml())) Add(found, "DetailPanel", t);
    // The notification popup's page for the hidden action's samples.
    TStatusChangeList samples;
    SetNotificationPresenter([&](const TStatusChangeList& changes) { samples = changes; });
    m->acTestNotification->Execute();
    SetNotificationPresenter(nullptr);
    ASSERT_EQ(samples.size(), 3u);
    for (const std::string& t : PageTexts(BuildNotificationPage(samples, 0, 0xFFFFFF)))
      Add(found, "fmNotification", t);
    std::vector<std::string> sampleLines;
    for (const TStatusChangeInfo& c : samples)
      for (const char* key : {"%s certificate expired", "%s certificate expiring soon", "%s recovered"})
        sampleLines.push_back(Format(Translate(key), c.HostName));
    ExpectToolButtonsFit(m->tbMain, language);
    if (language == "German") test::SaveScreenshot(m->Handle(), "translation-main-german");

    // The dialogs.
    WalkModal<TfmHostDialog>([&] { m->acAddHost->Execute(); }, "fmHostDialog(add)", found);
    THost* host = data.Hosts->AddHost("shop.example.com", 8443, "Shop");
    WalkModal<TfmHostDialog>([&] { ShowEditHostDialog(m, *data.Hosts, *host); }, "fmHostDialog(edit)", found);
    WalkModal<TfmHostDialog>([&] { ShowDuplicateHostDialog(m, *data.Hosts, *host); }, "fmHostDialog(duplicate)",
                             found);
    WalkModal<TfmSettings>([&] { m->acSettings->Execute(); }, "fmSettings", found);
    WalkModal<TfmAbout>([&] { m->acAbout->Execute(); }, "fmAbout", found);
    m->acLegend->Execute();
    if (TfmLegend* legend = m->FindLegend()) {
      std::vector<TFound> legendTexts;
      Walk(legend, legendTexts);
      for (int row = 0; row < 7; ++row) Add(legendTexts, "row", LegendTreeText(legend->LegendTree(), row));
      for (TFound& f : legendTexts) found.push_back({"fmLegend." + f.Where, f.Text});
      legend->Free();
    } else {
      ADD_FAILURE() << "no legend";
    }
    m->Free();
    test::PumpPending();

    for (const TFound& f : found)
      EXPECT_TRUE(allowed.Allows(f.Text) ||
                  std::find(sampleLines.begin(), sampleLines.end(), f.Text) != sampleLines.end())
          << f.Where << ": \"" << f.Text << "\"";
    // The walk reached every kind of place: a few texts it must have seen.
    auto seen = [&](const std::string& where, const std::string& text) {
      return std::any_of(found.begin(), found.end(),
                         [&](const TFound& f) { return f.Where.find(where) == 0 && f.Text == text; });
    };
    EXPECT_TRUE(seen("acAddHost", Translate("Add Host")));
    EXPECT_TRUE(seen("pmiTrayShow", Translate("Show")));
    EXPECT_TRUE(seen("sbMain", Format(Translate("Total: %d"), 0)));
    EXPECT_TRUE(seen("stTable.column", Translate("Expires")));
    EXPECT_TRUE(seen("alCopy", Translate("Save to File") + "..."));
    EXPECT_TRUE(seen("DetailPanel", Translate("No host selected")));
    EXPECT_TRUE(seen("fmHostDialog(add).leAddress", Translate("e.g. example.com or 192.168.1.1")));
    EXPECT_TRUE(seen("fmHostDialog(edit).btOK", Translate("Save")));
    EXPECT_TRUE(seen("fmSettings", Translate("Every 48 hours")));
    EXPECT_TRUE(seen("fmAbout", Translate("About") + " Vantorel Lorimand"));
    EXPECT_TRUE(seen("fmLegend.row", Translate("Check in progress")));
    EXPECT_TRUE(seen("fmNotification", Translate("Certificate Status Change")));
  }
  Lang().SetLanguage(before);
}


// Runs a menu command of the main window as a click on the item does, and answers
// the file dialog with this title and then the message box with this caption
// (its children's texts into `texts`).
void RunWithFileAndBox(TfmMain* m, const char* item, const std::string& dialogTitle, const std::wstring& file,
                       const std::string& boxCaption, std::vector<std::string>& texts, const char* screenshot) {
  const std::wstring title = Utf8ToWide(dialogTitle), caption = Utf8ToWide(boxCaption);
  auto answer = test::AnswerFileDialog(title.c_str(), file);
  test::TWhenOpen box([&] { return test::FindDialog(caption.c_str()); },
                      [&](HWND h) {
                        texts = ChildTexts(h);
                        test::SaveScreenshot(h, screenshot);
                        PostMessageW(h, WM_COMMAND, IDOK, 0);
                      });
  auto* menuItem = dynamic_cast<TMenuItem*>(m->FindComponent(item));
  ASSERT_NE(menuItem, nullptr) << item;
  SendMessageW(m->Handle(), WM_COMMAND, menuItem->Command(), 0);
  EXPECT_TRUE(answer->Done) << dialogTitle;
  EXPECT_TRUE(box.Done) << boxCaption;
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// In German, as Windows holds them: the menus' shortcut texts name the keys in
// German, and the message boxes of a host list with bad lines and of a refused
// configuration import are German, the latter naming the file it refused.
TEST(Translation, GermanShortcutsAndFileMessages) {
  if (!WalkRun()) GTEST_SKIP() << "runs in GUITests.Translation only";
  const std::string before = Lang().CurrentLanguage();
  const std::string title = Application().Title;
  Application().Title = "Lorimand";
  Lang().SetLanguage("German");
  test::TAppData data;
  TfmMain* m = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  m->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(m->Handle()) != FALSE; }));
  m->DialogFolder = data.Dir.Folder();

  auto menuText = [&](HMENU menu, const char* name) {
    auto* item = dynamic_cast<TMenuItem*>(m->FindComponent(name));
    if (!item) return "(no " + std::string(name) + ")";
    wchar_t buffer[256] = L"";
    GetMenuStringW(menu, item->Command(), buffer, 256, MF_BYCOMMAND);
    return WideToUtf8(buffer);
  };
  const HMENU bar = GetMenu(m->Handle());
  EXPECT_EQ(menuText(bar, "miAddHost"), "Host hinzuf\xC3\xBCgen\tStrg+N");
  EXPECT_EQ(menuText(bar, "miSettings"), "Einstellungen\tStrg+L");
  EXPECT_EQ(menuText(bar, "miRefresh"), "Aktualisieren\tF5");
  EXPECT_EQ(menuText(m->pmHost->Handle(), "pmiRemove"), "Entfernen\tEntf");
  EXPECT_EQ(ShortCutToText(scCtrl | scShift | scAlt | VK_NEXT), "Strg+Umschalt+Alt+Bild ab");

  // A host list with two bad lines.
  const std::filesystem::path list = data.Dir.Path / "hosts.txt";
  std::ofstream(list, std::ios::binary) << "good.example\n[::1\n, 443\n";
  std::vector<std::string> texts;
  RunWithFileAndBox(m, "miImportHosts", "Hosts importieren", list.wstring(), "Hosts importieren", texts,
                    "translation-import-hosts-german");
  EXPECT_TRUE(Contains(texts, "2 Zeile(n) wurden nicht importiert:\nZeile 2: \xE2\x80\x9E[\xE2\x80\x9C ohne "
                              "\xE2\x80\x9E]\xE2\x80\x9C\nZeile 3: kein Hostname"))
      << ::testing::PrintToString(texts);

  // A configuration whose rollback journal is a folder.
  const std::filesystem::path copy = data.Dir.Path / "copy.db";
  std::ofstream(copy, std::ios::binary) << "SQLite format 3";
  std::filesystem::create_directories(data.Dir.Path / "copy.db-journal");
  texts.clear();
  RunWithFileAndBox(m, "miImportConfig", "Konfiguration importieren", copy.wstring(), "Lorimand", texts,
                    "translation-import-error-german");
  const bool german = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.rfind("Die Datei wurde nicht importiert: das Rollback-Journal \xE2\x80\x9E", 0) == 0 &&
           t.find("copy.db-journal\xE2\x80\x9C daneben ist keine Datei") != std::string::npos;
  });
  EXPECT_TRUE(german) << ::testing::PrintToString(texts);

  m->Free();
  test::PumpPending();
  Application().Title = title;
  Lang().SetLanguage(before);
}

}  // namespace
}  // namespace lorimand
