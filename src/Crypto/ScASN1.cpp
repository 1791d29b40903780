/*
 * Compiles textual descriptions of ASN.1 structures into trees of lexems, matches encoded bytes
 * against such a tree, and encodes a filled tree back to bytes. A description is compiled on first
 * use into a shared template, and parsing or preparing works on a private copy of it. After a
 * match the lexems hold offsets into the compiler's own copy of the data, where the accessors read
 * values unless a setter has stored one. Encoding skips lexems still marked empty, NULL apart.
 * Prepare or Parse therefore comes before access by name, and Encode comes last.
 */
#include "Crypto/ScASN1.h"

#include "Crypto/ScCLRClasses.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScTypes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A kept block is poisoned until it is handed out again, so that a use after free
// is still reported.
#define ASN1_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
// A kept block must be unpoisoned before its link is read or it is handed out, and poisoned only
// after its link has been written.
#define ASN1_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define ASN1_POISON(p, n) ((void)0)
#define ASN1_UNPOISON(p, n) ((void)0)
#endif

namespace lorimand {

namespace {

// One row of the type table: the keyword used in description texts and the tag byte expected in
// the data.
struct TTypeRow {
  const char* Keyword;
  // SEQ and SET include the constructed bit 0x20, so they compare directly with a data byte. 0xFF
  // and 0x3F mark types that have no tag of their own.
  uint8_t Tag;
};

// One table for keywords and tags, in the order of TScASN1DataType.
constexpr TTypeRow TypeTable[ASN1_DATA_TYPE_COUNT] = {
    {"ANY", 0xFF},          {"ARRAY", 0x3F},        {"CHOICE", 0x3F},       {"", 0x3F},
    {"BOOL", 0x01},         {"INT", 0x02},          {"BIT", 0x03},          {"OCTSTR", 0x04},
    {"NULL", 0x05},         {"OID", 0x06},          {"ENUM", 0x0A},         {"UTF8STR", 0x0C},
    {"NUMERICSTR", 0x12},   {"PRINTABLESTR", 0x13}, {"TELETEXSTR", 0x14},   {"VIDEOTEXSTR", 0x15},
    {"IA5STR", 0x16},       {"GRAPHICSTR", 0x19},   {"VISIBLESTR", 0x1A},   {"GENERALSTR", 0x1B},
    {"UNIVERSALSTR", 0x1C}, {"BMPSTR", 0x1E},       {"UTCTIME", 0x17},      {"GENTIME", 0x18},
    {"SEQ", 0x30},          {"SET", 0x31},
};

// Indexed by TScASN1Description, so the rows must keep the order of that enumeration. An item
// reads: name in quotes, OPTIONAL, tag number in square brackets, IMPLICIT, type keyword, [] for a
// repetition, then the body in braces. All parts but the keyword can be left out, though some
// types need a body. TDescriptionCompiler reads this notation, and the quoted names are what Items
// and GetLexemByName look up.
const char* const DescriptionTexts[ASN1_DESCRIPTION_COUNT] = {
    /* asn1_CERTIFICATE_DESC */ "SEQ {\"TBSCertificate\" SEQ {\"Version\" OPTIONAL [0] INT,\"SerialNumber\" INT,\"Signature\" SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY},\"Issuer\" SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"Validity\" SEQ {\"NotBefore\" CHOICE {UTCTIME, GENTIME}, \"NotAfter\" CHOICE {UTCTIME, GENTIME}},\"Subject\" SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"SubjectPublicKeyInfo\" SEQ {\"Algorithm\" SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}, \"SubjectPublicKey\" BIT},\"IssuerUniqueID\" OPTIONAL [1] IMPLICIT BIT,\"SubjectUniqueID\" OPTIONAL [2] IMPLICIT BIT,\"Extensions\" OPTIONAL [3] SEQ[] {SEQ {\"ExtnID\" OID, \"Critical\" OPTIONAL BOOL, \"ExtnValue\" OCTSTR}}},\"SignatureAlgorithm\" SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY},\"SignatureValue\" BIT}",
    /* asn1_EC_SIGN_DESC */ "SEQ {\"R\" INT, \"S\" INT}",
    /* asn1_X25519_PUBLIC_KEY_PARAMS_DESC */ "\"Parameters\" ENUM",
    /* asn1_EC_DOMAIN_PARAMS_DESC */ "CHOICE {\"Named\" OID,\"Specified\" SEQ {\"Version\" INT,\"FieldID\" SEQ {\"FieldType\" OID,\"Params\" CHOICE {\"PrimeP\" INT, \"CharacteristicTwo\" SEQ {\"M\" INT,\"Basis\" OID,\"Params\" CHOICE {\"NULL\" NULL,\"Trinomial\" INT,\"Pentanomial\" SEQ {\"k1\" INT,\"k2\" INT,\"k3\" INT},\"Other\" ANY}}}},\"Curve\" SEQ {\"A\" OCTSTR,\"B\" OCTSTR,\"Seed\" OPTIONAL BIT,},\"Base\" OCTSTR,\"Order\" INT,\"Cofactor\" OPTIONAL INT,\"Hash\" OPTIONAL SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}},\"ImplicitCA\" NULL}",
    /* asn1_RSA_PUBLIC_KEY_PKCS1_DESC */ "SEQ {\"PubMod\" INT, \"PubExp\" INT}",
    /* asn1_RSA_PRIVATE_KEY_PKCS1_DESC */ "SEQ {\"Version\" INT, \"PubMod\" INT, \"PubExp\" INT, \"D\" INT, \"P\" INT, \"Q\" INT, \"DP\" INT, \"DQ\" INT, \"U\" INT}",
    /* asn1_DSA_PUBLIC_KEY_PKCS1_DESC */ "SEQ {\"P\" INT, \"Q\" INT, \"G\" INT, \"Y\" INT}",
    /* asn1_DSA_PRIVATE_KEY_PKCS1_DESC */ "SEQ {\"Version\" INT, \"P\" INT, \"Q\" INT, \"G\" INT, \"Y\" INT, \"X\" INT}",
    /* asn1_EC_PUBLIC_KEY_DESC */ "SEQ {\"Algorithm\" SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY},\"SubjectPublicKey\" BIT}",
    /* asn1_EC_POINT_DESC */ "OCTSTR",
    /* asn1_EC_PRIVATE_KEY_DESC */ "SEQ {\"Version\" INT,\"PrivateKey\" OCTSTR,\"Params\" OPTIONAL [0] CHOICE {\"Named\" OID,\"Specified\" SEQ {\"Version\" INT,\"FieldID\" SEQ {\"FieldType\" OID,\"Params\" CHOICE {\"PrimeP\" INT, \"CharacteristicTwo\" SEQ {\"M\" INT,\"Basis\" OID,\"Params\" CHOICE {\"NULL\" NULL,\"Trinomial\" INT,\"Pentanomial\" SEQ {\"k1\" INT,\"k2\" INT,\"k3\" INT},\"Other\" ANY}}}},\"Curve\" SEQ {\"A\" OCTSTR,\"B\" OCTSTR,\"Seed\" OPTIONAL BIT,},\"Base\" OCTSTR,\"Order\" INT,\"Cofactor\" OPTIONAL INT,\"Hash\" OPTIONAL SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}},\"ImplicitCA\" NULL},\"PublicKey\" OPTIONAL [1] BIT}",
    /* asn1_RSA_PKCS8_KEY_DESC */ "",
    /* asn1_DSA_PKCS8_KEY_DESC */ "",
    /* asn1_Ed25519_PKCS8_KEY_DESC */ "",
    /* asn1_EC_PKCS8_KEY_DESC */ "",
    /* asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC */ "",
    /* asn1_RSAES_OAEP_PARAMS_DESC */ "",
    /* asn1_RSASSA_PSS_PARAMS_DESC */ "SEQ {\"HashAlgorithm\" OPTIONAL [0] SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY},\"MaskGenAlgorithm\" OPTIONAL [1] SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}},\"SaltLength\" OPTIONAL [2] INT,\"TrailerField\" OPTIONAL [3] INT}",
    /* asn1_ATTR_AND_VALUE_DESC */ "\"AttrType\" OID, \"AttrValue\" ANY",
    /* asn1_ATTRIBUTE_DESC */ "",
    /* asn1_RDN_FORMAT */ "SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}",
    /* asn1_DISTINGUISHED_NAME_FORMAT */ "SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}}",
    /* asn1_ISSUER_AND_SERIAL_NUMBER_DESC */ "",
    /* asn1_SUBJECT_KEY_IDENTIFIER_DESC */ "",
    /* asn1_RECIPIENT_KEY_IDENTIFIER_DESC */ "",
    /* asn1_PUBLIC_KEY_DESC */ "",
    /* asn1_SMIME_ATTRIBUTE_DESC */ "",
    /* asn1_SIGNER_INFO_DESC */ "",
    /* asn1_SIGNED_DATA_DESC */ "",
    /* asn1_KEY_TRANS_RECIPIENT_INFO_DESC */ "",
    /* asn1_KEY_AGREE_RECIPIENT_INFO_DESC */ "",
    /* asn1_KEK_RECIPIENT_INFO_DESC */ "",
    /* asn1_PASSWORD_RECIPIENT_INFO_DESC */ "",
    /* asn1_ENVELOPED_DATA_DESC */ "",
    /* asn1_DISTINGUISHED_NAMES */ "\"Names\" SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}}",
    /* asn1_EC_PK_RESTRICTIONS_DESC */ "SEQ {\"EcDomain\" CHOICE {\"Named\" OID,\"Specified\" SEQ {\"Version\" INT,\"FieldID\" SEQ {\"FieldType\" OID,\"Params\" CHOICE {\"PrimeP\" INT, \"CharacteristicTwo\" SEQ {\"M\" INT,\"Basis\" OID,\"Params\" CHOICE {\"NULL\" NULL,\"Trinomial\" INT,\"Pentanomial\" SEQ {\"k1\" INT,\"k2\" INT,\"k3\" INT},\"Other\" ANY}}}},\"Curve\" SEQ {\"A\" OCTSTR,\"B\" OCTSTR,\"Seed\" OPTIONAL BIT,},\"Base\" OCTSTR,\"Order\" INT,\"Cofactor\" OPTIONAL INT,\"Hash\" OPTIONAL SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}},\"ImplicitCA\" NULL},\"EccAlgorithms\" SEQ[] {SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY}}}",
    /* asn1_RSA_PUBLIC_KEY_OPENSSL_DESC */ "",
    /* asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2 */ "",
    /* asn1_DSA_PUBLIC_KEY_OPENSSL_DESC */ "",
    /* asn1_RSA_PRIVATE_KEY_OPENSSL_DESC */ "",
    /* asn1_DSA_PRIVATE_KEY_OPENSSL_DESC */ "",
    /* asn1_DSA_CERT_PUBLIC_KEY_DESC */ "\"Y\" INT",
    /* asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC */ "SEQ {\"P\" INT, \"Q\" INT, \"G\" INT}",
    /* asn1_PKCS8_KEY_DESC */ "",
    /* asn1_DSA_PRIVATE_KEY_PKCS8_DESC */ "",
    /* asn1_PRIVATE_KEY_PKCS8ENC_DESC */ "",
    /* asn1_PBES2_PARAMS_DESC */ "",
    /* asn1_PBES1_PARAMS_DESC */ "",
    /* asn1_PKCS12_PBE_PARAMS_DESC */ "",
    /* asn1_BASIC_CONSTRAINTS_EXTENSION_DESC */ "\"Info\" SEQ {\"SubjectType\" OPTIONAL BIT, \"Len\" OPTIONAL INT}",
    /* asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC */ "\"Info\" SEQ {\"CA\" OPTIONAL BOOL, \"Len\" OPTIONAL INT}",
    /* asn1_KEY_USAGE_EXTENSION_DESC */ "\"Data\" BIT",
    /* asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC */ "\"Usage\" SEQ[] {\"ID\" OID}",
    /* asn1_SUBJECT_KEY_ID_EXTENSION_DESC */ "\"Data\" OCTSTR",
    /* asn1_CERTIFICATE_POLICIES_EXTENSION_DESC */ "\"Policies\" SEQ[] {SEQ {\"Identifier\" OID,\"Qualifiers\" OPTIONAL SEQ[] {SEQ {\"QualifierId\" OID, \"Qualifier\" CHOICE {\"CPSuri\" IA5STR,\"UserNotice\" SEQ {\"NoticeRef\" OPTIONAL SEQ {\"Organization\" CHOICE {IA5STR, VISIBLESTR, BMPSTR, UTF8STR},\"NoticeNumbers\" SEQ[] {INT}}, \"ExplicitText\" OPTIONAL CHOICE {IA5STR, VISIBLESTR, BMPSTR, UTF8STR}}}}}}}",
    /* asn1_POLICY_MAPPINGS_EXTENSION_DESC */ "\"PolicyMappings\" SEQ[] {SEQ {\"IssuerDomainPolicy\" OID,\"SubjectDomainPolicy\" OID}}",
    /* asn1_ALTERNATIVE_NAME_EXTENSION_DESC */ "\"GeneralNames\" SEQ[] {\"Name\" CHOICE {\"OtherName\" [0] IMPLICIT SEQ {\"TypeId\" OID, \"Value\" [0] ANY},\"Rfc822Name\" [1] IMPLICIT IA5STR,\"DNSName\" [2] IMPLICIT IA5STR,\"X400Address\" [3] IMPLICIT SEQ {ANY},\"DirectoryName\" [4] SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"EdiPartyName\" [5] IMPLICIT SEQ {\"NameAssigner\" OPTIONAL [0] ANY, \"PartyName\" [1] ANY},\"URL\" [6] IMPLICIT IA5STR,\"IPAddress\" [7] IMPLICIT OCTSTR,\"RegisteredID\" [8] IMPLICIT OID}}",
    /* asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC */ "\"Attributes\" SET[] {SEQ {\"Type\" OID, \"Values\" SET[] {\"Value\" ANY}}}",
    /* asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC */ "\"CRLDistributionPoints\" SEQ[] {SEQ {\"DistributionPoint\" OPTIONAL [0] CHOICE {\"FullName\" [0] IMPLICIT SEQ[] {\"Name\" CHOICE {\"OtherName\" [0] IMPLICIT SEQ {\"TypeId\" OID, \"Value\" [0] ANY},\"Rfc822Name\" [1] IMPLICIT IA5STR,\"DNSName\" [2] IMPLICIT IA5STR,\"X400Address\" [3] IMPLICIT SEQ {ANY},\"DirectoryName\" [4] SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"EdiPartyName\" [5] IMPLICIT SEQ {\"NameAssigner\" OPTIONAL [0] ANY, \"PartyName\" [1] ANY},\"URL\" [6] IMPLICIT IA5STR,\"IPAddress\" [7] IMPLICIT OCTSTR,\"RegisteredID\" [8] IMPLICIT OID}},\"NameRelativeToCRLIssuer\" [1] IMPLICIT SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"Reasons\" OPTIONAL [1] IMPLICIT BIT,\"CRLIssuer\" OPTIONAL [2] IMPLICIT SEQ[] {\"Name\" CHOICE {\"OtherName\" [0] IMPLICIT SEQ {\"TypeId\" OID, \"Value\" [0] ANY},\"Rfc822Name\" [1] IMPLICIT IA5STR,\"DNSName\" [2] IMPLICIT IA5STR,\"X400Address\" [3] IMPLICIT SEQ {ANY},\"DirectoryName\" [4] SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"EdiPartyName\" [5] IMPLICIT SEQ {\"NameAssigner\" OPTIONAL [0] ANY, \"PartyName\" [1] ANY},\"URL\" [6] IMPLICIT IA5STR,\"IPAddress\" [7] IMPLICIT OCTSTR,\"RegisteredID\" [8] IMPLICIT OID}}}}",
    /* asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC */ "\"AuthorityInfoAccess\" SEQ[] { \"AccessDescription\" SEQ {\"AccessMethod\" OID,\"AccessLocation\" CHOICE {\"OtherName\" [0] IMPLICIT SEQ {\"TypeId\" OID, \"Value\" [0] ANY},\"Rfc822Name\" [1] IMPLICIT IA5STR,\"DNSName\" [2] IMPLICIT IA5STR,\"X400Address\" [3] IMPLICIT SEQ {ANY},\"DirectoryName\" [4] SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"EdiPartyName\" [5] IMPLICIT SEQ {\"NameAssigner\" OPTIONAL [0] ANY, \"PartyName\" [1] ANY},\"URL\" [6] IMPLICIT IA5STR,\"IPAddress\" [7] IMPLICIT OCTSTR,\"RegisteredID\" [8] IMPLICIT OID}}}",
    /* asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC */ "\"SubjectInfoAccess\" SEQ[] { \"AccessDescription\" SEQ {\"AccessMethod\" OID,\"AccessLocation\" CHOICE {\"OtherName\" [0] IMPLICIT SEQ {\"TypeId\" OID, \"Value\" [0] ANY},\"Rfc822Name\" [1] IMPLICIT IA5STR,\"DNSName\" [2] IMPLICIT IA5STR,\"X400Address\" [3] IMPLICIT SEQ {ANY},\"DirectoryName\" [4] SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"EdiPartyName\" [5] IMPLICIT SEQ {\"NameAssigner\" OPTIONAL [0] ANY, \"PartyName\" [1] ANY},\"URL\" [6] IMPLICIT IA5STR,\"IPAddress\" [7] IMPLICIT OCTSTR,\"RegisteredID\" [8] IMPLICIT OID}}}",
    /* asn1_CRL_NUMBER_EXTENSION_DESC */ "\"CRLNumber\" INT",
    /* asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC */ "\"IssuingDistributionPoint\" SEQ {\"DistributionPoint\" OPTIONAL [0] CHOICE {\"FullName\" [0] IMPLICIT SEQ[] {\"Name\" CHOICE {\"OtherName\" [0] IMPLICIT SEQ {\"TypeId\" OID, \"Value\" [0] ANY},\"Rfc822Name\" [1] IMPLICIT IA5STR,\"DNSName\" [2] IMPLICIT IA5STR,\"X400Address\" [3] IMPLICIT SEQ {ANY},\"DirectoryName\" [4] SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"EdiPartyName\" [5] IMPLICIT SEQ {\"NameAssigner\" OPTIONAL [0] ANY, \"PartyName\" [1] ANY},\"URL\" [6] IMPLICIT IA5STR,\"IPAddress\" [7] IMPLICIT OCTSTR,\"RegisteredID\" [8] IMPLICIT OID}},\"NameRelativeToCRLIssuer\" [1] IMPLICIT SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"OnlyContainsUserCerts\" OPTIONAL [1] IMPLICIT BOOL,\"OnlyContainsCACerts\" OPTIONAL [2] IMPLICIT BOOL,\"OnlySomeReasons\" OPTIONAL [3] IMPLICIT BIT,\"IndirectCRL\" OPTIONAL [4] IMPLICIT BOOL,\"OnlyContainsAttributeCerts\" OPTIONAL [5] IMPLICIT BOOL,}}",
    /* asn1_CRL_REASON_EXTENSION_DESC */ "\"CRLReason\" ENUM",
    /* asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC */ "\"InvalidityDate\" CHOICE {UTCTIME, GENTIME}",
    /* asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC */ "\"CertificateIssuer\" SEQ[] {\"Name\" CHOICE {\"OtherName\" [0] IMPLICIT SEQ {\"TypeId\" OID, \"Value\" [0] ANY},\"Rfc822Name\" [1] IMPLICIT IA5STR,\"DNSName\" [2] IMPLICIT IA5STR,\"X400Address\" [3] IMPLICIT SEQ {ANY},\"DirectoryName\" [4] SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"EdiPartyName\" [5] IMPLICIT SEQ {\"NameAssigner\" OPTIONAL [0] ANY, \"PartyName\" [1] ANY},\"URL\" [6] IMPLICIT IA5STR,\"IPAddress\" [7] IMPLICIT OCTSTR,\"RegisteredID\" [8] IMPLICIT OID}}",
    /* asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC */ "OCTSTR",
    /* asn1_CERTIFICATE_LIST_DESC */ "SEQ {\"TBSCertList\" SEQ {\"Version\" OPTIONAL INT,\"Signature\" SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY},\"Issuer\" SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"ThisUpdate\" CHOICE {UTCTIME, GENTIME},\"NextUpdate\" OPTIONAL CHOICE {UTCTIME, GENTIME},\"RevokedCertificates\" OPTIONAL SEQ[] {SEQ {\"UserCertificate\" INT,\"RevocationDate\" CHOICE {UTCTIME, GENTIME},\"CrlEntryExtensions\" OPTIONAL ANY}},\"CrlExtensions\" OPTIONAL [0] SEQ[] {SEQ {\"ExtnID\" OID, \"Critical\" OPTIONAL BOOL, \"ExtnValue\" OCTSTR}}},\"SignatureAlgorithm\" SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY},\"SignatureValue\" BIT}",
    /* asn1_PARTIAL_CERTIFICATE_LIST_DESC */ "SEQ {\"TBSCertList\" SEQ {\"Version\" OPTIONAL INT,\"Signature\" SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY},\"Issuer\" SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"ThisUpdate\" CHOICE {UTCTIME, GENTIME},\"NextUpdate\" OPTIONAL CHOICE {UTCTIME, GENTIME},\"RevokedCertificates\" OPTIONAL ANY,\"CrlExtensions\" OPTIONAL [0] SEQ[] {SEQ {\"ExtnID\" OID, \"Critical\" OPTIONAL BOOL, \"ExtnValue\" OCTSTR}}},\"SignatureAlgorithm\" SEQ {\"Algorithm\" OID, \"Parameters\" OPTIONAL ANY},\"SignatureValue\" BIT}",
    /* asn1_EXTENSIONS_DESC */ "SEQ[] {SEQ {\"ExtnID\" OID, \"Critical\" OPTIONAL BOOL, \"ExtnValue\" OCTSTR}}",
    /* asn1_AUTHORITY_KEY_ID_EXTENSION_DESC */ "SEQ {\"KeyID\" OPTIONAL [0] IMPLICIT OCTSTR,\"Issuer\" OPTIONAL [1] IMPLICIT SEQ[] {\"Name\" CHOICE {\"OtherName\" [0] IMPLICIT SEQ {\"TypeId\" OID, \"Value\" [0] ANY},\"Rfc822Name\" [1] IMPLICIT IA5STR,\"DNSName\" [2] IMPLICIT IA5STR,\"X400Address\" [3] IMPLICIT SEQ {ANY},\"DirectoryName\" [4] SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}},\"EdiPartyName\" [5] IMPLICIT SEQ {\"NameAssigner\" OPTIONAL [0] ANY, \"PartyName\" [1] ANY},\"URL\" [6] IMPLICIT IA5STR,\"IPAddress\" [7] IMPLICIT OCTSTR,\"RegisteredID\" [8] IMPLICIT OID}},\"SerialNumber\" OPTIONAL [2] IMPLICIT INT}",
    /* asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2 */ "SEQ {\"KeyID\" OPTIONAL [0] IMPLICIT OCTSTR,\"Issuer\" OPTIONAL [1] IMPLICIT SEQ[] {\"DirectoryName\" SEQ[] {\"Attrs\" SET[] {\"Attr\" SEQ {\"AttrType\" OID, \"AttrValue\" ANY}}}},\"SerialNumber\" OPTIONAL [2] IMPLICIT INT}",
    /* asn1_ATTRIBUTES_DESC */ "",
    /* asn1_SIGNED_ATTRS_DESC */ "",
    /* asn1_UNSIGNED_ATTRS_DESC */ "",
    /* asn1_PFX_DESC */ "",
    /* asn1_AUTH_SAFE_DESC_EX */ "",
    /* asn1_ENCRYPTED_DATA_DESC */ "",
    /* asn1_SAFE_CONTENTS_DESC_EX */ "",
    /* asn1_SAFE_BAG_VALUE_DESC */ "",
};

// These three never return, so a function may end in one of them without a return value. The
// format error reports malformed data or notation, the convert error a value or type that does not
// fit the request, and the third a wrong call.
[[noreturn]] void RaiseFormat() { throw EScError(seWrongDataFormat); }
[[noreturn]] void RaiseConvert() { throw EScError(seCannotConvert); }
[[noreturn]] void RaiseInvalidArgs() { throw EScError(seInvalidInputArgs); }

// Folds a-z only and compares all other bytes exactly, so the result does not depend on the
// locale. Lexem names are matched with this.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Picks the shortest UTF-8 form for the code point: 0x20AC, for instance, lies below 0x10000 and
// becomes the three bytes E2 82 AC.
void AppendUtf8(std::string& s, uint32_t cp) {
  // Surrogates and values above 0x10FFFF have no UTF-8 form, so the replacement character U+FFFD
  // is written for them.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UCS-4 big-endian to UTF-8; trailing bytes of an incomplete character are ignored.
std::string Ucs4BEToUtf8(std::span<const uint8_t> b) {
  std::string s;
  for (size_t i = 0; i + 4 <= b.size(); i += 4)
    AppendUtf8(s, (uint32_t(b[i]) << 24) | (uint32_t(b[i + 1]) << 16) | (uint32_t(b[i + 2]) << 8) | b[i + 3]);
  return s;
}

bool IsChoiceType(TScASN1DataType t) { return t == dtChoice || t == dtSimpleChoice; }

// An explicit tag: a context or other non-universal tag that wraps the element.
bool HasExplicitTag(const TScLexemInfo& l) {
  // An implicit tag replaces the element's own tag, so there is no outer header to read or write.
  if (l.Flags & lfImplicit) return false;
  // These types carry a placeholder tag when the description gives none. 0xFF has both class bits
  // set and would pass for a real tag if only the class bits were tested.
  if (l.DataType == dtAny || l.DataType == dtChoice || l.DataType == dtSimpleChoice || l.DataType == dtImplicitArray)
    return l.Tag != 0xFF && l.Tag != 0x3F && (l.Tag & 0xC0) != 0;
  return (l.Tag & 0xC0) != 0;
}

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string_view ASN1TypeKeyword(TScASN1DataType t) {
  return t < ASN1_DATA_TYPE_COUNT ? TypeTable[t].Keyword : "";
}

uint8_t ASN1TypeTag(TScASN1DataType t) { return t < ASN1_DATA_TYPE_COUNT ? TypeTable[t].Tag : 0xFF; }

namespace {

// The type table read by tag byte: for each byte, 1 + the first row from BOOL on that has
// it, or 0 for none (the parser looks a tag up for nearly every element it meets).
constexpr std::array<uint8_t, 256> TypeByTag = [] {
  std::array<uint8_t, 256> byTag{};
  // Going from the last row down lets the lowest row win should two rows share a tag. Stopping at
  // BOOL keeps the placeholders 0xFF and 0x3F out, so data bytes with those values find no type.
  for (int i = ASN1_DATA_TYPE_COUNT - 1; i >= dtBoolean; --i) byTag[TypeTable[i].Tag] = static_cast<uint8_t>(i + 1);
  return byTag;
}();

}  // namespace

// Returns false and leaves t untouched when no type has this tag, context tags such as 0xA0
// included.
bool ASN1TypeOfTag(uint8_t tag, TScASN1DataType& t) {
  const uint8_t row = TypeByTag[tag];
  if (row == 0) return false;
  t = static_cast<TScASN1DataType>(row - 1);
  return true;
}

std::string_view ASN1DescriptionText(TScASN1Description d) {
  return d < ASN1_DESCRIPTION_COUNT ? DescriptionTexts[d] : "";
}

// ---------------------------------------------------------------------------
// Object identifiers and times

namespace {

// Appends the decimal digits of v.
void AppendDecimal(std::string& out, uint64_t v) {
  // 20 digits are enough for the largest 64-bit value, 18446744073709551615. The digits arise
  // lowest first and are then appended in reverse; do-while makes 0 come out as one digit.
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) out += digits[--n];
}

}  // namespace

// Reads groups of seven bits, highest first, where a set top bit means that more follow. The bytes
// 2A 86 48 give 42 and 840, which become 1.2.840. Empty content gives an empty string.
std::string ASN1DecodeOID(std::span<const uint8_t> content) {
  std::string out;
  out.reserve(content.size() * 3 + 2);
  size_t i = 0;
  bool first = true;
  while (i < content.size()) {
    uint64_t v = 0;
    bool done = false;
    while (i < content.size()) {
      uint8_t b = content[i++];
      // The range check on the next line runs after each byte, so v stays small enough that this
      // shift cannot overflow 64 bits.
      v = (v << 7) | (b & 0x7F);
      if (v > 0xFFFFFFFFull + 80) RaiseFormat();  // beyond any 32-bit arc
      if (!(b & 0x80)) {
        done = true;
        break;
      }
    }
    if (!done) RaiseFormat();  // subidentifier cut off by the end of the content
    if (first) {
      // X.690 8.19.4: the first subidentifier carries the first two arcs.
      uint64_t a1 = v < 40 ? 0 : (v < 80 ? 1 : 2);
      uint64_t a2 = v - a1 * 40;
      // The bound inside the loop leaves room for the 80 added in front of a second arc under 2;
      // here the arc itself is held to 32 bits.
      if (a2 > 0xFFFFFFFFu) RaiseFormat();
      AppendDecimal(out, a1);
      out += '.';
      AppendDecimal(out, a2);
      first = false;
    } else {
      if (v > 0xFFFFFFFFu) RaiseFormat();
      out += '.';
      AppendDecimal(out, v);
    }
  }
  return out;
}

// Accepts decimal arcs separated by single dots and raises a convert error for anything else, an
// empty text included. 1.2.840 becomes 2A 86 48.
std::vector<uint8_t> ASN1EncodeOID(std::string_view dotted) {
  std::vector<uint64_t> arcs;
  uint64_t cur = 0;
  bool digits = false;
  for (char c : dotted) {
    if (c >= '0' && c <= '9') {
      cur = cur * 10 + uint64_t(c - '0');
      // Checked after each digit, so a long run of digits is refused before cur can overflow.
      if (cur > 0xFFFFFFFFu) RaiseConvert();
      digits = true;
    } else if (c == '.') {
      // No digit since the last dot means an empty arc, as in 1..2 or a leading dot; the same test
      // after the loop catches a trailing dot.
      if (!digits) RaiseConvert();
      arcs.push_back(cur);
      cur = 0;
      digits = false;
    } else {
      RaiseConvert();
    }
  }
  if (!digits) RaiseConvert();
  arcs.push_back(cur);
  if (arcs.size() < 2 || arcs.size() > 32) RaiseConvert();
  // Under the roots 0 and 1 the second arc must stay below 40, because both arcs share one number
  // and decoding could not separate them otherwise. Under 2 it is free.
  if (arcs[0] > 2 || (arcs[0] < 2 && arcs[1] >= 40)) RaiseConvert();
  std::vector<uint8_t> out;
  auto put = [&out](uint64_t v) {
    // Ten groups of seven bits cover a 64-bit value. They are collected lowest first and written
    // in reverse, with the top bit set on all but the last byte.
    uint8_t tmp[10];
    int n = 0;
    do {
      tmp[n++] = static_cast<uint8_t>(v & 0x7F);
      v >>= 7;
    } while (v);
    while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
    out.push_back(tmp[0]);
  };
  // For 2.999 this is 1079, which is 8 * 128 + 55 and goes out as 88 37.
  put(arcs[0] * 40 + arcs[1]);
  for (size_t i = 2; i < arcs.size(); ++i) put(arcs[i]);
  return out;
}

// Takes exactly the forms YYMMDDHHMMSSZ and YYYYMMDDHHMMSSZ. A wrong length or type raises a
// convert error, while bad characters or impossible dates raise a format error. The result is in
// UTC.
TDateTime ASN1DecodeTime(std::span<const uint8_t> content, TScASN1DataType type) {
  // Missing content decodes to 0, which AsDateTime and AsString treat as no time at all.
  if (content.empty()) return 0;
  size_t yearDigits;
  if (type == dtUTCTime) {
    if (content.size() != 13) RaiseConvert();
    yearDigits = 2;
  } else if (type == dtGeneralizedTime) {
    if (content.size() != 15) RaiseConvert();
    yearDigits = 4;
  } else {
    RaiseConvert();
  }
  // The last byte is checked apart from the digits, so the loop below stops one short of it.
  // Offsets and fractions of a second are not accepted.
  if (content.back() != 'Z') RaiseFormat();
  for (size_t i = 0; i + 1 < content.size(); ++i)
    if (content[i] < '0' || content[i] > '9') RaiseFormat();
  auto num = [&](size_t pos, size_t len) {
    int v = 0;
    for (size_t i = 0; i < len; ++i) v = v * 10 + (content[pos + i] - '0');
    return v;
  };
  int64_t year = num(0, yearDigits);
  // Two-digit years form a window from 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
  if (yearDigits == 2) year += year < 50 ? 2000 : 1900;
  size_t p = yearDigits;
  // p stands just behind the year, so the same five offsets serve both the two-digit and the
  // four-digit form.
  int month = num(p, 2), day = num(p + 2, 2), hour = num(p + 4, 2), minute = num(p + 6, 2), second = num(p + 8, 2);
  static const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) RaiseFormat();
  // The length of the month depends on the full year, so the century must have been added before
  // this line.
  int dim = mdays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day < 1 || day > dim || hour > 23 || minute > 59 || second > 59) RaiseFormat();
  // Four digits also allow the year 0000, which is refused before the conversion.
  if (year < 1) RaiseFormat();
  return EncodeDateTime(static_cast<int>(year), month, day, hour, minute, second);
}

// ---------------------------------------------------------------------------
// Node storage

namespace {

// Blocks are kept by size in steps of 16 bytes up to 256; larger ones go straight to
// the system allocator. A thread keeps at most NodeCacheDepth blocks of each size.
constexpr size_t NodeGranule = 16;
// 16 classes in steps of 16 bytes: class k holds blocks of (k + 1) * 16 bytes.
constexpr size_t NodeClasses = 16;
// Caps what a thread can hold on to: 256 blocks in each of the 16 sizes add up to 557056 bytes.
constexpr uint32_t NodeCacheDepth = 256;

// The link lies inside the kept block itself, so the lists need no memory of their own. The
// smallest block of 16 bytes has room for it.
struct TFreeBlock {
  TFreeBlock* Next;
};

// Plain data, so that it stays usable while the thread's other objects are destroyed.
struct TNodeCache {
  // Head of a singly linked list for each size class. Blocks are pushed and popped at the front,
  // so the one released last is reused first.
  TFreeBlock* Head[NodeClasses];
  // Length of each list, kept in step with Head so that the depth limit needs no walk.
  uint32_t Count[NodeClasses];
  bool Registered;  // the drain below has been constructed for this thread
  bool Closed;      // the thread is ending: blocks go back to the system allocator
};
thread_local TNodeCache tNodeCache{};

// At thread end, hands every kept block back and closes the cache.
struct TNodeCacheDrain {
  ~TNodeCacheDrain() {
    TNodeCache& c = tNodeCache;
    // Set before the lists are emptied: lexems released later in the thread's shutdown then go to
    // the system allocator and do not refill a cache that nothing will drain again.
    c.Closed = true;
    for (size_t k = 0; k < NodeClasses; ++k) {
      while (TFreeBlock* b = c.Head[k]) {
        // The link can be read only after unpoisoning, and it must be read before the block is
        // deleted.
        ASN1_UNPOISON(b, (k + 1) * NodeGranule);
        c.Head[k] = b->Next;
        ::operator delete(b);
      }
      c.Count[k] = 0;
    }
  }
};
thread_local TNodeCacheDrain tNodeCacheDrain;

}  // namespace

// Serves small sizes from the calling thread's cache and needs no lock for that. A request for 40
// bytes falls in class 2 and gets a 48-byte block; 257 bytes fall outside the classes and go to
// the system.
void* ASN1AllocateNode(size_t size) {
  // A size of 0 would wrap around in the subtraction below.
  if (size == 0) size = 1;
  const size_t k = (size - 1) / NodeGranule;
  if (k < NodeClasses) {
    TNodeCache& c = tNodeCache;
    if (TFreeBlock* b = c.Head[k]) {
      ASN1_UNPOISON(b, (k + 1) * NodeGranule);
      c.Head[k] = b->Next;
      --c.Count[k];
      return b;
    }
    // The full class size is allocated, not just the requested size, because the block may later
    // be handed out for the largest size of its class.
    return ::operator new((k + 1) * NodeGranule);
  }
  return ::operator new(size);
}

// The size must fall in the same class as the one passed when the block was allocated, since it
// alone decides which list the block joins. A block released on another thread joins that thread's
// cache. A null pointer is ignored.
void ASN1ReleaseNode(void* p, size_t size) noexcept {
  if (!p) return;
  if (size == 0) size = 1;
  const size_t k = (size - 1) / NodeGranule;
  if (k < NodeClasses) {
    TNodeCache& c = tNodeCache;
    if (!c.Closed && c.Count[k] < NodeCacheDepth) {
      // Done on the first kept block, so a thread that keeps none does not construct the drain.
      if (!c.Registered) {
        c.Registered = true;
        // Touching it constructs it for this thread, so that it drains the cache at thread end.
        TNodeCacheDrain* volatile drain = &tNodeCacheDrain;
        (void)drain;
      }
      auto* b = static_cast<TFreeBlock*>(p);
      // The link has to be written before the block is poisoned at the end of this branch.
      b->Next = c.Head[k];
      c.Head[k] = b;
      ++c.Count[k];
      ASN1_POISON(b, (k + 1) * NodeGranule);
      return;
    }
  }
  ::operator delete(p);
}

// ---------------------------------------------------------------------------
// Lexems

TScLexemInfo::TScLexemInfo() = default;
TScLexemInfo::~TScLexemInfo() = default;

// A plain lexem is not a list: it has no items, its count is 0 and it cannot be resized.
// TScArrayLexemInfo supplies the working versions.
TScLexemInfo* TScLexemInfo::GetItem(int32_t) { RaiseInvalidArgs(); }
int32_t TScLexemInfo::GetCount() const { return 0; }
void TScLexemInfo::SetCount(int32_t) { RaiseConvert(); }

// Copies the description and position of a lexem. Its stored value, parent and children stay
// behind, so dest keeps its own place in a tree.
void TScLexemInfo::AssignTo(TScLexemInfo& dest) const {
  dest.Offset = Offset;
  dest.Size = Size;
  dest.HeaderLength = HeaderLength;
  dest.DataType = DataType;
  dest.Name = Name;
  dest.Tag = Tag;
  dest.Flags = Flags;
  dest.TypeSet = TypeSet;
  dest.FTrailerLength = FTrailerLength;
}

// Copies a lexem with everything below it and adds the number of lexems made to nodes, which the
// parser charges against its limit. Stored values and the elements of arrays are not copied, so
// copying a filled array yields its bare template again.
std::unique_ptr<TScLexemInfo> TScLexemInfo::CopyTree(const TScLexemInfo& src, int64_t& nodes) {
  ++nodes;
  std::unique_ptr<TScLexemInfo> copy;
  // The copy must be of the same class as the source, because later code casts by kind.
  switch (src.FKind) {
    case kOid: {
      auto o = std::make_unique<TScOidLexemInfo>();
      o->FixedValue = static_cast<const TScOidLexemInfo&>(src).FixedValue;
      copy = std::move(o);
      break;
    }
    case kComplex:
      copy = std::make_unique<TScComplexLexemInfo>();
      break;
    case kArray:
      copy = std::make_unique<TScArrayLexemInfo>();
      break;
    case kRoot:
      copy = std::make_unique<TScRootLexemInfo>();
      break;
    default:
      copy = std::make_unique<TScLexemInfo>();
      break;
  }
  // The fields AssignTo copies.
  copy->Offset = src.Offset;
  copy->Size = src.Size;
  copy->HeaderLength = src.HeaderLength;
  copy->DataType = src.DataType;
  copy->Name = src.Name;
  copy->Tag = src.Tag;
  copy->Flags = src.Flags;
  copy->TypeSet = src.TypeSet;
  copy->FTrailerLength = src.FTrailerLength;
  // Only provisional for the topmost copy, which now points at its source. NewRoot, SetCount and
  // MatchRepetition replace it with the real parent, as the loop below does for children.
  copy->Parent = const_cast<TScLexemInfo*>(&src);
  // Relies on the order of the kinds: those from kComplex on are classes that derive from
  // TScComplexLexemInfo and hold children.
  if (src.FKind >= kComplex) {
    const auto& sc = static_cast<const TScComplexLexemInfo&>(src);
    auto& cc = static_cast<TScComplexLexemInfo&>(*copy);
    cc.ChosenIndex = sc.ChosenIndex;
    cc.Dynamic = sc.Dynamic;
    cc.Children.reserve(sc.Children.size());
    for (const auto& ch : sc.Children) {
      cc.Children.push_back(CopyTree(*ch, nodes));
      // The recursive call left the source child as parent. Without this line the upward walks in
      // GetCompiler and MarkAssigned would end up in the source tree.
      cc.Children.back()->Parent = &cc;
    }
  }
  return copy;
}

// The caller has to set Parent on the result, which until then refers to this lexem.
std::unique_ptr<TScLexemInfo> TScLexemInfo::Clone() const {
  int64_t nodes = 0;
  return CopyTree(*this, nodes);
}

// A plain lexem has nothing below it, so the search fails at once with the name in the error.
TScLexemInfo* TScLexemInfo::GetLexemByName(std::string_view name) {
  throw EScError::CreateFmt(seLexemNotFound, name);
}

TScLexemInfo* TScLexemInfo::GetActual() { return this; }

bool TScLexemInfo::SelectChoice(std::string_view) { RaiseInvalidArgs(); }

// The type can be settled once: an ANY takes the given type, and a simple choice takes one of the
// types in its set. For other lexems it raises an error.
void TScLexemInfo::SetDataType(TScASN1DataType t) {
  // TypeSet is a 32-bit mask, so the range of t must be tested before its bit is formed.
  if (DataType == dtSimpleChoice && t < 32 && (TypeSet & ASN1TypeBit(t))) {
    DataType = t;  // picking one of a simple choice's types before encoding
    return;
  }
  if (DataType != dtAny) throw EScError(seDataTypeIsSet);
  DataType = t;
}

// Clears the empty mark on this lexem and on all lexems above it. Encoding skips a lexem marked
// empty together with its contents, so a value deep inside would be lost if a sequence around it
// kept the mark.
void TScLexemInfo::MarkAssigned() {
  for (TScLexemInfo* l = this; l; l = l->Parent) l->Flags &= static_cast<TScLexemFlags>(~lfEmpty);
}

void TScOidLexemInfo::AssignTo(TScLexemInfo& dest) const {
  TScLexemInfo::AssignTo(dest);
  // The fixed value is passed on only if the destination can hold one; other kinds receive just
  // the common fields.
  if (auto o = dest.AsOid()) o->FixedValue = FixedValue;
}

TScComplexLexemInfo::TScComplexLexemInfo() {
  // -1 means that no alternative has been chosen. Every use of the index checks it against the
  // children first.
  ChosenIndex = -1;
  FKind = kComplex;
}

void TScComplexLexemInfo::AssignTo(TScLexemInfo& dest) const {
  TScLexemInfo::AssignTo(dest);
  if (auto c = dest.AsComplex()) {
    c->ChosenIndex = ChosenIndex;
    c->Dynamic = Dynamic;
  }
}

// Looks through the direct children first and then goes deeper in order, so a near name wins over
// the same name further down. Returns null when nothing matches.
TScLexemInfo* TScComplexLexemInfo::FindBelow(std::string_view name) {
  for (const auto& ch : Children)
    if (SameTextAscii(ch->Name, name)) return ch.get();
  for (const auto& ch : Children) {
    auto* c = ch->AsComplex();
    if (!c) continue;
    // Once a choice has been made, only the chosen alternative is searched. Several alternatives
    // may use the same inner names, and a hit in another one would yield a lexem without data.
    // While nothing is chosen, all alternatives are searched.
    if (c->DataType == dtChoice && c->ChosenIndex >= 0 && size_t(c->ChosenIndex) < c->Children.size()) {
      TScLexemInfo* alt = c->Children[size_t(c->ChosenIndex)].get();
      if (SameTextAscii(alt->Name, name)) return alt;
      if (auto ac = alt->AsComplex())
        if (TScLexemInfo* r = ac->FindBelow(name)) return r;
    } else if (!c->Children.empty()) {
      if (TScLexemInfo* r = c->FindBelow(name)) return r;
    }
  }
  return nullptr;
}

TScLexemInfo* TScComplexLexemInfo::GetLexemByName(std::string_view name) {
  if (TScLexemInfo* r = FindBelow(name)) return r;
  throw EScError::CreateFmt(seLexemNotFound, name);
}

// Stands in for a choice by its chosen alternative, one level deep. An undecided choice and any
// other type yield the lexem itself.
TScLexemInfo* TScComplexLexemInfo::GetActual() {
  if (DataType == dtChoice && ChosenIndex >= 0 && size_t(ChosenIndex) < Children.size())
    return Children[size_t(ChosenIndex)].get();
  return this;
}

// Returns true or raises, never false. It does not clear the empty mark; that happens when a value
// is set inside the alternative, and until then encoding leaves the choice out.
bool TScComplexLexemInfo::SelectChoice(std::string_view name) {
  if (DataType != dtChoice) RaiseInvalidArgs();
  for (size_t i = 0; i < Children.size(); ++i)
    if (SameTextAscii(Children[i]->Name, name)) {
      ChosenIndex = static_cast<int32_t>(i);
      return true;
    }
  RaiseInvalidArgs();
}

// An array that was neither parsed nor sized has no element list, which counts as a wrong call and
// not as an index out of range.
TScLexemInfo* TScArrayLexemInfo::GetItem(int32_t index) {
  if (!Elements) RaiseInvalidArgs();
  if (index < 0 || size_t(index) >= Elements->size()) RaiseListIndexError(index);
  return (*Elements)[size_t(index)].get();
}

int32_t TScArrayLexemInfo::GetCount() const { return Elements ? static_cast<int32_t>(Elements->size()) : 0; }

// Grows or shrinks the array and keeps the elements that remain. A count below 1 drops the whole
// list.
void TScArrayLexemInfo::SetCount(int32_t n) {
  if (DataType != dtImplicitArray && DataType != dtSequence && DataType != dtSet) RaiseConvert();
  if (n < 1) {
    Elements.reset();
    return;
  }
  if (!Elements) Elements = std::make_unique<TScLexemList>();
  while (Elements->size() > size_t(n)) Elements->pop_back();
  while (Elements->size() < size_t(n)) {
    // Clone does not copy Elements, so a new element holds just the children of the template,
    // without values.
    auto e = Clone();
    e->Parent = this;
    // Tells the encoder to write the children of this copy directly, because the header belongs to
    // the array around it.
    e->FIsElement = true;
    Elements->push_back(std::move(e));
  }
}

TScLexemInfo* TScArrayLexemInfo::FindBelow(std::string_view name) {
  // With elements present the template children are not searched, so a name leads to the first
  // element that has it. To reach a later one, take it with GetItem and search from there.
  if (Elements && !Elements->empty()) {
    for (const auto& e : *Elements)
      if (TScLexemInfo* r = static_cast<TScComplexLexemInfo*>(e.get())->TScComplexLexemInfo::FindBelow(name))
        return r;
    return nullptr;
  }
  return TScComplexLexemInfo::FindBelow(name);
}

// Raises an error for a null lexem or an unknown name, so the result is not null. A choice is
// replaced by its chosen alternative.
TScLexemInfo* FindLexem(TScLexemInfo* lexem, std::string_view name) {
  if (!lexem) RaiseInvalidArgs();
  TScLexemInfo* r = lexem->GetLexemByName(name);
  return r->GetActual();
}

// ---------------------------------------------------------------------------
// The notation compiler

namespace {

// Recursive descent over a description text: CompileList reads the items up to the end of a list,
// CompileItem reads one of them and calls CompileList again for its body. Both share the position
// P.
class TDescriptionCompiler {
 public:
  explicit TDescriptionCompiler(std::string_view text) : S(text) {}

  void CompileList(TScComplexLexemInfo& parent, size_t pos, size_t end) {
    // Commas are skipped like blanks, so a comma before a closing brace, as in the curve part of
    // some descriptions, does no harm.
    P = pos;
    while (true) {
      while (P < end && (S[P] == ',' || IsBlank(S[P]))) ++P;
      // A closing brace ends the list (one description carries a stray one at its end).
      if (P >= end || S[P] == '}') break;
      CompileItem(parent, end);
    }
  }

 private:
  // Just a view: the text must live as long as the compiler. The finished lexems hold their own
  // copies of the names.
  std::string_view S;
  size_t P = 0;

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  // Digits count as word characters because of keywords such as UTF8STR and IA5STR. Lower case
  // does not occur outside names.
  static bool IsWordChar(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }
  void SkipBlanks(size_t end) {
    while (P < end && IsBlank(S[P])) ++P;
  }
  bool Word(std::string_view w, size_t end) {
    // The character behind the word is checked too, so a longer keyword that merely starts with w
    // is not taken for it.
    if (end - P >= w.size() && S.substr(P, w.size()) == w && (P + w.size() == end || !IsWordChar(S[P + w.size()]))) {
      P += w.size();
      return true;
    }
    return false;
  }
  // Position of the brace that closes the one at `open`; names in quotes are skipped.
  size_t MatchingBrace(size_t open, size_t end) const {
    // The level starts at 0 and the first brace raises it to 1, so the match is the brace that
    // brings it back to 0. Text that ends sooner raises a format error.
    int level = 0;
    for (size_t i = open; i < end; ++i) {
      char c = S[i];
      if (c == '"') {
        size_t q = S.find('"', i + 1);
        if (q == std::string_view::npos || q >= end) RaiseFormat();
        i = q;
      } else if (c == '{') {
        ++level;
      } else if (c == '}') {
        if (--level == 0) return i;
      }
    }
    RaiseFormat();
  }

  // Reads the parts in their fixed order and appends one lexem to parent. For example, "Issuer"
  // OPTIONAL [1] IMPLICIT SEQ[] with a body gives an array lexem of that name, marked optional and
  // implicit, with tag 0xA1. CompileList guarantees P < end on entry.
  void CompileItem(TScComplexLexemInfo& parent, size_t end) {
    std::string name;
    bool optional = false, implicit = false, tagged = false, repeated = false;
    int tagNumber = 0;
    if (S[P] == '"') {
      size_t q = S.find('"', P + 1);
      if (q == std::string_view::npos || q >= end) RaiseFormat();
      name.assign(S.substr(P + 1, q - P - 1));
      P = q + 1;
      SkipBlanks(end);
    }
    if (Word("OPTIONAL", end)) {
      optional = true;
      SkipBlanks(end);
    }
    if (P < end && S[P] == '[') {
      size_t q = S.find(']', P + 1);
      if (q == std::string_view::npos || q >= end || q == P + 1) RaiseFormat();
      for (size_t i = P + 1; i < q; ++i) {
        if (S[i] < '0' || S[i] > '9') RaiseFormat();
        tagNumber = tagNumber * 10 + (S[i] - '0');
        if (tagNumber > 30) RaiseFormat();  // single-byte tags only
      }
      tagged = true;
      P = q + 1;
      SkipBlanks(end);
    }
    if (Word("IMPLICIT", end)) {
      implicit = true;
      SkipBlanks(end);
    }
    size_t k = P;
    while (k < end && IsWordChar(S[k])) ++k;
    std::string_view keyword = S.substr(P, k - P);
    int type = -1;
    // An empty keyword would equal an empty table row, so it is kept from matching at all.
    for (int i = 0; i < ASN1_DATA_TYPE_COUNT && !keyword.empty(); ++i)
      if (keyword == TypeTable[i].Keyword) {
        type = i;
        break;
      }
    if (type < 0 || type == dtSimpleChoice) RaiseFormat();
    P = k;
    const auto dt = static_cast<TScASN1DataType>(type);
    // IMPLICIT replaces a tag, so it needs a tag number and a type with a single tag of its own.
    // ANY, ARRAY and CHOICE have none to replace.
    if (implicit && (!tagged || dt == dtAny || dt == dtImplicitArray || dt == dtChoice)) RaiseFormat();
    // A bracket behind the keyword marks a repetition, unlike the one before it, which holds the
    // tag number.
    if (P < end && S[P] == '[') {
      if (P + 1 >= end || S[P + 1] != ']') RaiseFormat();
      repeated = true;
      P += 2;
    }
    SkipBlanks(end);

    // The class follows from what the lexem may have to hold. BIT and OCTSTR can contain further
    // encoded data, and an ANY can receive children from the data, so they are complex lexems too.
    std::unique_ptr<TScLexemInfo> lexem;
    if (repeated)
      lexem = std::make_unique<TScArrayLexemInfo>();
    else if (dt == dtAny || dt == dtImplicitArray || dt == dtChoice || dt == dtBit || dt == dtOctetString ||
             dt == dtSequence || dt == dtSet)
      lexem = std::make_unique<TScComplexLexemInfo>();
    else if (dt == dtObjectIdentifier)
      lexem = std::make_unique<TScOidLexemInfo>();
    else
      lexem = std::make_unique<TScLexemInfo>();
    lexem->DataType = dt;
    lexem->Parent = &parent;
    lexem->Name = std::move(name);
    // Without a number the type's own tag applies. An implicit tag keeps the primitive or
    // constructed form of its type, so [1] IMPLICIT BIT gives 0x81 and [1] IMPLICIT SEQ gives
    // 0xA1. An explicit tag is a wrapper and so constructed: [0] INT gives 0xA0.
    if (!tagged)
      lexem->Tag = TypeTable[dt].Tag;
    else if (implicit)
      lexem->Tag = static_cast<uint8_t>(
          ((dt == dtImplicitArray || dt == dtSequence || dt == dtSet) ? 0xA0 : 0x80) + tagNumber);
    else
      lexem->Tag = static_cast<uint8_t>(0xA0 + tagNumber);
    if (implicit) lexem->Flags |= lfImplicit;
    if (optional) lexem->Flags |= lfOptional;
    // The plain pointer is kept because ownership moves to the parent on the next line, before the
    // body is read.
    TScLexemInfo* added = lexem.get();
    parent.Children.push_back(std::move(lexem));

    // A NULL has no value that a caller could set, so it counts as present from the start.
    if (dt == dtNull) added->Flags &= static_cast<TScLexemFlags>(~lfEmpty);
    // An object identifier in parentheses fixes the value. Parsing then accepts no other, and
    // encoding writes it when none has been set.
    if (dt == dtObjectIdentifier && P < end && S[P] == '(') {
      size_t q = S.find(')', P + 1);
      if (q == std::string_view::npos || q >= end) RaiseFormat();
      static_cast<TScOidLexemInfo*>(added)->FixedValue.assign(S.substr(P + 1, q - P - 1));
      P = q + 1;
      added->MarkAssigned();
    }
    // A body is required for repetitions, CHOICE, SEQ and SET, and optional for ARRAY, BIT and
    // OCTSTR. Other types must not have one.
    const bool bodyAllowed = repeated || dt == dtImplicitArray || dt == dtChoice || dt == dtBit ||
                             dt == dtOctetString || dt == dtSequence || dt == dtSet;
    if (P < end && S[P] == '{') {
      if (!bodyAllowed) RaiseFormat();
      size_t close = MatchingBrace(P, end);
      // Saved before the nested call moves P; setting P from it afterwards continues behind the
      // brace wherever the inner list stopped.
      size_t after = close + 1;
      auto* complex = static_cast<TScComplexLexemInfo*>(added);
      CompileList(*complex, P + 1, close);
      P = after;
    } else if (repeated || dt == dtChoice || dt == dtSequence || dt == dtSet) {
      RaiseFormat();
    }
    // Has to stay the last step, since it may destroy the lexem that added points to.
    if (dt == dtChoice && !repeated) MakeSimpleChoice(parent);
  }

  // A CHOICE of untagged simple types becomes one lexem that accepts any of them.
  static void MakeSimpleChoice(TScComplexLexemInfo& parent) {
    auto& slot = parent.Children.back();
    auto* choice = static_cast<TScComplexLexemInfo*>(slot.get());
    // An empty choice accepts nothing and is left as it is.
    if (choice->Children.empty()) return;
    uint32_t set = 0;
    for (const auto& alt : choice->Children) {
      const TScASN1DataType t = alt->DataType;
      // The range from ENUM to GENTIME covers the string and time types. BIT, OCTSTR, OID, SEQ and
      // SET are excluded, because a plain lexem could not hold their children or fixed value.
      const bool simple = t == dtBoolean || t == dtInteger || t == dtNull || (t >= dtEnumerated && t <= dtGeneralizedTime);
      // One alternative with a tag of its own, or a repeated one, keeps the whole choice in its
      // full form, because a set of plain types could not express it.
      if (!simple || (alt->Flags & lfImplicit) || alt->Tag != TypeTable[t].Tag ||
          alt->AsArray())
        return;
      set |= ASN1TypeBit(t);
    }
    auto plain = std::make_unique<TScLexemInfo>();
    // Takes over the name, flags and any explicit tag of the choice. The type copied with them is
    // replaced below.
    choice->TScLexemInfo::AssignTo(*plain);
    plain->Parent = &parent;
    plain->DataType = dtSimpleChoice;
    // For CHOICE {UTCTIME, GENTIME} the set has two bits. The matcher later narrows DataType to
    // the type found in the data, and a caller who encodes does it with SetDataType.
    plain->TypeSet = set;
    // Destroys the choice with its alternatives, so their names can no longer be looked up.
    slot = std::move(plain);
  }
};

struct TDescriptionCache {
  std::mutex Lock;
  // A null slot means not compiled yet. Once filled, a slot keeps its pointer, so readers can use
  // it without the lock.
  std::atomic<TScRootLexemInfo*> Slots[ASN1_DESCRIPTION_COUNT] = {};
};

// Created on first use and never destroyed: the templates outlive every thread.
TDescriptionCache& Cache() {
  static TDescriptionCache* cache = new TDescriptionCache;
  return *cache;
}

}  // namespace

// The root is an unnamed ARRAY without a header whose children are the top-level items, so a text
// may list several items side by side. Errors in the notation raise a format error.
std::unique_ptr<TScRootLexemInfo> CompileASN1Description(std::string_view text) {
  auto root = std::make_unique<TScRootLexemInfo>();
  root->DataType = dtImplicitArray;
  root->Tag = 0x3F;
  TDescriptionCompiler c(text);
  c.CompileList(*root, 0, text.size());
  return root;
}

// Compiles the text on first request and returns the same object afterwards. It is shared by all
// threads and must not be changed, which is why NewRoot copies it. An unknown description or an
// empty text is refused.
const TScRootLexemInfo& GetASN1Template(TScASN1Description d) {
  if (d >= ASN1_DESCRIPTION_COUNT || ASN1DescriptionText(d).empty()) RaiseInvalidArgs();
  TDescriptionCache& cache = Cache();
  // The acquire load pairs with the release store below: a thread that sees the pointer also sees
  // the finished tree.
  TScRootLexemInfo* t = cache.Slots[d].load(std::memory_order_acquire);
  if (t) return *t;
  std::lock_guard<std::mutex> guard(cache.Lock);
  // Another thread may have filled the slot while this one waited for the lock. A relaxed load is
  // enough here, since the lock already orders the two.
  t = cache.Slots[d].load(std::memory_order_relaxed);
  if (!t) {
    // Published only once the whole text has compiled; a failure leaves the slot empty.
    t = CompileASN1Description(ASN1DescriptionText(d)).release();
    cache.Slots[d].store(t, std::memory_order_release);
  }
  return *t;
}

// ---------------------------------------------------------------------------
// Matching data against a tree

namespace {

// A decoded tag and length. For the indefinite form Len stays 0 and says nothing about the
// content.
struct THeader {
  uint8_t Tag = 0;
  bool Indef = false;
  int64_t Len = 0;
  // Bytes taken by the tag and length together, at least 2.
  int32_t HL = 0;
};

// Decides by the first tag byte alone whether an element can belong to a lexem. The content is
// checked later in MatchElement, so a true result is not yet a match.
bool Accepts(const TScLexemInfo& l, uint8_t tag) {
  switch (l.DataType) {
    case dtAny:
      // 0xFF is an ANY without a tag number, which takes any element; with a number only that tag
      // fits.
      return l.Tag == 0xFF || l.Tag == tag;
    case dtChoice:
      // With an explicit tag the wrapper is what stands in the data, so the alternatives must not
      // be asked yet.
      if (HasExplicitTag(l)) return l.Tag == tag;
      if (auto c = l.AsComplex())
        for (const auto& alt : c->Children)
          if (Accepts(*alt, tag)) return true;
      return false;
    case dtSimpleChoice: {
      if (HasExplicitTag(l)) return l.Tag == tag;
      TScASN1DataType t;
      return ASN1TypeOfTag(tag, t) && t < 32 && (l.TypeSet & ASN1TypeBit(t));
    }
    default:
      return l.Tag == tag;
  }
}

// Tells whether the data may end in front of child i. True also when no children are left.
bool AllOptionalFrom(const TScComplexLexemInfo& p, size_t i) {
  for (; i < p.Children.size(); ++i)
    if (!(p.Children[i]->Flags & lfOptional)) return false;
  return true;
}

}  // namespace

// Matches the data against a tree in one pass and records the position of each element in its
// lexem. Data that does not fit the tree gives false, while a header cut short, nesting beyond the
// depth limit or too many lexems raise a format error. The data vector must not change while the
// parser is in use.
class TScASN1Parser {
 public:
  TScASN1Parser(const std::vector<uint8_t>& data, int64_t maxNodes, int64_t nodes)
      : D(data.data()), N(static_cast<int64_t>(data.size())), MaxNodes(maxNodes), Nodes(nodes) {}

  bool MatchRoot(TScRootLexemInfo& root) {
    // The root has no header of its own, so its content is the whole input from offset 0.
    int64_t used = 0;
    root.Offset = 0;
    root.HeaderLength = 0;
    root.Size = N;
    return MatchChildren(root, 0, N, false, 0, used);
  }

 private:
  const uint8_t* D;
  int64_t N;
  int64_t MaxNodes;
  // Starts with the lexems of the template copy, so the limit covers the whole tree and not only
  // what the data adds.
  int64_t Nodes;

  // Keeps the size of the tree bounded: without it, many short elements under a large template
  // would make a tree far bigger than the data.
  void AddNodes(int64_t n) {
    Nodes += n;
    if (Nodes > MaxNodes) RaiseFormat();
  }

  // Tag and length at `pos`; any byte past `limit` is a format error.
  THeader ReadHeader(int64_t pos, int64_t limit) const {
    // For 30 82 01 0A the result is tag 0x30, a header of 4 bytes and a length of 266. Whether the
    // content itself fits inside limit is left to the caller.
    THeader h;
    if (pos >= limit) RaiseFormat();
    h.Tag = D[pos++];
    if (pos >= limit) RaiseFormat();
    uint8_t l = D[pos++];
    h.HL = 2;
    if (l < 0x80) {
      h.Len = l;
    } else if (l == 0x80) {
      h.Indef = true;
    } else if (l <= 0x88) {
      int k = l - 0x80;
      // Compares with the bytes remaining, so the loop below can read k bytes without further
      // checks.
      if (limit - pos < k) RaiseFormat();
      uint64_t v = 0;
      for (int i = 0; i < k; ++i) {
        // Tested before the shift, so that v stays within the signed 64-bit range and Len cannot
        // become negative.
        if (v > (uint64_t(std::numeric_limits<int64_t>::max()) >> 8)) RaiseFormat();
        v = (v << 8) | D[pos++];
      }
      h.Len = static_cast<int64_t>(v);
      h.HL += k;
    } else {
      RaiseFormat();
    }
    return h;
  }

  // The end-of-contents marker is two zero bytes. With fewer than two bytes left there is none.
  bool IsEoc(int64_t pos, int64_t limit) const { return limit - pos >= 2 && D[pos] == 0 && D[pos + 1] == 0; }

  // The bytes of an indefinite-length content up to (not including) its end-of-contents marker.
  bool SkipIndefinite(int64_t cs, int64_t limit, int depth, int64_t& used) {
    if (depth > ASN1_MAX_DEPTH) RaiseFormat();
    int64_t pos = cs;
    // Ends only at a marker. If the data runs out first, ReadHeader raises the format error.
    while (!IsEoc(pos, limit)) {
      THeader h = ReadHeader(pos, limit);
      pos += h.HL;
      if (h.Indef) {
        // The indefinite form is possible only for constructed elements, which have bit 0x20 set.
        if (!(h.Tag & 0x20)) return false;
        int64_t inner = 0;
        if (!SkipIndefinite(pos, limit, depth + 1, inner)) return false;
        // The inner count leaves out the marker of the nested element, so its 2 bytes are added
        // here.
        pos += inner + 2;
      } else {
        if (h.Len > limit - pos) return false;
        pos += h.Len;
      }
    }
    used = pos - cs;
    return true;
  }

  // Walks the children and the data side by side. cs is the absolute start of the content, clen
  // the bytes available, and pos counts from cs. For an indefinite parent clen is just an upper
  // bound. used receives the bytes that were matched, without the parent's marker.
  bool MatchChildren(TScComplexLexemInfo& parent, int64_t cs, int64_t clen, bool indef, int depth, int64_t& used) {
    if (depth > ASN1_MAX_DEPTH) RaiseFormat();
    if (parent.Dynamic) return MatchDynamic(parent, cs, clen, depth, used);
    int64_t pos = 0;
    size_t i = 0;
    auto& children = parent.Children;
    while (i < children.size()) {
      const int64_t rem = clen - pos;
      // An element needs at least a tag and a length byte, so with less than that the remaining
      // children must all be optional.
      if (rem < 2) {
        if (!AllOptionalFrom(parent, i)) return false;
        break;
      }
      TScLexemInfo* child = children[i].get();
      // Handled before a header is read, since the bytes here belong to the ARRAY's first child.
      if (child->DataType == dtImplicitArray) {
        // An ARRAY has no header: it takes the rest of the parent's content.
        int64_t u = 0;
        child->Offset = cs + pos;
        child->HeaderLength = 0;
        bool ok;
        if (auto rep = child->AsArray())
          ok = MatchRepetition(*rep, cs + pos, rem, indef, depth + 1, u);
        else if (auto c = child->AsComplex())
          ok = MatchChildren(*c, cs + pos, rem, indef, depth + 1, u);
        else
          ok = true;
        if (!ok) return false;
        child->Size = u;
        child->Flags &= static_cast<TScLexemFlags>(~lfEmpty);
        pos += u;
        ++i;
        continue;
      }
      THeader h = ReadHeader(cs + pos, cs + clen);
      // An indefinite length cannot be checked here; MatchElement looks for the marker instead.
      if (!h.Indef && h.Len > rem - h.HL) return false;
      if (indef && h.Tag == 0 && !h.Indef && h.Len == 0) {
        // End-of-contents marker of the parent: left for the parent to check.
        if (!AllOptionalFrom(parent, i)) return false;
        break;
      }
      bool ran_out = false;
      // Passes over optional children that do not fit. In a certificate that starts with an INT,
      // the optional Version with tag 0xA0 is skipped and SerialNumber takes the element. A
      // required child that does not fit ends the match.
      while (!Accepts(*children[i], h.Tag)) {
        if (!(children[i]->Flags & lfOptional)) return false;
        if (++i == children.size()) {
          ran_out = true;
          break;
        }
      }
      // No child is left for this element, so used stops in front of it. Under an indefinite
      // parent the marker check in MatchElement then fails.
      if (ran_out) break;
      int64_t extent = 0;
      if (!MatchElement(*children[i], cs + pos, cs + clen, h, depth, extent)) return false;
      pos += extent;
      ++i;
    }
    used = pos;
    return true;
  }

  // Fills the array with one element for each pass of the template over the content. With the
  // template {INT} and three integers in the data, three elements result, each matching one.
  bool MatchRepetition(TScArrayLexemInfo& rep, int64_t cs, int64_t clen, bool indef, int depth, int64_t& used) {
    if (depth > ASN1_MAX_DEPTH) RaiseFormat();
    rep.Elements = std::make_unique<TScLexemList>();
    int64_t pos = 0;
    while (pos < clen) {
      // The marker belongs to the parent, so it is left unread and not counted in used.
      if (indef && IsEoc(cs + pos, cs + clen)) break;
      // Each element is a copy of the repetition with its template (what Clone makes).
      int64_t made = 0;
      auto e = TScLexemInfo::CopyTree(rep, made);
      // Charged for each element at once, so the limit stops the loop while the tree is still
      // growing.
      AddNodes(made);
      e->Parent = &rep;
      e->FIsElement = true;
      e->Offset = cs + pos;
      e->HeaderLength = 0;
      auto* elem = static_cast<TScArrayLexemInfo*>(e.get());
      // Ownership moves to the list before the match. elem stays valid, because the list holds
      // pointers and growing it does not move the lexems.
      rep.Elements->push_back(std::move(e));
      int64_t u = 0;
      // The element is offered all remaining bytes and takes as many as its template matches; u
      // then tells where the next one starts.
      if (!MatchChildren(*elem, cs + pos, clen - pos, indef, depth + 1, u)) return false;
      if (u <= 0) return false;  // an element that takes no bytes would repeat forever
      elem->Size = u;
      elem->Flags &= static_cast<TScLexemFlags>(~lfEmpty);
      pos += u;
    }
    used = pos;
    return true;
  }

  // Children made from the data: one optional ANY per element up to the end-of-contents marker.
  bool MatchDynamic(TScComplexLexemInfo& parent, int64_t cs, int64_t clen, int depth, int64_t& used) {
    int64_t pos = 0;
    while (true) {
      // This path is used only for indefinite content, which must end with a marker, so running
      // out of bytes is a mismatch.
      if (clen - pos < 2) return false;
      if (IsEoc(cs + pos, cs + clen)) break;
      THeader h = ReadHeader(cs + pos, cs + clen);
      if (!h.Indef && h.Len > clen - pos - h.HL) return false;
      AddNodes(1);
      // A complex lexem, so that a nested indefinite sequence can in turn receive children of its
      // own through MatchElement.
      auto any = std::make_unique<TScComplexLexemInfo>();
      any->DataType = dtAny;
      any->Tag = 0xFF;
      any->Flags |= lfOptional;
      any->Parent = &parent;
      TScLexemInfo* child = any.get();
      parent.Children.push_back(std::move(any));
      int64_t extent = 0;
      if (!MatchElement(*child, cs + pos, cs + clen, h, depth, extent)) return false;
      pos += extent;
    }
    used = pos;
    return true;
  }

  // An explicit wrapper that has been entered and must be closed again after the element. For an
  // indefinite one, End is the limit within which its marker must lie.
  struct TFrame {
    bool Indef;
    int64_t End;  // end of the content for a definite length
  };

  // One element at `start` whose first header `h` has been read; `limit` ends the
  // parent's content. `extent` receives the bytes the element takes.
  bool MatchElement(TScLexemInfo& lex, int64_t start, int64_t limit, THeader h, int depth, int64_t& extent) {
    if (depth > ASN1_MAX_DEPTH) RaiseFormat();
    // Up to 8 wrappers can be open around one element. From here on, cur is the innermost header
    // read, p the start of its content, curLimit the end of the space it may use, and hl the sum
    // of all headers so far.
    TFrame frames[8];
    int frameCount = 0;
    int64_t p = start + h.HL;
    int64_t curLimit = limit;
    int32_t hl = h.HL;
    THeader cur = h;
    // Enters the element whose header is `cur` as a wrapper and reads the header inside it.
    auto unwrap = [&]() -> bool {
      // A wrapper must be constructed. Going deeper than the frame array is treated as a mismatch.
      if (!(cur.Tag & 0x20) || frameCount == 8) return false;
      frames[frameCount++] = {cur.Indef, cur.Indef ? curLimit : p + cur.Len};
      // A definite wrapper narrows the space for everything inside it, so an inner length cannot
      // reach past it.
      if (!cur.Indef) curLimit = p + cur.Len;
      cur = ReadHeader(p, curLimit);
      if (!cur.Indef && cur.Len > curLimit - p - cur.HL) return false;
      p += cur.HL;
      hl += cur.HL;
      return true;
    };

    TScLexemInfo* chain[8];
    int chainCount = 0;
    TScLexemInfo* target = &lex;
    bool resolvedSimple = false;
    // Follows nested choices down to the lexem that really describes the element, consuming
    // explicit tags on the way.
    while (IsChoiceType(target->DataType)) {
      if (chainCount == 8) return false;
      // The choices passed are remembered, because their positions are known only once the element
      // has been matched.
      chain[chainCount++] = target;
      if (HasExplicitTag(*target) && !unwrap()) return false;
      if (target->DataType == dtSimpleChoice) {
        TScASN1DataType t;
        if (!ASN1TypeOfTag(cur.Tag, t) || t >= 32 || !(target->TypeSet & ASN1TypeBit(t))) return false;
        // Fixes the lexem to the type found, so accessors see the real type. This changes the
        // parse's private copy, not the cached template.
        target->DataType = t;
        resolvedSimple = true;
        break;
      }
      auto* choice = static_cast<TScComplexLexemInfo*>(target);
      int found = -1;
      for (size_t k = 0; k < choice->Children.size(); ++k)
        if (Accepts(*choice->Children[k], cur.Tag)) {
          found = static_cast<int>(k);
          break;
        }
      if (found < 0) return false;
      // The first alternative that accepts the tag wins, so the order in the description matters.
      // GetActual, FindBelow and the encoder use this index.
      choice->ChosenIndex = found;
      target = choice->Children[size_t(found)].get();
    }
    // Noted now, because the type of an ANY is overwritten just below.
    const bool wasAny = !resolvedSimple && target->DataType == dtAny;
    if (!resolvedSimple) {
      if (target->DataType == dtAny) {
        // An ANY with a number, such as [0] ANY, is a wrapper around the real element, so its
        // header is consumed first.
        if (target->Tag != 0xFF) {
          if (!unwrap()) return false;
        } else if ((cur.Tag & 0xC0) && cur.Indef && (cur.Tag & 0x20)) {
          if (!unwrap()) return false;
        }
        TScASN1DataType t;
        // An ANY takes the type its tag shows. A tag that is not universal or not in the table
        // makes it a printable string, whose content is then kept as plain bytes.
        if ((cur.Tag & 0xC0) || !ASN1TypeOfTag(cur.Tag, t)) t = dtPrintableString;
        target->DataType = t;
      } else if (!(target->Flags & lfImplicit)) {
        // An ordinary type with a number stands inside a wrapper. Behind it the universal tag must
        // be exactly that of the lexem. For an implicit tag nothing is left to compare, since
        // Accepts has already checked it.
        if ((cur.Tag & 0xC0) && !unwrap()) return false;
        TScASN1DataType t;
        if (!ASN1TypeOfTag(cur.Tag, t) || t != target->DataType) return false;
      }
    }
    const TScASN1DataType type = target->DataType;
    // A primitive encoding cannot have the indefinite form.
    if (cur.Indef && !(cur.Tag & 0x20)) return false;
    const int64_t cs = p;
    // With the indefinite form this is only the space available; the true length follows from used
    // once the content has been walked.
    const int64_t clen = cur.Indef ? curLimit - p : cur.Len;
    int64_t contentEnd = cs + clen;  // for the indefinite form: where its marker starts
    target->Indefinite = cur.Indef;

    // Check the content by type.
    auto* complex = target->AsComplex();
    auto* rep = target->AsArray();
    bool ok = true;
    int64_t used = 0;
    switch (type) {
      case dtBoolean:
        ok = clen == 1;
        break;
      case dtNull:
        ok = clen == 0;
        break;
      case dtInteger:
      case dtEnumerated:
      case dtUTCTime:
      case dtGeneralizedTime:
        // Numbers and times need at least one content byte. Their values are not decoded here, so
        // a bad date shows up only when it is read.
        ok = clen >= 1;
        break;
      case dtObjectIdentifier:
        ok = clen >= 1;
        if (ok)
          if (auto o = target->AsOid(); o && !o->FixedValue.empty())
            ok = ASN1DecodeOID(std::span<const uint8_t>(D + cs, size_t(clen))) == o->FixedValue;
        break;
      case dtBit:
        // The first content byte gives the number of unused bits, so it must be there, and data
        // inside the bit string starts one byte later.
        ok = clen >= 1;
        if (ok && complex && !complex->Children.empty())
          ok = MatchChildren(*complex, cs + 1, clen - 1, false, depth + 1, used);
        break;
      default:
        if (type >= dtUTF8String && type <= dtBMPString) {
          // Character strings are accepted only with a definite length, since nothing here joins
          // the segments of an indefinite one.
          ok = !cur.Indef;
        } else if (wasAny || type == dtOctetString || type == dtImplicitArray || type == dtSequence ||
                   type == dtSet) {
          // Such an ANY has no described children, so they are built from the data while its end
          // is being looked for.
          if (complex && wasAny && cur.Indef && (type == dtSequence || type == dtSet)) complex->Dynamic = true;
          // The array itself takes the repetition. Its elements are arrays by class as well, and
          // the flag keeps them from repeating once more.
          if (rep && !rep->FIsElement) {
            ok = MatchRepetition(*rep, cs, clen, cur.Indef, depth + 1, used);
          } else if (complex && (!complex->Children.empty() || complex->Dynamic)) {
            ok = MatchChildren(*complex, cs, clen, cur.Indef, depth + 1, used);
          } else if (cur.Indef) {
            // Nothing below is described, but the end of the content still has to be found by
            // stepping over the elements.
            ok = SkipIndefinite(cs, curLimit, depth + 1, used);
          }
        }
        break;
    }
    if (!ok) return false;
    int32_t trailer = 0;
    if (cur.Indef) {
      // used is where the walk stopped. If data remains there in place of the marker, the match
      // fails.
      contentEnd = cs + used;
      if (!IsEoc(contentEnd, curLimit)) return false;
      contentEnd += 2;
      trailer += 2;
    }
    // Close the wrappers, innermost first.
    for (int f = frameCount - 1; f >= 0; --f) {
      // Each indefinite wrapper adds its own marker, which counts towards the trailer.
      if (frames[f].Indef) {
        if (!IsEoc(contentEnd, frames[f].End)) return false;
        contentEnd += 2;
        trailer += 2;
      } else if (contentEnd != frames[f].End) {
        return false;  // a wrapper must hold exactly the element inside it
      }
    }
    // Size covers the content and the trailing markers, so HeaderLength + Size is the whole
    // element. For A0 03 02 01 02 the header length is 4, the size 1 and the extent 5. For 24 80
    // 04 01 41 00 00 they are 2, 5 and 7, with a trailer of 2.
    const int64_t size = contentEnd - (start + hl);
    auto place = [&](TScLexemInfo& l) {
      l.Offset = start;
      l.HeaderLength = hl;
      l.Size = size;
      l.FTrailerLength = trailer;
      l.Indefinite = false;
      l.Flags &= static_cast<TScLexemFlags>(~lfEmpty);
    };
    // The choices receive the same position as the chosen lexem, so both lead to the same bytes.
    for (int c = 0; c < chainCount; ++c) place(*chain[c]);
    place(*target);
    extent = contentEnd - start;
    return true;
  }
};

// ---------------------------------------------------------------------------
// Value accessors

TScASN1Compiler& TScLexemInfo::GetCompiler() const {
  // Climbs to the root, which alone knows the compiler. A lexem of a cached template or of a
  // detached copy has no compiler to offer and raises an error.
  const TScLexemInfo* l = this;
  while (l->Parent) l = l->Parent;
  auto root = l->AsRoot();
  if (!root || !root->Compiler) RaiseInvalidArgs();
  return *root->Compiler;
}

// Gives the content bytes without header and end markers. The span points into the stored value or
// the compiler's data, so it holds only until the value is set again, another parse runs or the
// tree goes away.
std::span<const uint8_t> TScLexemInfo::Content() const {
  // A value stored by a setter takes precedence over the parsed bytes. A raw value is a complete
  // encoding with its header, so it is not passed off as content.
  if (!Value.empty() && !(Flags & lfRawValue)) return Value;
  if (Flags & lfEmpty) return {};
  const std::vector<uint8_t>& data = GetCompiler().Data();
  const int64_t start = Offset + HeaderLength;
  // Size includes the end markers of indefinite elements and wrappers, which are not content.
  const int64_t len = Size - FTrailerLength;
  // A position that does not lie within the data gives an empty span. The length is compared with
  // the space behind start, which avoids a sum that could overflow.
  if (Offset < 0 || start < 0 || len <= 0 || start > static_cast<int64_t>(data.size()) ||
      len > static_cast<int64_t>(data.size()) - start)
    return {};
  return std::span<const uint8_t>(data.data() + start, size_t(len));
}

// types is a mask of permitted types. An ANY or choice that has not been settled fails here unless
// its bit was passed.
void TScLexemInfo::CheckType(uint32_t types) const {
  if (DataType >= 32 || !(types & ASN1TypeBit(DataType))) RaiseConvert();
}

// Copies the content. For a bit string the leading count of unused bits is left out, and with no
// data behind that byte the result is empty.
std::vector<uint8_t> TScLexemInfo::AsBytes() const {
  auto c = Content();
  if (DataType == dtBit) {
    if (c.size() < 2) return {};
    return std::vector<uint8_t>(c.begin() + 1, c.end());
  }
  return std::vector<uint8_t>(c.begin(), c.end());
}

// Any first byte other than zero counts as true, and missing content as false.
bool TScLexemInfo::AsBoolean() const {
  CheckType(ASN1TypeBit(dtBoolean));
  auto c = Content();
  return !c.empty() && c[0] != 0;
}

// Reads the bytes as unsigned, so FF gives 255 where AsSignedInteger gives -1. Missing content
// gives 0, and more than 8 bytes raise an error.
int64_t TScLexemInfo::AsInteger() const {
  CheckType(ASN1TypeBit(dtInteger) | ASN1TypeBit(dtEnumerated));
  auto c = Content();
  if (c.size() > 8) RaiseConvert();
  uint64_t v = 0;
  for (uint8_t b : c) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

// Starting from all ones for a negative number extends the sign: FF gives -1 and FF 7F gives -129.
// Unlike AsInteger, it refuses empty content.
int64_t TScLexemInfo::AsSignedInteger() const {
  CheckType(ASN1TypeBit(dtInteger) | ASN1TypeBit(dtEnumerated));
  auto c = Content();
  if (c.empty() || c.size() > 8) RaiseConvert();
  // X.690 8.3.3: two's complement; the first byte's top bit is the sign.
  uint64_t v = (c[0] & 0x80) ? ~uint64_t{0} : 0;
  for (uint8_t b : c) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

// Looks at the sign bit only, so it also works for integers too long for AsInteger.
bool TScLexemInfo::IsNegativeInteger() const {
  CheckType(ASN1TypeBit(dtInteger) | ASN1TypeBit(dtEnumerated));
  auto c = Content();
  return !c.empty() && (c[0] & 0x80) != 0;
}

// Returns the bytes without leading zeros, such as the one that keeps a large number positive: 00
// 80 becomes 80. The last byte stays, so zero is still one byte.
std::vector<uint8_t> TScLexemInfo::AsBigInteger() const {
  CheckType(ASN1TypeBit(dtInteger));
  auto c = Content();
  size_t i = 0;
  while (i + 1 < c.size() && c[i] == 0) ++i;
  return std::vector<uint8_t>(c.begin() + static_cast<std::ptrdiff_t>(i), c.end());
}

std::string TScLexemInfo::AsOID() const {
  CheckType(ASN1TypeBit(dtObjectIdentifier));
  return ASN1DecodeOID(Content());
}

TDateTime TScLexemInfo::AsUTCDateTime() const {
  CheckType(ASN1TypeBit(dtUTCTime) | ASN1TypeBit(dtGeneralizedTime));
  return ASN1DecodeTime(Content(), DataType);
}

TDateTime TScLexemInfo::AsDateTime() const {
  const TDateTime utc = AsUTCDateTime();
  // 0 stands for a missing time and must not be shifted by the zone offset, or callers could no
  // longer recognise it.
  return utc == 0 ? 0 : UtcToLocalDateTime(utc);
}

// Returns the element with all its headers and end markers. A raw value is returned as it was set;
// otherwise the bytes come from the parsed data, where Offset is the start of the outermost
// wrapper.
std::vector<uint8_t> TScLexemInfo::EncodedData() const {
  if (Flags & lfRawValue) return Value;
  if (Flags & lfEmpty) return {};
  const std::vector<uint8_t>& data = GetCompiler().Data();
  const int64_t len = int64_t(HeaderLength) + Size;
  if (Offset < 0 || len <= 0 || Offset > static_cast<int64_t>(data.size()) ||
      len > static_cast<int64_t>(data.size()) - Offset)
    return {};
  return std::vector<uint8_t>(data.begin() + Offset, data.begin() + Offset + len);
}

std::string TScLexemInfo::AsString() const {
  auto c = Content();
  switch (DataType) {
    case dtInteger:
    case dtEnumerated:
      // Numbers are shown as hexadecimal digits of their content bytes, not in decimal, so their
      // length is not limited.
      return BytesToHexUpper(c);
    case dtBit:
      return c.size() < 2 ? std::string() : BytesToHexUpper(c.subspan(1));
    case dtBoolean:
      return AsBoolean() ? "True" : "False";
    case dtNull:
      return std::string();
    case dtObjectIdentifier:
      return AsOID();
    case dtUTF8String:
    case dtNumericString:
    case dtPrintableString:
    case dtTeletexString:
    case dtVideotexString:
    case dtIA5String:
    case dtGraphicString:
    case dtVisibleString:
    case dtGeneralString:
      // The bytes are passed on without conversion; only UNIVERSALSTR and BMPSTR below are
      // recoded.
      return std::string(c.begin(), c.end());
    case dtUniversalString:
      return Ucs4BEToUtf8(c);
    case dtBMPString:
      return Encoding::BigEndianUnicode().GetString(c);
    case dtUTCTime:
    case dtGeneralizedTime: {
      const TDateTime t = AsDateTime();
      // A missing time becomes an empty text and not the date that day 0 would give.
      if (t == 0) return std::string();
      const TDateTimeParts d = DecodeDateTime(t);
      char buf[64];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute,
                    d.Second);
      return buf;
    }
    default:
      // Types without a text form, such as octet strings and sequences, are shown as hexadecimal
      // bytes separated by spaces.
      return BytesToHexSep(c, " ");
  }
}

// Stores content bytes for any type without checking them against it; the encoder adds the header.
void TScLexemInfo::SetAsBytes(std::span<const uint8_t> bytes) {
  Value.clear();
  // A bit string starts with the number of unused bits. 0 declares that all bits of the given
  // bytes are in use.
  if (DataType == dtBit) Value.push_back(0);
  Value.insert(Value.end(), bytes.begin(), bytes.end());
  // The new value is content again, so the mark from an earlier SetEncodedData has to go, or the
  // encoder would write it without a header.
  Flags &= static_cast<TScLexemFlags>(~lfRawValue);
  MarkAssigned();
}

void TScLexemInfo::SetAsInteger(int64_t value) {
  CheckType(ASN1TypeBit(dtInteger) | ASN1TypeBit(dtEnumerated));
  Value.clear();
  if (value < 1) {
    Value.push_back(0);
  } else {
    uint64_t v = static_cast<uint64_t>(value);
    uint8_t tmp[8];
    int n = 0;
    // Collects the bytes lowest first and stops at the highest one that is not zero, which keeps
    // the encoding as short as possible.
    while (v) {
      tmp[n++] = static_cast<uint8_t>(v & 0xFF);
      v >>= 8;
    }
    // A top bit that is set would make the number negative, so a zero byte goes in front: 128 is
    // stored as 00 80 and 127 as 7F.
    if (tmp[n - 1] >= 0x80) Value.push_back(0);
    while (n) Value.push_back(tmp[--n]);
  }
  Flags &= static_cast<TScLexemFlags>(~lfRawValue);
  MarkAssigned();
}

// Takes an unsigned number, highest byte first. A zero byte is added when the top bit is set, so
// 80 is stored as 00 80, or when there are no bytes at all. Leading zeros in the input are kept.
void TScLexemInfo::SetAsBigInteger(std::span<const uint8_t> magnitude) {
  CheckType(ASN1TypeBit(dtInteger));
  Value.clear();
  if (magnitude.empty() || magnitude[0] >= 0x80) Value.push_back(0);
  Value.insert(Value.end(), magnitude.begin(), magnitude.end());
  Flags &= static_cast<TScLexemFlags>(~lfRawValue);
  MarkAssigned();
}

void TScLexemInfo::SetAsOID(std::string_view oid) {
  CheckType(ASN1TypeBit(dtObjectIdentifier));
  // If the text is not a valid identifier, the conversion raises an error before the old value is
  // touched.
  Value = ASN1EncodeOID(oid);
  Flags &= static_cast<TScLexemFlags>(~lfRawValue);
  MarkAssigned();
}

// Takes a complete element with its header, which the encoder writes unchanged. An explicit tag of
// this lexem is still put around it, so the bytes must not contain that wrapper.
void TScLexemInfo::SetEncodedData(std::span<const uint8_t> bytes) {
  Value.assign(bytes.begin(), bytes.end());
  Flags |= lfRawValue;
  MarkAssigned();
}

// ---------------------------------------------------------------------------
// Encoding

void ASN1AppendLength(std::vector<uint8_t>& out, size_t length) {
  // Lengths below 128 fit in a single byte. Longer ones are preceded by a byte 0x80 + count: 300
  // is written as 82 01 2C.
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t octets[sizeof(size_t)];
  size_t n = 0;
  for (size_t l = length; l; l >>= 8) octets[n++] = static_cast<uint8_t>(l);
  out.push_back(static_cast<uint8_t>(0x80 | n));
  while (n) out.push_back(octets[--n]);
}

void ASN1AppendHeader(std::vector<uint8_t>& out, uint8_t tag, size_t length) {
  out.push_back(tag);
  ASN1AppendLength(out, length);
}

namespace {

// NULL counts as present even with the empty mark, because its presence is all it has to say.
bool IsPresent(const TScLexemInfo& l) { return !(l.Flags & lfEmpty) || l.DataType == dtNull; }

// Declared ahead because EncodeLexem and EncodeChildren call each other.
void EncodeLexem(const TScLexemInfo& l, std::vector<uint8_t>& out, int depth);

void EncodeChildren(const TScComplexLexemInfo& c, std::vector<uint8_t>& out, int depth) {
  for (const auto& ch : c.Children) EncodeLexem(*ch, out, depth + 1);
}

// Puts the explicit tag around a finished element, whose size must be known for the outer length.
// Without such a tag the element is appended as it is.
void Wrap(const TScLexemInfo& l, std::vector<uint8_t>& out, std::vector<uint8_t>&& element) {
  if (HasExplicitTag(l)) {
    ASN1AppendHeader(out, l.Tag, element.size());
  }
  out.insert(out.end(), element.begin(), element.end());
}

// Appends one lexem with its contents to out. Contents are built in a buffer of their own first,
// because the length comes before them in the output. A lexem without a value adds nothing.
void EncodeLexem(const TScLexemInfo& l, std::vector<uint8_t>& out, int depth) {
  if (depth > 4 * ASN1_MAX_DEPTH) RaiseConvert();
  if (!IsPresent(l)) return;
  auto* complex = l.AsComplex();
  if (l.DataType == dtChoice) {
    // A choice that holds a value but has no selected alternative cannot be written; SelectChoice
    // must have been called.
    if (!complex || complex->ChosenIndex < 0 || size_t(complex->ChosenIndex) >= complex->Children.size())
      throw EScError(seChoiceLexemNotDefined);
    const TScLexemInfo& alt = *complex->Children[size_t(complex->ChosenIndex)];
    // Returns before Wrap, so an alternative without a value does not leave an empty explicit
    // wrapper behind.
    if (!IsPresent(alt)) return;
    std::vector<uint8_t> inner;
    EncodeLexem(alt, inner, depth + 1);
    Wrap(l, out, std::move(inner));
    return;
  }
  // A simple choice still lacks its tag at this point; SetDataType picks one of the permitted
  // types before encoding.
  if (l.DataType == dtSimpleChoice) throw EScError(seChoiceLexemNotDefined);
  if (l.Flags & lfRawValue) {
    std::vector<uint8_t> raw = l.Value;
    Wrap(l, out, std::move(raw));
    return;
  }
  auto* arr = l.AsArray();
  std::vector<uint8_t> content;
  if (arr && arr->IsElement()) {
    // The array around it writes the header, so the children go straight to the output.
    EncodeChildren(*arr, out, depth);
    return;
  }
  if (arr && !l.AsRoot()) {
    // An array writes its elements. Its children are just the template for them and must not
    // appear in the output.
    if (arr->Elements)
      for (const auto& e : *arr->Elements) EncodeLexem(*e, content, depth + 1);
  } else if (l.DataType == dtNull) {
  } else if (!l.Value.empty()) {
    // A stored value takes precedence over children, so a sequence or string filled with
    // SetAsBytes is written from those bytes.
    content = l.Value;
  } else if (l.DataType == dtInteger || l.DataType == dtEnumerated) {
    // An integer needs at least one content byte, so one that is present without a stored value is
    // written as 0.
    content.push_back(0);
  } else if (l.DataType == dtObjectIdentifier) {
    if (auto o = l.AsOid(); o && !o->FixedValue.empty())
      content = ASN1EncodeOID(o->FixedValue);
  } else if (complex && !complex->Children.empty()) {
    if (l.DataType == dtBit) content.push_back(0);  // no unused bits in front of the encapsulated data
    EncodeChildren(*complex, content, depth);
  }
  // An ARRAY has no header, so the contents are appended directly, inside an explicit tag if there
  // is one.
  if (l.DataType == dtImplicitArray) {
    Wrap(l, out, std::move(content));
    return;
  }
  uint8_t tag;
  // An implicit tag takes the place of the type's own. With an explicit one the type's tag is used
  // here and Wrap adds the outer: [3] around a SEQ gives A3, a length, then 30.
  if (l.Flags & lfImplicit)
    tag = l.Tag;
  else if (l.DataType == dtAny)
    RaiseConvert();  // an ANY needs a type or a complete encoding
  else
    tag = ASN1TypeTag(l.DataType);
  std::vector<uint8_t> element;
  // 10 bytes hold the largest header: the tag, the length prefix and 8 length bytes.
  element.reserve(content.size() + 10);
  ASN1AppendHeader(element, tag, content.size());
  element.insert(element.end(), content.begin(), content.end());
  Wrap(l, out, std::move(element));
}

}  // namespace

// ---------------------------------------------------------------------------
// The compiler object

TScASN1Compiler::TScASN1Compiler() = default;
TScASN1Compiler::~TScASN1Compiler() = default;

// Replaces the tree with a fresh copy of the template, so values and types set later do not reach
// the shared one. nodes receives the number of lexems made.
void TScASN1Compiler::NewRoot(const TScRootLexemInfo& tmpl, int64_t& nodes, bool limited) {
  FRoot.reset();
  nodes = 0;
  auto copy = TScLexemInfo::CopyTree(tmpl, nodes);
  // For a parse, a template larger than the parse may make is refused before it becomes the root.
  if (limited && nodes > MaxNodes) RaiseFormat();
  FRoot.reset(static_cast<TScRootLexemInfo*>(copy.release()));
  // The copy still refers to the template as its parent. Cleared, because GetCompiler and
  // MarkAssigned climb until they find no parent and would otherwise walk on into the template.
  FRoot->Parent = nullptr;
  FRoot->Compiler = this;
}

// Sets up an empty tree to be filled and encoded. The node limit applies to parsing alone, so it
// is not checked here.
bool TScASN1Compiler::PrepareTemplate(const TScRootLexemInfo& tmpl) {
  FData.clear();
  int64_t nodes = 0;
  NewRoot(tmpl, nodes, false);
  return true;
}

bool TScASN1Compiler::Prepare(TScASN1Description d) { return PrepareTemplate(GetASN1Template(d)); }

bool TScASN1Compiler::ParseTemplate(const TScRootLexemInfo& tmpl, std::span<const uint8_t> bytes) {
  // The old lexems hold offsets into the old data, so they go before the data is replaced.
  // Pointers to lexems from an earlier parse are invalid from here on.
  FRoot.reset();
  // The compiler keeps its own copy, so the caller's buffer may be released after the call. bytes
  // must not point into FData, which is overwritten here.
  FData.assign(bytes.begin(), bytes.end());
  int64_t nodes = 0;
  NewRoot(tmpl, nodes, true);
  TScASN1Parser parser(FData, MaxNodes, nodes);
  // When this is false, the tree remains as far as it was filled, so callers should look at the
  // result before reading values.
  return parser.MatchRoot(*FRoot);
}

bool TScASN1Compiler::Parse(TScASN1Description d, std::span<const uint8_t> bytes) {
  return ParseTemplate(GetASN1Template(d), bytes);
}

bool TScASN1Compiler::ParseRange(TScASN1Description d, std::span<const uint8_t> bytes, int32_t offset, int32_t count) {
  // The count is compared with what is left behind offset, so no sum can overflow. An empty range
  // at the very end passes this check.
  if (offset < 0 || count < 0 || size_t(offset) > bytes.size() || size_t(count) > bytes.size() - size_t(offset))
    RaiseInvalidArgs();
  return Parse(d, bytes.subspan(size_t(offset), size_t(count)));
}

// The first top-level item, or null before a tree exists. For a description with several items,
// the others are reached by name.
TScLexemInfo* TScASN1Compiler::RootLexem() const {
  if (!FRoot || FRoot->Children.empty()) return nullptr;
  return FRoot->Children.front().get();
}

// Null means that there is no tree yet; an unknown name raises an error instead. The lexem
// returned belongs to the tree and must not be deleted.
TScLexemInfo* TScASN1Compiler::Items(std::string_view name) const {
  if (!FRoot) return nullptr;
  return FindLexem(FRoot.get(), name);
}

void TScASN1Compiler::Encode(std::vector<uint8_t>& bytes) const {
  if (!FRoot || FRoot->Children.empty()) throw EScError(seInternalError);
  // The previous contents of bytes are dropped, and if a lexem cannot be encoded the vector may be
  // left with part of the output.
  bytes.clear();
  for (const auto& ch : FRoot->Children) EncodeLexem(*ch, bytes, 0);
}

}  // namespace lorimand
