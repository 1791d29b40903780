/*
 * Runs the tokenizer over the html5lib JSON cases and over hand-written input, and tests the
 * entity lookups directly. Tokenize gathers the tokens, then Describe and DescribeExpected write
 * actual and expected ones in the same line format, so comparing two strings compares two token
 * streams. The suite run also checks its exclusion list: a listed case that passes or never runs
 * is a failure too.
 */
#include "HtmlTestSupport.h"

#include "Velloma/Html/Velloma.HtmlEntities.h"
#include "Velloma/Html/Velloma.HtmlParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace lorimand {
namespace {

using namespace htmltest;

// State, last start tag and the CDATA switch are set before the first NextToken, since they decide
// how the input is read. In RCDATA, RAWTEXT and script data an end tag counts only if its name is
// that of the last start tag.
std::vector<TVellomaToken> Tokenize(const std::string& input, uint8_t state = tsData, const std::string& lastStartTag = "",
                                    const TVellomaHtmlParseOptions& o = {}, bool allowCdata = false) {
  TVellomaTokenizer t(input, o);
  t.SetState(state);
  if (!lastStartTag.empty()) t.SetLastStartTag(lastStartTag);
  t.SetAllowCdata(allowCdata);
  std::vector<TVellomaToken> out;
  for (;;) {
    TVellomaToken tok;
    // EXPECT, not ASSERT: a gtest ASSERT returns without a value, which a function returning a
    // vector does not allow.
    EXPECT_TRUE(t.NextToken(tok));
    if (tok.Kind == tkEndOfFile) break;
    out.push_back(std::move(tok));
    // Stops a tokenizer that never reports end of file. LongReferenceRunsStayCheap feeds over
    // 200000 characters, so it can pass only if one token may carry several of them.
    if (out.size() > 100000) {
      ADD_FAILURE() << "no end of file";
      break;
    }
  }
  return out;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// Our tokens in one line each, consecutive characters merged (as the suite writes them).
std::string Describe(const std::vector<TVellomaToken>& tokens) {
  std::string out, text;
  // Runs before each token that is not a character and once after the loop, or trailing text would
  // be lost. Empty text writes no line.
  auto flush = [&]() {
    if (!text.empty()) out += "Character " + Quote(text) + "\n";
    text.clear();
  };
  for (const TVellomaToken& t : tokens) {
    if (t.Kind == tkCharacter) {
      text += t.Data;
      continue;
    }
    flush();
    switch (t.Kind) {
    case tkDoctype:
      // An identifier that is present but empty prints as "" and a missing one as null, while an
      // empty name counts as missing. The last word is the suite's correctness flag, the opposite
      // of ForceQuirks.
      out += "DOCTYPE " + (t.Name.empty() ? std::string("null") : Quote(t.Name)) + " " +
             (t.PublicIdPresent ? Quote(t.PublicId) : "null") + " " + (t.SystemIdPresent ? Quote(t.SystemId) : "null") +
             (t.ForceQuirks ? " false" : " true") + "\n";
      break;
    case tkStartTag: {
      std::vector<std::pair<std::string, std::string>> attrs;
      for (const auto& a : t.Attributes) attrs.emplace_back(a.Name, a.Value);
      // The suite holds attributes as a JSON object, whose order means nothing, so both sides are
      // sorted. A duplicate kept by the tokenizer would still show as an extra entry.
      std::sort(attrs.begin(), attrs.end());
      out += "StartTag " + Quote(t.Name) + " {";
      for (const auto& a : attrs) out += Quote(a.first) + ":" + Quote(a.second) + ",";
      out += "}" + std::string(t.SelfClosing ? " true" : "") + "\n";
      break;
    }
    case tkEndTag: out += "EndTag " + Quote(t.Name) + "\n"; break;
    case tkComment: out += "Comment " + Quote(t.Data) + "\n"; break;
    default: break;
    }
  }
  flush();
  return out;
}

// The suite's expected tokens in the same form; lone says that a string held an
// unpaired surrogate, which UTF-8 text cannot carry.
std::string DescribeExpected(const TJson& output, bool doubleEscaped, bool& lone) {
  auto str = [&](const TJson& v) {
    lone = lone || v.LoneSurrogate;
    if (!doubleEscaped) return v.String;
    return DecodeUnicodeEscapes(v.String, lone, false);
  };
  std::string out, text;
  auto flush = [&]() {
    if (!text.empty()) out += "Character " + Quote(text) + "\n";
    text.clear();
  };
  for (const TJson& t : output.Items) {
    const std::string kind = t.Items.at(0).String;
    if (kind == "Character") {
      text += str(t.Items.at(1));
      continue;
    }
    flush();
    if (kind == "DOCTYPE") {
      auto part = [&](const TJson& v) { return v.Kind == TJson::jNull ? std::string("null") : Quote(str(v)); };
      out += "DOCTYPE " + part(t.Items.at(1)) + " " + part(t.Items.at(2)) + " " + part(t.Items.at(3)) +
             (t.Items.at(4).Bool ? " true" : " false") + "\n";
    } else if (kind == "StartTag") {
      std::vector<std::pair<std::string, std::string>> attrs;
      for (const auto& m : t.Items.at(2).Members) attrs.emplace_back(m.first, str(m.second));
      std::sort(attrs.begin(), attrs.end());
      out += "StartTag " + Quote(str(t.Items.at(1))) + " {";
      for (const auto& a : attrs) out += Quote(a.first) + ":" + Quote(a.second) + ",";
      out += "}" + std::string(t.Items.size() > 3 && t.Items[3].Bool ? " true" : "") + "\n";
    } else if (kind == "EndTag") {
      out += "EndTag " + Quote(str(t.Items.at(1))) + "\n";
    } else if (kind == "Comment") {
      out += "Comment " + Quote(str(t.Items.at(1))) + "\n";
    }
  }
  flush();
  return out;
}

uint8_t StateByName(const std::string& name) {
  static const std::map<std::string, uint8_t> states = {
      {"Data state", tsData},          {"PLAINTEXT state", tsPlaintext},     {"RCDATA state", tsRcdata},
      {"RAWTEXT state", tsRawtext},    {"Script data state", tsScriptData}, {"CDATA section state", tsCdataSection}};
  auto it = states.find(name);
  // 255 stands for an unknown name; the suite run asserts against it, so a new state name stops
  // the test.
  return it == states.end() ? 255 : it->second;
}

// Reviewed list: cases that this tokenizer answers differently, with the reason.
//   nul-to-replacement: a NUL in the data state becomes U+FFFD (checked: with the
//                       switch off the case passes);
//   utf8-input:         the case feeds or expects an unpaired surrogate, which the
//                       UTF-8 text this tokenizer reads cannot hold.
std::map<std::string, std::string> ReadExclusions() {
  std::map<std::string, std::string> m;
  std::istringstream in(ReadFile(std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/Html5libTokenizerExclusions.txt"));
  std::string line;
  while (std::getline(in, line)) {
    // A line is "id key", such as "x.test:12 utf8-input"; words after the second are ignored. If
    // an id is listed twice, the last key wins.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string id, key;
    ls >> id >> key;
    m[id] = key;
  }
  return m;
}

TEST(HtmlTokenizerSuite, Html5libTokenizer) {
  const std::string dir = Html5libDir() + "/tokenizer";
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".test") files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  const auto exclusions = ReadExclusions();
  // Only the presence of the variable counts. With it set, failing cases missing from the list are
  // printed in the list's own format, and their mismatches no longer fail the test.
  const bool suggest = std::getenv("LORIMAND_HTML5LIB_SUGGEST") != nullptr;
  std::map<std::string, int> used;
  int ran = 0;
  for (const std::string& file : files) {
    const TJson root = TJsonReader(ReadFile(dir + "/" + file)).Parse();
    const TJson* tests = root.Get("tests");
    if (!tests) continue; // the XML-violation cases are for XML-producing tools
    for (size_t i = 0; i < tests->Items.size(); ++i) {
      const TJson& tc = tests->Items[i];
      // The id holds the 0-based position in the file, so a case inserted into a suite file shifts
      // the ids after it.
      const std::string id = file + ":" + std::to_string(i);
      const bool doubleEscaped = tc.Get("doubleEscaped") && tc.Get("doubleEscaped")->Bool;
      bool lone = tc.Get("input")->LoneSurrogate;
      std::string input = tc.Get("input")->String;
      if (doubleEscaped) input = DecodeUnicodeEscapes(input, lone, false);
      // Must come before the check of lone, which gathers surrogates from the input, its second
      // decoding and the expected output.
      const std::string expected = DescribeExpected(*tc.Get("output"), doubleEscaped, lone);
      std::vector<std::string> states{"Data state"};
      if (const TJson* s = tc.Get("initialStates")) {
        states.clear();
        for (const auto& v : s->Items) states.push_back(v.String);
      }
      const std::string last = tc.Get("lastStartTag") ? tc.Get("lastStartTag")->String : "";
      const auto ex = exclusions.find(id);
      if (lone) {
        EXPECT_TRUE(ex != exclusions.end() && ex->second == "utf8-input") << id << " holds an unpaired surrogate";
        if (suggest && ex == exclusions.end()) std::printf("%s utf8-input\n", id.c_str());
        used[id]++;
        continue;
      }
      // Both flags cover all start states of a case: one mismatch is enough to clear them, as the
      // list has one entry per case, not per state.
      bool allPass = true, allPassStrict = true;
      for (const std::string& st : states) {
        const uint8_t state = StateByName(st);
        ASSERT_NE(state, 255) << id << " " << st;
        ++ran;
        const std::string got = Describe(Tokenize(input, state, last, {}, state == tsCdataSection));
        if (got != expected) {
          allPass = false;
          if (ex == exclusions.end() && !suggest)
            ADD_FAILURE() << id << " (" << st << ")\ninput: " << input << "\nexpected:\n" << expected << "got:\n" << got;
        }
        TVellomaHtmlParseOptions strict;
        strict.NulAsReplacement = false;
        if (Describe(Tokenize(input, state, last, strict, state == tsCdataSection)) != expected) allPassStrict = false;
      }
      if (allPass) {
        EXPECT_TRUE(ex == exclusions.end()) << id << " passes but is excluded";
        continue;
      }
      if (ex == exclusions.end()) {
        if (suggest) std::printf("%s %s\n", id.c_str(), allPassStrict ? "nul-to-replacement" : "unexplained");
        else EXPECT_TRUE(false) << id << " fails and is not excluded";
        continue;
      }
      used[id]++;
      EXPECT_EQ(ex->second, "nul-to-replacement") << id;
      // A listed mismatch is accepted only if every start state matches with the NUL switch off,
      // so the entry cannot hide a second difference in the same case.
      EXPECT_TRUE(allPassStrict) << id << ": turning off nul-to-replacement does not explain it";
    }
  }
  for (const auto& e : exclusions) EXPECT_TRUE(used.count(e.first)) << e.first << " is listed but not run";
  EXPECT_GT(ran, 0);
}

// --- the program's own cases ---------------------------------------------------------

struct TRefCase {
  const char* Input;
  bool InAttribute;
  const char* Expected;
};

TEST(HtmlTokenizer, CharacterReferences) {
  // "&notit;" is no known name, so the legacy "not" is taken as a prefix and "it;" stays text. In
  // attributes a legacy name without a semicolon is left alone before "=" or a letter: "&copy=2"
  // and "&copyx" stay, "&copy." is decoded.
  const TRefCase cases[] = {
      {"a&ampb", false, "a&b"},
      {"&notit;", false, "\xC2\xAC" "it;"},
      {"&#x110000;", false, "\xEF\xBF\xBD"},
      {"&#128;", false, "\xE2\x82\xAC"},
      {"&#;", false, "&#;"},
      {"&#x;", false, "&#x;"},
      {"&#0;", false, "\xEF\xBF\xBD"},
      {"&#xD800;", false, "\xEF\xBF\xBD"},
      {"&#x81;", false, "\xC2\x81"}, // unassigned in Windows-1252: kept
      {"&#99999999999999999999;", false, "\xEF\xBF\xBD"},
      {"&#65", false, "A"},
      {"&NotEqualTilde;", false, "\xE2\x89\x82\xCC\xB8"},
      {"&amp;&lt;&gt;&quot;", false, "&<>\""},
      {"&noSuchName;", false, "&noSuchName;"},
      {"&CounterClockwiseContourIntegral;", false, "\xE2\x88\xB3"},
      {"?a=1&copy=2", true, "?a=1&copy=2"},
      {"&copy;=2", true, "\xC2\xA9=2"},
      {"&copyx", true, "&copyx"},
      {"&copy.", true, "\xC2\xA9."},
      {"&copyx", false, "\xC2\xA9x"},
  };
  for (const auto& c : cases) {
    std::string got;
    if (c.InAttribute) {
      const auto toks = Tokenize(std::string("<a href=\"") + c.Input + "\">");
      ASSERT_EQ(toks.size(), 1u) << c.Input;
      ASSERT_EQ(toks[0].Attributes.size(), 1u);
      got = toks[0].Attributes[0].Value;
    } else {
      for (const auto& t : Tokenize(c.Input)) got += t.Data;
    }
    EXPECT_EQ(got, c.Expected) << c.Input;
  }
  // A reference that stands for two code points stays in one character token.
  const auto toks = Tokenize("&NotEqualTilde;");
  ASSERT_EQ(toks.size(), 1u);
  EXPECT_EQ(toks[0].CodePoint, 0x2242);
}

TEST(HtmlTokenizer, LongReferenceRunsStayCheap) {
  // Letters after "&" are looked at only as far as the longest name: a long run costs
  // no more than a short one and gives back the text unchanged.
  const std::string run(200000, 'a');
  std::string text;
  for (const auto& t : Tokenize("&" + run + ";")) text += t.Data;
  EXPECT_EQ(text, "&" + run + ";");
  std::string many;
  // No entity has this whole name, so each time the lookup must fall back to "amp"; the x letters
  // stay as text.
  for (int i = 0; i < 20000; ++i) many += "&ampxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";
  text.clear();
  for (const auto& t : Tokenize(many)) text += t.Data;
  EXPECT_EQ(text.size(), many.size() - 20000 * 3); // each "&amp" became "&"
}

TEST(HtmlTokenizer, InvalidUtf8BecomesReplacementCharacters) {
  struct TCase {
    std::string Input;
    std::string Expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  // A cut-off but valid start such as E2 82 gives one U+FFFD, while E0 80 starts nothing valid, so
  // each byte gives its own. Literals are split before a hex digit, or "\x80b" would be read as a
  // single escape.
  const TCase cases[] = {
      {"a\x80" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                // overlong: each byte replaced
      {"\xE0\x80\xAF", r + r + r},        // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},        // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r}, // above U+10FFFF
      {"\xF0\x9F\x98", r},                // cut short by the end
      {"\xE2\x82" "x", r + "x"},          // cut short by a byte that cannot continue
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", r},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& t : Tokenize(c.Input)) got += t.Data;
    EXPECT_EQ(got, c.Expected);
  }
  // In attribute values and names too.
  const auto toks = Tokenize("<a t\xED\xA0\x80=\"\xC0\">");
  ASSERT_EQ(toks.size(), 1u);
  ASSERT_EQ(toks[0].Attributes.size(), 1u);
  EXPECT_EQ(toks[0].Attributes[0].Name, "t" + r + r + r);
  EXPECT_EQ(toks[0].Attributes[0].Value, r);
}

TEST(HtmlTokenizer, Markup) {
  struct TCase {
    const char* Input;
    bool AllowCdata;
    const char* Expected;
  };
  // In the case with three b attributes, CR LF becomes one LF, B is lowered to b, and the first
  // value wins. Where CDATA is not allowed it is read as a comment ending at the first ">", which
  // is why "]]" stays in its text.
  const TCase cases[] = {
      {"<!-- a <!-- b -->", false, "Comment \" a <!-- b \"\n"},
      {"text</", false, "Character \"text</\"\n"},
      {"<![CDATA[x]]>", true, "Character \"x\"\n"},
      {"<![CDATA[x]]>", false, "Comment \"[CDATA[x]]\"\n"},
      {"<a b='1\r\n2' b=3 B=4>", false, "StartTag \"a\" {\"b\":\"1\n2\",}\n"},
      {"<?xml x?>", false, "Comment \"?xml x?\"\n"},
      {"<!DOCTYPE html PUBLIC \"p\" 'q'>", false, "DOCTYPE \"html\" \"p\" \"q\" true\n"},
      {"<!doctype html", false, "DOCTYPE \"html\" null null false\n"},
      {"<br/></p x=1>", false, "StartTag \"br\" {} true\nEndTag \"p\"\n"},
      {"<div", false, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Describe(Tokenize(c.Input, tsData, "", {}, c.AllowCdata)), c.Expected) << c.Input;
  // A NUL in text becomes U+FFFD.
  EXPECT_EQ(Describe(Tokenize(std::string("a\0b", 3))), "Character \"a\xEF\xBF\xBD" "b\"\n");
  // CDATA characters are marked, one token each.
  const auto cdata = Tokenize("<![CDATA[ab]]>", tsData, "", {}, true);
  ASSERT_EQ(cdata.size(), 2u);
  EXPECT_EQ(cdata[0].CodePoint, VellomaCdataCodePoint);
  EXPECT_EQ(cdata[1].Data, "b");
}

TEST(HtmlEntities, Table) {
  size_t count = 0;
  const TVellomaEntityData* table = VellomaEntityTable(count);
  ASSERT_EQ(count, 2125u);
  size_t legacy = 0, longest = 0;
  for (size_t i = 0; i < count; ++i) {
    legacy += table[i].Legacy;
    longest = std::max(longest, table[i].Name.size());
  }
  EXPECT_EQ(legacy, 106u);
  // The tokenizer scans no further than this length: a smaller constant would miss the longest
  // name, a larger one would scan letters in vain.
  EXPECT_EQ(longest, VellomaMaxEntityNameLength);
  uint32_t a = 0, b = 0;
  EXPECT_TRUE(LookupEntity("amp", a, b));
  EXPECT_EQ(a, 0x26u);
  // The second code point is 0 when the name stands for a single one.
  EXPECT_EQ(b, 0u);
  EXPECT_TRUE(LookupEntity("NotEqualTilde", a, b));
  EXPECT_EQ(a, 0x2242u);
  EXPECT_EQ(b, 0x338u);
  EXPECT_FALSE(LookupEntity("AMp", a, b));
  EXPECT_FALSE(LookupEntity("", a, b));
  EXPECT_TRUE(IsLegacyEntity("not"));
  EXPECT_TRUE(IsLegacyEntity("AMP"));
  EXPECT_FALSE(IsLegacyEntity("notin"));
  EXPECT_FALSE(IsLegacyEntity("nosuch"));
  // 0x80 to 0x9F are read as Windows-1252 bytes, so 0x80 gives the euro sign U+20AC; 0x8D has no
  // character there and stays as it is.
  EXPECT_EQ(RemapNumericReference(0x80), 0x20ACu);
  EXPECT_EQ(RemapNumericReference(0x9F), 0x178u);
  EXPECT_EQ(RemapNumericReference(0x8D), 0x8Du);
  // NUL, surrogates and values above U+10FFFF become U+FFFD; 0x10FFFF is the last value accepted.
  EXPECT_EQ(RemapNumericReference(0), 0xFFFDu);
  EXPECT_EQ(RemapNumericReference(0xDFFF), 0xFFFDu);
  EXPECT_EQ(RemapNumericReference(0x110000), 0xFFFDu);
  EXPECT_EQ(RemapNumericReference(0x10FFFF), 0x10FFFFu);
  EXPECT_EQ(RemapNumericReference(0x0D), 0x0Du);
}

} // namespace
} // namespace lorimand
