// Every text the program's windows and menus show comes from the translation table,
// in each of its languages: the main window (tool bar, menus, popup menus, the
// table's columns and copy menu, the status bar, the filter hints, the empty detail
// page), the notification popup's page, the host dialog as it adds, edits and
// duplicates, the settings dialog, the legend and the About window are walked after
// they were translated, and any text
// that is not a translation of a key of the current language (or one of the few
// texts that are names rather than words) is reported. The tool buttons are checked
// on the way: each is at least as wide as its translated caption needs.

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
#include <vector>

#include "Core/Common.Lang.h"
#include "Core/Common.Types.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.ComCtrls.h"
#include "Forms/Forms.Menus.h"
#include "Forms/Forms.StdCtrls.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.HostDialog.h"
#include "GUI/GUI.Legend.Tree.h"
#include "GUI/GUI.Legend.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.Notification.h"
#include "GUI/GUI.Settings.h"
#include "GUITestSupport.h"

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

 private:
  std::set<std::string> FTexts;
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


// The texts of a message box's children.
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
