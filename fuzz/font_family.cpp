// Font-family lists from untrusted style text: the whole input is one font-family value,
// resolved against installed-font tests of several kinds. The answer must be the first
// name the test accepted (or the fallback), every name asked must be one entry of the
// list or a font of the generic and legacy tables, and the font cache key must start
// with the family list and carry every keyed field.
// Links: Velloma

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Velloma/Css/Velloma.FontDescription.h"

using namespace lorimand;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const char* const kTableFonts[] = {"Consolas",    "Segoe UI", "Times New Roman",      "Comic Sans MS",
                                   "Impact",      "Courier New", "Arial", "Microsoft Sans Serif"};

bool IsTableFont(const std::string& name) {
  for (const char* f : kTableFonts)
    if (name == f) return true;
  return false;
}

// Resolves the list with a test that answers by `installed` and records every question.
std::string Resolve(std::string_view list, bool (*installed)(const std::string&), std::vector<std::string>& asked,
                    std::vector<bool>& answers) {
  return TVellomaFontDescription::ResolveFamily(list, [&](const std::string& name) {
    const bool yes = installed(name);
    asked.push_back(name);
    answers.push_back(yes);
    return yes;
  });
}

bool Everything(const std::string&) { return true; }
bool Nothing(const std::string&) { return false; }
// A stable, scattered answer: about one name in three is installed.
bool Some(const std::string& name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h % 3 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);

  for (bool (*test)(const std::string&) : {Everything, Nothing, Some}) {
    std::vector<std::string> asked;
    std::vector<bool> answers;
    const std::string result = Resolve(list, test, asked, answers);
    Check(!result.empty());
    size_t firstYes = asked.size();
    for (size_t i = 0; i < asked.size(); ++i) {
      const std::string& name = asked[i];
      // An entry of the list (never spanning a comma), or a font the tables name.
      Check(!name.empty());
      Check(IsTableFont(name) || (name.find(',') == std::string::npos && list.find(name) != std::string_view::npos));
      if (answers[i] && firstYes == asked.size()) firstYes = i;
    }
    if (firstYes < asked.size()) {
      // The search stops at the first name the test accepts.
      Check(firstYes + 1 == asked.size() && result == asked[firstYes]);
    } else {
      // Nothing accepted, "Segoe UI" asked last: "Arial" without asking.
      Check(result == "Arial" && !asked.empty() && asked.back() == "Segoe UI");
    }
  }

  // No test at all: nothing is installed.
  Check(TVellomaFontDescription::ResolveFamily(list, nullptr) == "Arial");

  // The cache key of a description with this family list.
  TVellomaFontDescription d;
  d.Init();
  d.Family = std::string(list);
  if (size >= 4) {
    float size32;
    std::memcpy(&size32, data, sizeof size32);
    d.Size = size32;
    d.Style = data[0];
    d.Weight = 100 * (1 + data[1] % 9);
    d.EmphasisStyle = std::string(list.substr(0, data[2] % 16));
    d.EmphasisColor = TVellomaWebColor::Create(data[3], data[2], data[1], data[0]);
  }
  const std::string key = d.Key();
  Check(key.compare(0, list.size(), list) == 0);
  const std::string_view rest = std::string_view(key).substr(list.size());
  Check(rest.compare(0, 4, ":sz=") == 0);
  for (const char* field : {":st=", ":va=", ":w=", ":ephs=", ":ephc=", ":ephp="})
    Check(rest.find(field) != std::string_view::npos);
  // The decoration fields are not part of the key.
  TVellomaFontDescription decorated = d;
  decorated.DecorationLine = 7;
  decorated.DecorationColor = TVellomaWebColor::Black();
  Check(decorated.Key() == key);

  // Generic and legacy names map whatever their case; anything else passes unchanged.
  const std::string generic = GenericFamilyFont(list);
  Check(generic == list || IsTableFont(generic));
  const std::string legacy = LegacyFamilyFont(list);
  Check(legacy.empty() || IsTableFont(legacy));
  return 0;
}
