/*
 * Checks the object identifier classes: a single identifier with its display name and change
 * events, a typed list of them, and the algorithm identifiers and parameter blocks built on top.
 * Most signature tests follow one path: a template compiled from a text description drives a
 * TScASN1Compiler, which encodes or parses DER, and its root lexem goes to Decode, which derives
 * hash and padding from the identifier. Failures are compared by error code through one small
 * helper.
 */
#include "Crypto/ScOId.h"

#include <gtest/gtest.h>

#include "Crypto/ScFunctions.h"

namespace lorimand {
namespace {

// Runs f and turns its outcome into a number: the code of a thrown EScError, or -1 when f returns
// normally. Other exception types are not caught here and fail the test through gtest.
int ErrorCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return -1;
}

TEST(ScOId, FriendlyNamesAndNotifications) {
  struct Case {
    const char* value;
    const char* friendly;
  } cases[] = {{"2.5.4.3", "CN"}, {"1.2.840.113549.1.1.11", "sha256RSA"}, {"1.3.101.112", "1.3.101.112"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(TScOId(c.value).GetFriendlyName(), c.friendly) << c.value;

  TScOId oid;
  int changing = 0, changed = 0;
  oid.OnChanging = [&](TScOId& o) {
    ++changing;
    EXPECT_EQ(o.GetValue(), changed ? "2.5.4.3" : "");
  };
  oid.OnChanged = [&](TScOId&) { ++changed; };
  oid.SetValue("2.5.4.3");
  // Setting the value it already has fires neither event, so both counters stay at 1.
  oid.SetValue("2.5.4.3");
  EXPECT_EQ(changing, 1);
  EXPECT_EQ(changed, 1);
  TScOId other("2.5.4.6");
  oid.Assign(&other);
  EXPECT_EQ(oid.GetFriendlyName(), "C");
  EXPECT_EQ(changed, 2);
  // Assigning an object to itself raises no event either; the counter stays at 2.
  oid.Assign(&oid);
  EXPECT_EQ(changed, 2);

  auto copy = oid.Clone();
  EXPECT_EQ(static_cast<TScOId*>(copy.get())->GetValue(), "2.5.4.6");

  oid.SetReadOnly(true);
  // Both ways of writing are refused, and the value checked below shows that nothing was stored
  // before the exception.
  EXPECT_EQ(ErrorCodeOf([&] { oid.SetValue("1.2"); }), seChangingReadOnlyObject);
  EXPECT_EQ(ErrorCodeOf([&] { oid.Assign(&other); }), seChangingReadOnlyObject);
  EXPECT_EQ(oid.GetValue(), "2.5.4.6");

  TScASN1AlgorithmIdentifier alg;
  // Written out instead of using ErrorCodeOf because the message is checked too; it names both the
  // source and the target class.
  try {
    other.Assign(&alg);
    FAIL();
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seAssignError);
    EXPECT_STREQ(e.what(), "Cannot assign a TScASN1AlgorithmIdentifier to a TScOId");
  }
  // A null source gives the same code as a source of the wrong class, unlike TScPSSParams, whose
  // Assign reports seInvalidInputArgs for null.
  EXPECT_EQ(ErrorCodeOf([&] { other.Assign(nullptr); }), seAssignError);

  TScOIds list;
  list.Add(std::make_unique<TScOId>("2.5.4.10"));
  EXPECT_EQ(list.GetOId(0)->GetFriendlyName(), "O");
  EXPECT_EQ(ErrorCodeOf([&] { list.Add(std::make_unique<TScASN1AlgorithmIdentifier>()); }), seInvalidObjectClass);
}

TEST(ScOId, SignatureAlgorithmTable) {
  // htNone with pmNone is a successful result for a known identifier, not a sign of a failed
  // look-up; an identifier without a row raises an error instead, as the end of this test shows.
  struct Case {
    const char* oid;
    TScHashType hash;
    TScPaddingMode padding;
  } cases[] = {
      {"1.3.101.112", htNone, pmNone},           {"1.3.101.110", htNone, pmNone},
      {"1.2.840.113549.1.1.5", htSHA1, pmPKCS1}, {"1.2.840.10040.4.3", htSHA1, pmNone},
      {"1.2.840.10045.4.1", htSHA1, pmNone},     {"1.2.840.113549.1.1.11", htSHA2_256, pmPKCS1},
      {"2.16.840.1.101.3.4.3.2", htSHA2_256, pmNone}, {"1.2.840.10045.4.3.2", htSHA2_256, pmNone},
      {"1.2.840.113549.1.1.14", htSHA2_224, pmPKCS1}, {"2.16.840.1.101.3.4.3.1", htSHA2_224, pmNone},
      {"1.2.840.10045.4.3.1", htSHA2_224, pmNone}, {"1.2.840.113549.1.1.13", htSHA2_512, pmPKCS1},
      {"1.2.840.10045.4.3.4", htSHA2_512, pmNone}, {"1.2.840.113549.1.1.12", htSHA2_384, pmPKCS1},
      {"1.2.840.10045.4.3.3", htSHA2_384, pmNone}, {"1.2.840.113549.1.1.4", htMD5, pmPKCS1},
      {"1.2.840.113549.1.1.3", htMD4, pmPKCS1},  {"1.2.840.113549.1.1.2", htMD2, pmPKCS1},
  };
  auto tmpl = CompileASN1Description("SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}");
  for (const auto& c : cases) {
    TScASN1Compiler asn;
    asn.PrepareTemplate(*tmpl);
    asn.Items("Algorithm")->SetAsOID(c.oid);
    // "Parameters" is never set and is OPTIONAL, so it is left out of the encoding; that is why
    // Parameters() must be empty below.
    TBytes der = asn.Encode();
    ASSERT_TRUE(asn.ParseTemplate(*tmpl, der));
    // A new object for each row, since a failed Decode keeps the earlier derived values and a
    // reused one could show the previous row's hash.
    TScSignatureAlgorithmIdentifier sig;
    sig.Decode(asn.RootLexem());
    EXPECT_EQ(sig.GetHashAlgorithm(), c.hash) << c.oid;
    EXPECT_EQ(sig.GetPadding(), c.padding) << c.oid;
    EXPECT_TRUE(sig.Parameters().empty());
  }
  // Ed448 is not in the table: error 18, the derived values stay as they were.
  TScASN1Compiler asn;
  ASSERT_TRUE(asn.ParseTemplate(*tmpl, HexToBytes("300506032b6571")));
  TScSignatureAlgorithmIdentifier sig;
  // Decode is not stopped by the read-only flag: the error expected next is the unknown hash, not
  // seChangingReadOnlyObject.
  sig.SetReadOnly(true);
  EXPECT_EQ(ErrorCodeOf([&] { sig.Decode(asn.RootLexem()); }), seUnknownHashAlgorithm);
  EXPECT_EQ(sig.GetHashAlgorithm(), htNone);
  // pmPKCS1 is what a new identifier starts with, not something found for this algorithm.
  EXPECT_EQ(sig.GetPadding(), pmPKCS1);
  EXPECT_TRUE(sig.GetReadOnly());  // restored after the failure
  EXPECT_TRUE(sig.Algorithm().GetReadOnly());
}

TEST(ScOId, AlgorithmIdentifierWithParameters) {
  auto tmpl = CompileASN1Description("SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}");
  TScASN1Compiler asn;
  ASSERT_TRUE(asn.ParseTemplate(*tmpl, HexToBytes("300d06092a864886f70d01010b0500")));
  TScSignatureAlgorithmIdentifier sig;
  sig.Decode(asn.RootLexem());
  EXPECT_EQ(sig.Algorithm().GetFriendlyName(), "sha256RSA");
  // Parameters holds the whole encoded element, tag and length included, so an ASN.1 NULL comes
  // back as two bytes and differs from absent parameters.
  EXPECT_EQ(sig.Parameters(), HexToBytes("0500"));
  EXPECT_EQ(sig.GetHashAlgorithm(), htSHA2_256);
  // A clone is a plain algorithm identifier.
  auto copy = sig.Clone();
  EXPECT_EQ(dynamic_cast<TScSignatureAlgorithmIdentifier*>(copy.get()), nullptr);
  auto* plain = dynamic_cast<TScASN1AlgorithmIdentifier*>(copy.get());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Algorithm().GetValue(), "1.2.840.113549.1.1.11");
  EXPECT_EQ(plain->Parameters(), HexToBytes("0500"));
  // Assigning into a signature identifier derives again.
  TScSignatureAlgorithmIdentifier again;
  again.Assign(plain);
  EXPECT_EQ(again.GetHashAlgorithm(), htSHA2_256);
  again.SetReadOnly(true);
  // Unlike Decode, Assign does respect the read-only flag.
  EXPECT_EQ(ErrorCodeOf([&] { again.Assign(plain); }), seChangingReadOnlyObject);
}

TEST(ScOId, PSSParameters) {
  const TBytes sha256Both = HexToBytes(
      "3034a00f300d06096086480165030402010500a11c301a06092a864886f70d010108300d06096086480165030402010500"
      "a203020120");
  auto tmpl = CompileASN1Description("SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}");
  TScASN1Compiler asn;
  asn.PrepareTemplate(*tmpl);
  asn.Items("Algorithm")->SetAsOID("1.2.840.113549.1.1.10");
  asn.Items("Parameters")->SetEncodedData(sha256Both);
  ASSERT_TRUE(asn.ParseTemplate(*tmpl, asn.Encode()));
  TScSignatureAlgorithmIdentifier sig;
  sig.Decode(asn.RootLexem());
  EXPECT_EQ(sig.GetPadding(), pmPSS);
  EXPECT_EQ(sig.GetPSSParams().HashAlgorithm, htSHA2_256);
  EXPECT_EQ(sig.GetPSSParams().MGFHashAlgorithm, htSHA2_256);
  // 32 differs from the default of 20, so this value can only have come from the encoded
  // parameters.
  EXPECT_EQ(sig.GetPSSParams().SaltLength, 32);
  // The input has no trailer field, and the member reads 0 in that case.
  EXPECT_EQ(sig.GetPSSParams().TrailerField, 0);

  TScPSSParams p;
  p.Decode(HexToBytes("3000"));  // every field absent: the defaults
  EXPECT_EQ(p.HashAlgorithm, htSHA1);
  EXPECT_EQ(p.SaltLength, 20);
  // No bytes at all is an argument error, while a well-formed element that is not a sequence is a
  // format error.
  EXPECT_EQ(ErrorCodeOf([&] { p.Decode({}); }), seInvalidInputArgs);
  EXPECT_EQ(ErrorCodeOf([&] { p.Decode(HexToBytes("0500")); }), seWrongDataFormat);
  // Another mask generation function.
  EXPECT_EQ(ErrorCodeOf([&] { p.Decode(HexToBytes("300da10b300906072a864886f70d01")); }), seUnknownMGFId);
  // A hash the program does not know.
  EXPECT_EQ(ErrorCodeOf([&] { p.Decode(HexToBytes("3009a0073005060353040a")); }), seUnknownHashAlgorithm);
  EXPECT_EQ(ErrorCodeOf([&] { p.Assign(nullptr); }), seInvalidInputArgs);
  TScPSSParams q;
  q.SaltLength = 48;
  p.Assign(&q);
  EXPECT_EQ(p.SaltLength, 48);

  // RSASSA-PSS without parameters.
  TScASN1Compiler bare;
  ASSERT_TRUE(bare.ParseTemplate(*tmpl, HexToBytes("300b06092a864886f70d01010a")));
  TScSignatureAlgorithmIdentifier none;
  // Absent parameters give the same error as decoding empty bytes above; the defaults apply only
  // when an empty sequence is really present.
  EXPECT_EQ(ErrorCodeOf([&] { none.Decode(bare.RootLexem()); }), seInvalidInputArgs);
}

TEST(ScOId, OAEPLabelHash) {
  TScOAEPParams p;
  TBytes h;
  // No label or hash has been set, so this is the SHA-1 digest of empty input, 20 bytes.
  p.GetLabelHash(h);
  EXPECT_EQ(BytesToHex(h), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  p.HashAlgorithm = htSHA2_256;
  // h still holds the 20 bytes of the first call; the result must replace them with 32, not follow
  // them.
  p.GetLabelHash(h);
  EXPECT_EQ(BytesToHex(h), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  p.HashAlgorithm = htNone;
  EXPECT_EQ(ErrorCodeOf([&] { p.GetLabelHash(h); }), seInvalidHashAlgorithm);
  // Repeated to show that the first refusal leaves nothing behind that would let a second call
  // through.
  EXPECT_EQ(ErrorCodeOf([&] { p.GetLabelHash(h); }), seInvalidHashAlgorithm);
}

}  // namespace
}  // namespace lorimand
