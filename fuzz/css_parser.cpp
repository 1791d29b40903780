// Links: Velloma
// Fuzz target: the CSS tokenizer and parser (and the colour and string helpers that
// read CSS text) on arbitrary bytes. Checks that nothing crashes, that token
// source texts survive and that the ways of reading rules agree. Seeds are in
// fuzz/css_parser/; run with scripts/fuzz css_parser SECONDS.
#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace lorimand;

namespace {

void ParseRuleBlocks(const TVellomaCssRawRuleList& rules, int depth) {
  for (const auto& rule : rules) {
    if (!rule->Block)
      continue;
    TVellomaCssRawDeclarationList decls;
    TVellomaCssRawRuleList nested;
    ParseDeclarationList(rule->Block->Children, decls, nested);
    for (const auto& d : decls) {
      (void)IsValidDeclarationValue(d.Value);
      (void)SplitTokensByComma(d.Value);
    }
    if (depth < 8)
      ParseRuleBlocks(nested, depth + 1);
  }
}

std::string Describe(const TVellomaCssRawRuleList& rules) {
  std::string out;
  for (const auto& r : rules) {
    if (r->IsAtRule)
      out.append("@").append(r->Name);
    else
      out += 'Q';
    out.append("[").append(TokensToText(r->Prelude, 0, -1, true)).append("]");
    out += r->Block ? r->Block->ToText(true) : std::string("-");
    out += '\n';
  }
  return out;
}

std::string Describe(const TVellomaCssRawDeclarationList& decls, const TVellomaCssRawRuleList& rules) {
  std::string out;
  for (const auto& d : decls)
    out += d.Name + (d.Important ? "!=" : "=") + TokensToText(d.Value, 0, -1, true) + "\n";
  return out + Describe(rules);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view css(reinterpret_cast<const char*>(data), size);

  TVellomaCssTokenList tokens = Tokenize(css);
  const std::string text = TokensToText(tokens);
  TVellomaCssTokenList copy;
  CloneTokens(tokens, copy);
  if (TokensToText(copy) != text)
    std::abort();

  TVellomaCssRawRuleList rules = ParseRuleList(tokens, true);
  ParseRuleBlocks(rules, 0);

  // Parsing the text as it is tokenized builds what parsing its token list builds.
  if (Describe(ParseRuleList(css, true)) != Describe(rules))
    std::abort();
  // So does reading the rules one at a time.
  {
    TVellomaCssRuleReader reader(css, true);
    TVellomaCssRawRuleList one(1);
    std::string described;
    while ((one[0] = reader.Next()))
      described += Describe(one);
    if (reader.Next() || described != Describe(rules))
      std::abort();
  }
  {
    TVellomaCssRawDeclarationList d1, d2;
    TVellomaCssRawRuleList r1, r2;
    ParseDeclarationList(tokens, d1, r1);
    ParseDeclarationList(css, d2, r2);
    if (Describe(d1, r1) != Describe(d2, r2))
      std::abort();
    TVellomaCssTokenList flat = Tokenize(css);
    BuildBlocks(flat);
    if (TokensToText(flat, 0, -1, true) != TokensToText(ParseTokens(css, cptBuildBlocks), 0, -1, true))
      std::abort();
  }

  TVellomaCssTokenList blocks = ParseTokens(css, cptBuildBlocks);
  (void)IsValidComponentList(blocks);
  RemoveWhitespace(blocks, [](const TVellomaCssToken* a, const TVellomaCssToken* b) {
    return a && b && a->Kind == '<' && b->Kind == '=';
  });
  (void)TokensToText(blocks, 0, -1, true);
  TVellomaCssRawDeclarationList decls;
  TVellomaCssRawRuleList nested;
  ParseDeclarationList(blocks, decls, nested);
  ParseRuleBlocks(nested, 0);

  TVellomaWebColor colour;
  (void)TVellomaWebColor::FromString(css.substr(0, 64), colour);
  std::vector<std::string> pieces;
  SplitString(css.substr(0, 4096), pieces, " ,", "/", "(\"");
  (void)IsSvgDocument(css);
  return 0;
}
