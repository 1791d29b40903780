// Random bytes (invalid UTF-8 included) and pathological nesting through the whole
// parser: every input gives a sound tree, without a crash or a hang.

#include "HtmlTestSupport.h"

#include "Velloma/Html/Velloma.HtmlParser.h"

#include <gtest/gtest.h>

#include <random>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace lorimand {
namespace {

using namespace htmltest;

// Bytes drawn mostly from the characters that steer the tokenizer, with a share of
// arbitrary bytes so that broken UTF-8 sequences turn up everywhere.
std::string RandomBytes(std::mt19937& rng) {
  static const char kSteer[] = "<>/!-?&#;=\"' \t\n\r\fabcdxyzABCPSTUV[]CDATAsvgmathtabletrselectscriptxmp0123456789";
  std::uniform_int_distribution<int> len(0, 96), pct(0, 99), byte(0, 255);
  const int n = len(rng);
  std::string s;
  s.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    if (pct(rng) < 70)
      s += kSteer[std::uniform_int_distribution<size_t>(0, sizeof kSteer - 2)(rng)];
    else
      s += static_cast<char>(byte(rng));
  }
  return s;
}

TEST(HtmlParserSoak, RandomByteStrings) {
  std::mt19937 rng(4242);
  static const char* const kContexts[] = {"div", "tr", "table", "select", "template", "title", "script", "svg", "html"};
  for (int k = 0; k < 100000; ++k) {
    const std::string input = RandomBytes(rng);
    auto doc = (k % 5 == 4) ? ParseHtmlFragment(input, kContexts[k % std::size(kContexts)]) : ParseHtmlDocument(input);
    ASSERT_NE(doc, nullptr);
    const std::string problem = CheckTree(*doc);
    ASSERT_EQ(problem, "") << "input " << k << ": " << testing::PrintToString(input);
  }
}

TEST(HtmlParserSoak, DeepNestingOfEveryKind) {
  // 10 000 levels of the constructs that keep elements open: plain blocks, formatting
  // elements (reconstructed and adopted), tables, foreign content, templates, selects.
  const char* const kUnits[] = {"<div>", "<b>", "<i><b>", "<table><tr><td>", "<svg><g>", "<math><mi>",
                                "<template>", "<a><p>", "<li><ul>", "<select><option>", "<font><center>",
                                "<tbody><tr>", "<foreignObject>"};
  for (const char* unit : kUnits) {
    std::string html;
    for (int i = 0; i < 10000; ++i) html += unit;
    html += "text";
    for (int i = 0; i < 300; ++i) html += "</b></p></div>";
    auto doc = ParseHtmlDocument(html);
    ASSERT_NE(doc, nullptr) << unit;
    EXPECT_EQ(CheckTree(*doc), "") << unit;
  }
}

#ifndef _WIN32
// The whole life of a deep tree (parse, walk, free) on a thread whose stack is 1 MB,
// the default of a Windows thread.
TEST(HtmlParserSoak, DeepTreeOnAOneMegabyteStack) {
  struct TJob {
    std::string Problem = "not run";
    static void* Run(void* arg) {
      auto* job = static_cast<TJob*>(arg);
      std::string html;
      for (int i = 0; i < 10000; ++i) html += "<div><span><b>";
      auto doc = ParseHtmlDocument(html);
      job->Problem = CheckTree(*doc);
      doc.reset();
      return nullptr;
    }
  } job;
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 1024 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, &TJob::Run, &job), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.Problem, "");
}
#endif

} // namespace
} // namespace lorimand
