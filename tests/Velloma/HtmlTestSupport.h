#pragma once
// Shared by the HTML parser tests: a small JSON reader (for the tokenizer suite and for
// the reference parser's answers) and the one-line-per-node tree format of the
// tree-construction suite.

#include "Velloma/Html/Velloma.HtmlParser.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lorimand::htmltest {

struct TJsonMember;

// A vector may hold a type that is not complete yet (the value itself, the members
// of an object); a pair may not, so a member is a record of its own.
struct TJson {
  enum TKind { jNull, jBool, jNumber, jString, jArray, jObject } Kind = jNull;
  bool Bool = false;
  double Number = 0;
  std::string String;
  bool LoneSurrogate = false; // the string held a \u escape of an unpaired surrogate
  std::vector<TJson> Items;
  std::vector<TJsonMember> Members;

  const TJson* Get(std::string_view key) const;
};

struct TJsonMember {
  TJsonMember(std::string name, TJson value) : first(std::move(name)), second(std::move(value)) {}
  std::string first;
  TJson second;
};

inline const TJson* TJson::Get(std::string_view key) const {
  for (const auto& m : Members)
    if (m.first == key) return &m.second;
  return nullptr;
}

inline void AppendUtf8(std::string& s, uint32_t cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes \uXXXX escapes (with surrogate pairs) of a text; lone surrogates set the flag
// and come out as U+FFFD. Used for JSON strings and for "doubleEscaped" tests.
inline std::string DecodeUnicodeEscapes(std::string_view s, bool& lone, bool jsonEscapes) {
  std::string out;
  auto hex4 = [&](size_t at, uint32_t& v) {
    if (at + 4 > s.size()) return false;
    v = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = s[at + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c != '\\' || i + 1 >= s.size()) {
      out.push_back(c);
      continue;
    }
    const char e = s[i + 1];
    if (e == 'u') {
      uint32_t v;
      if (!hex4(i + 2, v)) throw std::runtime_error("bad \\u escape");
      i += 5;
      if (v >= 0xD800 && v <= 0xDBFF) {
        uint32_t low;
        if (i + 2 < s.size() && s[i + 1] == '\\' && s[i + 2] == 'u' && hex4(i + 3, low) && low >= 0xDC00 &&
            low <= 0xDFFF) {
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else {
          lone = true;
          v = 0xFFFD;
        }
      } else if (v >= 0xDC00 && v <= 0xDFFF) {
        lone = true;
        v = 0xFFFD;
      }
      AppendUtf8(out, v);
      continue;
    }
    if (!jsonEscapes) {
      out.push_back(c);
      continue;
    }
    ++i;
    switch (e) {
    case 'n': out.push_back('\n'); break;
    case 't': out.push_back('\t'); break;
    case 'r': out.push_back('\r'); break;
    case 'b': out.push_back('\b'); break;
    case 'f': out.push_back('\f'); break;
    case '/': out.push_back('/'); break;
    case '\\': out.push_back('\\'); break;
    case '"': out.push_back('"'); break;
    default: throw std::runtime_error("bad escape");
    }
  }
  return out;
}

class TJsonReader {
public:
  explicit TJsonReader(std::string_view text) : FText(text) {}
  TJson Parse() {
    TJson v = Value();
    Space();
    if (FPos != FText.size()) throw std::runtime_error("trailing JSON text");
    return v;
  }

private:
  void Space() {
    while (FPos < FText.size() && (FText[FPos] == ' ' || FText[FPos] == '\n' || FText[FPos] == '\r' || FText[FPos] == '\t'))
      ++FPos;
  }
  char Peek() {
    Space();
    if (FPos >= FText.size()) throw std::runtime_error("JSON ends early");
    return FText[FPos];
  }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("JSON: expected ") + c);
    ++FPos;
  }
  TJson Value() {
    TJson v;
    const char c = Peek();
    if (c == '{') {
      v.Kind = TJson::jObject;
      ++FPos;
      if (Peek() == '}') {
        ++FPos;
        return v;
      }
      for (;;) {
        TJson key = Value();
        Expect(':');
        v.Members.emplace_back(key.String, Value());
        if (Peek() == ',') {
          ++FPos;
          continue;
        }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      v.Kind = TJson::jArray;
      ++FPos;
      if (Peek() == ']') {
        ++FPos;
        return v;
      }
      for (;;) {
        v.Items.push_back(Value());
        if (Peek() == ',') {
          ++FPos;
          continue;
        }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.Kind = TJson::jString;
      ++FPos;
      const size_t start = FPos;
      while (FPos < FText.size() && FText[FPos] != '"') FPos += FText[FPos] == '\\' ? 2 : 1;
      if (FPos >= FText.size()) throw std::runtime_error("JSON string not closed");
      v.String = DecodeUnicodeEscapes(FText.substr(start, FPos - start), v.LoneSurrogate, true);
      ++FPos;
      return v;
    }
    if (FText.substr(FPos, 4) == "null") {
      FPos += 4;
      return v;
    }
    if (FText.substr(FPos, 4) == "true") {
      FPos += 4;
      v.Kind = TJson::jBool;
      v.Bool = true;
      return v;
    }
    if (FText.substr(FPos, 5) == "false") {
      FPos += 5;
      v.Kind = TJson::jBool;
      return v;
    }
    const size_t start = FPos;
    while (FPos < FText.size() && std::string_view("+-0123456789.eE").find(FText[FPos]) != std::string_view::npos) ++FPos;
    if (start == FPos) throw std::runtime_error("bad JSON value");
    v.Kind = TJson::jNumber;
    v.Number = std::stod(std::string(FText.substr(start, FPos - start)));
    return v;
  }

  std::string_view FText;
  size_t FPos = 0;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot open " + path);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::string Html5libDir() { return std::string(LORIMAND_TESTDATA_DIR) + "/html5lib-tests"; }

// --- the tree format ------------------------------------------------------------------

// The standard writes some SVG element names in mixed case; this parser keeps them in
// lower case. The tree format shows the standard's spelling so that trees compare.
inline std::string SvgDisplayName(const std::string& name) {
  static const char* const kNames[] = {
      "altGlyph", "altGlyphDef", "altGlyphItem", "animateColor", "animateMotion", "animateTransform",
      "clipPath", "feBlend", "feColorMatrix", "feComponentTransfer", "feComposite", "feConvolveMatrix",
      "feDiffuseLighting", "feDisplacementMap", "feDistantLight", "feDropShadow", "feFlood", "feFuncA",
      "feFuncB", "feFuncG", "feFuncR", "feGaussianBlur", "feImage", "feMerge", "feMergeNode",
      "feMorphology", "feOffset", "fePointLight", "feSpecularLighting", "feSpotLight", "feTile",
      "feTurbulence", "foreignObject", "glyphRef", "linearGradient", "radialGradient", "textPath"};
  for (const char* n : kNames) {
    std::string lower(n);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == name) return n;
  }
  return name;
}

// Foreign attributes keep their written name here; the standard splits them into a
// namespace prefix and a local name, which the tree format shows as "prefix local".
inline std::string ForeignAttrDisplayName(const std::string& name) {
  static const char* const kNames[] = {"xlink:actuate", "xlink:arcrole", "xlink:href", "xlink:role",
                                       "xlink:show",    "xlink:title",   "xlink:type", "xml:lang",
                                       "xml:space",     "xmlns:xlink"};
  for (const char* n : kNames)
    if (name == n) {
      std::string d = name;
      d[d.find(':')] = ' ';
      return d;
    }
  if (name == "xmlns") return "xmlns xmlns";
  return name;
}

// Writes the nodes below root in the suite's format. Adjacent text and CDATA nodes are
// shown as one text (this parser keeps CDATA characters and foster-parented runs as
// nodes of their own); a template's children are shown under "content".
inline std::string SerializeTree(const TVellomaHtmlNode& root, bool fragment) {
  std::string out;
  const TVellomaHtmlNode* top = &root;
  if (fragment) {
    top = nullptr;
    for (const auto& c : root.Children)
      if (c->Kind == nkElement) top = c.get();
    if (!top) return out;
  }
  out += "#quirks " + std::to_string(root.Quirks) + "\n";
  struct TItem {
    const TVellomaHtmlNode* Parent;
    size_t Index;
    int Depth;
  };
  std::vector<TItem> work{{top, 0, 0}};
  auto line = [&](int depth, const std::string& text) {
    out += "| ";
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += text;
    out += '\n';
  };
  while (!work.empty()) {
    TItem& it = work.back();
    if (it.Index >= it.Parent->Children.size()) {
      work.pop_back();
      continue;
    }
    const TVellomaHtmlNode* n = it.Parent->Children[it.Index].get();
    const int depth = it.Depth;
    if (n->Kind == nkText || n->Kind == nkWhitespace || n->Kind == nkCdata) {
      std::string text;
      while (it.Index < it.Parent->Children.size()) {
        const TVellomaHtmlNode* t = it.Parent->Children[it.Index].get();
        if (t->Kind != nkText && t->Kind != nkWhitespace && t->Kind != nkCdata) break;
        text += t->Data;
        ++it.Index;
      }
      line(depth, "\"" + text + "\"");
      continue;
    }
    ++it.Index;
    if (n->Kind == nkComment) {
      line(depth, "<!-- " + n->Data + " -->");
      continue;
    }
    if (n->Kind != nkElement) continue;
    const bool foreign = n->Namespace != nsHtml;
    std::string name = n->Namespace == nsSvg ? "svg " + SvgDisplayName(n->Name)
                       : n->Namespace == nsMathMl ? "math " + n->Name
                                                  : n->Name;
    line(depth, "<" + name + ">");
    std::vector<std::pair<std::string, std::string>> attrs;
    for (const auto& a : n->Attributes) attrs.emplace_back(foreign ? ForeignAttrDisplayName(a.Name) : a.Name, a.Value);
    std::sort(attrs.begin(), attrs.end());
    for (const auto& a : attrs) line(depth + 1, a.first + "=\"" + a.second + "\"");
    int childDepth = depth + 1;
    if (n->Namespace == nsHtml && n->Name == "template") {
      line(depth + 1, "content");
      childDepth = depth + 2;
    }
    if (!n->Children.empty()) work.push_back({n, 0, childDepth});
  }
  return out;
}

// --- the tree-construction suite --------------------------------------------------------

struct TTreeCase {
  std::string File;
  int Index = 0; // 0-based position in its file
  std::string Data;
  std::string Context; // empty: whole document
  bool HasContext = false;
  bool ScriptOn = false;
  std::string Expected; // without the DOCTYPE line, which this parser does not keep as a node
};

inline std::vector<TTreeCase> ReadTreeCases(const std::string& path, const std::string& file) {
  std::vector<TTreeCase> cases;
  std::istringstream in(ReadFile(path));
  std::string lineText;
  std::vector<std::string> lines;
  while (std::getline(in, lineText)) lines.push_back(lineText);
  size_t i = 0;
  while (i < lines.size()) {
    if (lines[i] != "#data") {
      ++i;
      continue;
    }
    TTreeCase c;
    c.File = file;
    c.Index = static_cast<int>(cases.size());
    ++i;
    std::string data;
    bool first = true;
    while (i < lines.size() && lines[i] != "#errors") {
      if (!first) data += '\n';
      data += lines[i];
      first = false;
      ++i;
    }
    c.Data = data;
    std::string section;
    for (; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      if (l == "#data" && section == "#document" && i > 0 && lines[i - 1].empty()) break;
      if (!l.empty() && l[0] == '#' && section != "#document") {
        section = l;
        if (l == "#script-on") c.ScriptOn = true;
        if (l == "#document-fragment" && i + 1 < lines.size()) {
          c.HasContext = true;
          c.Context = lines[++i];
        }
        continue;
      }
      if (section == "#document") {
        if (l.rfind("| <!DOCTYPE", 0) == 0) continue;
        c.Expected += l + "\n";
      }
    }
    while (c.Expected.size() >= 2 && c.Expected.compare(c.Expected.size() - 2, 2, "\n\n") == 0)
      c.Expected.pop_back();
    cases.push_back(std::move(c));
  }
  return cases;
}

// The expected tree without our "#quirks" line.
inline std::string WithoutQuirksLine(const std::string& tree) {
  if (tree.rfind("#quirks ", 0) == 0) return tree.substr(tree.find('\n') + 1);
  return tree;
}

} // namespace lorimand::htmltest

namespace lorimand::htmltest {

// Strict UTF-8 check (no overlong forms, surrogates or values above U+10FFFF).
inline bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) { ++i; continue; }
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b >= 0xE0 && b <= 0xEF) { need = 2; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
    else if (b >= 0xF0 && b <= 0xF4) { need = 3; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
    else return false;
    for (size_t k = 1; k <= need; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if (c < lo || c > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return true;
}

// What every parse tree must satisfy, whatever the input: parent links agree with the
// child lists, element names, attributes and texts are valid UTF-8 without NULs, text
// nodes are not empty and white-space nodes hold only white space. Walked without
// recursion. Answers an empty string when all holds.
inline std::string CheckTree(const TVellomaHtmlNode& root) {
  std::vector<const TVellomaHtmlNode*> work{&root};
  size_t count = 0;
  while (!work.empty()) {
    const TVellomaHtmlNode* n = work.back();
    work.pop_back();
    ++count;
    for (const auto& c : n->Children) {
      if (!c) return "null child";
      if (c->Parent != n) return "parent link of " + c->Name;
      work.push_back(c.get());
    }
    if (!IsValidUtf8(n->Name) || !IsValidUtf8(n->Data)) return "invalid UTF-8 in " + n->Name;
    if (n->Name.find('\0') != std::string::npos || n->Data.find('\0') != std::string::npos) return "NUL in " + n->Name;
    for (const auto& a : n->Attributes)
      if (!IsValidUtf8(a.Name) || !IsValidUtf8(a.Value) || a.Name.empty()) return "bad attribute on " + n->Name;
    switch (n->Kind) {
    case nkElement:
      if (n->Name.empty()) return "element without a name";
      break;
    case nkText:
    case nkCdata:
      if (n->Data.empty()) return "empty text";
      break;
    case nkWhitespace:
      if (n->Data.empty() || n->Data.find_first_not_of(" \t\n\f\r") != std::string::npos) return "white-space node with text";
      break;
    case nkComment: break;
    case nkDocument:
      if (n != &root) return "nested document";
      break;
    default: return "unknown node kind";
    }
  }
  return count > 0 ? "" : "empty";
}

} // namespace lorimand::htmltest
