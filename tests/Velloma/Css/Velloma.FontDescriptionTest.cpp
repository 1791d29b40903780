/*
 * Checks how a font description settles on one family and how it turns into a text key.
 * ResolveFamily walks a comma-separated list and asks a caller-supplied predicate which fonts are
 * installed; GenericFamilyFont and LegacyFamilyFont map names to concrete fonts. Key then writes
 * the chosen family and the other fields into one string, so two descriptions with equal keys
 * count as the same font.
 */
#include "Velloma/Css/Velloma.FontDescription.h"

#include <gtest/gtest.h>

#include <set>

namespace lorimand {
namespace {

// A name installed as written beats its substitute: "Times" stays "Times" if present and becomes
// "Times New Roman" otherwise. When nothing in the list fits, "Segoe UI" is tried, then "Arial" is
// returned even if it is not installed.
TEST(VellomaFontDescription, ResolveFamily) {
  struct Case { const char* List; std::set<std::string> Installed; const char* Result; };
  const Case cases[] = {
    {"'Fira Sans', Helvetica, sans-serif", {"Arial", "Segoe UI"}, "Arial"},
    {"monospace", {"Consolas"}, "Consolas"},
    {"monospace, serif", {"Times New Roman"}, "Times New Roman"},
    {"monospace", {"Segoe UI"}, "Segoe UI"},
    {"monospace", {}, "Arial"},
    {"SANS-SERIF", {"Segoe UI"}, "Segoe UI"},
    {"Times", {"Times", "Times New Roman"}, "Times"},
    {"Times", {"Times New Roman"}, "Times New Roman"},
    {"'Arial", {"Aria", "Arial"}, "Aria"},
    {"\"Fira Sans\"", {"Fira Sans"}, "Fira Sans"},
    {" , ,courier", {"Courier New"}, "Courier New"},
    {"'a,b'", {"a", "b'"}, "b'"},  // commas split inside quotes; "'a" loses both letters
    {"", {"Segoe UI"}, "Segoe UI"},
  };
  for (const Case& c : cases) {
    const auto installed = [&](const std::string& name) { return c.Installed.count(name) != 0; };
    EXPECT_EQ(TVellomaFontDescription::ResolveFamily(c.List, installed), c.Result) << c.List;
  }
  // Without a predicate nothing can be looked up, so the last resort is returned.
  EXPECT_EQ(TVellomaFontDescription::ResolveFamily("serif", nullptr), "Arial");
}

TEST(VellomaFontDescription, FamilyMaps) {
  EXPECT_EQ(GenericFamilyFont("Fantasy"), "Impact");
  EXPECT_EQ(GenericFamilyFont("system-ui"), "Segoe UI");
  // An unknown name comes back unchanged here, whereas LegacyFamilyFont reports it with an empty
  // string.
  EXPECT_EQ(GenericFamilyFont("My Font"), "My Font");
  EXPECT_EQ(LegacyFamilyFont("MS Sans Serif"), "Microsoft Sans Serif");
  EXPECT_EQ(LegacyFamilyFont("Arial"), "");
}

TEST(VellomaFontDescription, Key) {
  TVellomaFontDescription d;
  d.Init();
  d.Family = "Arial";
  d.Size = 16;
  EXPECT_EQ(d.Key(), "Arial:sz=16:st=0:va=0:w=400:ephs=:ephc=000000FF:ephp=0");
  TVellomaFontDescription e = d;
  e.DecorationLine = 3;
  e.DecorationStyle = 2;
  e.DecorationColor = TVellomaWebColor::Create(255, 0, 0);
  e.DecorationThickness = TVellomaCssLength::Make(2, cssUnitsPx);
  // Decoration fields stay out of the key, while the emphasis colour is part of it.
  EXPECT_EQ(e.Key(), d.Key());
  e.EmphasisColor = TVellomaWebColor::Create(255, 0, 0);
  EXPECT_NE(e.Key(), d.Key());
  d.Size = 13.5f;
  d.Weight = 700;
  d.Style = 1;
  EXPECT_EQ(d.Key(), "Arial:sz=13.5:st=1:va=0:w=700:ephs=:ephc=000000FF:ephp=0");
  d.Size = 0.1f;
  // The colon right after 0.1 shows that no rounding digits of the float follow.
  EXPECT_EQ(d.Key().substr(0, 13), "Arial:sz=0.1:");

  TVellomaFontDescription i;
  i.DecorationThickness = TVellomaCssLength::Make(5, cssUnitsPx);
  i.Weight = 1;
  i.Init();
  EXPECT_EQ(i.Weight, 400);
  EXPECT_EQ(i.DecorationThickness.Value(), 5);  // left as it was
  EXPECT_EQ(i.DecorationColor.IsCurrentColor, 1);
}

} // namespace
} // namespace lorimand
