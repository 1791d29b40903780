// URL parsing, resolution and the container's rule for local paths; resolution
// compared with Node's WHATWG URL parser (tools/url-table.mjs wrote the fixture).
#include "Velloma/Base/Velloma.Url.h"

#include "HtmlTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace lorimand {
namespace {

// An empty string in a field stands for a missing component. The table for parsing expects "?" to
// give five empty parts, so these fields alone cannot tell an empty query from an absent one.
struct UrlParts {
  const char* Scheme;
  const char* Authority;
  const char* Path;
  const char* Query;
  const char* Fragment;
};

// The checks are non-fatal, so one bad row reports each wrong component at once. The context names
// the row, because the callers run this from a loop and the line number alone would not tell the
// cases apart.
void ExpectParts(const TVellomaUrl& url, const UrlParts& want, const std::string& context) {
  EXPECT_EQ(url.Scheme, want.Scheme) << context;
  EXPECT_EQ(url.Authority, want.Authority) << context;
  EXPECT_EQ(url.Path, want.Path) << context;
  EXPECT_EQ(url.Query, want.Query) << context;
  EXPECT_EQ(url.Fragment, want.Fragment) << context;
}

// The rows fix the order in which the text is cut. For "a?b#c?d" the "#" is looked for first,
// giving the fragment "c?d", and then the "?" in the remaining "a?b" gives the query "b". Cutting
// at "?" first would put "b#c?d" in the wrong place, and "a#b?c" would gain a query.
TEST(VellomaUrl, ParseSplitsComponents) {
  const struct {
    const char* Text;
    UrlParts Want;
  } cases[] = {
      {"http://h/a/b.html?x=1#f", {"http", "h", "/a/b.html", "x=1", "f"}},
      {"https://user:pw@h:8443", {"https", "user:pw@h:8443", "", "", ""}},
      {"//cdn/x.png", {"", "cdn", "/x.png", "", ""}},
      {"c.png", {"", "", "c.png", "", ""}},
      {"C:\\site\\a.png", {"C", "", "\\site\\a.png", "", ""}}, // a drive letter reads as a scheme
      {"1+2:rest", {"1+2", "", "rest", "", ""}},                // first character need not be a letter
      {":x", {"", "", ":x", "", ""}},                           // nothing before ":": no scheme
      {"a/b:c", {"", "", "a/b:c", "", ""}},                     // "/" is no scheme character
      {"mailto:a@b", {"mailto", "", "a@b", "", ""}},
      {"a?b#c?d", {"", "", "a", "b", "c?d"}},                   // the first "#" ends the query
      {"a#b?c", {"", "", "a", "", "b?c"}},
      {"http://h?q#f", {"http", "h", "", "q", "f"}},
      {"http://h#f/x", {"http", "h", "", "", "f/x"}},
      {"?", {"", "", "", "", ""}},
      {"", {"", "", "", "", ""}},
      {"data:image/png;base64,AA==", {"data", "", "image/png;base64,AA==", "", ""}},
  };
  for (const auto& c : cases) {
    const TVellomaUrl url = TVellomaUrl::FromText(c.Text);
    // Href keeps the input text unchanged, even for "?", whose parts are all empty. It therefore
    // cannot be rebuilt from the parts after parsing.
    EXPECT_EQ(url.Href, c.Text);
    ExpectParts(url, c.Want, c.Text);
  }
}

TEST(VellomaUrl, ComposeWritesOnlyPresentComponents) {
  TVellomaUrl url;
  url.Compose("http", "h", "/p", "q", "f");
  EXPECT_EQ(url.Href, "http://h/p?q#f");
  url.Compose("", "", "p", "", "f");
  EXPECT_EQ(url.Href, "p#f");
  url.Compose("mailto", "", "a@b", "", "");
  EXPECT_EQ(url.Href, "mailto:a@b");
  // Arguments taken from the record itself.
  url.Parse("http://h/a?b#c");
  // After Parse the fields hold http, h, /a, b and c, and the call passes them in reverse, so c
  // becomes the scheme, b the authority and http the fragment. If Compose wrote its first field
  // before it had finished with arguments that refer to the record, the last one would already
  // read "c" instead of "http".
  url.Compose(url.Fragment, url.Query, url.Path, url.Authority, url.Scheme);
  EXPECT_EQ(url.Href, "c://b/a?h#http");
}

TEST(VellomaUrl, PathHelpers) {
  // UrlDirectory keeps the closing slash, and gives "." when there is no slash at all. MergePath
  // puts a single slash between its parts. Together they explain the "./c" below: the directory of
  // "b" is ".", joined with "c".
  EXPECT_EQ(UrlDirectory("/a/b.html"), "/a/");
  EXPECT_EQ(UrlDirectory("b.html"), ".");
  EXPECT_EQ(UrlDirectory(""), ".");
  EXPECT_EQ(UrlDirectory("/"), "/");
  EXPECT_EQ(MergePath("/a", "c"), "/a/c");
  EXPECT_EQ(MergePath("/a/", "c"), "/a/c");
  EXPECT_EQ(MergePath("", "c"), "c");
  EXPECT_EQ(MergePath("/a", ""), "/a");
  EXPECT_EQ(MergeRefPath("/a/b", "/c"), "/c");
  EXPECT_EQ(MergeRefPath("b", "c"), "./c");
  EXPECT_TRUE(IsAbsolutePath("/x"));
  EXPECT_FALSE(IsAbsolutePath(""));
  EXPECT_FALSE(IsAbsolutePath("x/"));
  for (char ch : std::string("azAZ09+-."))
    EXPECT_TRUE(IsSchemeChar(ch)) << ch;
  // The bytes 0x80 and 0xFF are negative where char is signed, so this also covers a
  // classification that compares or indexes with the plain char value.
  for (char ch : std::string("/:?#_ \x80\xff%@"))
    EXPECT_FALSE(IsSchemeChar(ch)) << ch;
}

// The rows show how much of the base survives. "?x" keeps the path but replaces the query, "#f"
// keeps the query too, and an empty reference keeps the query but drops the base's fragment.
// "//c/x.png" takes over the scheme alone. A base with an authority but no path gives "/c.png",
// while a base with neither gives "./c.png".
TEST(VellomaUrl, ResolveAgainstBase) {
  const struct {
    const char* Base;
    const char* Ref;
    UrlParts Want;
    const char* Href;
  } cases[] = {
      {"http://h/a/b.html", "c.png", {"http", "h", "/a/c.png", "", ""}, "http://h/a/c.png"},
      {"http://h/a/b.html", "/c.png", {"http", "h", "/c.png", "", ""}, "http://h/c.png"},
      {"http://h/a/b.html", "?x", {"http", "h", "/a/b.html", "x", ""}, "http://h/a/b.html?x"},
      {"http://h/a/b.html?y", "#f", {"http", "h", "/a/b.html", "y", "f"}, "http://h/a/b.html?y#f"},
      {"http://h/a/b.html", "//c/x.png", {"http", "c", "/x.png", "", ""}, "http://c/x.png"},
      {"http://h", "c.png", {"http", "h", "/c.png", "", ""}, "http://h/c.png"},
      {"http://h/a/", "../c.png", {"http", "h", "/a/../c.png", "", ""}, "http://h/a/../c.png"},
      {"http://h/a/b?q#f", "", {"http", "h", "/a/b", "q", ""}, "http://h/a/b?q"},
      {"base", "c.png", {"", "", "./c.png", "", ""}, "./c.png"},
      {"", "c.png", {"", "", "./c.png", "", ""}, "./c.png"},
  };
  for (const auto& c : cases) {
    const TVellomaUrl url = ResolveUrl(TVellomaUrl::FromText(c.Base), TVellomaUrl::FromText(c.Ref));
    const std::string context = std::string(c.Ref) + " against " + c.Base;
    ExpectParts(url, c.Want, context);
    // Href is compared apart from the parts because a wrong or missing delimiter in the composed
    // text would not show in the components.
    EXPECT_EQ(url.Href, c.Href) << context;
  }
  // A reference with its own scheme is the answer as it is, Href included.
  for (const char* ref : {"mailto:a@b", "data:,x", "file:///C:/x.png", "HTTP://X/y/../z"}) {
    const TVellomaUrl url = ResolveUrl(TVellomaUrl::FromText("http://h/a/"), TVellomaUrl::FromText(ref));
    EXPECT_EQ(url.Href, ref);
  }
}

TEST(VellomaUrl, WebUrlAndPercentDecoding) {
  EXPECT_TRUE(IsWebUrl("http://h"));
  // Eight characters are enough even with no host after them: a true answer speaks for the prefix
  // and does not promise a usable address.
  EXPECT_TRUE(IsWebUrl("https://"));
  EXPECT_FALSE(IsWebUrl("http://"));  // seven characters only
  EXPECT_FALSE(IsWebUrl("HTTP://h")); // case-sensitive
  EXPECT_FALSE(IsWebUrl("file:///x"));
  EXPECT_FALSE(IsWebUrl(" http://h"));
  // The expected value is built by count because a plain "\0" literal would convert to an empty
  // string. The decoded zero byte has to stay in the result and must not end it.
  EXPECT_EQ(PercentDecode(std::string_view("%00", 3)), std::string(1, '\0'));
  EXPECT_EQ(PercentDecode("%C3%28"), "\xC3("); // bytes, not checked to be UTF-8
}

// The base decides the mode. With a lower-case http or https base the reference is resolved as a
// URL and left encoded. Otherwise the base is a folder: the reference is percent-decoded and
// joined with a backslash, unless the folder already ends in a slash or backslash. Thus
// "sub/a%5cb.png" in "/srv/site" becomes "/srv/site\sub/a\b.png". A reference that is itself a web
// URL comes back as it is, with an empty base too.
TEST(VellomaUrl, ContainerResolvesLocalAndWebReferences) {
  const struct {
    const char* Url;
    const char* Base;
    const char* Want;
  } cases[] = {
      {"img%20one.png", "C:\\site", "C:\\site\\img one.png"},
      {"img%20one.png", "C:\\site\\", "C:\\site\\img one.png"},
      {"a.png", "/srv/site/", "/srv/site/a.png"},
      {"sub/a%5cb.png", "/srv/site", "/srv/site\\sub/a\\b.png"},
      {"50%.png", "C:\\site", "C:\\site\\50%.png"},
      {"..a/b..", "C:\\site", "C:\\site\\..a/b.."}, // only a whole ".." segment leaves
      {"", "C:\\site", "C:\\site\\"},
      {"http://other/x.png", "C:\\site", "http://other/x.png"},
      {"https://other/x.png", "", "https://other/x.png"},
      {"c%20d.png", "http://h/a/b.html", "http://h/a/c%20d.png"}, // no decoding on the web
      {"../x.png", "https://h/a/", "https://h/a/../x.png"},       // the server interprets ".."
      {"/abs.png", "https://h/a/", "https://h/abs.png"},
      {"x.png", "HTTP://h/a", "HTTP://h/a\\x.png"}, // upper case: not a web base, a folder
  };
  for (const auto& c : cases) {
    // The text is preset so that a successful call has to clear it; a call that left the string
    // alone would fail the check below.
    std::string error = "stale";
    EXPECT_EQ(ResolveContainerUrl(c.Url, c.Base, &error), c.Want) << c.Url << " against " << c.Base;
    EXPECT_EQ(error, "") << c.Url;
  }
}

// The rules have to hold for the decoded text: "%2e%2e/x" is "../x" and "%5c%5cserver%5cshare" is
// a network path, and neither shows that before decoding. "a/../../secret.png" goes down one
// folder and up two, so it ends above the base. In "x.png:stream" the colon would name an
// alternate data stream on NTFS.
TEST(VellomaUrl, ContainerKeepsLocalReferencesInsideTheBaseFolder) {
  const struct {
    std::string_view Url;
    const char* Base;
  } refused[] = {
      {"C:\\other\\x.png", "C:\\site"},
      {"C:/Windows/win.ini", "C:\\site"},
      {"/etc/passwd", "/srv/site"},
      {"/abs%41.png", "C:\\site"},
      {"\\\\server\\share\\x.png", "C:\\site"},
      {"%5c%5cserver%5cshare", "C:\\site"},
      {"../secret.png", "C:\\site"},
      {"a/../../secret.png", "C:\\site"},
      {"a\\..\\..\\x", "C:\\site"},
      {"%2e%2e/x", "C:\\site"},
      {"..", "C:\\site"},
      {"x.png:stream", "C:\\site"},
      {"x%00.png", "C:\\site"},
      {"x.png", ""}, // no folder allowed
      {"file:///C:/x.png", "C:\\site"},
      {"ftp://h/x.png", "http://h/"},
      {"a b://c", "http://h/"},
      {"HTTP://h/x.png", "C:\\site"},
      // From a web document only web URLs come back: a drive path or another scheme
      // would be opened as a local file.
      {"C:/Windows/win.ini", "http://h/a/"},
      {"c:\\Windows\\win.ini", "https://h/"},
      {"file:/C:/x.png", "http://h/"},
      {"http:x.png", "http://h/"},
      {"data:image/png;base64,AA==", "http://h/"},
      {"mailto:a@b", "https://h/"},
  };
  for (const auto& c : refused) {
    std::string error;
    // An empty result is the sign of refusal, and the message has to come with it. An accepted
    // empty reference differs, since it returns the folder with its separator.
    EXPECT_EQ(ResolveContainerUrl(c.Url, c.Base, &error), "") << c.Url;
    EXPECT_FALSE(error.empty()) << c.Url;
  }
}

TEST(VellomaUrl, HostileTextsNeverCrash) {
  // The inputs are long runs of each delimiter, so recursion or rescanning per character would
  // show as a stack overflow or a very slow test. The text with zero bytes needs its length of 11
  // given, or the string would end at its first byte and be empty.
  std::vector<std::string> texts = {
      std::string(200000, ':'), std::string(200000, '/'), std::string(200000, '%'),
      std::string(100000, 'a') + ":" + std::string(100000, 'b'), "//" + std::string(100000, '?'),
      std::string("\0\0:\0//\0?\0#\0", 11), "%", "%%", "%4", "\xff\xfe:%ff", "::::", "#?#?", "//", "///",
  };
  std::string mixed;
  // Each round adds ten characters, 200000 in all. "%g" is no valid escape, and "%4" is followed
  // by the next round's "%" or by the end, so the decoder meets malformed escapes throughout.
  for (int i = 0; i < 20000; ++i)
    mixed += "%g/..?#:%4";
  texts.push_back(mixed);
  const TVellomaUrl base = TVellomaUrl::FromText("http://h/a/b");
  for (const std::string& text : texts) {
    const TVellomaUrl url = TVellomaUrl::FromText(text);
    EXPECT_EQ(url.Href, text);
    // Components never grow beyond the text.
    EXPECT_LE(url.Scheme.size() + url.Authority.size() + url.Path.size() + url.Query.size() + url.Fragment.size(),
              text.size());
    const TVellomaUrl resolved = ResolveUrl(base, url);
    // The fixed allowance leaves room for delimiters and a "./" or "/" added while the result is
    // composed; the rest must come from the two inputs.
    EXPECT_LE(resolved.Href.size(), text.size() + base.Href.size() + 8);
    EXPECT_LE(PercentDecode(text).size(), text.size());
    // The folder has seven characters and the joining backslash is the eighth, so this bound is
    // exact for an accepted reference that contains no escapes. A refused one is empty and passes
    // as well.
    EXPECT_LE(ResolveContainerUrl(text, "C:\\site").size(), text.size() + 8);
    EXPECT_LE(ResolveContainerUrl(text, "http://h/a/").size(), text.size() + 16);
  }
}

// The rows of one array of the fixture (tools/url-table.mjs), each a list of
// optional strings: null where Node's parser failed.
std::vector<std::vector<std::optional<std::string>>> FixtureRows(std::string_view key) {
  const htmltest::TJson root = htmltest::TJsonReader(htmltest::ReadFile(std::string(LORIMAND_SOURCE_DIR) +
                                                                        "/tests/Velloma/data/url/whatwg-resolve.json"))
                                   .Parse();
  std::vector<std::vector<std::optional<std::string>>> rows;
  // A missing key yields no rows instead of an error here. Both callers assert that the rows are
  // not empty, otherwise a renamed array would let their loops pass without comparing anything.
  const htmltest::TJson* table = root.Get(key);
  if (!table)
    return rows;
  for (const htmltest::TJson& item : table->Items) {
    std::vector<std::optional<std::string>> row;
    for (const htmltest::TJson& cell : item.Items) {
      // A cell of another kind still takes its place in the row, so the columns stay aligned and
      // the callers' checks on the row size hold.
      if (cell.Kind == htmltest::TJson::jString)
        row.emplace_back(cell.String);
      else
        row.emplace_back(std::nullopt);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Decoded bytes need not be valid UTF-8, so they are compared as hexadecimal text. The loop
// variable is unsigned because a negative char would give a negative index: 0xC3 has to split into
// 12 and 3, written "c3".
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Where the engine's resolution departs from the WHATWG parser on purpose. The key is
// the reference; a reason applies against every base of the fixture unless the
// reference is listed with its base as "reference|base".
const std::map<std::string, const char*>& DeliberateDifferences() {
  static const char* const dots = "dot segments stay in the path; the host or the server interprets them";
  static const char* const empty = "an empty query or fragment is the same as a missing one";
  static const char* const emptyPath = "an empty path stays empty (WHATWG writes \"/\" for http)";
  static const char* const raw = "no percent-encoding on output: the host encodes when it fetches";
  static const std::map<std::string, const char*> table = {
      {"..", dots},
      {".", dots},
      {"../c.png", dots},
      {"./c.png", dots},
      {"a/b/../../c", dots},
      {"?", empty},
      {"#", empty},
      {"|http://h", emptyPath},
      {"?x|http://h", emptyPath},
      {"#f|http://h", emptyPath},
      {"//h2", emptyPath},
      {"//h2?q", emptyPath},
      {"///x", "read as an empty authority and the path /x (RFC 3986), not as the host x"},
      {"1+2:rest", "a scheme may start with any scheme character, so a drive letter C: reads as a scheme"},
      {"HTTP://UPPER/X", "scheme and host keep their case"},
      {"c d.png", raw},
      {"\xc3\xbc.png", raw},
      {"c\\d.png", "a backslash is no path separator in a URL (local paths are the container's rule)"},
      {"http://h:99999/", "the port is not checked: the fetch fails at the host"},
      {"*|file:///C:/site/index.html",
       "an empty authority is a missing one, so the answer is written file:/C:/... (the same file by "
       "RFC 8089); the other differences above apply as well"},
  };
  return table;
}

TEST(VellomaUrlReference, ResolutionAgreesWithWhatwgOutsideListedDifferences) {
  const auto rows = FixtureRows("resolve");
  ASSERT_FALSE(rows.empty()) << "fixture missing or unreadable";
  std::set<std::string> usedDifferences;
  const auto& differences = DeliberateDifferences();
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 3u);
    // The first two columns are dereferenced without a check, so the fixture must hold strings
    // there; a null is expected in the third column alone.
    const std::string ref = *row[0];
    const std::string base = *row[1];
    const std::optional<std::string>& whatwg = row[2];
    const std::string ours = ResolveUrl(TVellomaUrl::FromText(base), TVellomaUrl::FromText(ref)).Href;
    // Where Node's parser failed there is no text to agree with, so such a row passes only through
    // a listed difference.
    if (whatwg && ours == *whatwg)
      continue;
    // The lookup goes from the narrowest key to the widest: this reference with this base, then
    // the reference against any base, then any reference against this base. The order matters for
    // the stale check at the end, because only the entry that is found first counts as used.
    auto it = differences.find(ref + "|" + base);
    if (it == differences.end())
      it = differences.find(ref);
    if (it == differences.end())
      it = differences.find("*|" + base);
    if (it != differences.end()) {
      usedDifferences.insert(it->first);
      continue;
    }
    ADD_FAILURE() << "\"" << ref << "\" against \"" << base << "\": engine " << ours << ", WHATWG "
                  << (whatwg ? *whatwg : std::string("failure"));
  }
  // A listed difference that no longer occurs is stale.
  for (const auto& [key, reason] : differences)
    EXPECT_TRUE(usedDifferences.count(key)) << "listed difference no longer occurs: " << key << " (" << reason << ")";
}

TEST(VellomaUrlReference, PercentDecodingAgreesWithNode) {
  const auto rows = FixtureRows("decode");
  ASSERT_FALSE(rows.empty()) << "fixture missing or unreadable";
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    // The second column holds the expected bytes as lower-case hexadecimal, the form Hex writes.
    // For "%C3%28" that would be "c328".
    EXPECT_EQ(Hex(PercentDecode(*row[0])), *row[1]) << *row[0];
  }
}

} // namespace
} // namespace lorimand
