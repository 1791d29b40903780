/*
 * Tests the ASN.1 layer in three steps: compiling description texts into lexem trees, reading DER
 * and BER bytes into such trees, and writing trees back to bytes. Most tests compile a small
 * description, give it to a TScASN1Compiler with ParseTemplate or PrepareTemplate, and then look
 * up lexems by name to read or set their values. Expected bytes are written as hexadecimal text
 * and turned into vectors by Hex. Refusals are checked by their error code through ErrorCodeOf, or
 * by a false answer from the parser.
 */
#include "Crypto/ScASN1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <typeinfo>

namespace lorimand {
namespace {

// Characters that are not hexadecimal digits are skipped, so the test bytes can be grouped by
// element with spaces. `hi` holds the first digit of a pair until the second arrives, and -1 means
// that none is waiting.
std::vector<uint8_t> Hex(std::string_view s) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

// Answers -1 when `f` returns without throwing, so a missing refusal shows up as a wrong code. An
// exception of another type passes through and fails the test.
int ErrorCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return -1;
}

// ---- descriptions and their compiler ------------------------------------

// First in this file, so that the description is still uncompiled when it runs.
TEST(ScASN1Compile, TemplateIsCompiledOnceAcrossThreads) {
  // Each thread stores the address it got. Equal addresses after the joins show that the threads,
  // although they asked at the same time, were given one shared template.
  std::atomic<const TScRootLexemInfo*> seen[8] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] { seen[i] = &GetASN1Template(asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC); });
  for (auto& t : threads) t.join();
  for (int i = 1; i < 8; ++i) EXPECT_EQ(seen[i].load(), seen[0].load());
  // Every user works on its own copy.
  TScASN1Compiler a, b;
  a.Prepare(asn1_EC_SIGN_DESC);
  b.Prepare(asn1_EC_SIGN_DESC);
  EXPECT_NE(a.RootLexem(), b.RootLexem());
}

// The ordinals are pinned as numbers, so a description inserted or removed in the middle of the
// enumeration is noticed here. A slot without a text keeps its number but cannot be prepared.
TEST(ScASN1Compile, DescriptionSlotsKeepTheirOrdinals) {
  EXPECT_EQ(int(asn1_RSASSA_PSS_PARAMS_DESC), 17);
  EXPECT_EQ(int(asn1_DISTINGUISHED_NAMES), 34);
  EXPECT_EQ(int(asn1_EXTENSIONS_DESC), 69);
  EXPECT_EQ(int(asn1_SAFE_BAG_VALUE_DESC), ASN1_DESCRIPTION_COUNT - 1);
  EXPECT_TRUE(ASN1DescriptionText(asn1_PFX_DESC).empty());
  EXPECT_EQ(ASN1DescriptionText(asn1_EC_SIGN_DESC), "SEQ {\"R\" INT, \"S\" INT}");
  // Every description carried compiles; the others cannot be prepared.
  for (int d = 0; d < ASN1_DESCRIPTION_COUNT; ++d) {
    auto desc = static_cast<TScASN1Description>(d);
    TScASN1Compiler c;
    if (ASN1DescriptionText(desc).empty()) {
      EXPECT_EQ(ErrorCodeOf([&] { c.Prepare(desc); }), seInvalidInputArgs) << d;
    } else {
      EXPECT_TRUE(c.Prepare(desc)) << d;
      EXPECT_NE(c.RootLexem(), nullptr) << d;
    }
  }
}

TEST(ScASN1Compile, EveryTagByteFindsTheFirstTypeWithIt) {
  // Universal types from BOOL on; the placeholders (ANY's FF, the 3F of ARRAY and
  // the choices) are never looked up.
  for (int tag = 0; tag < 256; ++tag) {
    // The expected answer comes from a plain search in enumeration order. The loop condition stops
    // it at the first hit, so when several types share a tag the lowest one has to win.
    int expected = -1;
    for (int t = dtBoolean; t < ASN1_DATA_TYPE_COUNT && expected < 0; ++t)
      if (ASN1TypeTag(static_cast<TScASN1DataType>(t)) == tag) expected = t;
    TScASN1DataType found = dtAny;
    EXPECT_EQ(ASN1TypeOfTag(static_cast<uint8_t>(tag), found), expected >= 0) << tag;
    if (expected >= 0) {
      EXPECT_EQ(int(found), expected) << tag;
    }
  }
  TScASN1DataType t = dtAny;
  ASSERT_TRUE(ASN1TypeOfTag(0x30, t));
  EXPECT_EQ(t, dtSequence);
  ASSERT_TRUE(ASN1TypeOfTag(0x17, t));
  EXPECT_EQ(t, dtUTCTime);
  EXPECT_FALSE(ASN1TypeOfTag(0xFF, t));
  EXPECT_FALSE(ASN1TypeOfTag(0x3F, t));
  // Zero is the end marker of the indefinite form and belongs to no type.
  EXPECT_FALSE(ASN1TypeOfTag(0x00, t));
}

TEST(ScASN1Compile, TagsAndSimpleChoice) {
  auto root = CompileASN1Description(
      "SEQ {\"T\" CHOICE {UTCTIME, GENTIME}, \"K\" OPTIONAL [0] IMPLICIT OCTSTR, \"E\" OPTIONAL [3] SEQ[] {INT},"
      " \"I\" [1] IMPLICIT SEQ[] {INT}, \"C\" CHOICE {\"A\" [0] IMPLICIT INT, \"B\" BOOL}, \"N\" NULL, \"O\" OID(1.2.3)}");
  auto* seq = static_cast<TScComplexLexemInfo*>(root->Children.at(0).get());
  ASSERT_EQ(seq->Children.size(), 7u);
  const TScLexemInfo& t = *seq->Children[0];
  EXPECT_EQ(t.DataType, dtSimpleChoice);
  // The permitted types of a simple choice are kept as a set with one bit per type, so the choice
  // needs no child lexems.
  EXPECT_EQ(t.TypeSet, ASN1TypeBit(dtUTCTime) | ASN1TypeBit(dtGeneralizedTime));
  // A context tag is 0x80 plus its number, and 0x20 is added for constructed content. An implicit
  // [0] on OCTSTR stays primitive with 0x80, the explicit [3] gives 0xA3, and the implicit [1] on
  // a SEQ[] keeps the constructed bit and gives 0xA1.
  EXPECT_EQ(seq->Children[1]->Tag, 0x80);
  EXPECT_TRUE(seq->Children[1]->Flags & lfOptional);
  EXPECT_TRUE(seq->Children[1]->Flags & lfImplicit);
  EXPECT_EQ(seq->Children[2]->Tag, 0xA3);
  EXPECT_NE(dynamic_cast<TScArrayLexemInfo*>(seq->Children[2].get()), nullptr);
  EXPECT_EQ(seq->Children[3]->Tag, 0xA1);
  EXPECT_EQ(seq->Children[4]->DataType, dtChoice);  // an IMPLICIT alternative keeps a real choice
  EXPECT_FALSE(seq->Children[5]->IsEmpty());        // NULL is always present
  auto* oid = dynamic_cast<TScOidLexemInfo*>(seq->Children[6].get());
  ASSERT_NE(oid, nullptr);
  EXPECT_EQ(oid->FixedValue, "1.2.3");
  EXPECT_FALSE(oid->IsEmpty());
  EXPECT_FALSE(seq->IsEmpty());  // a fixed value makes its ancestors present
}

TEST(ScASN1Compile, MalformedTextsAreRejected) {
  // Each text must be refused while it is compiled, before any data is involved. Tag number 31
  // fails because 31 in the low five bits of a tag byte announces further tag bytes, so 30 is the
  // highest number that fits in one.
  const char* bad[] = {
      "\"X\" [2] IMPLICIT ANY",  // IMPLICIT with ANY
      "IMPLICIT INT",            // IMPLICIT without a tag
      "[1] IMPLICIT CHOICE {INT, BOOL}",
      "\"X INT",                 // missing closing quote
      "[1 INT",                  // missing bracket
      "SEQ {INT",                // missing brace
      "SEQ",                     // SEQ without body
      "CHOICE",
      "INTEGER",                 // not a keyword
      "SEQ[x] {INT}",            // "[" after a keyword not followed by "]"
      "[31] INT",                // multi-byte tag
      "[a] INT",
      "OID(1.2",
      "INT {BOOL}",              // body where none is allowed
  };
  for (const char* text : bad) EXPECT_EQ(ErrorCodeOf([&] { CompileASN1Description(text); }), seWrongDataFormat) << text;
}

TEST(ScASN1Compile, LookupByNameIgnoresCase) {
  TScASN1Compiler c;
  ASSERT_TRUE(c.Prepare(asn1_CERTIFICATE_DESC));
  // The found lexem reports its name as the description spells it, not as the caller wrote it.
  TScLexemInfo* tbs = c.Items("tbscertificate");
  ASSERT_NE(tbs, nullptr);
  EXPECT_EQ(tbs->Name, "TBSCertificate");
  // Written out instead of using ErrorCodeOf because the message text is checked too.
  try {
    c.Items("Nothing");
    FAIL();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seLexemNotFound);
    EXPECT_STREQ(e.what(), "Lexem 'Nothing' not found");
  }
  // Before anything is prepared a lookup answers null, whereas on a prepared tree an unknown name
  // throws.
  TScASN1Compiler none;
  EXPECT_EQ(none.Items("x"), nullptr);
  EXPECT_EQ(ErrorCodeOf([&] { none.Encode(); }), seInternalError);
}

TEST(ScASN1Compile, LexemOperations) {
  TScASN1Compiler c;
  c.Prepare(asn1_ALTERNATIVE_NAME_EXTENSION_DESC);
  TScLexemInfo* names = c.Items("GeneralNames");
  // The list is still empty here, and that has its own error code. An index past the end of a
  // filled list, tried below, raises a different exception.
  EXPECT_EQ(ErrorCodeOf([&] { names->GetItem(0); }), seInvalidInputArgs);
  names->SetCount(2);
  EXPECT_EQ(names->GetCount(), 2);
  EXPECT_THROW(names->GetItem(2), std::exception);  // the list's index error
  // As long as no alternative is selected, the lookup gives the choice lexem itself. The pointer
  // is kept, since the same lookup gives the alternative once one is selected.
  TScLexemInfo* name0 = FindLexem(names->GetItem(0), "Name");
  EXPECT_EQ(name0->DataType, dtChoice);
  EXPECT_TRUE(name0->SelectChoice("dnsname"));
  EXPECT_EQ(name0->GetActual()->Name, "DNSName");
  EXPECT_EQ(ErrorCodeOf([&] { name0->SelectChoice("Nope"); }), seInvalidInputArgs);
  // The next three calls go to the selected alternative, which is neither a choice nor a list and
  // already has a type, so they are refused with different codes.
  EXPECT_EQ(ErrorCodeOf([&] { name0->GetActual()->SelectChoice("x"); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorCodeOf([&] { name0->GetActual()->SetCount(1); }), seCannotConvert);
  EXPECT_EQ(ErrorCodeOf([&] { name0->GetActual()->SetDataType(dtInteger); }), seDataTypeIsSet);
  names->SetCount(0);
  EXPECT_EQ(names->GetCount(), 0);
  // A lexem made on its own hangs in no tree, so there is no compiler to be found from it.
  TScLexemInfo detached;
  EXPECT_EQ(ErrorCodeOf([&] { detached.GetCompiler(); }), seInvalidInputArgs);
}

// Every node of `copy` mirrors `orig`: class, fields, children, and parents that point
// into the copy itself.
void ExpectSameTree(const TScLexemInfo& orig, const TScLexemInfo& copy, const TScLexemInfo* parent) {
  SCOPED_TRACE(orig.Name);
  // typeid on references compares the real classes of the nodes, so a copy cut down to the base
  // class would fail.
  EXPECT_EQ(typeid(orig), typeid(copy));
  EXPECT_EQ(copy.Parent, parent);
  EXPECT_EQ(copy.Name, orig.Name);
  EXPECT_EQ(copy.DataType, orig.DataType);
  EXPECT_EQ(copy.Tag, orig.Tag);
  EXPECT_EQ(copy.Flags, orig.Flags);
  EXPECT_EQ(copy.TypeSet, orig.TypeSet);
  EXPECT_EQ(copy.Offset, orig.Offset);
  EXPECT_EQ(copy.Size, orig.Size);
  EXPECT_EQ(copy.HeaderLength, orig.HeaderLength);
  if (auto* o = dynamic_cast<const TScOidLexemInfo*>(&orig)) {
    EXPECT_EQ(dynamic_cast<const TScOidLexemInfo&>(copy).FixedValue, o->FixedValue);
  }
  auto* oc = dynamic_cast<const TScComplexLexemInfo*>(&orig);
  auto* cc = dynamic_cast<const TScComplexLexemInfo*>(&copy);
  // Both casts must succeed or both fail. Otherwise the code below would use a null pointer.
  ASSERT_EQ(oc == nullptr, cc == nullptr);
  if (!oc) return;
  EXPECT_EQ(cc->ChosenIndex, oc->ChosenIndex);
  EXPECT_EQ(cc->Dynamic, oc->Dynamic);
  ASSERT_EQ(cc->Children.size(), oc->Children.size());
  for (size_t i = 0; i < oc->Children.size(); ++i) ExpectSameTree(*oc->Children[i], *cc->Children[i], cc);
}

TEST(ScASN1Compile, ClonesCopyTheWholeTemplateButNoElements) {
  for (auto d : {asn1_CERTIFICATE_DESC, asn1_ALTERNATIVE_NAME_EXTENSION_DESC, asn1_EC_PRIVATE_KEY_DESC,
                 asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC}) {
    const TScRootLexemInfo& t = GetASN1Template(d);
    auto copy = t.Clone();
    ExpectSameTree(t, *copy, &t);  // the copy's top points at what it was made from
  }
  auto fixed = CompileASN1Description("SEQ {\"A\" OID(1.2.840.113549.1.1.1), \"L\" SEQ[] {\"I\" INT}}");
  ExpectSameTree(*fixed, *fixed->Clone(), fixed.get());

  // A parsed tree: chosen alternatives and positions come along, elements do not.
  TScASN1Compiler c;
  // Two names: 82 03 "abc" takes 5 bytes and 87 01 7F takes 3, which makes the 8 of the outer
  // length.
  ASSERT_TRUE(c.Parse(asn1_ALTERNATIVE_NAME_EXTENSION_DESC, Hex("30 08 8203616263 8701 7F")));
  TScLexemInfo* names = c.Items("GeneralNames");
  ASSERT_EQ(names->GetCount(), 2);
  auto element = names->GetItem(1)->Clone();
  ExpectSameTree(*names->GetItem(1), *element, names->GetItem(1));
  EXPECT_EQ(element->GetCount(), 0);
  // The lookup ends at the alternative, which shows that the selection was copied along with the
  // element.
  EXPECT_EQ(FindLexem(element.get(), "Name")->Name, "IPAddress");
  auto list = names->Clone();
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(dynamic_cast<TScArrayLexemInfo*>(list.get())->Elements, nullptr);
}

// Trees are made on one thread and freed on another, while threads start and end: what
// one thread frees is used again by that thread only, and every thread gives its kept
// storage back when it ends (the leak checker of the sanitizer build sees the rest).
TEST(ScASN1Read, TreesOutliveTheThreadThatMadeThem) {
  // Three names of 5, 6 and 3 bytes, 14 or 0x0E in total. The last one is the text "a", which is
  // read back after the threads have ended.
  const std::vector<uint8_t> der = Hex("30 0E 8203616263 8704 7F000001 820161");
  constexpr int Threads = 4, Rounds = 50;
  std::vector<std::unique_ptr<TScASN1Compiler>> made[Threads];
  // The worker threads count their failures, and the assertion is made once at the end on the
  // test's own thread.
  std::atomic<int> failures{0};
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
      threads.emplace_back([&, t] {
        made[t].clear();  // frees what the thread of the previous pass made
        for (int r = 0; r < Rounds; ++r) {
          auto c = std::make_unique<TScASN1Compiler>();
          if (!c->Parse(asn1_ALTERNATIVE_NAME_EXTENSION_DESC, der) || c->Items("GeneralNames")->GetCount() != 3)
            ++failures;
          // Trees of odd rounds are kept for a later thread, 25 per thread and pass. The others
          // are freed at once where they were made, so both ways of freeing are mixed.
          if (r % 2) made[t].push_back(std::move(c));
        }
      });
    for (auto& th : threads) th.join();
    // Read on this thread what the others made, then rotate so that each list is freed elsewhere.
    for (auto& list : made)
      for (auto& c : list)
        if (FindLexem(c->Items("GeneralNames")->GetItem(2), "Name")->AsString() != "a") ++failures;
    // Moves each list one slot down: what the thread of slot 1 made comes to slot 0 and is cleared
    // there in the next pass.
    std::rotate(std::begin(made), std::begin(made) + 1, std::end(made));
  }
  // The lists of the last pass are freed on the main thread.
  for (auto& list : made) list.clear();
  EXPECT_EQ(failures.load(), 0);
}

// ---- reading ------------------------------------------------------------

std::unique_ptr<TScASN1Compiler> ParseText(std::string_view desc, std::string_view hex, bool expect = true) {
  // The template is destroyed when this helper returns, while the compiler is used on by the test,
  // so the parsed tree has to stand on its own.
  auto c = std::make_unique<TScASN1Compiler>();
  auto root = CompileASN1Description(desc);
  // A refusal shows as a false answer here. Where ParseTemplate throws instead, the tests call it
  // through ErrorCodeOf.
  EXPECT_EQ(c->ParseTemplate(*root, Hex(hex)), expect) << desc << " / " << hex;
  return c;
}

TEST(ScASN1Read, IntegersHaveNoSign) {
  // 00FF and FF both read as 255, because AsInteger takes the bytes as unsigned. AsBigInteger
  // drops the leading zero byte, but AsString shows the content as it stands.
  auto c = ParseText("SEQ {\"A\" INT, \"B\" INT, \"E\" ENUM}", "30 0A 0202 00FF 0201 FF 0A01 03");
  EXPECT_EQ(c->Items("A")->AsInteger(), 255);
  EXPECT_EQ(c->Items("A")->AsBigInteger(), Hex("FF"));
  EXPECT_EQ(c->Items("A")->AsString(), "00FF");
  EXPECT_EQ(c->Items("B")->AsInteger(), 255);
  EXPECT_EQ(c->Items("E")->AsInteger(), 3);
  EXPECT_EQ(ErrorCodeOf([&] { c->Items("E")->AsBigInteger(); }), seCannotConvert);
  EXPECT_EQ(ErrorCodeOf([&] { c->Items("A")->AsOID(); }), seCannotConvert);
  // Nine significant bytes do not fit into 64 bits, so AsInteger refuses while the byte form still
  // gives the number.
  auto big = ParseText("\"A\" INT", "0209 010203040506070809");
  EXPECT_EQ(ErrorCodeOf([&] { big->Items("A")->AsInteger(); }), seCannotConvert);
  EXPECT_EQ(big->Items("A")->AsBigInteger(), Hex("010203040506070809"));
}

TEST(ScASN1Read, SignedIntegersAreTwosComplement) {
  // X.690 8.3.3 examples: content, value.
  struct Case {
    const char* hex;
    int64_t value;
  };
  // The top bit of the first byte is the sign: FF7F is 65407 - 65536 = -129, and 128 needs the
  // extra zero byte in 0080 because 80 alone is -128.
  for (const Case& t : {Case{"0201 00", 0}, Case{"0201 7F", 127}, Case{"0202 0080", 128}, Case{"0201 FF", -1},
                        Case{"0201 80", -128}, Case{"0202 FF7F", -129}, Case{"0208 8000000000000000", INT64_MIN},
                        Case{"0208 7FFFFFFFFFFFFFFF", INT64_MAX}}) {
    auto c = ParseText("\"A\" INT", t.hex);
    EXPECT_EQ(c->Items("A")->AsSignedInteger(), t.value) << t.hex;
    EXPECT_EQ(c->Items("A")->IsNegativeInteger(), t.value < 0) << t.hex;
  }
  auto big = ParseText("\"A\" INT", "0209 FF0203040506070809");
  EXPECT_EQ(ErrorCodeOf([&] { big->Items("A")->AsSignedInteger(); }), seCannotConvert);
  // The sign can still be told for a number that is too long to convert, since it depends on the
  // first byte alone.
  EXPECT_TRUE(big->Items("A")->IsNegativeInteger());
}

TEST(ScASN1Read, StringsByType) {
  // The values are read as ANY, so the tag in the data decides how the content becomes text. The
  // pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, four bytes in UTF-8. An octet
  // string is shown in lower case with spaces, a bit string in upper case without its leading
  // unused-bits byte.
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"0C 03 C3A978", "\xC3\xA9x"},                     // UTF8String unchanged
      {"13 02 4142", "AB"},                              // PrintableString
      {"1E 06 00E9 D83D DE00", "\xC3\xA9\xF0\x9F\x98\x80"},  // BMPString with a surrogate pair
      {"1E 03 0041 00", "A"},                            // odd last byte ignored
      {"1C 04 0001F600", "\xF0\x9F\x98\x80"},            // UniversalString
      {"01 01 FF", "True"},
      {"01 01 00", "False"},
      {"05 00", ""},
      {"06 03 2A0304", "1.2.3.4"},
      {"04 03 0AFF00", "0a ff 00"},
      {"03 03 00ABCD", "ABCD"},
      {"03 01 00", ""},
      {"30 03 020101", "02 01 01"},
  };
  for (const auto& cs : cases) {
    auto c = ParseText("\"V\" ANY", cs.hex);
    EXPECT_EQ(c->Items("V")->AsString(), cs.text) << cs.hex;
  }
  auto c = ParseText("\"V\" BIT", "03 03 00ABCD");
  EXPECT_EQ(c->Items("V")->AsBytes(), Hex("ABCD"));
}

TEST(ScASN1Read, ObjectIdentifierTable) {
  // The first two arcs share one number, 40 * first + second, in groups of 7 bits: 2.999 is 1079 =
  // 8 * 128 + 55, so 88 37. With 2.4294967295 that sum is 4294967375, which is beyond 32 bits
  // although the arc itself is not.
  struct Case {
    const char* dotted;
    const char* hex;
  } cases[] = {
      {"0.0", "00"},
      {"0.39", "27"},
      {"1.0", "28"},
      {"1.2.840.113549", "2A 864886F70D"},
      {"1.2.840.113549.1.1.11", "2A 864886F70D 01 01 0B"},
      {"2.5.4.3", "55 04 03"},
      {"2.999.3", "8837 03"},
      {"1.2.127", "2A 7F"},
      {"1.2.128", "2A 8100"},
      {"1.2.16383", "2A FF7F"},
      {"1.2.16384", "2A 818000"},
      {"1.2.4294967295", "2A 8FFFFFFF7F"},
      {"2.4294967295", "90 80 80 80 4F"},
  };
  for (const auto& cs : cases) {
    EXPECT_EQ(ASN1EncodeOID(cs.dotted), Hex(cs.hex)) << cs.dotted;
    EXPECT_EQ(ASN1DecodeOID(Hex(cs.hex)), cs.dotted) << cs.hex;
  }
  EXPECT_EQ(ASN1DecodeOID({}), "");
  // A subidentifier cut off, or an arc beyond 32 bits.
  for (const char* hex : {"2A 86", "2A 9080808000", "2A FFFFFFFFFFFF7F", "2A 9080808000 01"})
    EXPECT_EQ(ErrorCodeOf([&] { ASN1DecodeOID(Hex(hex)); }), seWrongDataFormat) << hex;
  // Refused are texts with fewer than two arcs, empty or non-numeric arcs, a first arc above 2, a
  // second arc above 39 under 1, a value of 2^32, a sign, and a list of 33 arcs.
  for (const char* text : {"", "1", "1.2.x", "1..2", "1.2.", "3.1", "1.40", "1.2.4294967296", "-1.2",
                           "1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25.26.27.28.29.30.31.32.33"})
    EXPECT_EQ(ErrorCodeOf([&] { ASN1EncodeOID(text); }), seCannotConvert) << text;
}

TEST(ScASN1Read, TimesAndTheCenturyPivot) {
  // Times are days with the time of day as a fraction, where 25569 is 1 January 1970. Two-digit
  // years up to 49 belong to 2000 and those from 50 on to 1900, so 49 gives 2049 and 50 gives
  // 1950.
  struct Case {
    const char* hex;
    double utc;
  } cases[] = {
      {"17 0D 3439313233313233353935395A", 54788.0 + 86399.0 / 86400.0},  // 491231235959Z: 2049
      {"17 0D 3530303130313030303030305A", 18264.0},                      // 500101000000Z: 1950
      {"18 0F 32303030303232393132303030305A", 36585.5},                  // 20000229120000Z
      {"18 0F 32303439313233313233353935395A", 54788.0 + 86399.0 / 86400.0},
  };
  for (const auto& cs : cases) {
    auto c = ParseText("\"T\" CHOICE {UTCTIME, GENTIME}", cs.hex);
    TScLexemInfo* t = c->Items("T");
    // One second is about 1.2e-5 of a day, so this tolerance still catches an error of a single
    // second.
    EXPECT_NEAR(t->AsUTCDateTime(), cs.utc, 1e-9) << cs.hex;
    // Local time differs from UTC by a zone offset only.
    EXPECT_LE(std::abs(t->AsDateTime() - cs.utc), 15.0 / 24) << cs.hex;
  }
  // A zone offset or a fraction changes the length: not accepted.
  auto off = ParseText("\"T\" UTCTIME", "17 11 3439313233313233353935392B30313030");
  EXPECT_EQ(ErrorCodeOf([&] { off->Items("T")->AsDateTime(); }), seCannotConvert);
  auto noZ = ParseText("\"T\" UTCTIME", "17 0D 343931323331323335393539 30");
  // The length of 13 is right and the final character is not Z, so the error is about the format
  // and not about the conversion.
  EXPECT_EQ(ErrorCodeOf([&] { noZ->Items("T")->AsDateTime(); }), seWrongDataFormat);
  // The first text has month 13, the second is 30 February, and the last has "-9" in place of the
  // seconds, so a sign must not pass as a digit.
  for (const char* bad : {"17 0D 3439313333313233353935395A", "17 0D 3439303233303030303030305A",
                          "17 0D 34393132333132343030303030 5A", "17 0D 34393132333132333539 2D 395A"}) {
    auto c = ParseText("\"T\" UTCTIME", bad);
    EXPECT_EQ(ErrorCodeOf([&] { c->Items("T")->AsUTCDateTime(); }), seWrongDataFormat) << bad;
  }
  // Empty content gives zero and is not an error.
  EXPECT_EQ(ASN1DecodeTime({}, dtUTCTime), 0);
}

TEST(ScASN1Read, LengthForms) {
  // Indefinite length closed by 00 00.
  auto c = ParseText("SEQ {\"A\" INT, \"B\" OPTIONAL BOOL}", "30 80 020105 0000");
  EXPECT_EQ(c->Items("A")->AsInteger(), 5);
  EXPECT_TRUE(c->Items("B")->IsEmpty());
  // The size counts the end marker: 3 bytes for the INTEGER and 2 for 00 00. That is why the
  // encoded form below comes back complete.
  EXPECT_EQ(c->RootLexem()->Size, 5);
  EXPECT_EQ(c->RootLexem()->EncodedData(), Hex("30 80 020105 0000"));
  ParseText("SEQ {\"A\" INT}", "30 80 020105 0001", false);   // no marker
  ParseText("SEQ {\"A\" INT}", "30 80 020105", false);         // cut off
  ParseText("SEQ {\"A\" INT}", "30 05 020105", false);         // length beyond the data
  ParseText("\"A\" INT", "02 80 05 0000", false);              // primitive in indefinite form
  // Long forms, minimal or not.
  auto l = ParseText("\"A\" OCTSTR", "04 82 0001 AA");
  EXPECT_EQ(l->Items("A")->AsBytes(), Hex("AA"));
  // Tag, 0x82 and two length bytes; the needless zero in the length is counted as well.
  EXPECT_EQ(l->Items("A")->HeaderLength, 4);
  // These lengths cannot be used at all and throw, unlike the false answers above: nine length
  // bytes, four announced with two present, and 2^64 - 1.
  for (const char* hex : {"30 89 000000000000000001 00", "30 84 0000", "30 88 FFFFFFFFFFFFFFFF 00"}) {
    TScASN1Compiler cc;
    EXPECT_EQ(ErrorCodeOf([&] { cc.ParseTemplate(*CompileASN1Description("SEQ {\"A\" INT}"), Hex(hex)); }),
              seWrongDataFormat)
        << hex;
  }
  // Extra bytes after the described element are ignored.
  ParseText("SEQ {\"A\" INT}", "30 03 020105 DEADBEEF");
}

TEST(ScASN1Read, OptionalExplicitImplicitAndChoice) {
  const char* desc =
      "SEQ {\"V\" OPTIONAL [0] INT, \"S\" INT, \"K\" OPTIONAL [1] IMPLICIT OCTSTR,"
      " \"N\" CHOICE {\"D\" [2] IMPLICIT IA5STR, \"Dir\" [4] SEQ {\"X\" INT}, \"O\" ANY}, \"Z\" OPTIONAL BOOL}";
  // The elements take 5, 3, 4 and 3 bytes, 15 or 0x0F in total.
  auto a = ParseText(desc, "30 0F A003020102 020107 8102BEEF 8201 61");
  EXPECT_EQ(a->Items("V")->AsInteger(), 2);
  EXPECT_EQ(a->Items("V")->Offset, 2);
  // For an explicit tag the header covers the wrapper and the inner tag and length, A0 03 02 01,
  // so the content is the single byte 02.
  EXPECT_EQ(a->Items("V")->HeaderLength, 4);
  EXPECT_EQ(a->Items("V")->EncodedData(), Hex("A003020102"));
  EXPECT_EQ(a->Items("K")->AsBytes(), Hex("BEEF"));
  EXPECT_EQ(a->Items("N")->Name, "D");  // FindLexem gives the chosen alternative
  EXPECT_EQ(a->Items("N")->AsString(), "a");
  EXPECT_TRUE(a->Items("Z")->IsEmpty());

  // The first tag is 02, so the optional [0] is passed over and the INTEGER goes to "S". Tag A4
  // then selects "Dir" although "O" could hold anything.
  auto b = ParseText(desc, "30 0D 020107 A405 3003020109 0101FF");
  EXPECT_TRUE(b->Items("V")->IsEmpty());
  EXPECT_TRUE(b->Items("K")->IsEmpty());
  EXPECT_EQ(b->Items("N")->Name, "Dir");
  EXPECT_EQ(b->Items("X")->AsInteger(), 9);
  EXPECT_TRUE(b->Items("Z")->AsBoolean());

  auto c = ParseText(desc, "30 06 020107 0C0161");  // an untagged ANY takes any other tag
  EXPECT_EQ(c->Items("N")->Name, "O");
  EXPECT_EQ(c->Items("O")->DataType, dtUTF8String);

  ParseText(desc, "30 03 A30100", false);  // a required element missing
  // An explicit wrapper must hold exactly its element.
  ParseText(desc, "30 09 A00402010200 020107", false);
}

TEST(ScASN1Read, TaggedAnyIsUnwrapped) {
  const char* desc = "SEQ {\"A\" OPTIONAL [0] ANY, \"B\" [1] ANY}";
  // The wrapper only selects the field, and the type comes from the element inside: 0C for "A" and
  // 02 for "B".
  auto both = ParseText(desc, "30 0A A0030C0178 A1030201 05");
  EXPECT_EQ(both->Items("A")->AsString(), "x");
  EXPECT_EQ(both->Items("B")->AsInteger(), 5);
  // Even for ANY the context tag is compared, so A1 does not end up in the optional "A".
  auto one = ParseText(desc, "30 05 A103020105");
  EXPECT_TRUE(one->Items("A")->IsEmpty());
  EXPECT_EQ(one->Items("B")->AsInteger(), 5);
}

TEST(ScASN1Read, RepetitionsAndDynamicAny) {
  auto c = ParseText("\"L\" SEQ[] {\"I\" INT}", "30 09 020101 020102 020103");
  TScLexemInfo* list = c->Items("L");
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(FindLexem(list->GetItem(2), "I")->AsInteger(), 3);
  // The outer header takes 2 bytes and the first INTEGER 3, so the second repetition starts at 5.
  // A repetition has no header of its own: its size of 3 spans the whole INTEGER in it.
  EXPECT_EQ(list->GetItem(1)->Offset, 5);
  EXPECT_EQ(list->GetItem(1)->HeaderLength, 0);
  EXPECT_EQ(list->GetItem(1)->Size, 3);
  EXPECT_EQ(c->Items("I")->AsInteger(), 1);  // the search goes through the elements in order

  auto empty = ParseText("\"L\" SEQ[] {\"I\" INT}", "30 00");
  EXPECT_EQ(empty->Items("L")->GetCount(), 0);

  // An element that takes no bytes cannot repeat forever.
  ParseText("\"L\" SEQ[] {\"I\" OPTIONAL INT}", "30 02 0500", false);

  // An indefinite SEQUENCE in an ANY is opened element by element.
  auto d = ParseText("\"V\" ANY", "30 80 020101 3080 0101FF 0000 0000");
  auto* any = dynamic_cast<TScComplexLexemInfo*>(c->RootLexem());
  ASSERT_NE(any, nullptr);
  auto* dyn = dynamic_cast<TScComplexLexemInfo*>(d->RootLexem());
  ASSERT_NE(dyn, nullptr);
  EXPECT_TRUE(dyn->Dynamic);
  ASSERT_EQ(dyn->Children.size(), 2u);
  EXPECT_EQ(dyn->Children[0]->AsInteger(), 1);
  auto* inner = dynamic_cast<TScComplexLexemInfo*>(dyn->Children[1].get());
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->Dynamic);
  EXPECT_TRUE(inner->Children.at(0)->AsBoolean());
  // 3 bytes for the INTEGER, 7 for the inner sequence with its marker, and 2 for the outer marker.
  EXPECT_EQ(dyn->Size, 12);
}

// Nested indefinite ANY elements, `depth` deep.
std::vector<uint8_t> NestedIndefinite(int depth) {
  // For a depth of 2 the result is 30 80 30 80 05 00 00 00 00 00: the openings, one NULL in the
  // middle, and an end marker for each opening.
  std::vector<uint8_t> d;
  for (int i = 0; i < depth; ++i) d.insert(d.end(), {0x30, 0x80});
  d.insert(d.end(), {0x05, 0x00});
  for (int i = 0; i < depth; ++i) d.insert(d.end(), {0x00, 0x00});
  return d;
}

TEST(ScASN1Read, NestingDepthIsCapped) {
  TScASN1Compiler c;
  EXPECT_TRUE(c.Parse(asn1_ATTR_AND_VALUE_DESC, [] {
    auto d = Hex("06 03 550403");
    auto n = NestedIndefinite(ASN1_MAX_DEPTH - 2);
    d.insert(d.end(), n.begin(), n.end());
    return d;
  }()));
  // One depth just over the cap and one far beyond it. Both must end in an ordinary error and not
  // in exhausted stack space.
  for (int depth : {ASN1_MAX_DEPTH + 2, 5000}) {
    auto d = Hex("06 03 550403");
    auto n = NestedIndefinite(depth);
    d.insert(d.end(), n.begin(), n.end());
    EXPECT_EQ(ErrorCodeOf([&] { c.Parse(asn1_ATTR_AND_VALUE_DESC, d); }), seWrongDataFormat) << depth;
  }
  // Definite nesting inside a described structure is capped the same way.
  auto tmpl = CompileASN1Description("\"V\" OCTSTR {\"W\" OCTSTR {\"X\" ANY}}");
  std::vector<uint8_t> deep = Hex("0500");
  // Puts an OCTET STRING around the previous bytes three times: 05 00 becomes 04 02 05 00, then 04
  // 04 and 04 06 go in front. The sizes stay below 128, so one length byte is enough.
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> w = {0x04, static_cast<uint8_t>(deep.size())};
    w.insert(w.end(), deep.begin(), deep.end());
    deep = w;
  }
  EXPECT_TRUE(c.ParseTemplate(*tmpl, deep));
}

TEST(ScASN1Read, NodeCountIsCapped) {
  auto tmpl = CompileASN1Description("\"L\" SEQ[] {\"I\" INT}");
  // 50 INTEGERs of 3 bytes are 150 = 0x96 bytes, which needs the long form with one length byte.
  std::vector<uint8_t> d = {0x30, 0x81, 0x96};
  for (int i = 0; i < 50; ++i) d.insert(d.end(), {0x02, 0x01, static_cast<uint8_t>(i)});
  TScASN1Compiler c;
  c.MaxNodes = 1000;
  EXPECT_TRUE(c.ParseTemplate(*tmpl, d));
  EXPECT_EQ(c.Items("L")->GetCount(), 50);
  // A repetition costs a node for itself and one for the INTEGER in it, so 50 of them pass a limit
  // of 60 but stay well below 1000.
  c.MaxNodes = 60;
  EXPECT_EQ(ErrorCodeOf([&] { c.ParseTemplate(*tmpl, d); }), seWrongDataFormat);
  // Dynamic children count too.
  std::vector<uint8_t> flat = {0x30, 0x80};
  // 100 NULLs side by side in an indefinite sequence. The depth stays small, so the node limit is
  // what stops this one.
  for (int i = 0; i < 100; ++i) flat.insert(flat.end(), {0x05, 0x00});
  flat.insert(flat.end(), {0x00, 0x00});
  c.MaxNodes = 50;
  EXPECT_EQ(ErrorCodeOf([&] { c.ParseTemplate(*CompileASN1Description("ANY"), flat); }), seWrongDataFormat);
  c.MaxNodes = ASN1_MAX_NODES;
  EXPECT_TRUE(c.ParseTemplate(*CompileASN1Description("ANY"), flat));
  // A template with more lexems than the limit (root, L and I) is refused before any
  // data is read, and leaves no tree; one just within it parses.
  c.MaxNodes = 2;
  EXPECT_EQ(ErrorCodeOf([&] { c.ParseTemplate(*tmpl, Hex("30 00")); }), seWrongDataFormat);
  EXPECT_EQ(c.Root(), nullptr);
  c.MaxNodes = 3;
  EXPECT_TRUE(c.ParseTemplate(*tmpl, Hex("30 00")));
  // The template alone uses up the limit of 3, so an empty list passes and a single repetition is
  // already too much.
  EXPECT_EQ(ErrorCodeOf([&] { c.ParseTemplate(*tmpl, Hex("30 03 020101")); }), seWrongDataFormat);
}

TEST(ScASN1Read, ParseRangeChecksItsRange) {
  TScASN1Compiler c;
  auto bytes = Hex("FFFF 30060201010201 02 FF");
  // The range is given as a start and a length. It leaves out the FF bytes on both sides, which
  // are no part of the structure.
  EXPECT_TRUE(c.ParseRange(asn1_EC_SIGN_DESC, bytes, 2, 8));
  EXPECT_EQ(c.Items("S")->AsInteger(), 2);
  // Offsets count from the start of the range, not of the buffer: 2 bytes of header and 3 for "R"
  // make 5, where the buffer index would be 7.
  EXPECT_EQ(c.Items("S")->Offset, 5);
  EXPECT_EQ(ErrorCodeOf([&] { c.ParseRange(asn1_EC_SIGN_DESC, bytes, 2, 100); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorCodeOf([&] { c.ParseRange(asn1_EC_SIGN_DESC, bytes, -1, 2); }), seInvalidInputArgs);
}

// ---- writing ------------------------------------------------------------

TEST(ScASN1Write, LengthsAndHeadersInTheShortestForm) {
  // X.690 8.1.3: the short form for 0..127; the long form's first octet is
  // 0x80 plus the count of the length octets that follow, big-endian and
  // without leading zero octets (10.1).
  struct Case {
    uint64_t Length;
    const char* Octets;
  } cases[] = {
      {0, "00"},
      {1, "01"},
      {127, "7F"},
      {128, "81 80"},
      {255, "81 FF"},
      {256, "82 0100"},
      {65535, "82 FFFF"},
      {65536, "83 010000"},
      {0xFFFFFF, "83 FFFFFF"},
      {0x1000000, "84 01000000"},
      {0xFFFFFFFFu, "84 FFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    std::vector<uint8_t> out{0xEE};  // appended after what is there
    ASN1AppendLength(out, size_t(c.Length));
    std::vector<uint8_t> expected{0xEE};
    for (uint8_t b : Hex(c.Octets)) expected.push_back(b);
    EXPECT_EQ(out, expected);
    std::vector<uint8_t> header;
    ASN1AppendHeader(header, 0x04, size_t(c.Length));
    // The header is the tag followed by the same length bytes, so the tag takes the place of the
    // EE filler.
    expected[0] = 0x04;
    EXPECT_EQ(header, expected);
  }
  // These lengths need a 64-bit size_t. 2^32 takes five length bytes, and the largest value takes
  // eight.
  if constexpr (sizeof(size_t) == 8) {
    std::vector<uint8_t> out;
    ASN1AppendLength(out, size_t(0x0100000000ull));
    EXPECT_EQ(out, Hex("85 0100000000"));
    out.clear();
    ASN1AppendLength(out, size_t(-1));
    EXPECT_EQ(out, Hex("88 FFFFFFFFFFFFFFFF"));
  }
  // The compiler writes its elements with the same headers.
  auto tmpl = CompileASN1Description("SEQ {\"A\" OCTSTR}");
  TScASN1Compiler c;
  c.PrepareTemplate(*tmpl);
  c.Items("A")->SetAsBytes(std::vector<uint8_t>(200, 0x5A));
  const std::vector<uint8_t> encoded = c.Encode();
  // 200 = 0xC8 is above 127, so the string gets a 3-byte header. That makes 203 = 0xCB bytes of
  // content, and the outer header needs 3 bytes too.
  ASSERT_EQ(encoded.size(), 3u + 3u + 200u);
  EXPECT_EQ(std::vector<uint8_t>(encoded.begin(), encoded.begin() + 6), Hex("30 81CB 04 81C8"));
}

TEST(ScASN1Write, Basics) {
  auto tmpl = CompileASN1Description("SEQ {\"A\" INT}");
  TScASN1Compiler c;
  c.PrepareTemplate(*tmpl);
  EXPECT_TRUE(c.Encode().empty());  // nothing set: nothing written
  // Zero counts as a value once it is set, and it is written with one content byte.
  c.Items("A")->SetAsInteger(0);
  EXPECT_EQ(c.Encode(), Hex("30 03 020100"));
  // 128 is 0x80, whose top bit would read as a sign, so a zero byte goes in front.
  c.Items("A")->SetAsInteger(128);
  EXPECT_EQ(c.Encode(), Hex("30 04 02020080"));
  // A negative number is stored as zero here, so this call does not serve for signed values.
  c.Items("A")->SetAsInteger(-5);
  EXPECT_EQ(c.Encode(), Hex("30 03 020100"));
  // The big number is taken as unsigned too: FF01 gets a leading zero byte and a length of 3.
  c.Items("A")->SetAsBigInteger(Hex("FF01"));
  EXPECT_EQ(c.Encode(), Hex("30 05 020300FF01"));
  EXPECT_EQ(ErrorCodeOf([&] { c.Items("A")->SetAsOID("1.2"); }), seCannotConvert);
}

TEST(ScASN1Write, StructuresWithTagsChoicesAndRepetitions) {
  TScASN1Compiler c;
  c.Prepare(asn1_RSASSA_PSS_PARAMS_DESC);
  c.Items("HashAlgorithm")->SetAsBytes({});  // present with no parameters
  FindLexem(c.Items("HashAlgorithm"), "Algorithm")->SetAsOID("2.16.840.1.101.3.4.2.1");
  c.Items("SaltLength")->SetAsInteger(32);
  // From the inside out: the identifier takes 11 bytes, its sequence 13 and the [0] wrapper 15.
  // The salt length under [2] adds 5, which makes 20 = 0x14. Fields that were not set leave no
  // bytes.
  EXPECT_EQ(c.Encode(), Hex("30 14 A00D 300B 0609 608648016503040201 A203 020120"));

  TScASN1Compiler g;
  g.Prepare(asn1_ALTERNATIVE_NAME_EXTENSION_DESC);
  TScLexemInfo* names = g.Items("GeneralNames");
  names->SetCount(2);
  TScLexemInfo* n0 = FindLexem(names->GetItem(0), "Name");
  n0->SelectChoice("DNSName");
  n0->GetActual()->SetAsBytes(std::vector<uint8_t>{'a', 'b'});
  TScLexemInfo* n1 = FindLexem(names->GetItem(1), "Name");
  // The second name is marked as present while no alternative is selected. Its tag would come from
  // the alternative, so there is nothing valid to write and Encode throws.
  EXPECT_EQ(ErrorCodeOf([&] {
              n1->GetActual()->MarkAssigned();
              g.Encode();
            }),
            seChoiceLexemNotDefined);
  n1->SelectChoice("IPAddress");
  n1->GetActual()->SetAsBytes(Hex("7F000001"));
  // 4 bytes for the first name and 6 for the second, 10 = 0x0A together.
  EXPECT_EQ(g.Encode(), Hex("30 0A 82026162 87047F000001"));

  // A raw element is written byte for byte; an encapsulating BIT gets its unused-bits byte.
  TScASN1Compiler k;
  k.PrepareTemplate(*CompileASN1Description("SEQ {\"Alg\" SEQ {\"O\" OID, \"P\" OPTIONAL ANY}, \"Key\" BIT {SEQ {\"N\" INT}}}"));
  k.Items("O")->SetAsOID("1.2.840.113549.1.1.1");
  // The bytes given here must include the tag and length of the element, in this case a complete
  // NULL.
  k.Items("P")->SetEncodedData(Hex("0500"));
  k.Items("N")->SetAsInteger(3);
  auto der = k.Encode();
  // The algorithm is 11 + 2 = 13 = 0x0D bytes of content. The key is the unused-bits byte plus a
  // 5-byte sequence, so 6. With both headers that is 15 + 8 = 23 = 0x17.
  EXPECT_EQ(der, Hex("30 17 300D 0609 2A864886F70D010101 0500 0306 00 3003 020103"));
  // And it reads back.
  TScASN1Compiler r;
  ASSERT_TRUE(r.ParseTemplate(*CompileASN1Description("SEQ {\"Alg\" SEQ {\"O\" OID, \"P\" OPTIONAL ANY}, \"Key\" BIT {SEQ {\"N\" INT}}}"), der));
  EXPECT_EQ(r.Items("N")->AsInteger(), 3);
  // The ANY took its type from the tag 05 in the data, since the description gives none.
  EXPECT_EQ(r.Items("P")->DataType, dtNull);

  // Long content lengths.
  TScASN1Compiler o;
  o.Prepare(asn1_EC_POINT_DESC);
  o.RootLexem()->SetAsBytes(std::vector<uint8_t>(300, 0xAB));
  auto big = o.Encode();
  // 300 is 0x012C and needs two length bytes, so the header is 4 bytes long.
  ASSERT_EQ(big.size(), 304u);
  EXPECT_EQ(std::vector<uint8_t>(big.begin(), big.begin() + 4), Hex("04 82 012C"));
}

}  // namespace
}  // namespace lorimand
