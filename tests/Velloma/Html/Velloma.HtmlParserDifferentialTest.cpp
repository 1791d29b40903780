// Compares the parser's trees with those of the pinned reference parser (parse5, run by
// tools/html-tree.mjs under node) on seeded random tag soup and on the program's own
// page shapes. A difference counts as explained only when switching off one of the
// parser's known departures (or all of them) gives exactly the reference tree.

#include "HtmlTestSupport.h"

#include "Velloma/Html/Velloma.HtmlParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>

namespace lorimand {
namespace {

using namespace htmltest;

// One case for both parsers. Html may hold NUL and line breaks, so it goes to the reference as an
// escaped JSON string.
struct TInput {
  std::string Html;
  std::string Context; // empty: document
};

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    uint32_t cp;
    size_t len = 1;
    if (c < 0x80) cp = c;
    else if (c >= 0xF0) { cp = c & 0x07u; len = 4; }
    else if (c >= 0xE0) { cp = c & 0x0Fu; len = 3; }
    else { cp = c & 0x1Fu; len = 2; }
    for (size_t k = 1; k < len && pos + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[pos + k]) & 0x3Fu);
    pos += len;
    // The longest escape is a surrogate pair: 12 characters and the terminator.
    char buf[16];
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04X", cp);
      out += buf;
    } else {
      // Code points above U+FFFF need two escapes in JSON. For U+1F600, v is 0xF600; its upper
      // bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
      const uint32_t v = cp - 0x10000;
      std::snprintf(buf, sizeof buf, "\\u%04X\\u%04X", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
      out += buf;
    }
  }
  return out + "\"";
}

// False makes the calling test skip instead of fail, with why as the message.
bool ReferenceAvailable(std::string& why) {
#ifdef _WIN32
  why = "the reference parser runs under node on the build machine only";
  return false;
#else
  // A shell reports a missing command through a nonzero status, so this covers both a missing and
  // a broken node.
  if (std::system("node --version >/dev/null 2>&1") != 0) {
    why = "node is not installed (scripts/setup installs it)";
    return false;
  }
  if (!std::filesystem::exists(std::string(LORIMAND_SOURCE_DIR) + "/tools/node_modules/parse5/package.json")) {
    why = "parse5 is not installed in tools/ (scripts/setup installs it)";
    return false;
  }
  return true;
#endif
}

// The reference trees, in input order, from one node process for the whole batch.
std::vector<std::string> ReferenceTrees(const std::vector<TInput>& inputs, const std::string& tag) {
  // The files lie in the working directory; the tag keeps the batches of the two tests apart if
  // they run there at the same time.
  const std::string in = "html-diff-" + tag + "-in.jsonl", out = "html-diff-" + tag + "-out.jsonl";
  {
    // The inner block closes the file, which flushes it, before node opens it for reading.
    std::ofstream f(in, std::ios::binary);
    for (const TInput& i : inputs)
      f << "{\"html\":" << JsonString(i.Html) << ",\"context\":" << (i.Context.empty() ? "null" : JsonString(i.Context))
        << "}\n";
  }
  const std::string cmd = "node \"" + std::string(LORIMAND_SOURCE_DIR) + "/tools/html-tree.mjs\" <" + in + " >" + out;
  // ASSERT needs a function returning void, so a failure is only recorded here. The size check in
  // RunDifferential then stops the comparison if trees are missing.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::vector<std::string> trees;
  std::istringstream lines(ReadFile(out));
  std::string line;
  // Each output line is one JSON string holding a whole tree, with the tree's own line breaks
  // escaped inside it.
  while (std::getline(lines, line))
    if (!line.empty()) trees.push_back(TJsonReader(line).Parse().String);
  std::filesystem::remove(in);
  std::filesystem::remove(out);
  return trees;
}

// An empty context selects document parsing, and the serializer must be told the same, or the two
// trees would be written in different forms. With default options the parser keeps its known
// departures.
std::string OurTree(const TInput& i, const TVellomaHtmlParseOptions& o = {}) {
  auto doc = i.Context.empty() ? ParseHtmlDocument(i.Html, o) : ParseHtmlFragment(i.Html, i.Context, o);
  return SerializeTree(*doc, !i.Context.empty());
}

// The lambdas in the tables capture nothing, so they convert to plain function pointers. Key is
// the name under which RunDifferential counts an explained difference.
struct TSwitch {
  const char* Key;
  // Sets one option on top of those already set, so calls can be combined. In the second table it
  // sets an option to true, which makes our parser copy the reference's behaviour.
  void (*TurnOff)(TVellomaHtmlParseOptions&);
};
const TSwitch kSwitches[] = {
    {"nul-to-replacement", [](TVellomaHtmlParseOptions& o) { o.NulAsReplacement = false; }},
    {"template-in-scope", [](TVellomaHtmlParseOptions& o) { o.TemplateTestByScope = false; }},
    {"eof-in-template", [](TVellomaHtmlParseOptions& o) { o.SimpleEndOfFileInTemplate = false; }},
    {"empty-identifier", [](TVellomaHtmlParseOptions& o) { o.EmptyIdentifierIsMissing = false; }},
};

// Where the reference parser itself departs from the language's rules.
const TSwitch kReferenceQuirks[] = {
    {"reference: CDATA at an integration point", [](TVellomaHtmlParseOptions& o) { o.RefNoCdataAtIntegrationPoints = true; }},
    {"reference: search not special", [](TVellomaHtmlParseOptions& o) { o.RefSearchNotSpecial = true; }},
    {"reference: row section end tag", [](TVellomaHtmlParseOptions& o) { o.RefLooseRowSectionEndTag = true; }},
    {"reference: end tag in any namespace", [](TVellomaHtmlParseOptions& o) { o.RefEndTagAnyNamespace = true; }},
    {"reference: mode reset by name", [](TVellomaHtmlParseOptions& o) { o.RefResetModeAnyNamespace = true; }},
    {"reference: one U+FFFD for a NUL run", [](TVellomaHtmlParseOptions& o) { o.RefNulRunOneReplacement = true; }},
};

// The departure that explains a difference, or empty when none does: one of ours, one
// of the reference's, or several of them together.
std::string Explain(const TInput& i, const std::string& reference) {
  // Each single switch is tried on fresh options and the first match names the difference, our
  // departures before the reference's. Only then are all ten set together. A difference that needs
  // two switches, but comes out wrong with all ten, stays unexplained.
  for (const TSwitch& s : kSwitches) {
    TVellomaHtmlParseOptions o;
    s.TurnOff(o);
    if (OurTree(i, o) == reference) return s.Key;
  }
  for (const TSwitch& s : kReferenceQuirks) {
    TVellomaHtmlParseOptions o;
    s.TurnOff(o);
    if (OurTree(i, o) == reference) return s.Key;
  }
  TVellomaHtmlParseOptions all;
  for (const TSwitch& s : kSwitches) s.TurnOff(all);
  for (const TSwitch& s : kReferenceQuirks) s.TurnOff(all);
  if (OurTree(i, all) == reference) return "several";
  return "";
}

// Random tag soup: tags of every kind the tree builder treats specially, stray end
// tags, text with references, comments, DOCTYPEs, CDATA, foreign content.
TInput RandomSoup(std::mt19937& rng) {
  // foreignObject and clipPath are in mixed case because the tokenizer lowercases tag names and
  // the tree builder has to restore the case inside SVG.
  static const char* const kTags[] = {
      "html", "head", "body", "div", "p", "span", "a", "b", "i", "em", "strong", "u", "s", "nobr", "font", "big",
      "table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup", "col", "ul", "ol", "li", "dl",
      "dt", "dd", "h1", "h2", "h6", "pre", "listing", "textarea", "title", "style", "script", "select", "option",
      "optgroup", "form", "input", "button", "template", "svg", "math", "foreignObject", "desc", "mi", "mtext",
      "annotation-xml", "g", "path", "frameset", "frame", "noscript", "center", "marquee", "object", "applet", "br",
      "hr", "img", "image", "area", "xmp", "iframe", "noembed", "noframes", "menu", "ruby", "rb", "rt", "rp", "rtc",
      "keygen", "meta", "link", "base", "address", "main", "section", "details", "summary", "figure", "blockquote",
      "x-el", "q", "label", "plaintext", "mglyph", "malignmark", "clipPath", "tt", "code", "search", "wbr", "embed"};
  // Several of these test character references: &notin without a semicolon can match only as &not
  // followed by "in", &#128; stands for the euro sign, and &NotEqualTilde; gives two code points.
  // A carriage return with a line feed must come out as one line feed.
  static const char* const kTexts[] = {"x", " ", "\n", "a b", "&amp;", "&notin", "&#128;", "<", "&", "\t", "y z ",
                                       "&lt;p&gt;", "\xC3\xA9", "\xE2\x82\xAC", "\r\n", "&NotEqualTilde;", "\f"};
  // CLASS=d is the same attribute as class=c once lowercased, so a tag with both must keep the
  // first. The encoding values decide whether annotation-xml is an integration point, and viewbox
  // and definitionurl are respelled in SVG and MathML.
  static const char* const kAttrs[] = {"class=c", "id=i", "type=hidden", "type=text", "color=red", "encoding=text/html",
                                       "encoding=application/xhtml+xml", "xlink:href=#a", "definitionurl=u",
                                       "viewbox='0 0 1 1'", "size=2", "face=f", "href=\"x&amp;y\"", "b", "xml:lang=en",
                                       "xmlns=x", "CLASS=d"};
  static const char* const kContexts[] = {"div", "tr", "td", "table", "tbody", "select", "template", "title",
                                          "textarea", "body", "html", "ul", "p", "colgroup", "caption", "pre"};
  std::uniform_int_distribution<int> pct(0, 99);
  // Takes the array by reference, so std::size sees its real length.
  auto pick = [&](const auto& arr) { return arr[std::uniform_int_distribution<size_t>(0, std::size(arr) - 1)(rng)]; };
  TInput in;
  if (pct(rng) < 20) in.Context = pick(kContexts);
  // A DOCTYPE is tried for documents only: about 30% of the 80% without a context, so 24% of the
  // inputs.
  if (in.Context.empty() && pct(rng) < 30) {
    static const char* const kDoctypes[] = {
        "<!DOCTYPE html>", "<!doctype html>",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" \"x\">", "<!DOCTYPE foo>", "<!DOCTYPE>"};
    in.Html += pick(kDoctypes);
  }
  const int n = std::uniform_int_distribution<int>(1, 30)(rng);
  for (int k = 0; k < n; ++k) {
    // One draw picks the piece: 45% start tags, 30% end tags, 18% text, 3% comments, 3% CDATA, and
    // the last 1% is a NUL half the time and nothing otherwise. With more start tags than end
    // tags, many inputs end with elements still open.
    const int r = pct(rng);
    if (r < 45) {
      in.Html += "<";
      in.Html += pick(kTags);
      const int attrs = pct(rng) < 25 ? std::uniform_int_distribution<int>(1, 3)(rng) : 0;
      for (int a = 0; a < attrs; ++a) {
        in.Html += " ";
        in.Html += pick(kAttrs);
      }
      // The slash closes an element in foreign content but is ignored on an HTML element such as
      // div, so both readings get tested.
      in.Html += pct(rng) < 8 ? "/>" : ">";
    } else if (r < 75) {
      in.Html += "</";
      in.Html += pick(kTags);
      in.Html += ">";
    } else if (r < 93) {
      in.Html += pick(kTexts);
    } else if (r < 96) {
      in.Html += "<!-- c -->";
    } else if (r < 99) {
      in.Html += "<![CDATA[d]]>";
    } else if (pct(rng) < 50) {
      // Built with a length, because appending the literal "\0" would add an empty string.
      in.Html += std::string(1, '\0');
    }
  }
  return in;
}

void RunDifferential(const std::vector<TInput>& inputs, const std::string& tag, bool allowExplained) {
  const std::vector<std::string> refs = ReferenceTrees(inputs, tag);
  // Trees and inputs are matched by position, so one missing line would pair the rest wrongly; the
  // assertion leaves the function first.
  ASSERT_EQ(refs.size(), inputs.size());
  std::map<std::string, int> explained;
  int same = 0, unexplained = 0;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::string ours = OurTree(inputs[k]);
    if (ours == refs[k]) {
      ++same;
      continue;
    }
    // Without allowExplained no switch is tried, and each difference counts as unexplained.
    const std::string why = allowExplained ? Explain(inputs[k], refs[k]) : "";
    if (!why.empty()) {
      explained[why]++;
      continue;
    }
    // Only the first ten are printed, to keep the log readable, but the count goes on and fails
    // the test at the end.
    if (++unexplained <= 10)
      ADD_FAILURE() << "input " << JsonString(inputs[k].Html)
                    << (inputs[k].Context.empty() ? "" : " in context " + inputs[k].Context) << "\nparse5:\n"
                    << refs[k] << "ours:\n"
                    << ours;
  }
  std::printf("[ figures  ] %s: %zu inputs, %d identical, %d unexplained", tag.c_str(), inputs.size(), same, unexplained);
  for (const auto& e : explained) std::printf(", %d explained by %s", e.second, e.first.c_str());
  std::printf("\n");
  EXPECT_EQ(unexplained, 0);
}

TEST(HtmlParserDifferential, RandomTagSoup) {
  std::string why;
  if (!ReferenceAvailable(why)) GTEST_SKIP() << why;
  // A fixed default makes runs repeatable; the variable picks another batch or repeats a failing
  // one. The standard leaves the distributions' algorithm to the library, so a seed gives the same
  // inputs only with the same standard library.
  uint32_t seed = 20261216;
  if (const char* s = std::getenv("LORIMAND_HTML_DIFF_SEED")) seed = static_cast<uint32_t>(std::strtoul(s, nullptr, 10));
  std::mt19937 rng(seed);
  std::vector<TInput> inputs;
  for (int k = 0; k < 10000; ++k) inputs.push_back(RandomSoup(rng));
  // Printed before the comparison, so that a failing or crashing run still shows its seed.
  std::printf("[ figures  ] seed %u\n", seed);
  RunDifferential(inputs, "soup", true);
}

// The pages this program builds itself must come out exactly as the reference parses
// them, without even an explained difference.
TEST(HtmlParserDifferential, ProgramPageShapes) {
  std::string why;
  if (!ReferenceAvailable(why)) GTEST_SKIP() << why;
  const std::string style =
      "<style>body{font-family:Segoe UI,sans-serif;margin:0}table.h td{padding:2px 6px}.tab.sel{font-weight:bold}"
      ".grade-A{color:#63BE1E}</style>";
  // Mixes what the certificate page uses: named and numeric references, br elements, white space
  // between table rows, and an SVG with a self-closing child.
  const std::string certificate =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>example.com:443</title>" + style +
      "</head>\n<body>\n<div class=\"tabs\"><span id=\"tab-cert\" class=\"tab sel\">Certificate</span>"
      "<span id=\"tab-history\" class=\"tab\">History</span></div>\n"
      "<h2>example.com <span class=\"badge grade-A\">A</span></h2>\n"
      "<table class=\"fields\">\n<tr><th>Subject</th><td>CN=example.com</td></tr>\n"
      "<tr><th>Issuer</th><td>CN=R3, O=Let&#39;s Encrypt, C=US</td></tr>\n"
      "<tr><th>Valid</th><td>2026-01-01 00:00:00 &ndash; 2026-04-01 00:00:00 (75 days left)</td></tr>\n"
      "<tr><th>Names</th><td>example.com<br>www.example.com<br>*.example.com</td></tr>\n"
      "<tr><th>Fingerprint</th><td><code>AB:CD:EF:01:23</code></td></tr>\n"
      "<tr><th>Key</th><td>RSA 2048 bits &middot; sha256WithRSAEncryption</td></tr>\n</table>\n"
      "<h3>Chain</h3><ol class=\"chain\"><li>CN=example.com<div class=\"sub\">issued by CN=R3</div></li>"
      "<li>CN=R3 <span class=\"self\">self-signed</span></li></ol>\n"
      "<p class=\"note\">TLS 1.3 &bull; TLS_AES_128_GCM_SHA256<br>Checked 2026-12-16 21:00:00</p>\n"
      "<svg width=\"12\" height=\"12\" viewBox=\"0 0 12 12\"><circle cx=\"6\" cy=\"6\" r=\"5\" fill=\"#63BE1E\"/></svg>\n"
      "</body></html>\n";
  std::string history = "<!DOCTYPE html><html><head>" + style +
                        "</head><body><table id=\"history\" class=\"h\"><thead><tr><th>First seen</th><th>Last seen</th>"
                        "<th>Checks</th><th>Status</th><th>Grade</th><th>Subject</th></tr></thead><tbody>";
  // The day is r % 9 + 1, so it stays a single digit after the literal 0: row 8 gives 09 and row 9
  // starts again at 01.
  for (int r = 0; r < 20; ++r)
    history += "<tr id=\"row" + std::to_string(r) +
               "\" class=\"row\"><td>2026-01-0" + std::to_string(r % 9 + 1) +
               "</td><td>2026-02-01</td><td>" + std::to_string(r * 3) +
               "</td><td><span class=\"dot\" style=\"background:#63BE1E\"></span>OK</td><td>A</td><td>CN=host" +
               std::to_string(r) + " &amp; co</td></tr>";
  history += "</tbody></table></body></html>";
  const std::string detailCell =
      "<td colspan=\"6\"><div class=\"detail\"><b>Issuer:</b> CN=R3<br><b>Serial:</b> 04:A1<br>"
      "<b>Names:</b> a.example, b.example<br><b>Key:</b> EC 256 bits</div></td>";
  // The same detail cell is parsed as a fragment at three depths: alone in a tr, inside its row in
  // a tbody, and inside its row in a table, where the parser has to supply the tbody itself.
  const std::vector<TInput> pages = {
      {certificate, ""},
      {history, ""},
      {detailCell, "tr"},
      {"<tr id=\"detail3\" class=\"detail\">" + detailCell + "</tr>", "tbody"},
      {"<tr class=\"detail\">" + detailCell + "</tr>", "table"},
      {"<div class=\"detail\">Error: connection refused &lt;timeout&gt;</div>", "td"},
      {"<p>Popup: <b>example.com</b> expires in 3 days</p>", "body"},
  };
  RunDifferential(pages, "pages", false);
}

} // namespace
} // namespace lorimand
