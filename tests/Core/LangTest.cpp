/*
 * Checks how the language table is parsed, how a language is chosen and looked up, and whether the
 * shipped translations are complete. Small texts written in the tests fix the parsing and fallback
 * rules first. The built-in table is then parsed and each language is compared key by key with
 * English, whose keys are the texts passed to Translate. Further tests tie that built-in text to
 * the resource file on disk and system language ids to section names. Within a TLanguage the order
 * of calls counts: a table must be parsed or loaded before a language can be selected.
 */
#include "Core/General.Lang.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "Core/Common.Lang.h"
#include "Core/OSUtil.h"
#include "CoreTestSupport.h"

namespace lorimand {
namespace {

using test::TPinnedTimeAndLocale;

TEST(Language, ParseRules) {
  TLanguage lang;
  lang.Parse(
      "Orphan=before any section\n"
      "[English]\n"
      "; a comment=not an entry\n"
      "  Refresh  =  Refresh \t\n"
      "[German]\r\n"
      "Refresh=Aktualisieren\r\n"
      "Formula=a=b=c\n"
      "  [Spaced]\n"
      "no equals sign here\n"
      "\n"
      "Key With Tab\t=\tValue\n"
      "[]\n"
      "x=y\n");
  // Sections keep file order. The empty name comes last, from the "[]" line, so the Orphan entry
  // at the top did not open an unnamed section of its own.
  EXPECT_EQ(lang.SectionNames(), (std::vector<std::string>{"English", "German", ""}));
  const auto* en = lang.Section("English");
  ASSERT_NE(en, nullptr);
  // One entry means that the ";" line was dropped although it contains an equals sign.
  EXPECT_EQ(en->size(), 1u);
  EXPECT_EQ(en->at("Refresh"), "Refresh");
  const auto* de = lang.Section("German");
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(de->at("Refresh"), "Aktualisieren");
  // Only the first "=" separates key from value, so the value "a=b=c" keeps its own two.
  EXPECT_EQ(de->at("Formula"), "a=b=c");
  EXPECT_EQ(de->at("Key With Tab"), "Value");
  EXPECT_EQ(de->count("  [Spaced]"), 0u);
  EXPECT_EQ(lang.Section("Spaced"), nullptr);  // leading spaces: not a section line
  // The indented "[Spaced]" line has no "=" and is ignored, so German stays open and also receives
  // "Key With Tab". With Refresh and Formula that makes three, while x=y belongs to the "[]"
  // section.
  EXPECT_EQ(de->size(), 3u);
  EXPECT_EQ(lang.CurrentLanguage(), "");
  EXPECT_EQ(lang.Translate("Refresh"), "Refresh");  // nothing selected yet
}

TEST(Language, DuplicatesAreRejected) {
  TLanguage lang;
  EXPECT_THROW(lang.Parse("[English]\nA=1\n[German]\nA=2\n[English]\nB=3\n"), ELanguageError);
  // The repeated section is met only after English and German have been read, yet neither remains:
  // a failed Parse leaves the table empty.
  EXPECT_TRUE(lang.SectionNames().empty());
  // Keys are trimmed before they are compared, so " A " repeats "A".
  EXPECT_THROW(lang.Parse("[English]\nA=1\n A =2\n"), ELanguageError);
  EXPECT_TRUE(lang.SectionNames().empty());
  lang.SetLanguage("English");
  EXPECT_EQ(lang.CurrentLanguage(), "");
}

TEST(Language, TranslateAndSelect) {
  TLanguage lang;
  // The literal is split after \xbc because a hex escape takes every hex digit that follows, and
  // the "f" and "e" of "fe" would be read as part of it.
  lang.Parse("[English]\nRefresh=Refresh\n[German]\nRefresh=Aktualisieren\nChecking=Pr\xc3\xbc" "fe\n");
  lang.SetLanguage("German");
  EXPECT_EQ(lang.CurrentLanguage(), "German");
  EXPECT_EQ(lang.Translate("Refresh"), "Aktualisieren");
  // The table has no key ending in dots. The lookup is made without the trailing "..." and the
  // dots are put back on the result, so one entry serves both forms.
  EXPECT_EQ(lang.Translate("Refresh..."), "Aktualisieren...");
  EXPECT_EQ(lang.Translate("Checking..."), "Pr\xc3\xbc" "fe...");
  EXPECT_EQ(lang.Translate("Not there"), "Not there");
  EXPECT_EQ(lang.Translate("Not there..."), "Not there...");
  EXPECT_EQ(lang.Translate("..."), "...");
  EXPECT_EQ(lang.Translate(""), "");
  EXPECT_EQ(lang.Translate("refresh"), "refresh");  // keys are exact
  // An unknown name selects English if that section exists, rather than keeping German.
  lang.SetLanguage("Klingon");
  EXPECT_EQ(lang.CurrentLanguage(), "English");
  lang.SetLanguage("English");
  EXPECT_EQ(lang.CurrentLanguage(), "English");
  EXPECT_EQ(lang.Translate("Refresh"), "Refresh");

  TLanguage noEnglish;
  noEnglish.Parse("[German]\nRefresh=Aktualisieren\n");
  noEnglish.SetLanguage("German");
  noEnglish.SetLanguage("French");  // no English to fall back on: unchanged
  EXPECT_EQ(noEnglish.CurrentLanguage(), "German");
}

// Regional variants share the low ten bits of the id: 0x0407 and 0x0807 both give 0x07, German.
// Chinese needs the whole id, since 0x0404 and 0x0804 both give 0x04 but name different tables.
// Ids with no table, such as 0x041A or 0, give English.
TEST(Language, SystemLanguageNames) {
  struct Case {
    uint16_t id;
    const char* name;
  } cases[] = {
      {0x0402, "Bulgarian"}, {0x0404, "Chinese (Traditional)"}, {0x0804, "Chinese (Simplified)"},
      {0x0C04, "Chinese (Simplified)"}, {0x1004, "Chinese (Simplified)"}, {0x0405, "Czech"},
      {0x0406, "Danish"}, {0x0407, "German"}, {0x0807, "German"}, {0x0408, "Greek"}, {0x0C0A, "Spanish"},
      {0x040B, "Finnish"}, {0x040C, "French"}, {0x040E, "Hungarian"}, {0x0410, "Italian"}, {0x0411, "Japanese"},
      {0x0412, "Korean"}, {0x0413, "Dutch"}, {0x0414, "Norwegian"}, {0x0814, "Norwegian"}, {0x0415, "Polish"},
      {0x0416, "Portuguese"}, {0x0816, "Portuguese"}, {0x0418, "Romanian"}, {0x0419, "Russian"},
      {0x041B, "Slovak"}, {0x041D, "Swedish"}, {0x041F, "Turkish"}, {0x0422, "Ukrainian"}, {0x0424, "Slovenian"},
      {0x0409, "English"}, {0x0809, "English"}, {0x0439, "English"}, {0x041A, "English"}, {0, "English"},
  };
  for (const auto& c : cases) EXPECT_EQ(LanguageNameForLangId(c.id), c.name) << std::hex << c.id;

  // The pin has to exist before the calls below, which take the language from the pinned id
  // 0x0416. LoadLanguages both fills the table and selects that language.
  TPinnedTimeAndLocale pin(46088.5, 0x0416);
  TLanguage lang;
  EXPECT_EQ(lang.DetectSystemLanguage(), "Portuguese");
  lang.LoadLanguages();
  EXPECT_EQ(lang.CurrentLanguage(), "Portuguese");
  EXPECT_EQ(lang.GetLanguageNames().front(), "Bulgarian");
  auto names = lang.GetLanguageNames();
  // The names come sorted without regard to case, unlike SectionNames, which keeps file order. The
  // strict comparison also rules out two names differing only in case.
  for (size_t i = 1; i < names.size(); ++i) EXPECT_LT(SimpleCompareNoCase(names[i - 1], names[i]), 0);
}

// The shipped table: 26 languages in a fixed order, every key in each, English
// mapping each key to itself, every translation keeping the placeholders.
TEST(Language, ShippedTableIsComplete) {
  const std::vector<std::string> languages = {
      "English", "Russian", "French", "Spanish", "Italian", "Portuguese", "Polish", "German", "Dutch",
      "Swedish", "Norwegian", "Danish", "Finnish", "Czech", "Hungarian", "Romanian", "Bulgarian", "Slovak",
      "Slovenian", "Greek", "Turkish", "Ukrainian", "Japanese", "Korean", "Chinese (Simplified)",
      "Chinese (Traditional)"};
  TLanguage lang;
  ASSERT_NO_THROW(lang.Parse(BuiltInLanguagesText()));  // duplicates would raise
  EXPECT_EQ(lang.SectionNames(), languages);

  // Keys the program looks up: spot checks of every group.
  const char* const required[] = {
      "About Lorimand", "File", "Import Configuration", "Text files", "Refresh", "Remove %d selected host(s)?",
      "Online Help", "Show", "Cancel", "Errors: %d", "No hosts configured. Click Add Host to add one.",
      "Display name", "Text files (*.txt)|*.txt|CSV files (*.csv)|*.csv|All files (*.*)|*.*",
      "SQLite files (*.db)|*.db|All files (*.*)|*.*", "Appearance", "Timeout (seconds)", "Forever",
      "Certificate expiring (30 days)", "Colour Scheme", "Expiring Soon", "Checking", "Unknown", "Today", "1 day",
      "%d days", "Expired %s ago", "Check in progress", "Certificate Chain", "Checks", "... and %d more",
      "%d hosts recovered: %s", "Weak key: %s %d-bit (capped at C)", "Expires in %d days (-1 grade penalty)",
      "Grade %s", "Your changes will take effect after a restart. Restart now?", "OK", "Status", "Name",
      // The copy menu's and the program's own messages.
      "Copy", "Copy Line", "Copy All", "Save to File", "Text files (*.txt)|*.txt|All files (*.*)|*.*",
      "%d line(s) were not imported:", "Cannot write the file", "Database", "The settings were not saved.", "Yes",
      "No",
      // The messages of the file actions and of a refused import, and the key names.
      "Cannot open file \"%s\".", "line %d: %s", "The file was not imported: %s",
      "the write-ahead log \"%s\" beside it is not a file", "port %d is outside 1 to 65535", "Unknown error",
      "Ctrl+", "Shift+", "Alt+", "Del", "PgUp",
      // Host texts that the resolver reads as numbers.
      "%s is read as the address %s; enter the address in that form", "%s is written as a number but is no address",
      "The host cannot be checked: %s."};
  const auto* english = lang.Section("English");
  ASSERT_NE(english, nullptr);
  for (const char* key : required) EXPECT_EQ(english->count(key), 1u) << key;
  // An exact count, so adding or removing a key in the table means changing this number too.
  EXPECT_EQ(english->size(), 247u);

  auto placeholders = [](const std::string& s) {
    std::string seq;  // the %d and %s directives in order
    // Writing the bound as i + 1 < size keeps an empty string from wrapping the unsigned size. The
    // i++ inside substr steps over the directive's second character, so "Weak key: %s %d-bit"
    // gives "%s%d".
    for (size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] == '%' && (s[i + 1] == 'd' || s[i + 1] == 's')) seq += s.substr(i++, 2);
    return seq;
  };
  auto filters = [](const std::string& s) {
    // The file-dialog patterns (every second "|" part) must stay as they are.
    std::vector<std::string> parts;
    size_t start = 0;
    for (int i = 0;; ++i) {
      size_t bar = s.find('|', start);
      // Parts alternate between label and pattern, so odd indexes are patterns: "Text files
      // (*.txt)|*.txt|All files (*.*)|*.*" gives "*.txt" and "*.*". The last part has no closing
      // bar and must be stored before the loop ends.
      if (i % 2 == 1) parts.push_back(s.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    return parts;
  };
  for (const auto& [key, value] : *english) EXPECT_EQ(key, value);
  for (const auto& name : languages) {
    const auto* table = lang.Section(name);
    ASSERT_NE(table, nullptr) << name;
    // Equal sizes, together with finding each English key below, prove that the key sets are
    // identical; a surplus key would show up only here.
    EXPECT_EQ(table->size(), english->size()) << name;
    for (const auto& [key, value] : *english) {
      auto it = table->find(key);
      if (it == table->end()) {
        // Records the failure and goes on, so one run lists all missing keys and the end iterator
        // is not dereferenced.
        ADD_FAILURE() << name << " lacks \"" << key << "\"";
        continue;
      }
      const std::string& text = it->second;
      EXPECT_FALSE(text.empty()) << name << ": " << key;
      // Order counts as well as number: a translation that swaps %s and %d would hand the
      // arguments to the wrong directives.
      EXPECT_EQ(placeholders(text), placeholders(key)) << name << ": " << key << " = " << text;
      // The helper sees only %d and %s, so this catches any other percent sign in a translation
      // whose key has none.
      EXPECT_EQ(text.find('%', 0) == std::string::npos, key.find('%') == std::string::npos) << name << ": " << key;
      if (key.find('|') != std::string::npos) {
        EXPECT_EQ(filters(text), filters(key)) << name << ": " << text;
      }
    }
  }
}

TEST(Language, BuiltInCopyMatchesTheResourceFile) {
  // Binary mode keeps Windows from turning CR LF into LF while reading, which would hide the
  // carriage returns looked for below.
  std::ifstream f(std::string(LORIMAND_SOURCE_DIR) + "/resources/Languages.txt", std::ios::binary);
  ASSERT_TRUE(f.good());
  std::string text((std::istreambuf_iterator<char>(f)), {});
  // (Compared as a whole without printing the table on failure.)
  EXPECT_TRUE(BuiltInLanguagesText() == text) << "run scripts/gen/languages.py";
  // With position 0, rfind tests only the start of the text.
  EXPECT_NE(text.rfind("\xef\xbb\xbf", 0), 0u);        // no byte-order mark
  EXPECT_EQ(text.find('\r'), std::string::npos);       // line feeds only
  // The table in use is the same text (on Windows through the LANGUAGES resource).
  EXPECT_TRUE(LanguagesResource() == text) << "the table in use is not resources/Languages.txt";
#ifdef _WIN32
  // Equal text cannot show where it came from, so the buffer addresses are compared: the same
  // address would mean that the built-in copy is in use.
  EXPECT_NE(LanguagesResource().data(), BuiltInLanguagesText().data()) << "LANGUAGES resource not found";
#endif
}

// Run by ctest a second time with a user-interface language set in the environment
// (LANG=pt_BR.UTF-8) and the language it must give in LORIMAND_EXPECT_LANGUAGE.
TEST(Language, SystemLanguageFromTheEnvironment) {
  const char* expected = std::getenv("LORIMAND_EXPECT_LANGUAGE");
  // An ordinary run has no expected value to compare with, so the test is skipped rather than
  // failed.
  if (expected == nullptr) GTEST_SKIP() << "LORIMAND_EXPECT_LANGUAGE not set";
  TLanguage lang;
  lang.LoadLanguages();
  EXPECT_EQ(lang.DetectSystemLanguage(), expected) << std::hex << SystemLocale().UILanguage();
  EXPECT_EQ(lang.CurrentLanguage(), expected);
}

}  // namespace
}  // namespace lorimand
