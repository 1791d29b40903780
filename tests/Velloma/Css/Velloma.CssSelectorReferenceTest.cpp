// Selectors against outside answers: for the corpus in data/selectors, the elements
// that headless Chromium's querySelectorAll finds (tools/css-selectors-chromium.py)
// and the specificity that the pinned `specificity` package computes
// (tools/css-specificity.mjs). The few deliberate differences are listed below with
// their reason; any other difference fails.
#include "HtmlTestSupport.h"
#include "SelectorTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace lorimand {
namespace {

using htmltest::ReadFile;
using htmltest::TJson;
using htmltest::TJsonReader;
using seltest::BuildFakeDocument;
using seltest::QueryAll;

// Answers come from the source tree, whose root the build supplies as LORIMAND_SOURCE_DIR. The
// trailing slash matters, since callers append a bare file name.
std::string DataDir() { return std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/selectors/"; }

TJson ReadJson(const std::string& name) { return TJsonReader(ReadFile(DataDir() + name)).Parse(); }

// Selectors whose validity differs from Chromium's on purpose: the engine accepts
// them (true) or rejects them (false) where Chromium does the opposite.
const std::map<std::string, std::pair<bool, const char*>> ValidityDepartures = {
    {"[type=\"checkbox\" s]", {true, "the s flag of Selectors 4, which Chromium does not know"}},
    {"[method=POST s]", {true, "the s flag of Selectors 4"}},
    {":local-link", {true, "a pseudo-class of Selectors 4; no element is a local link here"}},
    {":target-within", {true, "a pseudo-class of Selectors 4; nothing is a target here"}},
    {":lang(\"en\")", {true, "Selectors 4 allows a string as language range"}},
    {":lang(en, fr)", {true, "Selectors 4 allows a list of language ranges"}},
    {"p::before:hover", {true, "pseudo-classes may follow a pseudo-element"}},
    {":enabled", {false, "not among the pseudo-classes the engine knows"}},
    {"p::first-line", {false, "::before and ::after are the only pseudo-elements the engine draws"}},
    {"li::marker", {false, "::before and ::after are the only pseudo-elements the engine draws"}},
    {":has(p)", {false, "not among the pseudo-classes the engine knows"}},
};

// Crosses the documents of the corpus with its selectors. Answers are stored as element indices,
// so the quirks mode and the element count are compared first: with a different tree, an index
// would point at another element and the results below would mean nothing.
TEST(CssSelectorReference, QuerySelectorAllAgreesWithChromium) {
  const TJson corpus = ReadJson("corpus.json");
  const TJson answers = ReadJson("chromium-selectors.json");
  for (const TJson& docName : corpus.Get("documents")->Items) {
    SCOPED_TRACE(docName.String);
    const TJson* expected = answers.Get(docName.String);
    // ASSERT rather than EXPECT, because the pointer is dereferenced next; a document without
    // recorded answers ends the test here.
    ASSERT_NE(expected, nullptr);
    const auto html = ParseHtmlDocument(ReadFile(DataDir() + docName.String));
    const int quirks = html->Quirks;
    ASSERT_EQ(quirks, static_cast<int>(expected->Get("quirks")->Number));
    const auto doc = BuildFakeDocument(*html);
    ASSERT_EQ(doc->Elements.size(), static_cast<size_t>(expected->Get("elements")->Number));
    const TJson* results = expected->Get("results");
    for (const TJson& s : corpus.Get("selectors")->Items) {
      SCOPED_TRACE("selector " + s.String);
      const TJson* want = results->Get(s.String);
      ASSERT_NE(want, nullptr);
      // The selectors are parsed again for each document because the quirks mode changes the
      // result: class and id values are lower-cased in quirks mode.
      const TVellomaCssSelectorList list = ParseSelectorText(s.String, 0, quirks);
      const auto departure = ValidityDepartures.find(s.String);
      if (departure != ValidityDepartures.end()) {
        // The flag is the engine's verdict, and Chromium's has to be the opposite. For ":enabled"
        // (false) the list must be empty and the recorded answer must not be null. An entry
        // therefore fails as soon as either side changes, so the table cannot go stale unnoticed.
        EXPECT_EQ(!list.empty(), departure->second.first) << departure->second.second;
        EXPECT_EQ(want->Kind == TJson::jNull, departure->second.first) << "Chromium changed its mind";
        continue;
      }
      // A null answer means that the selector is invalid, while an empty array means that it is
      // valid and selects nothing. The two must not be mixed up.
      if (want->Kind == TJson::jNull) {
        EXPECT_TRUE(list.empty()) << "Chromium rejects it";
        continue;
      }
      // Reported without ending the test, so the remaining selectors still run; the index
      // comparison is skipped for this one.
      if (list.empty()) {
        ADD_FAILURE() << "Chromium accepts it";
        continue;
      }
      std::vector<int> wantIndices;
      for (const TJson& i : want->Items)
        wantIndices.push_back(static_cast<int>(i.Number));
      // Whole vectors are compared, so order and repeated indices count as well as membership.
      EXPECT_EQ(QueryAll(*doc, list), wantIndices);
    }
  }
}

// Entries the package reads differently from Selectors 4.
const std::map<std::string, const char*> SpecificityDepartures = {
    {"*|*", "the package counts a universal selector with a namespace as a type selector"},
    {":is()", "the package cannot read an empty :is() (Selectors 4: specificity 0)"},
    {":is(p,)", "the package cannot read a forgiving list with an empty entry"},
    {":lang(\"en\")", "the package cannot read a string as language range"},
    {":lang(en, fr)", "the package cannot read a list of language ranges"},
};

// Needs no document: specificity depends on the selector text alone. Selectors that the engine
// rejects are skipped, as their validity is settled by the test above.
TEST(CssSelectorReference, SpecificityAgreesWithPackage) {
  const TJson corpus = ReadJson("corpus.json");
  const TJson answers = ReadJson("specificity.json");
  for (const TJson& s : corpus.Get("selectors")->Items) {
    SCOPED_TRACE("selector " + s.String);
    const TVellomaCssSelectorList list = ParseSelectorText(s.String);
    if (list.empty())
      continue;
    const TJson* want = answers.Get(s.String);
    ASSERT_NE(want, nullptr);
    // Entries are paired by position below, so both lists need the same length before indexing
    // starts.
    ASSERT_EQ(want->Items.size(), list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const TJson& w = want->Items[i];
      const TVellomaSpecificity got = list[i]->CalcSpecificity();
      // Anything but an array marks an entry that the package could not read. That is accepted
      // just for selectors listed in the departures, such as ":is()".
      if (w.Kind != TJson::jArray) {
        EXPECT_TRUE(SpecificityDepartures.count(s.String)) << "the package cannot read an entry the engine accepts";
        continue;
      }
      // The package gives three numbers, which fill the last three fields; the first field is
      // expected to be 0.
      const TVellomaSpecificity expect{0, static_cast<int32_t>(w.Items[0].Number),
                                       static_cast<int32_t>(w.Items[1].Number),
                                       static_cast<int32_t>(w.Items[2].Number)};
      // A listed selector has to differ. Should the package come to agree on "*|*", this fails and
      // asks for the entry to be removed.
      if (SpecificityDepartures.count(s.String)) {
        EXPECT_NE(got, expect) << SpecificityDepartures.at(s.String);
        continue;
      }
      EXPECT_EQ(got, expect) << "got " << got.B << "," << got.C << "," << got.D;
    }
  }
}

} // namespace
} // namespace lorimand
