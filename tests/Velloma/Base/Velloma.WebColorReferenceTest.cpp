// The named-colour table against the pinned color-name package (tools/color-names.mjs).
#include "Velloma/Base/Velloma.WebColor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

namespace lorimand {
namespace {

TEST(VellomaWebColorReference, NamedColoursEqualColorNamePackage) {
#ifdef _WIN32
  GTEST_SKIP() << "the reference package runs in the native build";
#else
  const std::filesystem::path root = LORIMAND_SOURCE_DIR;
  // A missing tool is a failure here and not a skip, so the comparison cannot drop out of a native
  // run unnoticed.
  ASSERT_EQ(std::system("command -v node >/dev/null 2>&1"), 0) << "node is not on PATH: run scripts/setup";
  ASSERT_TRUE(std::filesystem::exists(root / "tools/node_modules/color-name/package.json"))
      << "tools/node_modules lacks color-name: run scripts/setup";
  // Standard error is merged into the pipe so that a script failure brings its own message into
  // the assertion on the exit status.
  const std::string command = "node '" + (root / "tools/color-names.mjs").string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    out.append(buf, n);
  ASSERT_EQ(pclose(pipe), 0) << out;

  std::map<std::string, TVellomaWebColor> reference;
  std::istringstream lines(out);
  std::string name;
  int r, g, b;
  // Each record is a name and three decimal numbers separated by white space. Reading stops at the
  // first record that does not fit.
  while (lines >> name >> r >> g >> b)
    reference[name] = TVellomaWebColor::Create(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b));
  ASSERT_FALSE(reference.empty()) << out;

  size_t count = 0;
  const TVellomaNamedColorRow* rows = NamedColorRows(count);
  std::map<std::string, TVellomaWebColor> ours;
  for (size_t i = 0; i < count; ++i) {
    if (std::string(rows[i].Name) == "transparent")
      continue;  // a CSS keyword of its own, not in the package
    TVellomaWebColor c;
    ASSERT_TRUE(TVellomaWebColor::FromHex(rows[i].Hex, c));
    ours[rows[i].Name] = c;
  }
  // The two loops check both directions: each package name must exist here with an equal colour,
  // and then no extra name may exist here. The fatal count check comes before ours[n2], which
  // would otherwise insert a default colour for a missing name.
  for (const auto& [n2, c] : reference) {
    ASSERT_TRUE(ours.count(n2)) << "missing " << n2;
    EXPECT_TRUE(TVellomaWebColor::Equals(ours[n2], c)) << n2;
  }
  for (const auto& [n2, c] : ours)
    EXPECT_TRUE(reference.count(n2)) << "not in the package: " << n2;
#endif
}

} // namespace
} // namespace lorimand
