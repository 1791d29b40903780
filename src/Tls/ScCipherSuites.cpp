/*
 * Answers the TLS client's look-ups from three constant tables: cipher suites, named groups and
 * signature schemes. The ordinal of the matching enum is the row index, so enum to wire code is a
 * checked array access, while a code or name is turned back by a linear scan that casts the row
 * number to the enum. The order of the rows is therefore tied to the enums. Curve look-ups by OID
 * or SSH name go through GetECParameters instead.
 */
#include "Tls/ScCipherSuites.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "Crypto/ScASN1.h"
#include "Crypto/ScCipher.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHMAC.h"

namespace lorimand {

namespace {

// Matches the signature of CreateCipher, so a row can hold New<TCipher_RC4> as a plain function
// pointer. The caller owns the new object, which gets no key, mode or IV here.
template <typename T>
std::unique_ptr<TSymmetricAlgorithm> New() {
  return std::make_unique<T>();
}

constexpr TScSSLProtocols P(TScSSLProtocol p) { return ProtocolBit(p); }

// The row number must equal the TScSSLCipherAlgorithm value named at the end of the row, because
// GetInfo indexes by it and the searches cast it back. Enum, count and row have to change
// together: with too few rows the rest of the array is zero-filled, and the name search would meet
// a null Name. Lengths are in bytes, so 3DES has a 24-byte key. RC4 carries cmECB and no IV, and
// cmGCM also marks the ChaCha20-Poly1305 rows.
const std::array<TCipherSuiteInfo, ScSSLCipherAlgorithmCount> Suites = {{
    {0x0000, "NONE", nullptr, cmCBC, 0, 0, htSHA1, P(spSsl3)},  // caNone
    {0x0018, "ANON_RC4_128_MD5", New<TCipher_RC4>, cmECB, 16, 0, htMD5, P(spSsl3) | P(spTls1)},  // caAnon_RC4_128_MD5
    {0x001B, "ANON_3DES_168_CBC_SHA", New<TCipher_3DES>, cmCBC, 24, 8, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caAnon_3DES_168_CBC_SHA
    {0x0034, "ANON_AES_128_CBC_SHA", New<TCipher_Rijndael>, cmCBC, 16, 16, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caAnon_AES_128_CBC_SHA
    {0x003A, "ANON_AES_256_CBC_SHA", New<TCipher_Rijndael>, cmCBC, 32, 16, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caAnon_AES_256_CBC_SHA
    {0x006C, "ANON_AES_128_CBC_SHA256", New<TCipher_Rijndael>, cmCBC, 16, 16, htSHA2_256, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caAnon_AES_128_CBC_SHA256
    {0x006D, "ANON_AES_256_CBC_SHA256", New<TCipher_Rijndael>, cmCBC, 32, 16, htSHA2_256, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caAnon_AES_256_CBC_SHA256
    {0x0004, "RSA_RC4_128_MD5", New<TCipher_RC4>, cmECB, 16, 0, htMD5, P(spSsl3) | P(spTls1)},  // caRSA_RC4_128_MD5
    {0x0005, "RSA_RC4_128_SHA", New<TCipher_RC4>, cmECB, 16, 0, htSHA1, P(spSsl3) | P(spTls1)},  // caRSA_RC4_128_SHA
    {0x0009, "RSA_DES_56_CBC_SHA", New<TCipher_1DES>, cmCBC, 8, 8, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11)},  // caRSA_DES_56_CBC_SHA
    {0x000A, "RSA_3DES_168_CBC_SHA", New<TCipher_3DES>, cmCBC, 24, 8, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caRSA_3DES_168_CBC_SHA
    {0x002F, "RSA_AES_128_CBC_SHA", New<TCipher_Rijndael>, cmCBC, 16, 16, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caRSA_AES_128_CBC_SHA
    {0x0035, "RSA_AES_256_CBC_SHA", New<TCipher_Rijndael>, cmCBC, 32, 16, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caRSA_AES_256_CBC_SHA
    {0x003C, "RSA_AES_128_CBC_SHA256", New<TCipher_Rijndael>, cmCBC, 16, 16, htSHA2_256, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caRSA_AES_128_CBC_SHA256
    {0x003D, "RSA_AES_256_CBC_SHA256", New<TCipher_Rijndael>, cmCBC, 32, 16, htSHA2_256, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caRSA_AES_256_CBC_SHA256
    {0x009C, "RSA_AES_128_GCM_SHA256", New<TCipher_Rijndael>, cmGCM, 16, 4, htSHA2_256, P(spTls12)},  // caRSA_AES_128_GCM_SHA256
    {0x009D, "RSA_AES_256_GCM_SHA384", New<TCipher_Rijndael>, cmGCM, 32, 4, htSHA2_384, P(spTls12)},  // caRSA_AES_256_GCM_SHA384
    {0x0015, "DHE_RSA_DES_56_CBC_SHA", New<TCipher_1DES>, cmCBC, 8, 8, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11)},  // caDHE_RSA_DES_56_CBC_SHA
    {0x0016, "DHE_RSA_3DES_168_CBC_SHA", New<TCipher_3DES>, cmCBC, 24, 8, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caDHE_RSA_3DES_168_CBC_SHA
    {0x0033, "DHE_RSA_AES_128_CBC_SHA", New<TCipher_Rijndael>, cmCBC, 16, 16, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caDHE_RSA_AES_128_CBC_SHA
    {0x0039, "DHE_RSA_AES_256_CBC_SHA", New<TCipher_Rijndael>, cmCBC, 32, 16, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caDHE_RSA_AES_256_CBC_SHA
    {0x0067, "DHE_RSA_AES_128_CBC_SHA256", New<TCipher_Rijndael>, cmCBC, 16, 16, htSHA2_256, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caDHE_RSA_AES_128_CBC_SHA256
    {0x006B, "DHE_RSA_AES_256_CBC_SHA256", New<TCipher_Rijndael>, cmCBC, 32, 16, htSHA2_256, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caDHE_RSA_AES_256_CBC_SHA256
    {0x009E, "DHE_RSA_AES_128_GCM_SHA256", New<TCipher_Rijndael>, cmGCM, 16, 4, htSHA2_256, P(spTls12)},  // caDHE_RSA_AES_128_GCM_SHA256
    {0x009F, "DHE_RSA_AES_256_GCM_SHA384", New<TCipher_Rijndael>, cmGCM, 32, 4, htSHA2_384, P(spTls12)},  // caDHE_RSA_AES_256_GCM_SHA384
    {0xCCAA, "DHE_RSA_CHACHA20_POLY1305_SHA256", New<TCipher_Chacha20Poly1305>, cmGCM, 32, 12, htSHA2_256, P(spTls12)},  // caDHE_RSA_CHACHA20_POLY1305_SHA256
    {0xC011, "ECDHE_RSA_RC4_128_CBC_SHA", New<TCipher_RC4>, cmECB, 16, 0, htSHA1, P(spSsl3) | P(spTls1)},  // caECDHE_RSA_RC4_128_SHA
    {0xC012, "ECDHE_RSA_3DES_168_CBC_SHA", New<TCipher_3DES>, cmCBC, 24, 8, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caECDHE_RSA_3DES_168_CBC_SHA
    {0xC013, "ECDHE_RSA_AES_128_CBC_SHA", New<TCipher_Rijndael>, cmCBC, 16, 16, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caECDHE_RSA_AES_128_CBC_SHA
    {0xC014, "ECDHE_RSA_AES_256_CBC_SHA", New<TCipher_Rijndael>, cmCBC, 32, 16, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caECDHE_RSA_AES_256_CBC_SHA
    {0xC027, "ECDHE_RSA_AES_128_CBC_SHA256", New<TCipher_Rijndael>, cmCBC, 16, 16, htSHA2_256, P(spTls1) | P(spTls11) | P(spTls12)},  // caECDHE_RSA_AES_128_CBC_SHA256
    {0xC028, "ECDHE_RSA_AES_256_CBC_SHA384", New<TCipher_Rijndael>, cmCBC, 32, 16, htSHA2_384, P(spTls1) | P(spTls11) | P(spTls12)},  // caECDHE_RSA_AES_256_CBC_SHA384
    {0xC02F, "ECDHE_RSA_AES_128_GCM_SHA256", New<TCipher_Rijndael>, cmGCM, 16, 4, htSHA2_256, P(spTls12)},  // caECDHE_RSA_AES_128_GCM_SHA256
    {0xC030, "ECDHE_RSA_AES_256_GCM_SHA384", New<TCipher_Rijndael>, cmGCM, 32, 4, htSHA2_384, P(spTls12)},  // caECDHE_RSA_AES_256_GCM_SHA384
    {0xCCA8, "ECDHE_RSA_CHACHA20_POLY1305_SHA256", New<TCipher_Chacha20Poly1305>, cmGCM, 32, 12, htSHA2_256, P(spTls12)},  // caECDHE_RSA_CHACHA20_POLY1305_SHA256
    {0xC007, "ECDHE_ECDSA_RC4_128_SHA", New<TCipher_RC4>, cmECB, 16, 0, htSHA1, P(spSsl3) | P(spTls1)},  // caECDHE_ECDSA_RC4_128_SHA
    {0xC008, "ECDHE_ECDSA_3DES_168_CBC_SHA", New<TCipher_3DES>, cmCBC, 24, 8, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caECDHE_ECDSA_3DES_168_CBC_SHA
    {0xC009, "ECDHE_ECDSA_AES_128_CBC_SHA", New<TCipher_Rijndael>, cmCBC, 16, 16, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caECDHE_ECDSA_AES_128_CBC_SHA
    {0xC00A, "ECDHE_ECDSA_AES_256_CBC_SHA", New<TCipher_Rijndael>, cmCBC, 32, 16, htSHA1, P(spSsl3) | P(spTls1) | P(spTls11) | P(spTls12)},  // caECDHE_ECDSA_AES_256_CBC_SHA
    {0xC023, "ECDHE_ECDSA_AES_128_CBC_SHA256", New<TCipher_Rijndael>, cmCBC, 16, 16, htSHA2_256, P(spTls1) | P(spTls11) | P(spTls12)},  // caECDHE_ECDSA_AES_128_CBC_SHA256
    {0xC024, "ECDHE_ECDSA_AES_256_CBC_SHA384", New<TCipher_Rijndael>, cmCBC, 32, 16, htSHA2_384, P(spTls1) | P(spTls11) | P(spTls12)},  // caECDHE_ECDSA_AES_256_CBC_SHA384
    {0xC02B, "ECDHE_ECDSA_AES_128_GCM_SHA256", New<TCipher_Rijndael>, cmGCM, 16, 4, htSHA2_256, P(spTls12)},  // caECDHE_ECDSA_AES_128_GCM_SHA256
    {0xC02C, "ECDHE_ECDSA_AES_256_GCM_SHA384", New<TCipher_Rijndael>, cmGCM, 32, 4, htSHA2_384, P(spTls12)},  // caECDHE_ECDSA_AES_256_GCM_SHA384
    {0xCCA9, "ECDHE_ECDSA_CHACHA20_POLY1305_SHA256", New<TCipher_Chacha20Poly1305>, cmGCM, 32, 12, htSHA2_256, P(spTls12)},  // caECDHE_ECDSA_CHACHA20_POLY1305_SHA256
    {0x1301, "AES_128_GCM_SHA256", New<TCipher_Rijndael>, cmGCM, 16, 12, htSHA2_256, P(spTls13)},  // caAES_128_GCM_SHA256
    {0x1302, "AES_256_GCM_SHA384", New<TCipher_Rijndael>, cmGCM, 32, 12, htSHA2_384, P(spTls13)},  // caAES_256_GCM_SHA384
    {0x1303, "CHACHA20_POLY1305_SHA256", New<TCipher_Chacha20Poly1305>, cmGCM, 32, 12, htSHA2_256, P(spTls13)},  // caCHACHA20_POLY1305_SHA256
}};

// Indexed by TScKExNamedGroupType and, in the first 26 entries, also by TScECName, so both enums
// must agree on that stretch. The last five, 0x0100 to 0x0104, are finite-field groups without a
// curve. A code inserted among the curves shifts the rows behind it for both enums.
constexpr std::array<uint16_t, ScKExNamedGroupTypeCount> GroupCodes = {0x001D, 0x0010, 0x0011, 0x000F, 0x0013, 0x0012, 0x0015, 0x0014, 0x0017, 0x0016, 0x0018, 0x0019, 0x0002, 0x0003, 0x0001, 0x0004, 0x0005, 0x0007, 0x0006, 0x0008, 0x000A, 0x0009, 0x000C, 0x000B, 0x000E, 0x000D, 0x0100, 0x0101, 0x0102, 0x0103, 0x0104};

// Indexed by TScSSLSignatureScheme. Position has a second meaning: VerificationSchemes returns the
// rows up to ssEd25519, so a scheme placed before that row joins the list and one placed after it
// does not. Ed25519 has htNone because it signs the message itself, not a digest made beforehand.
constexpr std::array<TSignatureSchemeInfo, ScSSLSignatureSchemeCount> Schemes = {{
    {0x0401, htSHA2_256, kaRSA, pmPKCS1, pmNone},  // ssRSA_PKCS1_SHA256
    {0x0501, htSHA2_384, kaRSA, pmPKCS1, pmNone},  // ssRSA_PKCS1_SHA384
    {0x0601, htSHA2_512, kaRSA, pmPKCS1, pmNone},  // ssRSA_PKCS1_SHA512
    {0x0403, htSHA2_256, kaEC, pmNone, pmNone},  // ssECDSA_SECP256r1_SHA256
    {0x0503, htSHA2_384, kaEC, pmNone, pmNone},  // ssECDSA_SECP384r1_SHA384
    {0x0603, htSHA2_512, kaEC, pmNone, pmNone},  // ssECDSA_SECP521r1_SHA512
    {0x0804, htSHA2_256, kaRSA, pmPSS, pmPKCS1},  // ssRSA_PSS_RSAE_SHA256
    {0x0805, htSHA2_384, kaRSA, pmPSS, pmPKCS1},  // ssRSA_PSS_RSAE_SHA384
    {0x0806, htSHA2_512, kaRSA, pmPSS, pmPKCS1},  // ssRSA_PSS_RSAE_SHA512
    {0x0809, htSHA2_256, kaRSA, pmPSS, pmPSS},  // ssRSA_PSS_PSS_SHA256
    {0x080A, htSHA2_384, kaRSA, pmPSS, pmPSS},  // ssRSA_PSS_PSS_SHA384
    {0x080B, htSHA2_512, kaRSA, pmPSS, pmPSS},  // ssRSA_PSS_PSS_SHA512
    {0x0807, htNone, kaEC, pmNone, pmNone},  // ssEd25519
    {0x0201, htSHA1, kaRSA, pmPKCS1, pmNone},  // ssRSA_PKCS1_SHA1
    {0x0203, htSHA1, kaEC, pmNone, pmNone},  // ssECDSA_SHA1
}};

}  // namespace

// Defined here because the header merely forward-declares TKeyedHashAlgorithm, and the unique_ptr
// members need the complete type to delete their objects.
TCipherSuite::~TCipherSuite() {
  for (auto* v : {&WriteIV, &ReadIV}) std::fill(v->begin(), v->end(), uint8_t{0});
}

// The other suite functions that take a Cipher come through this check, so an ordinal past the
// table raises before the array is read. The reference points into the constant table and needs no
// release.
const TCipherSuiteInfo& TCipherSuites::GetInfo(TScSSLCipherAlgorithm Cipher) {
  if (static_cast<int>(Cipher) >= ScSSLCipherAlgorithmCount) throw EScError(seInvalidCipherAlgorithm);
  return Suites[Cipher];
}

// Code 0x0000 and an unknown code both give caNone, since row 0 holds 0x0000. The caller has to
// test for caNone before using the result as a suite.
TScSSLCipherAlgorithm TCipherSuites::CodeToCipher(uint16_t Code) {
  for (size_t i = 0; i < Suites.size(); ++i)
    if (Suites[i].Code == Code) return static_cast<TScSSLCipherAlgorithm>(i);
  return caNone;
}

uint16_t TCipherSuites::CipherToCode(TScSSLCipherAlgorithm Cipher) { return GetInfo(Cipher).Code; }

void TCipherSuites::CipherToCode(TScSSLCipherAlgorithm Cipher, std::span<uint8_t> Buffer, int32_t Offset) {
  // The sign is tested first because a negative Offset would become a huge size_t. With a 5-byte
  // buffer Offset 3 passes (3 + 2 = 5) and 4 raises.
  if (Offset < 0 || static_cast<size_t>(Offset) + 2 > Buffer.size()) throw EScError(seInvalidInputArgs);
  // Looked up before the first write, so an ordinal past the table leaves Buffer unchanged.
  uint16_t code = CipherToCode(Cipher);
  // Network byte order, high byte first: 0xC02F is written as C0 2F.
  Buffer[static_cast<size_t>(Offset)] = static_cast<uint8_t>(code >> 8);
  Buffer[static_cast<size_t>(Offset) + 1] = static_cast<uint8_t>(code);
}

std::string TCipherSuites::CipherAlgorithmToName(TScSSLCipherAlgorithm Cipher) { return GetInfo(Cipher).Name; }

// Brings the name to the table's spelling, then compares exactly:
// "tls-ecdhe-rsa-with-aes-128-gcm-sha256" becomes "ECDHE_RSA_AES_128_GCM_SHA256", the row of
// 0xC02F. A name from CipherAlgorithmToName passes through unchanged and finds its own row again.
TScSSLCipherAlgorithm TCipherSuites::NameToCipherAlgorithm(const std::string& Name) {
  std::string s = Name;
  for (char& c : s) {
    // The cast is needed because toupper is undefined for negative values, which a non-ASCII char
    // can have.
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c == '-') c = '_';
  }
  // Both removals rely on the upper case and underscores made above. "WITH_" is cut at its first
  // occurrence, "TLS_" just at the front. "TLS_AES_128_GCM_SHA256" has no "WITH_" and loses the
  // prefix alone.
  if (auto p = s.find("WITH_"); p != std::string::npos) s.erase(p, 5);
  if (s.rfind("TLS_", 0) == 0) s.erase(0, 4);
  for (size_t i = 0; i < Suites.size(); ++i)
    if (s == Suites[i].Name) return static_cast<TScSSLCipherAlgorithm>(i);
  throw EScError(seInvalidCipherAlgorithm);
}

// One common bit is enough. caAES_128_GCM_SHA256 carries the spTls13 bit alone, so it fails
// against a set of spTls12, and an empty set gives false for any suite.
bool TCipherSuites::IsUsableWith(TScSSLCipherAlgorithm Cipher, TScSSLProtocols Protocols) {
  return (GetInfo(Cipher).Protocols & Protocols) != 0;
}

uint16_t TCipherSuites::GroupToCode(TScKExNamedGroupType Group) {
  if (static_cast<int>(Group) >= ScKExNamedGroupTypeCount) throw EScError(seInvalidInputArgs);
  return GroupCodes[Group];
}

// On false, Group keeps its former value, so the caller must look at the result first. An unknown
// code is no error here, unlike an ordinal past the table in GroupToCode.
bool TCipherSuites::CodeToGroup(uint16_t Code, TScKExNamedGroupType& Group) {
  for (size_t i = 0; i < GroupCodes.size(); ++i)
    if (GroupCodes[i] == Code) {
      Group = static_cast<TScKExNamedGroupType>(i);
      return true;
    }
  return false;
}

const TSignatureSchemeInfo& TCipherSuites::GetSchemeInfo(TScSSLSignatureScheme Scheme) {
  if (static_cast<int>(Scheme) >= ScSSLSignatureSchemeCount) throw EScError(seInvalidInputArgs);
  return Schemes[Scheme];
}

uint16_t TCipherSuites::SchemeToCode(TScSSLSignatureScheme Scheme) { return GetSchemeInfo(Scheme).Code; }

// 255 lies beyond the 15 ordinals and cannot be mistaken for a scheme, but it has to be tested
// before the cast to TScSSLSignatureScheme. 0x0804, for example, gives 6.
uint8_t TCipherSuites::SchemeCodeToScheme(uint16_t Code) {
  for (size_t i = 0; i < Schemes.size(); ++i)
    if (Schemes[i].Code == Code) return static_cast<uint8_t>(i);
  return 255;
}

std::vector<TScSSLSignatureScheme> TCipherSuites::VerificationSchemes() {
  std::vector<TScSSLSignatureScheme> out;
  // ssEd25519 itself is included. The two SHA-1 schemes come after it and stay out of the list,
  // though their codes can still be looked up.
  for (int i = 0; i <= ssEd25519; ++i) out.push_back(static_cast<TScSSLSignatureScheme>(i));
  return out;
}

// Scans the curve part of GroupCodes and no further: 0x0017 gives ordinal 8, while 0x0100 is a
// known group for CodeToGroup but raises here.
TScECName TCipherSuites::GroupToECName(uint16_t Code) {
  for (int i = 0; i < kECNameCount; ++i)
    if (GroupCodes[static_cast<size_t>(i)] == Code) return static_cast<TScECName>(i);
  throw EScError(seInvalidEllipticCurveName);
}

TScECName TCipherSuites::OIdToECName(const std::string& OId) {
  for (int i = 0; i < kECNameCount; ++i) {
    const auto& p = GetECParameters(static_cast<TScECName>(i));
    // The null test must come first, because comparing a std::string with a null pointer is
    // undefined. A curve without an OID is skipped.
    if (p.OID != nullptr && OId == p.OID) return static_cast<TScECName>(i);
  }
  throw EScError(seUnknownEllipticCurveId);
}

TScECName TCipherSuites::SSHNameToECName(const std::string& Name) {
  for (int i = 0; i < kECNameCount; ++i) {
    const auto& p = GetECParameters(static_cast<TScECName>(i));
    // An exact, case-sensitive match, without the normalising that suite names get.
    if (p.SSHName != nullptr && Name == p.SSHName) return static_cast<TScECName>(i);
  }
  throw EScError(seUnknownEllipticCurveId);
}

std::string TCipherSuites::ECNameToOId(TScECName Curve) {
  // The pointer may be null, and building a std::string from null is undefined, hence the
  // substitution before the return.
  const char* s = GetECParameters(Curve).OID;
  return s ? s : "";
}

std::string TCipherSuites::ECNameToSSHName(TScECName Curve) {
  const char* s = GetECParameters(Curve).SSHName;
  return s ? s : "";
}

// Puts the DER header in front of the encoded identifier. For secp256r1 (1.2.840.10045.3.1.7) the
// content has 8 bytes, so the result is 10 bytes that begin 06 08.
std::vector<uint8_t> TCipherSuites::ECNameToParameters(TScECName Curve) {
  const std::vector<uint8_t> content = ASN1EncodeOID(ECNameToOId(Curve));
  std::vector<uint8_t> der;
  der.reserve(content.size() + 2);
  der.push_back(0x06);
  // One length byte is DER's short form, valid for content up to 127 bytes; a longer identifier
  // would need the long form.
  der.push_back(static_cast<uint8_t>(content.size()));
  der.insert(der.end(), content.begin(), content.end());
  return der;
}

}  // namespace lorimand
