/*
 * Checks the parser's trees against written-down answers: the html5lib tree-construction cases,
 * recorded trees of the reference parser, and short examples kept here. The suite test parses each
 * case with default options first and accepts a mismatch only if the exclusion list names
 * departures for it. FindDeparture turns those names into entries of Departures, whose options are
 * switched off together for a second parse that must give the expected tree; a departure without
 * an option must instead accept the case through its Applies test. The list is checked the other
 * way too, so an entry that is no longer needed fails the test. The remaining tests look at nodes
 * directly: kinds, parent links, quirks values, very deep nesting and the editing operations.
 */
#include "HtmlTestSupport.h"

#include "Velloma/Html/Velloma.HtmlParser.h"
#include "Velloma/Base/Velloma.StringId.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

namespace lorimand {
namespace {

using namespace htmltest;

// Departures of this parser from the language's rules that explain a case of the
// suite; each switchable one names the option that, turned off, makes the case pass.
struct TDeparture {
  // Must contain no white space and no '+', because the exclusion list ends a key at a space and
  // joins several with '+'.
  const char* Key;
  // An entry sets either this or Applies. The suite test calls Applies without a null test
  // whenever this one is null.
  std::function<void(TVellomaHtmlParseOptions&)> TurnOff; // null: not switchable
  std::function<bool(const TTreeCase&)> Applies;          // for the others: does the case fit?
};

// A plain text search on a lowercased copy, since tag names may come in either case; it also finds
// "<select" inside a comment or an attribute. The cast matters because tolower is undefined for
// the negative values that bytes above 0x7F can have as char.
bool MentionsSelect(const TTreeCase& c) {
  std::string lower = c.Data;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return lower.find("<select") != std::string::npos || c.Context == "select";
}

// Built on the first call and not changed afterwards, so the pointers FindDeparture hands out stay
// valid.
const std::vector<TDeparture>& Departures() {
  static const std::vector<TDeparture> list = {
      {"nul-to-replacement", [](TVellomaHtmlParseOptions& o) { o.NulAsReplacement = false; }, nullptr},
      {"template-in-scope", [](TVellomaHtmlParseOptions& o) { o.TemplateTestByScope = false; }, nullptr},
      {"eof-in-template", [](TVellomaHtmlParseOptions& o) { o.SimpleEndOfFileInTemplate = false; }, nullptr},
      {"empty-identifier", [](TVellomaHtmlParseOptions& o) { o.EmptyIdentifierIsMissing = false; }, nullptr},
      {"html-context-only", nullptr,
       [](const TTreeCase& c) { return c.Context.rfind("svg ", 0) == 0 || c.Context.rfind("math ", 0) == 0; }},
      {"select-mode", nullptr, MentionsSelect},
  };
  return list;
}

// Null means an unknown key, which the suite test treats as an error in the list.
const TDeparture* FindDeparture(const std::string& key) {
  for (const TDeparture& d : Departures())
    if (key == d.Key) return &d;
  return nullptr;
}

// file:index -> departure key, from the reviewed list beside this test.
std::map<std::string, std::string> ReadExclusions() {
  // A line holds an id and a key separated by white space; whatever follows them is not read.
  // Blank lines and lines starting with # are skipped, and if an id appears twice the later line
  // wins.
  std::map<std::string, std::string> m;
  std::istringstream in(ReadFile(std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/Html5libTreeExclusions.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string id, key;
    ls >> id >> key;
    m[id] = key;
  }
  return m;
}

// The suite's expected trees have no quirks line, so it is taken off ours before they are
// compared. HasContext, not an empty context string, decides between fragment and document.
std::string Parse(const TTreeCase& c, const TVellomaHtmlParseOptions& o) {
  std::unique_ptr<TVellomaHtmlNode> doc =
      c.HasContext ? ParseHtmlFragment(c.Data, c.Context, o) : ParseHtmlDocument(c.Data, o);
  return WithoutQuirksLine(SerializeTree(*doc, c.HasContext));
}

TEST(HtmlTreeBuilderSuite, Html5libTreeConstruction) {
  const std::string dir = Html5libDir() + "/tree-construction";
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".dat") files.push_back(e.path().filename().string());
  // Directory order is unspecified; sorting keeps the failures and the suggested lines in the same
  // order from run to run.
  std::sort(files.begin(), files.end());
  // A directory without .dat files has to fail here, not pass with nothing tested.
  ASSERT_FALSE(files.empty());
  const auto exclusions = ReadExclusions();
  // Setting the variable to any value makes the test print a line for each unlisted mismatch, in
  // the format ReadExclusions reads. The test still fails for those cases.
  const bool suggest = std::getenv("LORIMAND_HTML5LIB_SUGGEST") != nullptr;
  std::map<std::string, int> used;
  int ran = 0;
  for (const std::string& file : files) {
    for (const TTreeCase& c : ReadTreeCases(dir + "/" + file, file)) {
      // Skipped before it is counted, so a list entry for such a case is reported at the end as
      // not run.
      if (c.ScriptOn) continue;
      const std::string id = file + ":" + std::to_string(c.Index);
      const auto ex = exclusions.find(id);
      ++ran;
      // These cases are not parsed at all: the departure has no option to turn off, so the test
      // only requires that the list names it. rfind with position 0 is a prefix test.
      if (c.HasContext && (c.Context.rfind("svg ", 0) == 0 || c.Context.rfind("math ", 0) == 0)) {
        EXPECT_TRUE(ex != exclusions.end() && ex->second == "html-context-only") << id << " has a foreign context";
        if (ex != exclusions.end()) used[id]++;
        if (suggest && ex == exclusions.end()) std::printf("%s html-context-only\n", id.c_str());
        continue;
      }
      const std::string got = Parse(c, {});
      if (got == c.Expected) {
        // A listed case that passes is a failure, so the list has to shrink when the parser gains
        // a rule.
        EXPECT_TRUE(ex == exclusions.end()) << id << " passes but is excluded";
        continue;
      }
      if (ex == exclusions.end()) {
        if (suggest) {
          std::string found = "unexplained";
          const auto& deps = Departures();
          // The first pass tries single departures (i == j) and the second tries pairs, so the
          // simplest explanation is found first. With four switchable entries that is 4 parses,
          // then up to 6 more. For a single one TurnOff runs twice, which changes nothing, as it
          // only sets an option to false.
          for (size_t pass = 0; pass < 2; ++pass)
          for (size_t i = 0; i < deps.size() && found == "unexplained"; ++i)
            for (size_t j = i; j < deps.size() && found == "unexplained"; ++j) {
              if ((pass == 0) != (i == j)) continue;
              // Entries without an option cannot be tried by parsing, so they are never suggested
              // here.
              if (!deps[i].TurnOff || !deps[j].TurnOff) continue;
              TVellomaHtmlParseOptions o;
              deps[i].TurnOff(o);
              deps[j].TurnOff(o);
              if (Parse(c, o) == c.Expected) found = i == j ? deps[i].Key : std::string(deps[i].Key) + "+" + deps[j].Key;
            }
          std::printf("%s %s\n", id.c_str(), found.c_str());
        }
        ADD_FAILURE() << id << "\ninput:\n" << c.Data << "\nexpected:\n" << c.Expected << "got:\n" << got;
        continue;
      }
      // Counted as soon as the entry is used for a mismatch, whether or not its explanation holds,
      // so a wrong explanation is not also reported as not run.
      used[id]++;
      // One departure, or several joined by '+', all switched off together.
      TVellomaHtmlParseOptions o;
      bool switchable = true;
      std::istringstream keys(ex->second);
      std::string key;
      // "nul-to-replacement+eof-in-template" gives two keys, and both act on the same options
      // object.
      while (std::getline(keys, key, '+')) {
        const TDeparture* d = FindDeparture(key);
        // ASSERT leaves the whole test, since a misspelt key would otherwise be dereferenced as
        // null on the next line.
        ASSERT_NE(d, nullptr) << id << ": unknown departure " << key;
        if (d->TurnOff) {
          d->TurnOff(o);
        } else {
          // No option can reproduce the expected tree for this departure, so the second parse is
          // left out even if other keys of the entry are switchable; only the fit is checked.
          switchable = false;
          EXPECT_TRUE(d->Applies(c)) << id << ": " << key << " does not fit this case";
        }
      }
      if (switchable) {
        EXPECT_EQ(Parse(c, o), c.Expected) << id << ": turning off " << ex->second << " does not explain it";
      }
    }
  }
  // Finds entries whose file or index no longer exists in the suite, or whose case was not run.
  for (const auto& e : exclusions) EXPECT_TRUE(used.count(e.first)) << e.first << " is listed but not run";
  EXPECT_GT(ran, 0);
}

// --- the program's own cases -----------------------------------------------------------

struct TTreeExample {
  // Inputs and trees are C strings, so none of these cases can contain a NUL.
  const char* Input;
  const char* Context; // null: document
  const char* Tree;
};

TEST(HtmlTreeBuilder, ShortInputs) {
  // In order, the cases cover the implied tbody, text moved out in front of its table, a
  // formatting element split by a misnested end tag, an end tag met inside SVG, a cell as a
  // fragment, the dropped first line break after pre, textarea and listing, the separate content
  // of a template, and CDATA, which is text inside SVG but turns into a comment in HTML.
  const TTreeExample cases[] = {
      {"<table><tr><td>x</table>", nullptr,
       "| <html>\n|   <head>\n|   <body>\n|     <table>\n|       <tbody>\n|         <tr>\n|           <td>\n"
       "|             \"x\"\n"},
      {"<table>abc<tr>", nullptr,
       "| <html>\n|   <head>\n|   <body>\n|     \"abc\"\n|     <table>\n|       <tbody>\n|         <tr>\n"},
      {"<b><i>x</b>y</i>", nullptr,
       "| <html>\n|   <head>\n|   <body>\n|     <b>\n|       <i>\n|         \"x\"\n|     <i>\n|       \"y\"\n"},
      {"<p><svg><g></p>", nullptr,
       "| <html>\n|   <head>\n|   <body>\n|     <p>\n|       <svg svg>\n|         <svg g>\n"},
      {"<td>x", "tr", "| <td>\n|   \"x\"\n"},
      {"<pre>\nx</pre><pre>a\nb</pre><textarea>\ny</textarea><listing>\nz</listing>", nullptr,
       "| <html>\n|   <head>\n|   <body>\n|     <pre>\n|       \"x\"\n|     <pre>\n|       \"a\nb\"\n"
       "|     <textarea>\n|       \"y\"\n|     <listing>\n|       \"z\"\n"},
      {"<template><thead></template><p>", nullptr,
       "| <html>\n|   <head>\n|     <template>\n|       content\n|         <thead>\n|   <body>\n|     <p>\n"},
      {"<svg><![CDATA[x]]></svg><![CDATA[y]]>", nullptr,
       "| <html>\n|   <head>\n|   <body>\n|     <svg svg>\n|       \"x\"\n|     <!-- [CDATA[y]] -->\n"},
  };
  for (const auto& c : cases) {
    // The null test picks both the parse function and the form of the serialized tree, which must
    // agree.
    auto doc = c.Context ? ParseHtmlFragment(c.Input, c.Context) : ParseHtmlDocument(c.Input);
    EXPECT_EQ(WithoutQuirksLine(SerializeTree(*doc, c.Context != nullptr)), c.Tree) << c.Input;
  }
}

// SVG and MathML elements named like table parts, cells and scope boundaries. The scope
// tests and the steps that act on their answer (clearing the stack back to a table
// context, popping until an element) must both take them for what they are, foreign
// elements: otherwise a row's end tag in a tr fragment cleared the stack down to the
// root and popped it, and a later formatting end tag read before the stack's first
// entry (the first case, found by fuzzing). The answers are the reference parser's,
// written by
//   node tools/html-tree.mjs <tests/Velloma/data/html-tree/foreign-names.jsonl
//     >tests/Velloma/data/html-tree/foreign-names.parse5.jsonl
TEST(HtmlTreeBuilder, ForeignElementsWithHtmlNames) {
  const std::string dir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/html-tree/";
  std::istringstream inputs(ReadFile(dir + "foreign-names.jsonl"));
  std::istringstream trees(ReadFile(dir + "foreign-names.parse5.jsonl"));
  std::string input, tree;
  // The two files are read in step: line n of the trees answers line n of the inputs. A missing
  // tree stops the test here, and a surplus one is caught after the loop.
  while (std::getline(inputs, input)) {
    ASSERT_TRUE(std::getline(trees, tree)) << "no reference tree for " << input;
    const TJson item = TJsonReader(input).Parse();
    const TJson* context = item.Get("context");
    // A context that is absent or not a string, such as null, means a whole document.
    const bool fragment = context && context->Kind == TJson::jString;
    // A reference into item, which therefore has to live until the end of the loop body. Each
    // input line must have an "html" member, as the result of Get is not tested.
    const std::string& html = item.Get("html")->String;
    auto doc = fragment ? ParseHtmlFragment(html, context->String) : ParseHtmlDocument(html);
    // Soundness is checked apart from the comparison, since a serialized tree need not show a
    // wrong link between nodes.
    EXPECT_EQ(CheckTree(*doc), "") << input;
    if (fragment) {
      // The root stays the document's only child, holding the whole fragment.
      ASSERT_EQ(doc->Children.size(), 1u) << input;
      EXPECT_EQ(doc->Children[0]->Name, "html") << input;
    }
    EXPECT_EQ(SerializeTree(*doc, fragment), TJsonReader(tree).Parse().String) << input;
  }
  EXPECT_FALSE(std::getline(trees, tree)) << "reference tree without an input: " << tree;
}

// Returns the first element of that name in document order, or null. It keeps its own stack
// instead of recursing, because the deep nesting test uses it on trees 100 000 levels deep. The
// namespace is not compared, so an SVG element of the same name matches too.
const TVellomaHtmlNode* FindElement(const TVellomaHtmlNode& root, std::string_view name) {
  std::vector<const TVellomaHtmlNode*> work{&root};
  while (!work.empty()) {
    const TVellomaHtmlNode* n = work.back();
    work.pop_back();
    if (n->Kind == nkElement && n->Name == name) return n;
    // Pushed last to first, so that the first child is popped next: for children A and B the stack
    // gets B, then A, and A's whole subtree is searched before B.
    for (size_t i = n->Children.size(); i-- > 0;) work.push_back(n->Children[i].get());
  }
  return nullptr;
}

TEST(HtmlTreeBuilder, NodeKindsAndParents) {
  auto doc = ParseHtmlDocument("<div>a b</div>\n  <div></div><svg><![CDATA[ab]]></svg>");
  const TVellomaHtmlNode* body = FindElement(*doc, "body");
  ASSERT_NE(body, nullptr);
  // The four are the div, the white space after it, the empty div and the svg. The count is
  // asserted because the lines below index into the list.
  ASSERT_EQ(body->Children.size(), 4u);
  const TVellomaHtmlNode* div = body->Children[0].get();
  ASSERT_EQ(div->Children.size(), 1u);
  EXPECT_EQ(div->Children[0]->Kind, nkText);
  EXPECT_EQ(div->Children[0]->Data, "a b");
  EXPECT_EQ(div->Children[0]->Parent, div);
  // Text made up of white space alone gets a kind of its own, while the space inside "a b" above
  // does not split that text.
  EXPECT_EQ(body->Children[1]->Kind, nkWhitespace);
  EXPECT_EQ(body->Children[1]->Data, "\n  ");
  const TVellomaHtmlNode* svg = body->Children[3].get();
  EXPECT_EQ(svg->Namespace, nsSvg);
  ASSERT_EQ(svg->Children.size(), 2u); // one CDATA node per character
  EXPECT_EQ(svg->Children[0]->Kind, nkCdata);
  EXPECT_EQ(svg->Children[0]->Data, "a");
  // The parser fills TagId with the interned number of the name, so an element can be recognised
  // without comparing strings.
  EXPECT_EQ(div->TagId, InternStringId("div"));
}

TEST(HtmlTreeBuilder, QuirksFromDoctype) {
  // The number is the document's mode: 0 for none, 1 for quirks and 2 for limited quirks. The HTML
  // 4.01 Transitional cases show that the public identifier alone does not decide: without a
  // system identifier the result is 1, with one it is 2.
  const std::pair<const char*, uint8_t> cases[] = {
      {"<!DOCTYPE html>", 0},
      {"<p>no doctype", 1},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
       "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
       2},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", 1},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">", 2},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"\">", 1}, // empty counts as missing
      {"<!DOCTYPE html SYSTEM \"http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd\">", 1},
      {"<!DOCTYPE html PUBLIC \"-//IETF//DTD HTML 2.0//EN\">", 1},
      {"<!DOCTYPE svg>", 1},
      {"<!DOCTYPE html SYSTEM \"about:legacy-compat\">", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseHtmlDocument(c.first)->Quirks, c.second) << c.first;
  // The quirks mode changes the tree: a table does not close an open p in quirks mode.
  auto quirky = ParseHtmlDocument("<p><table>");
  EXPECT_EQ(FindElement(*quirky, "table")->Parent->Name, "p");
  auto standard = ParseHtmlDocument("<!DOCTYPE html><p><table>");
  // The open p is closed first, so the table becomes its sibling under body.
  EXPECT_EQ(FindElement(*standard, "table")->Parent->Name, "body");
}

TEST(HtmlTreeBuilder, DeepNestingDoesNotExhaustTheStack) {
  // Built, walked and freed without recursion: 10 000 and 100 000 nested tags.
  for (int depth : {10000, 100000}) {
    std::string html;
    for (int i = 0; i < depth; ++i) html += "<div>";
    html += "x";
    auto doc = ParseHtmlDocument(html);
    // The walk starts at body and follows first children, counting one level for each div. It
    // stops at the innermost div, whose child is the text and not an element.
    const TVellomaHtmlNode* n = FindElement(*doc, "body");
    int levels = 0;
    while (n && !n->Children.empty() && n->Children[0]->Kind == nkElement) {
      n = n->Children[0].get();
      ++levels;
    }
    EXPECT_EQ(levels, depth);
    // Comes after the loop because n is null if no body was found, and the next lines dereference
    // it.
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->Children.size(), 1u);
    EXPECT_EQ(n->Children[0]->Data, "x");
  }
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += "<b><table><td><svg><math><i>";
  // 60 000 start tags mix formatting, table and foreign elements. The shape of the tree is not
  // checked: the point is that building it, and freeing it at the end of this statement, both
  // finish.
  EXPECT_NE(ParseHtmlDocument(nested), nullptr);
}

TEST(HtmlTreeBuilder, NodeOperations) {
  TVellomaHtmlNode parent(nkElement, "div");
  // The parent takes ownership; the returned raw pointer only refers to the child and lasts as
  // long as the node does.
  TVellomaHtmlNode* a = parent.AppendChild(std::make_unique<TVellomaHtmlNode>(nkElement, "a"));
  TVellomaHtmlNode* c = parent.AppendChild(std::make_unique<TVellomaHtmlNode>(nkElement, "c"));
  TVellomaHtmlNode* b = parent.InsertBefore(std::make_unique<TVellomaHtmlNode>(nkElement, "b"), c);
  TVellomaHtmlNode other(nkElement, "p");
  // The reference node other belongs to a different place, so the insertion has to fall back to
  // the end of the list.
  TVellomaHtmlNode* d = parent.InsertBefore(std::make_unique<TVellomaHtmlNode>(nkElement, "d"), &other);
  ASSERT_EQ(parent.Children.size(), 4u);
  EXPECT_EQ(parent.Children[0].get(), a);
  EXPECT_EQ(parent.Children[1].get(), b);
  EXPECT_EQ(parent.Children[2].get(), c);
  EXPECT_EQ(parent.Children[3].get(), d); // appended: the reference is not a child
  // Ownership comes back to the caller. While removed holds the node, b still points to a live
  // object and can be passed in again below, where null shows that it is no longer a child.
  auto removed = parent.RemoveChild(b);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->Parent, nullptr);
  EXPECT_EQ(parent.RemoveChild(b), nullptr);
  a->Attributes.push_back({"href", "x"});
  EXPECT_TRUE(a->HasAttribute("href"));
  EXPECT_EQ(a->AttributeValue("href"), "x");
  // A missing attribute reads as an empty string, so only HasAttribute can tell it from one that
  // is present but empty.
  EXPECT_EQ(a->AttributeValue("title"), "");
  // Gives a a child, so that the clone's empty child list proves that a shallow clone leaves
  // children out.
  a->AppendChild(std::make_unique<TVellomaHtmlNode>(nkText, ""));
  auto clone = a->ShallowClone();
  EXPECT_EQ(clone->Name, "a");
  EXPECT_EQ(clone->AttributeValue("href"), "x");
  EXPECT_TRUE(clone->Children.empty());
  EXPECT_EQ(clone->Parent, nullptr);
}

} // namespace
} // namespace lorimand
