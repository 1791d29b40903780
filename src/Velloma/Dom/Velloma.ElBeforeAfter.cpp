/*
 * Turns the content property of ::before and ::after into child elements, and writes numbers in
 * the list and counter styles. MergeStyle cuts the content value into quoted strings and function
 * calls; AddGeneratedText and AddGeneratedFunction append what these stand for as children, which
 * the document's registry owns. The number half is separate from the elements: ListMarkerNumber
 * picks a system by keyword index and writes the number with Alphabetic, Additive or
 * ChineseInformal over constant tables. ListMarkerText and ListMarkerTextByName are front ends to
 * it that answer differently for some types.
 */
#include "Velloma/Dom/Velloma.ElBeforeAfter.h"

#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElText.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>

namespace lorimand {

namespace {

constexpr std::string_view kSpaces = " \n\r\t\f";
constexpr std::string_view kContentKeywords = "none;normal;open-quote;close-quote;no-open-quote;no-close-quote";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

TVellomaElement* MakeGenerated(TVellomaDocument* document, bool before) {
  std::unique_ptr<TVellomaElement> e;
  if (before)
    e = std::make_unique<TVellomaElBefore>(document);
  else
    e = std::make_unique<TVellomaElAfter>(document);
  // The registry takes ownership; the caller gets a plain pointer that it must not delete.
  return document->RegisterElement(std::move(e));
}

// Counts with letters and no zero: after the last letter come two-letter forms. With 26 letters,
// 28 gives p = 27 % 26 = 1 (b), then n = (28 - 1 - 1) / 26 = 1 gives a, and the reversed result is
// "ab". Zero and negative numbers give an empty string, so callers choose their own fallback. The
// letter list must not be empty, since its size is the divisor.
std::string Alphabetic(int64_t n, const std::vector<uint32_t>& letters) {
  std::vector<uint32_t> out;
  const int64_t k = static_cast<int64_t>(letters.size());
  while (n > 0) {
    const int64_t p = (n - 1) % k;
    out.push_back(letters[static_cast<size_t>(p)]);
    n = (n - p - 1) / k;
  }
  // The letters were found from the last place to the first, so they are written backwards.
  std::string s;
  for (auto it = out.rbegin(); it != out.rend(); ++it)
    Utf8AppendCodePoint(s, *it);
  return s;
}

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
  std::vector<uint32_t> v;
  for (uint32_t c = first; c <= last; ++c)
    v.push_back(c);
  return v;
}

struct TAdditive {
  int64_t Value;
  std::vector<uint32_t> Symbol;
};

// Greedy: takes the largest value that still fits, as often as it fits, then moves down the table.
// The rows must therefore be in descending order, with values above zero, and end with 1 so that
// nothing is left over. With the roman table 994 becomes cm (94 left), xc (4 left), iv.
std::string Additive(int64_t n, const std::vector<TAdditive>& table) {
  std::string s;
  for (const TAdditive& a : table)
    while (n >= a.Value) {
      for (uint32_t c : a.Symbol)
        Utf8AppendCodePoint(s, c);
      n -= a.Value;
    }
  return s;
}

std::vector<TAdditive> Table(std::initializer_list<std::pair<int64_t, uint32_t>> rows) {
  std::vector<TAdditive> t;
  for (const auto& [v, c] : rows)
    t.push_back({v, {c}});
  return t;
}

const std::vector<TAdditive>& Armenian() {
  // There is one row for each nonzero digit of each decimal place, so a number up to 9999 uses a
  // row at most once: 1994 is 1000 + 900 + 90 + 4, written 0x54C 0x54B 0x542 0x534. The table is
  // built on the first call and kept.
  static const std::vector<TAdditive> t = Table({
      {9000, 0x554}, {8000, 0x553}, {7000, 0x552}, {6000, 0x551}, {5000, 0x550}, {4000, 0x54F}, {3000, 0x54E},
      {2000, 0x54D}, {1000, 0x54C}, {900, 0x54B}, {800, 0x54A}, {700, 0x549}, {600, 0x548}, {500, 0x547},
      {400, 0x546}, {300, 0x545}, {200, 0x544}, {100, 0x543}, {90, 0x542}, {80, 0x541}, {70, 0x540}, {60, 0x53F},
      {50, 0x53E}, {40, 0x53D}, {30, 0x53C}, {20, 0x53B}, {10, 0x53A}, {9, 0x539}, {8, 0x538}, {7, 0x537},
      {6, 0x536}, {5, 0x535}, {4, 0x534}, {3, 0x533}, {2, 0x532}, {1, 0x531}});
  return t;
}

const std::vector<TAdditive>& Georgian() {
  // The row for 10000 extends the range to 19999: 12000 is 10000 + 2000, written 0x10F5 0x10EA.
  // The letters do not follow code point order throughout, so the rows cannot be computed from a
  // first letter.
  static const std::vector<TAdditive> t = Table({
      {10000, 0x10F5}, {9000, 0x10F0}, {8000, 0x10EF}, {7000, 0x10F4}, {6000, 0x10EE}, {5000, 0x10ED},
      {4000, 0x10EC}, {3000, 0x10EB}, {2000, 0x10EA}, {1000, 0x10E9}, {900, 0x10E8}, {800, 0x10E7},
      {700, 0x10E6}, {600, 0x10E5}, {500, 0x10E4}, {400, 0x10F3}, {300, 0x10E2}, {200, 0x10E1}, {100, 0x10E0},
      {90, 0x10DF}, {80, 0x10DE}, {70, 0x10DD}, {60, 0x10F2}, {50, 0x10DC}, {40, 0x10DB}, {30, 0x10DA},
      {20, 0x10D9}, {10, 0x10D8}, {9, 0x10D7}, {8, 0x10F1}, {7, 0x10D6}, {6, 0x10D5}, {5, 0x10D4}, {4, 0x10D3},
      {3, 0x10D2}, {2, 0x10D1}, {1, 0x10D0}});
  return t;
}

// CSS Counter Styles 3, hebrew: additive, with 15 and 16 written as 9+6 and 9+7.
const std::vector<TAdditive>& Hebrew() {
  static const std::vector<TAdditive> t = [] {
    std::vector<TAdditive> v;
    const std::pair<int64_t, uint32_t> thousands[] = {{10000, 0x5D9}, {9000, 0x5D8}, {8000, 0x5D7},
                                                      {7000, 0x5D6}, {6000, 0x5D5}, {5000, 0x5D4},
                                                      {4000, 0x5D3}, {3000, 0x5D2}, {2000, 0x5D1},
                                                      {1000, 0x5D0}};
    // A thousand uses the letter of its count, so the mark 0x5F3 after it is what tells 5000 from
    // 5; both use 0x5D4.
    for (const auto& [value, c] : thousands)
      v.push_back({value, {c, 0x5F3}});
    const std::pair<int64_t, uint32_t> rest[] = {
        {400, 0x5EA}, {300, 0x5E9}, {200, 0x5E8}, {100, 0x5E7}, {90, 0x5E6}, {80, 0x5E4}, {70, 0x5E2},
        {60, 0x5E1}, {50, 0x5E0}, {40, 0x5DE}, {30, 0x5DC}, {20, 0x5DB}};
    for (const auto& [value, c] : rest)
      v.push_back({value, {c}});
    // These five rows must stand before the row for 10, or the greedy walk would write 15 as 10 +
    // 5. Those for 17 to 19 spell the same letters as 10 plus a unit, but are needed because
    // otherwise 17 would match the row for 16 and leave 1.
    v.push_back({19, {0x5D9, 0x5D8}});
    v.push_back({18, {0x5D9, 0x5D7}});
    v.push_back({17, {0x5D9, 0x5D6}});
    v.push_back({16, {0x5D8, 0x5D6}});
    v.push_back({15, {0x5D8, 0x5D5}});
    const std::pair<int64_t, uint32_t> units[] = {{10, 0x5D9}, {9, 0x5D8}, {8, 0x5D7}, {7, 0x5D6}, {6, 0x5D5},
                                                  {5, 0x5D4}, {4, 0x5D3}, {3, 0x5D2}, {2, 0x5D1}, {1, 0x5D0}};
    for (const auto& [value, c] : units)
      v.push_back({value, {c}});
    return v;
  }();
  return t;
}

// cjk-ideographic is trad-chinese-informal (CSS Counter Styles 3, 7.1.3).
std::string ChineseInformal(int64_t n) {
  // The loop below writes nothing for zero digits, so zero needs its own answer.
  if (n == 0)
    return "\xE9\x9B\xB6";  // U+96F6
  static const uint32_t digits[] = {0x96F6, 0x4E00, 0x4E8C, 0x4E09, 0x56DB, 0x4E94, 0x516D, 0x4E03, 0x516B, 0x4E5D};
  static const uint32_t markers[] = {0, 0x5341, 0x767E, 0x5343};  // -, ten, hundred, thousand
  // The units come first, so the index is also the power of ten and the index into markers. Four
  // places are read and higher ones would be dropped; the caller keeps n within 0 to 9999.
  int d[4] = {static_cast<int>(n % 10), static_cast<int>(n / 10 % 10), static_cast<int>(n / 100 % 10),
              static_cast<int>(n / 1000 % 10)};
  std::string s;
  bool pendingZero = false;
  bool started = false;
  for (int i = 3; i >= 0; --i) {
    // A zero is held back until a later nonzero digit needs it. In 1005 the two zeros become a
    // single one between the thousand and the five; in 100 the trailing zeros are never written.
    // Leading zeros are skipped because nothing has started yet.
    if (d[i] == 0) {
      if (started)
        pendingZero = true;
      continue;
    }
    if (pendingZero) {
      Utf8AppendCodePoint(s, digits[0]);
      pendingZero = false;
    }
    // A one in the tens place of a number below 20 is not written.
    if (!(i == 1 && d[i] == 1 && !started))
      Utf8AppendCodePoint(s, digits[d[i]]);
    if (i > 0)
      Utf8AppendCodePoint(s, markers[i]);
    started = true;
  }
  return s;
}

const std::vector<uint32_t>& Hiragana() {
  // These are 48 letters, so 49 is the first number written with two, 0x3042 twice.
  static const std::vector<uint32_t> v = {
      0x3042, 0x3044, 0x3046, 0x3048, 0x304A, 0x304B, 0x304D, 0x304F, 0x3051, 0x3053, 0x3055, 0x3057, 0x3059,
      0x305B, 0x305D, 0x305F, 0x3061, 0x3064, 0x3066, 0x3068, 0x306A, 0x306B, 0x306C, 0x306D, 0x306E, 0x306F,
      0x3072, 0x3075, 0x3078, 0x307B, 0x307E, 0x307F, 0x3080, 0x3081, 0x3082, 0x3084, 0x3086, 0x3088, 0x3089,
      0x308A, 0x308B, 0x308C, 0x308D, 0x308F, 0x3090, 0x3091, 0x3092, 0x3093};
  return v;
}

const std::vector<uint32_t>& HiraganaIroha() {
  // This order has 47 letters, without 0x3093, so two-letter markers begin at 48.
  static const std::vector<uint32_t> v = {
      0x3044, 0x308D, 0x306F, 0x306B, 0x307B, 0x3078, 0x3068, 0x3061, 0x308A, 0x306C, 0x308B, 0x3092, 0x308F,
      0x304B, 0x3088, 0x305F, 0x308C, 0x305D, 0x3064, 0x306D, 0x306A, 0x3089, 0x3080, 0x3046, 0x3090, 0x306E,
      0x304A, 0x304F, 0x3084, 0x307E, 0x3051, 0x3075, 0x3053, 0x3048, 0x3066, 0x3042, 0x3055, 0x304D, 0x3086,
      0x3081, 0x307F, 0x3057, 0x3091, 0x3072, 0x3082, 0x305B, 0x3059};
  return v;
}

std::vector<uint32_t> ToKatakana(const std::vector<uint32_t>& hiragana) {
  std::vector<uint32_t> v;
  for (uint32_t c : hiragana)
    v.push_back(c + 0x60);
  return v;
}

} // namespace

void RegisterGeneratedContent() { TVellomaElement::SetGeneratedFactory(&MakeGenerated); }

TVellomaElBeforeAfterBase::TVellomaElBeforeAfterBase(TVellomaDocument* document, bool before)
    : TVellomaHtmlTag(document) {
  FTag = before ? vsid__tag_before : vsid__tag_after;
}

// Rebuilds the children from the merged content value. The former ones are set aside first,
// because the helpers append to FChildren and an empty list afterwards means that nothing was
// generated. In that case the former children go back with their parent restored and are numbered
// again; otherwise they are unregistered.
void TVellomaElBeforeAfterBase::MergeStyle(const TVellomaStyle& style) {
  TVellomaHtmlTag::MergeStyle(style);
  std::vector<TVellomaElement*> old;
  old.swap(FChildren);
  for (TVellomaElement* c : old)
    c->SetParent(nullptr);
  const TVellomaPropertyValue& content = FStyle.GetProperty(vsid_content);
  // The keywords are compared with the whole value, so a keyword within a longer list does not
  // stop the scan.
  if (content.Kind == pvkString && !content.Text.empty() && !ValueInList(content.Text, kContentKeywords)) {
    const std::string& text = content.Text;
    std::string collected;
    size_t i = 0;
    // Characters outside quotes gather in collected until a parenthesis makes them a function
    // name. For "Fig. " counter(c) the quoted part is added as text and clears collected, then "
    // counter" is trimmed to the name and c is the argument. An opening quote or parenthesis
    // without its partner runs to the end of the value, and i then passes the end and stops the
    // loop.
    while (i < text.size()) {
      const char c = text[i];
      if (c == '"' || c == '\'') {
        size_t end = text.find(c, i + 1);
        if (end == std::string::npos)
          end = text.size();
        AddGeneratedText(std::string_view(text).substr(i + 1, end - i - 1));
        collected.clear();
        i = end + 1;
      } else if (c == '(') {
        const std::string name = LowerCaseAscii(TrimChars(collected, kSpaces));
        size_t end = text.find(')', i + 1);
        if (end == std::string::npos)
          end = text.size();
        AddGeneratedFunction(name, std::string_view(text).substr(i + 1, end - i - 1));
        collected.clear();
        i = end + 1;
      } else {
        collected += c;
        ++i;
      }
    }
  }
  if (FChildren.empty()) {
    FChildren.swap(old);
    for (TVellomaElement* c : FChildren)
      c->SetParent(this);
    RenumberChildren(0);
    return;
  }
  // The replaced runs have one owner, the registry: unregistering them frees them and
  // clears any hover or active pointer that still refers to them.
  for (auto it = old.rbegin(); it != old.rend(); ++it)
    FDocument->UnregisterElement(*it);
}

void TVellomaElBeforeAfterBase::ReapplyStyles() {
  TVellomaHtmlTag::ReapplyStyles();
  ClearChildren();
}

// Splits the text into word runs and one run for each white-space character, which lets layout
// treat words and spaces as separate elements. The bytes of multi-byte UTF-8 characters match none
// of the tests and go into the word unchanged.
void TVellomaElBeforeAfterBase::AddGeneratedText(std::string_view text) {
  std::string word;
  // An escape in progress: a backslash and up to six hexadecimal digits.
  bool escaping = false;
  int digits = 0;
  uint32_t value = 0;
  const auto endEscape = [&] {
    if (!escaping)
      return;
    escaping = false;
    uint32_t cp = digits == 0 ? 0xFFFD : value;
    // Zero, surrogates and values past the last Unicode code point are replaced by U+FFFD.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      cp = 0xFFFD;
    Utf8AppendCodePoint(word, cp);
  };
  const auto flushWord = [&] {
    if (!word.empty()) {
      AppendChild(FDocument->Register(std::make_unique<TVellomaElText>(FDocument, word)));
      word.clear();
    }
  };
  for (const char c : text) {
    if (c == '\\') {
      // A backslash also ends an escape before it, so two escapes in a row yield two characters.
      endEscape();
      escaping = true;
      digits = 0;
      value = 0;
      continue;
    }
    if (escaping && IsHex(c) && digits < 6) {
      // The digits sort below the letters in ASCII, so one comparison separates them, and 0x20
      // folds the case: F becomes f, which gives 15. Six digits reach at most 0xFFFFFF, so value
      // cannot overflow.
      value = value * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      ++digits;
      continue;
    }
    // The first character that does not belong to the escape completes it and is then handled as
    // ordinary text: in \2022x the x ends the escape, and U+2022 goes into the word ahead of it.
    endEscape();
    if (IsSpace(c)) {
      // The word goes in before the space so that the children keep the order of the text.
      flushWord();
      AppendChild(FDocument->Register(std::make_unique<TVellomaElSpace>(FDocument, std::string(1, c))));
    } else {
      word += c;
    }
  }
  // The text may end within an escape or a word. The escape comes first because it adds its
  // character to the word.
  endEscape();
  flushWord();
}

void TVellomaElBeforeAfterBase::AddGeneratedFunction(std::string_view name, std::string_view argument) {
  const int32_t index = ValueIndex(name, "attr;counter;counters;url");
  TVellomaElement* parent = FParent;
  switch (index) {
  case 0: {
    if (!parent)
      return;
    // The attribute is read from the parent, which is the element that the generated one belongs
    // to. A missing or empty attribute adds nothing.
    const std::string value = parent->GetAttribute(LowerCaseAscii(TrimChars(argument, kSpaces)), "");
    if (!value.empty())
      AddGeneratedText(value);
    return;
  }
  case 1: {
    // counter(name) or counter(name, list style).
    const size_t comma = argument.find(',');
    const std::string_view style = comma == std::string_view::npos ? std::string_view() : argument.substr(comma + 1);
    // Without a comma the position is npos, so substr takes the whole argument as the name and the
    // style stays empty.
    AddGeneratedText(CounterValue(TrimChars(argument.substr(0, comma), kSpaces), TrimChars(style, kSpaces)));
    return;
  }
  case 2: {
    std::vector<std::string> parts;
    SplitString(argument, parts, ",", {}, "\"");
    for (std::string& p : parts)
      p = TrimChars(p, kSpaces);
    AddGeneratedText(CountersValue(parts));
    return;
  }
  case 3: {
    std::string url = TrimChars(argument, kSpaces);
    if (!url.empty() && (url.front() == '"' || url.front() == '\''))
      url.erase(0, 1);
    // Tested again for emptiness because removing the first quote may have left nothing.
    if (!url.empty() && (url.back() == '"' || url.back() == '\''))
      url.pop_back();
    if (url.empty())
      return;
    // The picture is carried by an img element, with its display given through a style attribute.
    TVellomaAttributeMap attributes{{"src", url}, {"style", "display:inline-block"}};
    TVellomaElement* img = FDocument->CreateElement("img", attributes);
    AppendChild(img);
    img->ParseAttributes();
    return;
  }
  default:
    return;
  }
}

std::string ListMarkerLowerAlpha(int64_t n) { return Alphabetic(n, Range('a', 'z')); }
std::string ListMarkerUpperAlpha(int64_t n) { return Alphabetic(n, Range('A', 'Z')); }

std::string ListMarkerLowerGreek(int64_t n) {
  std::vector<uint32_t> letters;
  // 0x3C2 is the final form of sigma and not a letter of its own. Leaving it out gives 24 letters,
  // so 25 is alpha twice.
  for (uint32_t c = 0x3B1; c <= 0x3C9; ++c)
    if (c != 0x3C2)
      letters.push_back(c);
  return Alphabetic(n, letters);
}

std::string ListMarkerLowerRoman(int64_t n) {
  static const std::vector<TAdditive> t = [] {
    std::vector<TAdditive> v;
    const std::pair<int64_t, const char*> rows[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"},
                                                    {90, "xc"},  {50, "l"},   {40, "xl"}, {10, "x"},   {9, "ix"},
                                                    {5, "v"},    {4, "iv"},   {1, "i"}};
    for (const auto& [value, text] : rows) {
      TAdditive a{value, {}};
      for (const char* p = text; *p; ++p)
        a.Symbol.push_back(static_cast<uint8_t>(*p));
      v.push_back(a);
    }
    return v;
  }();
  if (n <= 0)
    return {};
  // No upper limit: the thousands are that many m letters (4000 is mmmm), written in
  // one go rather than one subtraction each.
  std::string s(static_cast<size_t>(n / 1000), 'm');
  return s + Additive(n % 1000, t);
}

std::string ListMarkerUpperRoman(int64_t n) {
  std::string s = ListMarkerLowerRoman(n);
  for (char& c : s)
    c = static_cast<char>(c - 32);
  return s;
}

// Roman numerals go on past 3999 (4000 is MMMM), a thousand in each M. A number of a
// million or more would be a thousand letters and more (a list starting at two
// thousand million gives every marker two million letters to make, measure and draw):
// such numbers are shown in decimal.
constexpr int64_t kRomanLimit = 1000000;

std::string ListMarkerNumber(int32_t type, int64_t n) {
  // none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;hiragana;
  // hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;upper-alpha;
  // upper-latin;upper-roman
  const std::string decimal = std::to_string(n);
  // The case numbers are positions in the keyword list above, which must keep the same order as
  // kTypes in ListMarkerTextByName. Index 6, decimal, and unknown indices take the default.
  switch (type) {
  case 0: case 1: case 2: case 3:
    return {};
  case 4:
    return n >= 1 && n <= 9999 ? Additive(n, Armenian()) : decimal;
  case 5:
    // ChineseInformal handles four digits and no sign, so larger magnitudes stay decimal and a
    // negative number is passed as its magnitude behind a prefix.
    if (n < -9999 || n > 9999)
      return decimal;
    return n < 0 ? "\xE8\xB2\xA0" + ChineseInformal(-n) : ChineseInformal(n);  // U+8CA0 for negatives
  case 7:
    // CSS Counter Styles 3, 6.1: padded to two characters, the minus sign counted
    // among them (-5 stays "-5").
    return n >= 0 && n < 10 ? "0" + decimal : decimal;
  case 8:
    return n >= 1 && n <= 19999 ? Additive(n, Georgian()) : decimal;
  case 9:
    return n >= 1 && n <= 10999 ? Additive(n, Hebrew()) : decimal;
  case 10:
    return n >= 1 ? Alphabetic(n, Hiragana()) : decimal;
  case 11:
    return n >= 1 ? Alphabetic(n, HiraganaIroha()) : decimal;
  case 12:
    return n >= 1 ? Alphabetic(n, ToKatakana(Hiragana())) : decimal;
  case 13:
    return n >= 1 ? Alphabetic(n, ToKatakana(HiraganaIroha())) : decimal;
  case 14: case 16:
    return n >= 1 ? ListMarkerLowerAlpha(n) : decimal;
  case 15:
    return n >= 1 ? ListMarkerLowerGreek(n) : decimal;
  case 17:
    return n >= 1 && n < kRomanLimit ? ListMarkerLowerRoman(n) : decimal;
  case 18: case 19:
    return n >= 1 ? ListMarkerUpperAlpha(n) : decimal;
  case 20:
    return n >= 1 && n < kRomanLimit ? ListMarkerUpperRoman(n) : decimal;
  default:
    return decimal;
  }
}

std::string ListMarkerText(int32_t type, int64_t n) {
  switch (type) {
  case 4: case 5: case 8: case 9: case 10: case 11: case 12: case 13:
    return {};  // armenian, cjk-ideographic, georgian, hebrew and the kana types
  default:
    // The bullet types also come here and get an empty string from ListMarkerNumber.
    return ListMarkerNumber(type, n);
  }
}

std::string_view ListMarkerSuffix(int32_t type) {
  switch (type) {
  case 5: case 10: case 11: case 12: case 13:
    return "\xE3\x80\x81";  // U+3001 after cjk-ideographic and the kana types
  default:
    return ".";
  }
}

std::string ListMarkerTextByName(std::string_view name, int64_t n) {
  static constexpr std::string_view kTypes =
      "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;hiragana;"
      "hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;upper-alpha;"
      "upper-latin;upper-roman";
  // The 6 is the position of decimal in kTypes, the fallback for an unknown name.
  const int32_t type = ValueIndex(LowerCaseAscii(name), kTypes, 6);
  switch (type) {
  case 1:
    return "\xE2\x97\xA6";  // U+25E6 white bullet
  case 2:
    return "\xE2\x80\xA2";  // U+2022 bullet
  case 3:
    return "\xE2\x96\xAA";  // U+25AA black small square
  default:
    return ListMarkerNumber(type, n);  // none gives nothing
  }
}

} // namespace lorimand
