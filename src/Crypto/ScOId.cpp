/*
 * Turns the object identifiers of parsed ASN.1 into algorithm settings. Decoding or assigning an
 * algorithm identifier replaces its OID and raw parameter bytes, then calls the virtual Changed;
 * the signature variant uses that hook to look the OID up in a fixed table and, for PSS, to parse
 * the stored bytes a second time into hash, mask and salt settings. Changed therefore has to come
 * after both fields are in place. Read-only state is held by the identifier and by its inner OID,
 * and the two flags are set together.
 */
#include "Crypto/ScOId.h"

#include <limits>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScOids.h"

namespace lorimand {

namespace {

constexpr const char* MGF1OId = "1.2.840.113549.1.1.8";

// What one signature OID implies. A row with htNone still counts as a match, so callers can get
// true together with no hash.
struct TSignatureRow {
  const char* OId;
  TScHashType Hash;
  TScPaddingMode Padding;
};

// First match wins.
constexpr TSignatureRow SignatureTable[] = {
    {"1.3.101.112", htNone, pmNone},                  // Ed25519
    {"1.3.101.110", htNone, pmNone},                  // X25519
    {"1.2.840.113549.1.1.5", htSHA1, pmPKCS1},        // sha1WithRSAEncryption
    {"1.2.840.10040.4.3", htSHA1, pmNone},            // dsa-with-sha1
    {"1.2.840.10045.4.1", htSHA1, pmNone},            // ecdsa-with-SHA1
    {"1.2.840.113549.1.1.10", htSHA1, pmPSS},         // RSASSA-PSS
    {"1.2.840.113549.1.1.11", htSHA2_256, pmPKCS1},   // sha256WithRSAEncryption
    {"2.16.840.1.101.3.4.3.2", htSHA2_256, pmNone},   // dsa-with-sha256
    {"1.2.840.10045.4.3.2", htSHA2_256, pmNone},      // ecdsa-with-SHA256
    {"1.2.840.113549.1.1.14", htSHA2_224, pmPKCS1},   // sha224WithRSAEncryption
    {"2.16.840.1.101.3.4.3.1", htSHA2_224, pmNone},   // dsa-with-sha224
    {"1.2.840.10045.4.3.1", htSHA2_224, pmNone},      // ecdsa-with-SHA224
    {"1.2.840.113549.1.1.13", htSHA2_512, pmPKCS1},   // sha512WithRSAEncryption
    {"1.2.840.10045.4.3.4", htSHA2_512, pmNone},      // ecdsa-with-SHA512
    {"1.2.840.113549.1.1.12", htSHA2_384, pmPKCS1},   // sha384WithRSAEncryption
    {"1.2.840.10045.4.3.3", htSHA2_384, pmNone},      // ecdsa-with-SHA384
    {"1.2.840.113549.1.1.4", htMD5, pmPKCS1},         // md5WithRSAEncryption
    {"1.2.840.113549.1.1.3", htMD4, pmPKCS1},         // md4WithRSAEncryption
    {"1.2.840.113549.1.1.2", htMD2, pmPKCS1},         // md2WithRSAEncryption
};

// Checks the range before narrowing: 2147483648 raises seWrongDataFormat instead of wrapping to a
// negative number.
int32_t AsInt32(TScLexemInfo* l) {
  const int64_t v = l->AsInteger();
  if (v < 0 || v > std::numeric_limits<int32_t>::max()) throw EScError(seWrongDataFormat);
  return static_cast<int32_t>(v);
}

}  // namespace

// ---- TScOId -----------------------------------------------------------------

std::unique_ptr<TScPersistent> TScOId::Clone() const {
  auto copy = std::make_unique<TScOId>();
  // Assign copies neither the read-only flag nor the handlers, so a clone of a read-only OID can
  // be changed.
  copy->Assign(this);
  return copy;
}

void TScOId::CheckReadOnly() const {
  if (FReadOnly) throw EScError(seChangingReadOnlyObject);
}

void TScOId::SetValue(std::string_view value) {
  // Comes before the equality test, so a read-only object raises even for the value it already
  // holds.
  CheckReadOnly();
  if (value == FValue) return;
  // The handler still sees the old value, and an exception from it leaves the object unchanged.
  if (OnChanging) OnChanging(*this);
  FValue.assign(value);
  FFriendlyName = FValue.empty() ? std::string() : OidToName(FValue);
  if (OnChanged) OnChanged(*this);
}

void TScOId::Assign(const TScPersistent* source) {
  auto src = dynamic_cast<const TScOId*>(source);
  // A null source also ends up here, because dynamic_cast passes null through. The code below
  // relies on AssignError not returning.
  if (!src) AssignError(source);
  CheckReadOnly();
  if (src == this) return;
  // Unlike SetValue, this notifies even when both values are equal.
  if (OnChanging) OnChanging(*this);
  FValue = src->FValue;
  FFriendlyName = src->FFriendlyName;
  if (OnChanged) OnChanged(*this);
}

// ---- TScASN1AlgorithmIdentifier ---------------------------------------------

TScASN1AlgorithmIdentifier::TScASN1AlgorithmIdentifier() : FAlgorithm(std::make_unique<TScOId>()) {}
TScASN1AlgorithmIdentifier::~TScASN1AlgorithmIdentifier() = default;

std::unique_ptr<TScPersistent> TScASN1AlgorithmIdentifier::Clone() const {
  auto copy = std::make_unique<TScASN1AlgorithmIdentifier>();
  copy->Assign(this);
  return copy;
}

void TScASN1AlgorithmIdentifier::Assign(const TScPersistent* source) {
  auto src = dynamic_cast<const TScASN1AlgorithmIdentifier*>(source);
  if (!src) AssignError(source);
  if (FReadOnly) throw EScError(seChangingReadOnlyObject);
  if (src == this) return;
  FAlgorithm->Assign(src->FAlgorithm.get());
  FParameters = src->FParameters;
  Changed();
}

void TScASN1AlgorithmIdentifier::SetReadOnly(bool value) noexcept {
  FReadOnly = value;
  // Algorithm() hands out a modifiable TScOId, so without this the OID of a read-only identifier
  // could still be changed.
  FAlgorithm->SetReadOnly(value);
}

void TScASN1AlgorithmIdentifier::Decode(TScLexemInfo* element) {
  if (!element) throw EScError(seInvalidInputArgs);
  // Puts the caller's read-only flag back on every exit, exceptions included. Decode lifts the
  // flag because SetValue would otherwise raise on a read-only identifier.
  struct TRestore {
    TScASN1AlgorithmIdentifier& Self;
    bool ReadOnly;
    ~TRestore() { Self.SetReadOnly(ReadOnly); }
  } restore{*this, FReadOnly};
  SetReadOnly(false);
  FAlgorithm->SetValue(FindLexem(element, "Algorithm")->AsOID());
  TScLexemInfo* params = FindLexem(element, "Parameters");
  // Absent parameters clear the field, so that none survive from an earlier Decode.
  if (params->IsEmpty())
    FParameters.clear();
  else
    FParameters = params->EncodedData();
  Changed();
}

// ---- signature algorithms -----------------------------------------------------

bool SignatureOIdToHashAndPadding(std::string_view oid, TScHashType& hash, TScPaddingMode& padding) {
  for (const auto& row : SignatureTable)
    if (oid == row.OId) {
      hash = row.Hash;
      padding = row.Padding;
      return true;
    }
  // Both outputs are untouched here, so a caller must not read them after false.
  return false;
}

TScSignatureAlgorithmIdentifier::TScSignatureAlgorithmIdentifier() : FPSSParams(std::make_unique<TScPSSParams>()) {}
TScSignatureAlgorithmIdentifier::~TScSignatureAlgorithmIdentifier() = default;

void TScSignatureAlgorithmIdentifier::Changed() {
  // Locals take the lookup result, so an unknown OID raises before either member is written. For
  // example, 1.2.840.113549.1.1.11 yields htSHA2_256 with pmPKCS1, and the PSS settings go back to
  // their defaults.
  TScHashType hash;
  TScPaddingMode padding;
  if (!SignatureOIdToHashAndPadding(FAlgorithm->GetValue(), hash, padding)) throw EScError(seUnknownHashAlgorithm);
  FHashAlgorithm = hash;
  FPadding = padding;
  // PSS without parameters raises, since Decode rejects empty bytes. The hash they name goes into
  // FPSSParams, while FHashAlgorithm keeps the table's htSHA1.
  if (FPadding == pmPSS)
    FPSSParams->Decode(FParameters);
  else
    FPSSParams->SetDefaults();
}

// ---- RSA-PSS and RSA-OAEP parameters -----------------------------------------

void TScPSSParams::SetDefaults() {
  // These match what Decode substitutes for absent fields and the initialisers in the class;
  // change them together.
  HashAlgorithm = htSHA1;
  MGFAlgorithm = MGF1OId;
  MGFHashAlgorithm = htSHA1;
  SaltLength = 20;
  TrailerField = 0;
}

void TScPSSParams::Assign(const TScPSSParams* source) {
  if (!source) throw EScError(seInvalidInputArgs);
  *this = *source;
}

void TScPSSParams::Decode(TByteSpan bytes) {
  if (bytes.empty()) throw EScError(seInvalidInputArgs);
  TScASN1Compiler c;
  if (!c.Parse(asn1_RSASSA_PSS_PARAMS_DESC, bytes)) throw EScError(seWrongDataFormat);
  TScLexemInfo* hash = c.Items("HashAlgorithm");
  HashAlgorithm = hash->IsEmpty() ? htSHA1 : CipherFactory::OIdToHashType(FindLexem(hash, "Algorithm")->AsOID());
  TScLexemInfo* mgf = c.Items("MaskGenAlgorithm");
  // Only MGF1 passes, and MGFAlgorithm itself is not written by Decode.
  if (!mgf->IsEmpty() && FindLexem(mgf, "Algorithm")->AsOID() != MGF1OId) throw EScError(seUnknownMGFId);
  // Null stands for an absent mask generator; that case and a generator without parameters both
  // give SHA-1 below.
  TScLexemInfo* mgfParams = mgf->IsEmpty() ? nullptr : FindLexem(mgf, "Parameters");
  MGFHashAlgorithm = (!mgfParams || mgfParams->IsEmpty())
                         ? htSHA1
                         : CipherFactory::OIdToHashType(FindLexem(mgfParams, "Algorithm")->AsOID());
  TScLexemInfo* salt = c.Items("SaltLength");
  SaltLength = salt->IsEmpty() ? 20 : AsInt32(salt);
  TScLexemInfo* trailer = c.Items("TrailerField");
  TrailerField = trailer->IsEmpty() ? 0 : AsInt32(trailer);
}

void TScOAEPParams::GetLabelHash(TBytes& hash) {
  // HashAlgorithm is a public field that may change between calls, so the cached digest is tied to
  // the type it was made with. After a switch from htSHA1 to htSHA2_256, the 20-byte digest is
  // replaced by a 32-byte one.
  if (FLabelHash.empty() || FLabelHashType != HashAlgorithm) {
    // Kept only once the digest is complete; a failure leaves nothing cached.
    TBytes digest = CipherFactory::CreateHash(HashAlgorithm)->ComputeHash({});
    FLabelHash = std::move(digest);
    FLabelHashType = HashAlgorithm;
  }
  hash = FLabelHash;
}

}  // namespace lorimand
