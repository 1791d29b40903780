#pragma once

// DER/BER structures described in a compact text notation, compiled into lexem
// trees, matched against data and encoded back to DER.

#include <cstdint>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

// The element types; the order is also the order of the keyword/tag table.
enum TScASN1DataType : uint8_t {
  dtAny,
  dtImplicitArray,
  dtChoice,
  dtSimpleChoice,
  dtBoolean,
  dtInteger,
  dtBit,
  dtOctetString,
  dtNull,
  dtObjectIdentifier,
  dtEnumerated,
  dtUTF8String,
  dtNumericString,
  dtPrintableString,
  dtTeletexString,
  dtVideotexString,
  dtIA5String,
  dtGraphicString,
  dtVisibleString,
  dtGeneralString,
  dtUniversalString,
  dtBMPString,
  dtUTCTime,
  dtGeneralizedTime,
  dtSequence,
  dtSet,
};
constexpr int ASN1_DATA_TYPE_COUNT = 26;

// Keyword of a type in the notation and the tag byte of an untagged element of it.
std::string_view ASN1TypeKeyword(TScASN1DataType t);
uint8_t ASN1TypeTag(TScASN1DataType t);
// The type whose tag byte is `tag`; false when the table has none.
bool ASN1TypeOfTag(uint8_t tag, TScASN1DataType& t);

// Lexem flags (an 8-bit set).
using TScLexemFlags = uint8_t;
constexpr TScLexemFlags lfRawValue = 1 << 0;
constexpr TScLexemFlags lfEmpty = 1 << 1;
constexpr TScLexemFlags lfImplicit = 1 << 2;
constexpr TScLexemFlags lfOptional = 1 << 3;
constexpr TScLexemFlags lfStreamed = 1 << 4;

constexpr uint32_t ASN1TypeBit(TScASN1DataType t) { return uint32_t(1) << t; }

// The descriptions, in their fixed order. Slots whose structures this program
// never reads or writes keep their ordinal and have no text.
enum TScASN1Description : uint8_t {
  asn1_CERTIFICATE_DESC,
  asn1_EC_SIGN_DESC,
  asn1_X25519_PUBLIC_KEY_PARAMS_DESC,
  asn1_EC_DOMAIN_PARAMS_DESC,
  asn1_RSA_PUBLIC_KEY_PKCS1_DESC,
  asn1_RSA_PRIVATE_KEY_PKCS1_DESC,
  asn1_DSA_PUBLIC_KEY_PKCS1_DESC,
  asn1_DSA_PRIVATE_KEY_PKCS1_DESC,
  asn1_EC_PUBLIC_KEY_DESC,
  asn1_EC_POINT_DESC,
  asn1_EC_PRIVATE_KEY_DESC,
  asn1_RSA_PKCS8_KEY_DESC,
  asn1_DSA_PKCS8_KEY_DESC,
  asn1_Ed25519_PKCS8_KEY_DESC,
  asn1_EC_PKCS8_KEY_DESC,
  asn1_PRIVATE_KEY_PKCS8_PBES2ENC_DESC,
  asn1_RSAES_OAEP_PARAMS_DESC,
  asn1_RSASSA_PSS_PARAMS_DESC,
  asn1_ATTR_AND_VALUE_DESC,
  asn1_ATTRIBUTE_DESC,
  asn1_RDN_FORMAT,
  asn1_DISTINGUISHED_NAME_FORMAT,
  asn1_ISSUER_AND_SERIAL_NUMBER_DESC,
  asn1_SUBJECT_KEY_IDENTIFIER_DESC,
  asn1_RECIPIENT_KEY_IDENTIFIER_DESC,
  asn1_PUBLIC_KEY_DESC,
  asn1_SMIME_ATTRIBUTE_DESC,
  asn1_SIGNER_INFO_DESC,
  asn1_SIGNED_DATA_DESC,
  asn1_KEY_TRANS_RECIPIENT_INFO_DESC,
  asn1_KEY_AGREE_RECIPIENT_INFO_DESC,
  asn1_KEK_RECIPIENT_INFO_DESC,
  asn1_PASSWORD_RECIPIENT_INFO_DESC,
  asn1_ENVELOPED_DATA_DESC,
  asn1_DISTINGUISHED_NAMES,
  asn1_EC_PK_RESTRICTIONS_DESC,
  asn1_RSA_PUBLIC_KEY_OPENSSL_DESC,
  asn1_RSA_PUBLIC_KEY_OPENSSL_DESC2,
  asn1_DSA_PUBLIC_KEY_OPENSSL_DESC,
  asn1_RSA_PRIVATE_KEY_OPENSSL_DESC,
  asn1_DSA_PRIVATE_KEY_OPENSSL_DESC,
  asn1_DSA_CERT_PUBLIC_KEY_DESC,
  asn1_DSA_TRUNC_PUBLIC_KEY_PKCS1_DESC,
  asn1_PKCS8_KEY_DESC,
  asn1_DSA_PRIVATE_KEY_PKCS8_DESC,
  asn1_PRIVATE_KEY_PKCS8ENC_DESC,
  asn1_PBES2_PARAMS_DESC,
  asn1_PBES1_PARAMS_DESC,
  asn1_PKCS12_PBE_PARAMS_DESC,
  asn1_BASIC_CONSTRAINTS_EXTENSION_DESC,
  asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC,
  asn1_KEY_USAGE_EXTENSION_DESC,
  asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC,
  asn1_SUBJECT_KEY_ID_EXTENSION_DESC,
  asn1_CERTIFICATE_POLICIES_EXTENSION_DESC,
  asn1_POLICY_MAPPINGS_EXTENSION_DESC,
  asn1_ALTERNATIVE_NAME_EXTENSION_DESC,
  asn1_SUBJECT_DIRECTORY_ATTRIBUTES_EXTENSION_DESC,
  asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC,
  asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC,
  asn1_SUBJECT_INFO_ACCESS_EXTENSION_DESC,
  asn1_CRL_NUMBER_EXTENSION_DESC,
  asn1_CRL_ISSUING_DISTRIBUTION_POINT_EXTENSION_DESC,
  asn1_CRL_REASON_EXTENSION_DESC,
  asn1_CRL_INVALIDITY_DATE_EXTENSION_DESC,
  asn1_CRL_CERTIFICATE_ISSUER_EXTENSION_DESC,
  asn1_SIGNED_CERTIFICATE_TIMESTAMP_LIST_DESC,
  asn1_CERTIFICATE_LIST_DESC,
  asn1_PARTIAL_CERTIFICATE_LIST_DESC,
  asn1_EXTENSIONS_DESC,
  asn1_AUTHORITY_KEY_ID_EXTENSION_DESC,
  asn1_AUTHORITY_KEY_ID_EXTENSION_DESC2,
  asn1_ATTRIBUTES_DESC,
  asn1_SIGNED_ATTRS_DESC,
  asn1_UNSIGNED_ATTRS_DESC,
  asn1_PFX_DESC,
  asn1_AUTH_SAFE_DESC_EX,
  asn1_ENCRYPTED_DATA_DESC,
  asn1_SAFE_CONTENTS_DESC_EX,
  asn1_SAFE_BAG_VALUE_DESC,
};
constexpr int ASN1_DESCRIPTION_COUNT = 80;

// The text of a description; empty for a slot this program does not carry.
std::string_view ASN1DescriptionText(TScASN1Description d);

// Storage of lexems and of their child lists. A parse makes and frees them by the
// hundred; blocks a thread frees are kept for that thread's next parse instead of
// going back to the system allocator each time.
void* ASN1AllocateNode(size_t size);
void ASN1ReleaseNode(void* p, size_t size) noexcept;

template <class T>
struct TScLexemAllocator {
  using value_type = T;
  TScLexemAllocator() noexcept = default;
  template <class U>
  TScLexemAllocator(const TScLexemAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > size_t(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(ASN1AllocateNode(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { ASN1ReleaseNode(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const TScLexemAllocator<U>&) const noexcept {
    return true;
  }
};

class TScLexemInfo;
// An owning list of lexems (children, elements); the list object itself comes from the
// node storage as well.
class TScLexemList
    : public std::vector<std::unique_ptr<TScLexemInfo>, TScLexemAllocator<std::unique_ptr<TScLexemInfo>>> {
 public:
  using vector::vector;
  static void* operator new(size_t size) { return ASN1AllocateNode(size); }
  static void operator delete(void* p, size_t size) noexcept { ASN1ReleaseNode(p, size); }
};

class TScASN1Compiler;
class TScRootLexemInfo;
class TScComplexLexemInfo;
class TScArrayLexemInfo;
class TScOidLexemInfo;

// One node of a compiled description; after a parse, the position of one
// element in the data.
class TScLexemInfo {
 public:
  TScLexemInfo();
  virtual ~TScLexemInfo();
  TScLexemInfo(const TScLexemInfo&) = delete;
  TScLexemInfo& operator=(const TScLexemInfo&) = delete;
  // Every lexem class comes from the node storage (the destructor is virtual, so the
  // size handed back is the size of the class made).
  static void* operator new(size_t size) { return ASN1AllocateNode(size); }
  static void operator delete(void* p, size_t size) noexcept { ASN1ReleaseNode(p, size); }

  std::vector<uint8_t> Value;  // value to encode (content, or a whole element with lfRawValue)
  int64_t Offset = 0;          // position of the element's tag byte in the data
  int64_t Size = 0;            // content length
  int32_t HeaderLength = 0;    // tag and length bytes in front of the content
  TScASN1DataType DataType = dtAny;
  bool Indefinite = false;
  TScLexemInfo* Parent = nullptr;
  std::string Name;
  TScLexemFlags Flags = lfEmpty;
  uint32_t TypeSet = 0;  // simple choices: admissible types
  uint8_t Tag = 0;

  virtual TScLexemInfo* GetItem(int32_t index);
  virtual int32_t GetCount() const;
  virtual void SetCount(int32_t n);
  virtual void AssignTo(TScLexemInfo& dest) const;
  // A copy of this lexem (of its own class) with copies of its children; the
  // copy's Parent is this lexem until the caller sets the right one.
  virtual std::unique_ptr<TScLexemInfo> Clone() const;
  virtual TScLexemInfo* GetLexemByName(std::string_view name);
  virtual TScLexemInfo* GetActual();
  // This lexem as a complex one (it and every class derived from it), else null: the test
  // the parser and the copies make on every node, without a dynamic cast.
  TScComplexLexemInfo* AsComplex();
  const TScComplexLexemInfo* AsComplex() const;
  // The same tests for a repetition (a root is one too), an OID lexem and the root.
  TScArrayLexemInfo* AsArray();
  const TScArrayLexemInfo* AsArray() const;
  TScOidLexemInfo* AsOid();
  const TScOidLexemInfo* AsOid() const;
  const TScRootLexemInfo* AsRoot() const;
  virtual bool SelectChoice(std::string_view name);

  bool IsEmpty() const { return (Flags & lfEmpty) != 0; }
  TScASN1DataType GetDataType() const { return DataType; }
  void SetDataType(TScASN1DataType t);

  // Element access by index (repetitions).
  TScLexemInfo* operator[](int32_t index) { return GetItem(index); }

  // Values read from the parsed data (or from a value set for encoding).
  std::vector<uint8_t> AsBytes() const;
  std::string AsString() const;
  bool AsBoolean() const;
  int64_t AsInteger() const;
  // The content as a two's-complement number (X.690 8.3.3), 64-bit: for fields
  // whose sign matters, such as a curve's cofactor.
  int64_t AsSignedInteger() const;
  // True when the INTEGER content has its sign bit set (a negative number).
  bool IsNegativeInteger() const;
  std::vector<uint8_t> AsBigInteger() const;
  std::string AsOID() const;
  // UTC date-time of a UTCTIME or GENTIME.
  TDateTime AsUTCDateTime() const;
  // The same as local time.
  TDateTime AsDateTime() const;
  std::vector<uint8_t> EncodedData() const;

  void SetAsBytes(std::span<const uint8_t> bytes);
  void SetAsInteger(int64_t value);
  void SetAsBigInteger(std::span<const uint8_t> magnitude);
  void SetAsOID(std::string_view oid);
  void SetEncodedData(std::span<const uint8_t> bytes);

  // The compiler that owns the tree (EScError 2 when the top is not a root).
  TScASN1Compiler& GetCompiler() const;

  // Clears lfEmpty here and on every ancestor.
  void MarkAssigned();
  // An element of a repetition (it has no header of its own).
  bool IsElement() const { return FIsElement; }

 protected:
  // Which of the lexem classes this is: copies of a tree are made by one function
  // that needs no virtual call per node.
  enum : uint8_t { kPlain, kOid, kComplex, kArray, kRoot };
  uint8_t FKind = kPlain;

 private:
  friend class TScASN1Compiler;
  friend class TScASN1Parser;
  friend class TScArrayLexemInfo;
  std::span<const uint8_t> Content() const;
  void CheckType(uint32_t types) const;
  // A copy of `src` and of every child below it (what Clone makes); `nodes` grows by
  // the number of lexems made.
  static std::unique_ptr<TScLexemInfo> CopyTree(const TScLexemInfo& src, int64_t& nodes);
  int32_t FTrailerLength = 0;  // end-of-contents bytes counted in Size
  bool FIsElement = false;     // an element of a repetition: no header of its own
};

class TScOidLexemInfo : public TScLexemInfo {
 public:
  TScOidLexemInfo() { FKind = kOid; }
  std::string FixedValue;
  void AssignTo(TScLexemInfo& dest) const override;
};

class TScComplexLexemInfo : public TScLexemInfo {
 public:
  TScComplexLexemInfo();
  TScLexemList Children;
  int32_t ChosenIndex = -1;
  bool Dynamic = false;

  void AssignTo(TScLexemInfo& dest) const override;
  TScLexemInfo* GetLexemByName(std::string_view name) override;
  TScLexemInfo* GetActual() override;
  bool SelectChoice(std::string_view name) override;

 protected:
  // The search below this lexem; null when nothing matches.
  virtual TScLexemInfo* FindBelow(std::string_view name);
  friend class TScArrayLexemInfo;
};

// A repetition (SEQUENCE OF, SET OF): Children describe one element.
class TScArrayLexemInfo : public TScComplexLexemInfo {
 public:
  TScArrayLexemInfo() { FKind = kArray; }
  std::unique_ptr<TScLexemList> Elements;

  TScLexemInfo* GetItem(int32_t index) override;
  int32_t GetCount() const override;
  void SetCount(int32_t n) override;

 protected:
  TScLexemInfo* FindBelow(std::string_view name) override;
  friend class TScASN1Parser;
};

// The top of a tree: its children are the top-level items of a description.
class TScRootLexemInfo : public TScArrayLexemInfo {
 public:
  TScRootLexemInfo() { FKind = kRoot; }
  TScASN1Compiler* Compiler = nullptr;
};

inline TScComplexLexemInfo* TScLexemInfo::AsComplex() {
  return FKind >= kComplex ? static_cast<TScComplexLexemInfo*>(this) : nullptr;
}
inline const TScComplexLexemInfo* TScLexemInfo::AsComplex() const {
  return FKind >= kComplex ? static_cast<const TScComplexLexemInfo*>(this) : nullptr;
}
inline TScArrayLexemInfo* TScLexemInfo::AsArray() {
  return FKind >= kArray ? static_cast<TScArrayLexemInfo*>(this) : nullptr;
}
inline const TScArrayLexemInfo* TScLexemInfo::AsArray() const {
  return FKind >= kArray ? static_cast<const TScArrayLexemInfo*>(this) : nullptr;
}
inline TScOidLexemInfo* TScLexemInfo::AsOid() { return FKind == kOid ? static_cast<TScOidLexemInfo*>(this) : nullptr; }
inline const TScOidLexemInfo* TScLexemInfo::AsOid() const {
  return FKind == kOid ? static_cast<const TScOidLexemInfo*>(this) : nullptr;
}
inline const TScRootLexemInfo* TScLexemInfo::AsRoot() const {
  return FKind == kRoot ? static_cast<const TScRootLexemInfo*>(this) : nullptr;
}

// Compiles a description text into a new root (EScError 167 on a malformed text).
std::unique_ptr<TScRootLexemInfo> CompileASN1Description(std::string_view text);
// The compiled template of a description, compiled once per process on first use.
// The template is never changed; users work on clones.
const TScRootLexemInfo& GetASN1Template(TScASN1Description d);

// GetLexemByName below `lexem`, and the chosen alternative when the hit is a CHOICE.
TScLexemInfo* FindLexem(TScLexemInfo* lexem, std::string_view name);

// DER lengths (X.690 8.1.3 in the shortest form of 10.1): below 128 one octet,
// else 0x80 plus the number of length octets, then the length big-endian in as
// few octets as it needs.
void ASN1AppendLength(std::vector<uint8_t>& out, size_t length);
// An element's header: the identifier octet `tag`, then the length.
void ASN1AppendHeader(std::vector<uint8_t>& out, uint8_t tag, size_t length);

// Object identifier codec (dotted decimal text <-> DER content).
std::string ASN1DecodeOID(std::span<const uint8_t> content);
std::vector<uint8_t> ASN1EncodeOID(std::string_view dotted);

// Time codec: content of a UTCTIME or GENTIME to a UTC date-time.
TDateTime ASN1DecodeTime(std::span<const uint8_t> content, TScASN1DataType type);

// Limits of one parse: nesting of elements and number of lexems created.
constexpr int ASN1_MAX_DEPTH = 32;
constexpr int64_t ASN1_MAX_NODES = 200000;

class TScASN1Compiler {
 public:
  TScASN1Compiler();
  ~TScASN1Compiler();
  TScASN1Compiler(const TScASN1Compiler&) = delete;
  TScASN1Compiler& operator=(const TScASN1Compiler&) = delete;

  bool Prepare(TScASN1Description d);
  bool Parse(TScASN1Description d, std::span<const uint8_t> bytes);
  bool ParseRange(TScASN1Description d, std::span<const uint8_t> bytes, int32_t offset, int32_t count);
  // The same against any compiled template (tests, tools).
  bool PrepareTemplate(const TScRootLexemInfo& tmpl);
  bool ParseTemplate(const TScRootLexemInfo& tmpl, std::span<const uint8_t> bytes);

  TScLexemInfo* RootLexem() const;
  TScLexemInfo* Items(std::string_view name) const;
  TScLexemInfo* operator[](std::string_view name) const { return Items(name); }
  void Encode(std::vector<uint8_t>& bytes) const;
  std::vector<uint8_t> Encode() const {
    std::vector<uint8_t> b;
    Encode(b);
    return b;
  }

  TScRootLexemInfo* Root() const { return FRoot.get(); }
  const std::vector<uint8_t>& Data() const { return FData; }

  // Lexems one parse may create at most (ASN1_MAX_NODES unless changed).
  int64_t MaxNodes = ASN1_MAX_NODES;

 private:
  // A copy of the template as the new root; `nodes` receives its number of lexems,
  // which may not exceed MaxNodes when `limited`.
  void NewRoot(const TScRootLexemInfo& tmpl, int64_t& nodes, bool limited);
  std::unique_ptr<TScRootLexemInfo> FRoot;
  std::vector<uint8_t> FData;
};

}  // namespace lorimand
