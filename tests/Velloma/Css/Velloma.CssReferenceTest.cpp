// Differential tests: the engine's CSS tokenizer and parser against the pinned
// @csstools reference packages (run through tools/css-tokens.mjs) on the corpus in
// data/css. Every difference must be one of the engine's deliberate departures
// listed below; anything else fails.
#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace lorimand {
namespace {

// The deliberate departures from CSS Syntax Level 3 that the comparison accepts.
enum TDeparture {
  depCommentsGiveNoToken,   // comments are skipped, not tokens (reference comments are left out)
  depUnicodeRangeIsOneIdent,// u+0025-00ff is one ident token (value "u") holding the whole range
  depSinglePrecision,       // numbers are single precision; exponents past +-38 clamp to 3.4e38 or 0,
                            // other overflow to the largest finite single
  depNonAsciiNameCodePoints,// every code point from U+0080 is a name code point
  depLowerCaseNames,        // declaration names are lower-cased in ASCII
  depImportantWithoutSpace, // "!" and "important" must be adjacent to mark a declaration important
};
// Indexed by TDeparture, so the order must follow the enum. Its length is also the number of
// departures the test expects to meet, so a new enumerator needs a name here.
[[maybe_unused]] const char* const DepartureNames[] = {
  "comments give no token", "unicode range is one ident", "single precision numbers",
  "non-ASCII name code points", "lower-cased declaration names", "important without space",
};

// Decodes two hex digits per byte, so "6162" gives "ab". The reference tool's lines are split at
// whitespace and cannot carry an empty field, so "=" and "-" stand in for one; both decode to an
// empty string, and a caller that must tell them apart has to look at the raw field.
[[maybe_unused]] std::string FromHex(const std::string& field) {
  if (field == "=" || field == "-")
    return std::string();
  std::string out;
  for (size_t i = 0; i + 1 < field.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(field.substr(i, 2), nullptr, 16)));
  return out;
}

// Maps a token kind to the reference's type name. Punctuation kinds are the character codes
// themselves, and what is not listed counts as a delim. That would include block kinds, so
// Serialise handles those before it calls this.
std::string TypeName(int32_t kind) {
  switch (kind) {
  case ctkIdent: return "ident-token";
  case ctkFunction: return "function-token";
  case ctkAtKeyword: return "at-keyword-token";
  case ctkHash: return "hash-token";
  case ctkString: return "string-token";
  case ctkBadString: return "bad-string-token";
  case ctkUrl: return "url-token";
  case ctkBadUrl: return "bad-url-token";
  case ctkNumber: return "number-token";
  case ctkPercentage: return "percentage-token";
  case ctkDimension: return "dimension-token";
  case ctkWhitespace: return "whitespace-token";
  case ctkCDO: return "CDO-token";
  case ctkCDC: return "CDC-token";
  case '(': return "(-token";
  case ')': return ")-token";
  case '[': return "[-token";
  case ']': return "]-token";
  case '{': return "{-token";
  case '}': return "}-token";
  case ',': return "comma-token";
  case ':': return "colon-token";
  case ';': return "semicolon-token";
  default: return "delim-token";
  }
}

// Writes a token tree in the notation the reference output uses, so structures can be compared as
// strings: "f(a) b" becomes "F'f'(ident-token'a') ws ident-token'b'". A run of whitespace tokens
// yields a single "ws", since a skipped comment can leave two of them side by side.
std::string Serialise(const TVellomaCssTokenList& list) {
  std::string out;
  bool lastWs = false;
  for (const auto& t : list) {
    std::string part;
    if (t.Kind == ctkWhitespace) {
      if (lastWs)
        continue;
      part = "ws";
    } else if (t.Kind == ctkFunctionBlock) {
      part = std::string("F'") + t.Value + "'(" + Serialise(t.Children) + ")";
    } else if (t.IsBlock()) {
      // Gets the opening bracket back from the block's kind: a kind of -140 gives 40, which is
      // '('. This depends on how the block kinds are numbered.
      part = std::string("B") + static_cast<char>(-t.Kind - 100) + "(" + Serialise(t.Children) + ")";
    } else {
      part = TypeName(t.Kind) + "'" + t.Text + "'";
    }
    lastWs = t.Kind == ctkWhitespace;
    if (!out.empty())
      out += ' ';
    out += part;
  }
  return out;
}

// One token as the reference reports it. Number stays text so that NumberMatches can read it in
// double precision, and NumberType also carries "id" or "unrestricted" for a hash.
struct TRefToken {
  std::string Type, Text, Value, Number, NumberType;
};
struct TRefDecl {
  std::string Name, Value;
  int Important = 0;
};
// Prelude and Block are in the notation of Serialise. HasBlock is kept apart because an empty
// block and a missing one both leave Block empty.
struct TRefRule {
  std::string Name;  // "-" for a qualified rule
  std::string Prelude, Block;
  bool HasBlock = false;
};
// The reference results for one corpus file. Declarations is keyed by the rule's index in Rules,
// or by -1 when the whole file is a declaration list.
struct TRefFile {
  std::vector<TRefToken> Tokens;
  std::string Components;
  std::vector<TRefRule> Rules;
  std::map<int, std::vector<TRefDecl>> Declarations;
};

// Reads in binary mode so that line endings reach the tokenizer unchanged. A file that cannot be
// opened reads as empty text.
[[maybe_unused]] std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

#ifndef _WIN32
// Runs a shell command and returns what it writes to standard output. The status is the raw result
// of pclose, so only a comparison with 0 has a plain meaning here; it is -1 if the pipe could not
// be opened.
std::string RunCommand(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
    out.append(buf, n);
  status = pclose(pipe);
  return out;
}
#endif

// A lead byte of 0x80 or more means a UTF-8 code point from U+0080 up, which the reference may
// report as a delim where the engine sees part of a name.
bool IsNonAsciiDelim(const TRefToken& r) {
  return r.Type == "delim-token" && !r.Value.empty() && static_cast<unsigned char>(r.Value[0]) >= 0x80;
}

// Used collects the departures met over all corpus files, and the test compares its size with the
// list of names at the end. A comparison that excuses a difference must therefore go through
// Accept.
class CssReference : public ::testing::Test {
protected:
  std::set<TDeparture> Used;
  void Accept(TDeparture d) { Used.insert(d); }

  // The reference's double, rounded to single precision, has to equal the engine's number. Failing
  // that, only a result at one of the clamping values can be excused: "1e39" read as 3.4e38 is
  // accepted, while 0 for a reference of 1.5 is not, because 1.5 is well within range and its text
  // has no exponent.
  bool NumberMatches(const TVellomaCssToken& ours, const TRefToken& ref) {
    const double d = std::strtod(ref.Number.c_str(), nullptr);
    if (ours.Number == static_cast<float>(d) && std::fabs(d) <= FLT_MAX)
      return true;
    const float a = std::fabs(ours.Number);
    const bool clamped = a == 3.4e38f || a == FLT_MAX || a == 0;
    if (clamped && (std::fabs(d) > 1e38 || std::fabs(d) < 1.2e-38 || ref.Text.find_first_of("eE") != std::string::npos)) {
      Accept(depSinglePrecision);
      return true;
    }
    return false;
  }

  // Compares two tokens that cover the same source text. The value is checked only for kinds that
  // carry one, so brackets and other punctuation are compared by type alone.
  void CompareToken(const std::string& file, const TVellomaCssToken& t, const TRefToken& r) {
    const std::string where = file + ": token " + r.Text;
    EXPECT_EQ(TypeName(t.Kind), r.Type) << where;
    switch (t.Kind) {
    case ctkIdent: case ctkFunction: case ctkAtKeyword: case ctkString: case ctkUrl:
      EXPECT_EQ(t.Value, r.Value) << where;
      break;
    case ctkHash:
      EXPECT_EQ(t.Value, r.Value) << where;
      EXPECT_EQ(t.IdFlag ? "id" : "unrestricted", r.NumberType) << where;
      break;
    case ctkNumber: case ctkPercentage: case ctkDimension:
      EXPECT_TRUE(NumberMatches(t, r)) << where << " ours " << t.Number << " reference " << r.Number;
      // The reference's integer or number distinction is not compared for percentages.
      if (t.Kind != ctkPercentage) {
        EXPECT_EQ(t.NumberType ? "number" : "integer", r.NumberType) << where;
      }
      if (t.Kind == ctkDimension) {
        EXPECT_EQ(t.Value, r.Value) << where;
      }
      break;
    default:
      if (r.Type == "delim-token") {
        EXPECT_EQ(t.Text, r.Value) << where;
      }
      break;
    }
  }

  // Walks both token streams by source text; answers whether they diverged.
  bool CompareTokens(const std::string& file, const TVellomaCssTokenList& ours, const std::vector<TRefToken>& refs) {
    // At the top of the loop both indices stand at the same place in the source, comments aside,
    // which is what makes comparing the texts meaningful.
    size_t i = 0, j = 0;
    bool diverged = false;
    while (i < ours.size() && j < refs.size()) {
      if (ours[i].Text == refs[j].Text) {
        // The boundaries agree but the kinds do not: a code point standing alone is an ident for
        // the engine and a delim for the reference.
        if (ours[i].Kind == ctkIdent && refs[j].Type == "delim-token" && IsNonAsciiDelim(refs[j])) {
          Accept(depNonAsciiNameCodePoints);
          diverged = true;
        } else {
          CompareToken(file, ours[i], refs[j]);
        }
        ++i;
        ++j;
        continue;
      }
      // A span where the token boundaries differ: grow the shorter side until both
      // cover the same text.
      diverged = true;
      // The starts are remembered so that the difference can be explained once the span is
      // complete. For "u+0025-00ff" the engine has one token; if the reference splits it into "u",
      // "+0025" and "-00ff", b grows until it equals a.
      const size_t i0 = i, j0 = j;
      std::string a = ours[i++].Text, b = refs[j++].Text;
      // Two texts of equal length that still differ can never meet, and neither can they once the
      // shorter side has run out of tokens; both cases leave the loop.
      while (a != b) {
        if (a.size() < b.size() && i < ours.size())
          a += ours[i++].Text;
        else if (b.size() < a.size() && j < refs.size())
          b += refs[j++].Text;
        else
          break;
      }
      if (a != b) {
        // With no common position left, going on would compare unrelated tokens, so the walk ends
        // here.
        ADD_FAILURE() << file << ": token texts part ways at '" << ours[i0].Text << "' / '" << refs[j0].Text << "'";
        return true;
      }
      const TVellomaCssToken& first = ours[i0];
      bool explained = false;
      // The size check comes first so that Text[1] exists and something follows the plus sign.
      if (i - i0 == 1 && first.Kind == ctkIdent && SameTextAscii(first.Value, "u") && first.Text.size() > 2 &&
          first.Text[1] == '+') {
        Accept(depUnicodeRangeIsOneIdent);
        explained = true;
      }
      // Otherwise the span has to contain at least one non-ASCII delim on the reference side. An
      // unexplained span fails the test, but the walk goes on, since both sides are in step again.
      for (size_t k = j0; k < j && !explained; ++k) {
        if (IsNonAsciiDelim(refs[k])) {
          Accept(depNonAsciiNameCodePoints);
          explained = true;
        }
      }
      EXPECT_TRUE(explained) << file << ": unexplained token difference over '" << a << "'";
    }
    // The loop ends as soon as one side is used up, so tokens left over on the other side show up
    // only here.
    EXPECT_EQ(i, ours.size()) << file << ": the engine has more tokens";
    EXPECT_EQ(j, refs.size()) << file << ": the reference has more tokens";
    return diverged;
  }

  // Parses the tokens as a declaration list and compares it with the reference in order. The rule
  // number serves only for messages. Nested rules are collected because the parser needs somewhere
  // to put them, but they are not compared.
  void CompareDeclarations(const std::string& file, int rule, const TVellomaCssTokenList& tokens,
                           const std::vector<TRefDecl>& refs) {
    TVellomaCssRawDeclarationList decls;
    TVellomaCssRawRuleList nested;
    ParseDeclarationList(tokens, decls, nested);
    // A wrong count leaves only this function; the caller goes on with the next rule or file.
    ASSERT_EQ(decls.size(), refs.size()) << file << " rule " << rule;
    for (size_t k = 0; k < decls.size(); ++k) {
      const TVellomaCssRawDeclaration& d = decls[k];
      const TRefDecl& r = refs[k];
      const std::string where = file + " rule " + std::to_string(rule) + " declaration " + r.Name;
      // A name may differ only by ASCII case, so anything but the lower-cased reference name still
      // fails.
      if (d.Name != r.Name) {
        EXPECT_EQ(d.Name, LowerCaseAscii(r.Name)) << where;
        Accept(depLowerCaseNames);
      }
      if (d.Important == 0 && r.Important == 1) {
        // "! important": the marker stays in the value.
        const size_t n = d.Value.size();
        // The value must end in "!", whitespace and "important". The size is tested first because
        // the indices count back from the end. The values are then not compared, as the engine's
        // still holds the marker and the reference's does not.
        const bool spaced = n >= 3 && d.Value[n - 1].Kind == ctkIdent && EqualsLowerCase(d.Value[n - 1].Value, "important") &&
                            d.Value[n - 2].Kind == ctkWhitespace && d.Value[n - 3].Kind == '!';
        EXPECT_TRUE(spaced) << where;
        Accept(depImportantWithoutSpace);
        continue;
      }
      EXPECT_EQ(d.Important, r.Important) << where;
      EXPECT_EQ(Serialise(d.Value), r.Value) << where;
    }
  }
};

TEST_F(CssReference, TokensRulesAndDeclarationsAgree) {
#ifdef _WIN32
  GTEST_SKIP() << "the reference packages run in the native build";
#else
  const std::filesystem::path root = LORIMAND_SOURCE_DIR;
  const std::filesystem::path data = root / "tests/Velloma/data/css";
  int status = 0;
  // The shell's "command -v" ends with 0 only if node is found, so a missing installation is
  // reported as such and not as a failed comparison.
  RunCommand("command -v node >/dev/null 2>&1", status);
  ASSERT_EQ(status, 0) << "node is not on PATH: run scripts/setup";
  ASSERT_TRUE(std::filesystem::exists(root / "tools/node_modules/@csstools/css-tokenizer/package.json") &&
              std::filesystem::exists(root / "tools/node_modules/@csstools/css-parser-algorithms/package.json"))
      << "tools/node_modules lacks the @csstools packages: run scripts/setup";

  // The extension decides how a file is read: .css as a style sheet, .decl as a bare declaration
  // list.
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(data))
    if (e.path().extension() == ".css" || e.path().extension() == ".decl")
      files.push_back(e.path());
  // Directory order is unspecified; sorting keeps the command line and the report the same from
  // run to run.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  // One run of node handles the whole corpus. The paths are quoted so that spaces in them do not
  // split an argument.
  std::string command = std::string("node '") + (root / "tools/css-tokens.mjs").string() + "'";
  for (const auto& f : files)
    command += std::string(" '") + f.string() + "'";
  // Error output is merged in so that the assertion below can show it. On a successful run, a
  // stray message would be caught as an unexpected line.
  const std::string output = RunCommand(command + " 2>&1", status);
  ASSERT_EQ(status, 0) << output;

  std::map<std::string, TRefFile> refs;
  // Points into the map, whose elements keep their addresses while further files are added. Until
  // the first F line it is null, and records that arrive before then are reported as unexpected.
  TRefFile* current = nullptr;
  std::istringstream lines(output);
  std::string line;
  // Each line is a tag and its fields: F starts a file, T adds a token, C holds the component
  // tree, R adds a rule and D a declaration. Texts arrive in hex, so spaces and line breaks inside
  // them do not disturb the splitting.
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "F") {
      std::string name;
      fields >> name;
      current = &refs[name];
    } else if (tag == "T" && current) {
      TRefToken t;
      std::string text, value;
      fields >> t.Type >> text >> value >> t.Number >> t.NumberType;
      t.Text = FromHex(text);
      t.Value = FromHex(value);
      current->Tokens.push_back(t);
    } else if (tag == "C" && current) {
      std::string c;
      fields >> c;
      current->Components = FromHex(c);
    } else if (tag == "R" && current) {
      TRefRule r;
      std::string prelude, block;
      fields >> r.Name >> prelude >> block;
      // "-" marks a qualified rule and must survive as it is, because FromHex would turn it into
      // an empty name.
      if (r.Name != "-")
        r.Name = FromHex(r.Name);
      r.Prelude = FromHex(prelude);
      // Decided on the raw field, since after decoding "-" for no block and "=" for an empty one
      // would look alike.
      r.HasBlock = block != "-";
      r.Block = FromHex(block);
      current->Rules.push_back(r);
    } else if (tag == "D" && current) {
      int rule;
      TRefDecl d;
      std::string name, value;
      fields >> rule >> name >> value >> d.Important;
      d.Name = FromHex(name);
      d.Value = FromHex(value);
      current->Declarations[rule].push_back(d);
    } else {
      ADD_FAILURE() << "unexpected line from the reference tool: " << line;
    }
  }
  // Checked before the lookups below, where indexing the map by an unknown name would quietly add
  // an empty entry.
  ASSERT_EQ(refs.size(), files.size());

  std::string divergedFiles;
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    SCOPED_TRACE(name);
    const TRefFile& ref = refs[name];
    const std::string css = ReadFile(f);
    // Skipped comments leave nothing to compare in the token lists, so this departure is noted
    // from the source text alone.
    if (css.find("/*") != std::string::npos)
      Accept(depCommentsGiveNoToken);
    const TVellomaCssTokenList tokens = Tokenize(css);
    const bool diverged = CompareTokens(name, tokens, ref.Tokens);
    if (diverged) {
      divergedFiles += std::string(" ") + name;
      continue;  // structure comparisons need the same tokens
    }

    TVellomaCssTokenList blocks = ParseTokens(css, cptBuildBlocks);
    EXPECT_EQ(Serialise(blocks), ref.Components);

    if (f.extension() == ".decl") {
      // The tool writes no D line for a list without declarations, so a missing entry means that
      // none are expected.
      CompareDeclarations(name, -1, tokens, ref.Declarations.count(-1) ? ref.Declarations.at(-1) : std::vector<TRefDecl>());
      continue;
    }
    const TVellomaCssRawRuleList rules = ParseRuleList(tokens, true);
    // A wrong number of rules ends the whole test, because the loop below indexes the reference
    // rules by the engine's count.
    ASSERT_EQ(rules.size(), ref.Rules.size());
    for (size_t k = 0; k < rules.size(); ++k) {
      const TVellomaCssRawRule& r = *rules[k];
      const TRefRule& e = ref.Rules[k];
      // The engine marks a qualified rule by a flag, the reference by the name "-"; this brings
      // both to one form.
      EXPECT_EQ(r.IsAtRule ? r.Name : "-", e.Name) << "rule " << k;
      EXPECT_EQ(Serialise(r.Prelude), e.Prelude) << "rule " << k;
      EXPECT_EQ(r.Block.has_value(), e.HasBlock) << "rule " << k;
      if (r.Block) {
        EXPECT_EQ(Serialise(r.Block->Children), e.Block) << "rule " << k;
      }
      // Only qualified rules have their block compared as declarations; an at-rule's block was
      // compared as a token tree above.
      if (r.Block && !r.IsAtRule) {
        const auto it = ref.Declarations.find(static_cast<int>(k));
        CompareDeclarations(name, static_cast<int>(k), r.Block->Children,
                            it == ref.Declarations.end() ? std::vector<TRefDecl>() : it->second);
      }
    }
  }
  std::string used;
  // The set is ordered by enum value, so the names come out in the order of DepartureNames.
  for (TDeparture d : Used)
    used += std::string(used.empty() ? "" : ", ") + DepartureNames[d];
  std::printf("departures met in the corpus: %s\nfiles compared by tokens only:%s\n", used.c_str(),
              divergedFiles.c_str());
  // Every listed departure is exercised by the corpus, so the list stays honest.
  EXPECT_EQ(Used.size(), std::size(DepartureNames));
#endif
}

} // namespace
} // namespace lorimand
