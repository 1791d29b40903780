// Certificate checks: the status flags, one certificate against its issuer,
// whole chains, and revocation through the caller's CRL callback.

#include <algorithm>
#include <string>
#include <typeinfo>
#include <utility>

#include "Crypto/ScBridge.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

using CS = TScCertificateStatus;

namespace {

struct TStatusRow {
  const char* Name;
  TScErrorCode Code;
};

constexpr TStatusRow StatusTable[ScCertificateStatusCount] = {
    {"csValid", seSuccess},
    {"csOtherError", seCertificateNotValid},
    {"csExpired", seCertNotValidityPeriod},
    {"csInsecureSignature", seInsecureSignature},
    {"csForbiddenSignature", seForbiddenSignature},
    {"csInvalidPolicies", seInvalidPolicies},
    {"csUnknownCriticalExtension", seUnknownCriticalExtension},
    {"csCRLNotFound", seCRLNotFound},
    {"csCRLIsNotValid", seCRLIsNotValid},
    {"csCertificateIsRevoked", seCertificateIsRevoked},
    {"csInvalidBasicConstraints", seCertCANotValid},
    {"csInvalidKeyUsage", seCertKeyUsageNotValid},
    {"csIssuerNotEqualSubject", seIssuerNotEqualSubject},
    {"csInvalidSubjectName", seInvalidSubjectName},
    {"csUntrustedRoot", seCertNotTrusted},
    {"csInvalidSignature", seCertSignatureNotValid},
};

// A reason that revokes: any but "none" (255) and removeFromCRL.
constexpr uint8_t NoReason = 255;
bool Revokes(uint8_t reason) { return reason != NoReason && reason != crRemoveFromCRL; }

// Runs the callback; an exception it raises counts as no answer. The share it
// answers with keeps the list alive for as long as the checks use it.
std::shared_ptr<TScCRL> AskForCRL(const TScObtainSharedCRLEvent& onObtainCRL, const TScCertificate& sender,
                                  const TScGeneralNames& names, bool update) {
  std::shared_ptr<TScCRL> crl;
  try {
    onObtainCRL(sender, names, update, crl);
  } catch (...) {
    return nullptr;
  }
  return crl;
}

// A callback that answers with a plain pointer keeps its lists itself: the
// share only points at them.
TScObtainSharedCRLEvent SharedEvent(const TScObtainCRLEvent& onObtainCRL) {
  if (!onObtainCRL) return nullptr;
  return [onObtainCRL](const TScCertificate& sender, const TScGeneralNames& names, bool update,
                       std::shared_ptr<TScCRL>& crl) {
    TScCRL* plain = nullptr;
    onObtainCRL(sender, names, update, plain);
    crl = ScUnownedCRLShare(plain);
  };
}

// Whether a list's next update has passed (a list without one never expires;
// one whose date cannot be read counts as out of date).
bool Outdated(const TScCRL& crl) {
  TDateTime next = 0;
  try {
    next = crl.GetNextUpdate();
  } catch (const EScError&) {
    return true;
  }
  return next != 0 && next < UtcToLocalDateTime(NowUtc());
}

// RFC 5280 5.2, 5.3: a list with a critical extension this program does not act on, of
// the list or of an entry, must not decide any certificate's status. Acted on: the
// issuing distribution point and the delta indicator (scope), the authority key
// identifier and the freshest CRL (delta lists), the list number (informational).
bool HasUnhandledCriticalExtension(const TScCRL& crl) {
  if (crl.HasUnhandledCriticalEntryExtension()) return true;
  const TScExtensions& exts = crl.GetExtensions();
  for (int32_t i = 0; i < exts.Count(); ++i) {
    const TScCertificateExtension* e = exts.GetExtension(i);
    if (!e->Critical()) continue;
    const std::type_info& t = typeid(*e);
    if (t != typeid(TScCRLIssuingDistributionPointExtension) && t != typeid(TScCRLDeltaIndicatorExtension) &&
        t != typeid(TScCRLNumberExtension) && t != typeid(TScCertAuthorityKeyIdExtension) &&
        t != typeid(TScCertFreshestCRLExtension))
      return true;
  }
  return false;
}

void CheckDeltaCRL(const TScCertificate& cert, const TScObtainSharedCRLEvent& onObtainCRL, const TScGeneralNames& names,
                   const TScCRL* base, const TScCertificate* issuer, uint8_t& reason,
                   TScCertificateStatusSet& status) {
  if (!onObtainCRL || !base) throw EScError(seInvalidInputArgs);
  std::shared_ptr<TScCRL> delta = AskForCRL(onObtainCRL, cert, names, false);
  if (!delta) return;
  if (Outdated(*delta)) {
    delta = AskForCRL(onObtainCRL, cert, names, true);
    if (!delta) {
      status.Include(CS::csCRLNotFound);
      return;
    }
  }
  if (Outdated(*delta)) status.Include(CS::csCRLIsNotValid);
  if (HasUnhandledCriticalExtension(*delta)) {
    status.Include(CS::csCRLIsNotValid);
    return;
  }
  if (!base->HasSameScope(delta.get())) status.Include(CS::csCRLIsNotValid);
  if (issuer) delta->Verify(issuer, status);
  TScCRLReason r = crUnspecified;
  if (delta->IsRevoked(&cert, r) && reason != crRemoveFromCRL) reason = r;
}

// The checks of one base list for one distribution point (index i); true
// when the certificate stands revoked.
bool CheckOneCRL(const TScCertificate& cert, const TScObtainSharedCRLEvent& onObtainCRL,
                 const TScCRLDistributionPoint& pointRef, const TScCertFreshestCRLExtension* freshest, int32_t i,
                 const TScCRL& crlRef, const TScCertificate* issuer, uint8_t& reason,
                 TScCertificateStatusSet& status) {
  const TScCRLDistributionPoint* point = &pointRef;
  const TScCRL* crl = &crlRef;
  // A list that is still out of date after asking for a fresher one cannot
  // vouch for the certificate.
  if (Outdated(*crl)) status.Include(CS::csCRLIsNotValid);
  if (HasUnhandledCriticalExtension(*crl)) {
    status.Include(CS::csCRLIsNotValid);
    return false;
  }
  // A delta list holds only the changes since its base (RFC 5280 5.2.4): in the base's
  // place it cannot vouch for a certificate it does not list (one it lists stays revoked).
  if (crl->GetExtensions().FindByClass<TScCRLDeltaIndicatorExtension>()) status.Include(CS::csCRLIsNotValid);
  if (!crl->MatchesDistributionPoint(&cert, point)) status.Include(CS::csCRLIsNotValid);

  bool skip = false;
  if (freshest && freshest->Points().Count() > i) {
    const TScGeneralNames& names = freshest->Points().GetPoint(i)->FDistributionPointName;
    if (names.Count() == 0) {
      status.Include(CS::csCRLIsNotValid);
      skip = true;
    } else {
      CheckDeltaCRL(cert, onObtainCRL, names, crl, issuer, reason, status);
    }
  }
  if (skip) return false;

  if (const auto* own = crl->GetExtensions().FindByClass<TScCertFreshestCRLExtension>()) {
    for (int32_t j = 0; j < own->Points().Count(); ++j) {
      const TScGeneralNames& names = own->Points().GetPoint(j)->FDistributionPointName;
      if (names.Count() == 0)
        status.Include(CS::csCRLIsNotValid);
      else
        CheckDeltaCRL(cert, onObtainCRL, names, crl, issuer, reason, status);
    }
  }
  if (issuer) crl->Verify(issuer, status);
  TScCRLReason r = crUnspecified;
  if (crl->IsRevoked(&cert, r) && reason != crRemoveFromCRL) reason = r;
  return Revokes(reason);
}

void CheckCRL(const TScCertificate& cert, const TScObtainSharedCRLEvent& onObtainCRL, const TScCertificate* issuer,
              TScCertificateStatusSet& status) {
  if (!onObtainCRL) throw EScError(seInvalidInputArgs);
  const TScExtensions& exts = cert.GetExtensions();
  const auto* points = exts.FindByClass<TScCertCRLDistributionPointsExtension>();
  cert.SetCRLReason(NoReason);
  if (!points) return;
  const auto* freshest = exts.FindByClass<TScCertFreshestCRLExtension>();
  bool obtained = false;
  uint8_t reason = NoReason;
  const int32_t count = points->Points().Count();
  for (int32_t i = 0; i < count; ++i) {
    reason = NoReason;
    const TScCRLDistributionPoint* point = points->Points().GetPoint(i);
    if (point->FDistributionPointName.Count() == 0) continue;
    std::shared_ptr<const TScCRL> crl = AskForCRL(onObtainCRL, cert, point->FDistributionPointName, false);
    if (!crl) continue;
    if (Outdated(*crl)) {
      crl = AskForCRL(onObtainCRL, cert, point->FDistributionPointName, true);
      if (!crl) continue;
    }
    obtained = true;
    // A list from outside that does not decode (a malformed extension or
    // entry) cannot vouch for the certificate: report it, do not abort.
    bool revoked = false;
    try {
      revoked = CheckOneCRL(cert, onObtainCRL, *point, freshest, i, *crl, issuer, reason, status);
    } catch (const EScError&) {
      status.Include(CS::csCRLIsNotValid);
    }
    cert.SetCRLReason(reason);
    if (revoked) {
      status.Include(CS::csCertificateIsRevoked);
      return;
    }
  }
  if (!obtained && count > 0) status.Include(CS::csCRLNotFound);
}

// Whether the signature algorithm's hash makes the signature weak. The flag
// follows the algorithm the certificate was signed with, whatever the
// certificate's own key is.
void CheckWeakSignature(const TScCertificate& cert, TScCertificateStatusSet& status) {
  const TScSignatureAlgorithmIdentifier* alg = nullptr;
  try {
    alg = &cert.GetSignatureAlgorithm();
  } catch (const EScError&) {
    return;  // an algorithm this program does not know: nothing to grade here
  }
  const TScPaddingMode padding = alg->GetPadding();
  const TScHashType hash = padding == pmPSS ? alg->GetPSSParams().HashAlgorithm : alg->GetHashAlgorithm();
  switch (hash) {
    case htMD5:
    case htMD4:
    case htMD2:
      status.Include(CS::csForbiddenSignature);
      break;
    case htSHA1:
      status.Include(CS::csInsecureSignature);
      break;
    case htNone:
      // Ed25519 hashes inside the algorithm; an RSA signature without a hash is forbidden.
      if (padding == pmPKCS1 || padding == pmPSS) status.Include(CS::csForbiddenSignature);
      break;
    default:
      break;
  }
}

bool IsHandledCritical(const TScCertificateExtension& e) {
  const std::type_info& t = typeid(e);
  return t == typeid(TScCertBasicConstraintsExtension) || t == typeid(TScCertKeyUsageExtension) ||
         t == typeid(TScCertExtendedKeyUsageExtension) || t == typeid(TScCertSubjectAlternativeNameExtension) ||
         t == typeid(TScCertPoliciesExtension) || t == typeid(TScCertCRLDistributionPointsExtension);
}

}  // namespace

TScErrorCode CertificateStatusToErrorCode(TScCertificateStatus status) noexcept {
  const auto i = static_cast<uint8_t>(status);
  return i < ScCertificateStatusCount ? StatusTable[i].Code : seSuccess;
}

const char* CertificateStatusName(TScCertificateStatus status) noexcept {
  const auto i = static_cast<uint8_t>(status);
  return i < ScCertificateStatusCount ? StatusTable[i].Name : "";
}

std::string CertificateStatusSetToString(TScCertificateStatusSet status) {
  std::string s;
  for (int32_t i = 0; i < ScCertificateStatusCount; ++i) {
    const auto v = static_cast<TScCertificateStatus>(i);
    if (!status.Contains(v)) continue;
    if (!s.empty()) s += ", ";
    s += StatusTable[i].Name;
  }
  return s;
}

bool CheckPolicies(const TScCertPoliciesExtension* policies, const TScCertPoliciesExtension* issuerPolicies) {
  if (!policies || !issuerPolicies) return false;
  const TScPolicyList& mine = policies->Policies();
  const TScPolicyList& theirs = issuerPolicies->Policies();
  for (int32_t j = 0; j < theirs.Count(); ++j)
    if (theirs.GetPolicy(j)->FPolicyIdentifier == "2.5.29.32.0") return true;
  for (int32_t i = 0; i < mine.Count(); ++i) {
    bool found = false;
    for (int32_t j = 0; j < theirs.Count() && !found; ++j)
      found = theirs.GetPolicy(j)->FPolicyIdentifier == mine.GetPolicy(i)->FPolicyIdentifier;
    if (!found) return false;
  }
  return true;
}

std::string TScCertificate::GetSubjectKeyIdentifier() const {
  const auto* e = GetExtensions().FindByClass<TScCertSubjectKeyIdExtension>();
  return e ? e->KeyIdentifier() : std::string();
}

std::string TScCertificate::GetAuthorityKeyIdentifier() const {
  const auto* e = GetExtensions().FindByClass<TScCertAuthorityKeyIdExtension>();
  return e ? e->KeyIdentifier() : std::string();
}

void TScCertificate::Verify(const TScObtainCRLEvent& onObtainCRL, const TScCertificate* issuer,
                            TScCertificateStatusSet& status) const {
  Verify(SharedEvent(onObtainCRL), issuer, status);
}

void TScCertificate::Verify(const TScObtainSharedCRLEvent& onObtainCRL, const TScCertificate* issuer,
                            TScCertificateStatusSet& status) const {
  CheckReady();
  // 1. Validity, both bounds inclusive. Compared in UTC, as encoded, so that a
  //    change of the time-zone bias cannot move the bounds.
  const TDateTime now = NowUtc();
  if (GetNotBeforeUtc() > now || GetNotAfterUtc() < now) status.Include(CS::csExpired);

  if (!issuer) {
    // 2. The last certificate of a chain: self-signed means anchored.
    if (GetSelfSigned()) {
      status.Exclude(CS::csUntrustedRoot);
      return;
    }
  } else {
    // 3. Against the issuer.
    if (!GetIssuerName().Equals(&issuer->GetSubjectName())) status.Include(CS::csIssuerNotEqualSubject);
    const TScCertPoliciesExtension* cp = GetExtensions().FindByClass<TScCertPoliciesExtension>();
    if (cp && !cp->Critical()) cp = nullptr;
    bool basicConstraintsSeen = false;
    const TScExtensions& issuerExts = issuer->GetExtensions();
    for (int32_t i = 0; i < issuerExts.Count(); ++i) {
      const TScCertificateExtension* e = issuerExts.GetExtension(i);
      const std::type_info& t = typeid(*e);
      if (t == typeid(TScCertBasicConstraintsExtension)) {
        basicConstraintsSeen = true;
        if (!static_cast<const TScCertBasicConstraintsExtension*>(e)->CA())
          status.Include(CS::csInvalidBasicConstraints);
      } else if (t == typeid(TScCertKeyUsageExtension)) {
        if (!static_cast<const TScCertKeyUsageExtension*>(e)->Has(kuKeyCertSign))
          status.Include(CS::csInvalidKeyUsage);
      } else if (t == typeid(TScCertPoliciesExtension)) {
        if (cp && !CheckPolicies(cp, static_cast<const TScCertPoliciesExtension*>(e)))
          status.Include(CS::csInvalidPolicies);
        cp = nullptr;
      }
    }
    if (!basicConstraintsSeen) status.Include(CS::csInvalidBasicConstraints);
    if (cp && !issuer->GetSelfSigned() && !issuer->GetIssuerName().Equals(&issuer->GetSubjectName()))
      status.Include(CS::csInvalidPolicies);
    // A signature that the issuer's key cannot check (a key of another kind,
    // a key that does not decode) is as invalid as one that does not verify.
    bool signatureOk = false;
    try {
      signatureOk = VerifySignedBy(*issuer);
    } catch (const EScError&) {
      signatureOk = false;
    }
    if (!signatureOk) status.Include(CS::csInvalidSignature);
  }

  // 4. Weak signature algorithms.
  CheckWeakSignature(*this, status);

  // 5. Revocation, only when the caller asks for it.
  if (onObtainCRL) CheckCRL(*this, onObtainCRL, issuer, status);

  // 6. Critical extensions this program does not act on.
  const TScExtensions& exts = GetExtensions();
  for (int32_t i = 0; i < exts.Count(); ++i) {
    const TScCertificateExtension* e = exts.GetExtension(i);
    if (e->Critical() && !IsHandledCritical(*e)) {
      status.Include(CS::csUnknownCriticalExtension);
      break;
    }
  }
}

void TScCertificateChain::VerifyChain(const TScObtainCRLEvent& onObtainCRL,
                                      std::span<const TScCertificate* const> chain,
                                      TScCertificateStatusSet& status, const std::function<void()>& afterEach) {
  VerifyChain(SharedEvent(onObtainCRL), chain, status, afterEach);
}

void TScCertificateChain::VerifyChain(const TScObtainSharedCRLEvent& onObtainCRL,
                                      std::span<const TScCertificate* const> chain,
                                      TScCertificateStatusSet& status, const std::function<void()>& afterEach) {
  status = TScCertificateStatusSet{CS::csUntrustedRoot};
  if (chain.empty()) return;
  for (const TScCertificate* c : chain)
    if (!c) throw EScError(seInvalidInputArgs);
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    chain[i]->Verify(onObtainCRL, chain[i + 1], status);
    if (afterEach) afterEach();
  }
  chain.back()->Verify(onObtainCRL, nullptr, status);
  if (afterEach) afterEach();
}

void TScCertificateChain::VerifyChain(const TScObtainCRLEvent& onObtainCRL,
                                      const std::vector<TScCertificate*>& chain, TScCertificateStatusSet& status,
                                      const std::function<void()>& afterEach) {
  VerifyChain(SharedEvent(onObtainCRL), chain, status, afterEach);
}

void TScCertificateChain::VerifyChain(const TScObtainSharedCRLEvent& onObtainCRL,
                                      const std::vector<TScCertificate*>& chain, TScCertificateStatusSet& status,
                                      const std::function<void()>& afterEach) {
  std::vector<const TScCertificate*> c(chain.begin(), chain.end());
  VerifyChain(onObtainCRL, std::span<const TScCertificate* const>(c), status, afterEach);
}

// ---------------------------------------------------------------------------
// Subject index

bool TScSubjectIndex::NameKey(const TScDistinguishedName& Name, std::string& Key) {
  // Every piece is preceded by its length, so that no two names share a key by accident.
  auto put = [&Key](std::string_view piece) {
    Key += std::to_string(piece.size());
    Key += ':';
    Key += piece;
  };
  Key.clear();
  std::vector<std::pair<std::string, std::string>> attributes;
  for (int32_t r = 0; r < Name.Count(); ++r) {
    const TScRelativeDistinguishedName* rdn = Name.GetRDN(r);
    attributes.clear();
    for (int32_t i = 0; i < rdn->Count(); ++i) {
      const TScASN1Attribute* a = rdn->Attributes().GetAttribute(i);
      std::string value(1, static_cast<char>(a->GetDataType()));
      value.append(a->GetData().begin(), a->GetData().end());
      attributes.emplace_back(a->GetType().GetValue(), std::move(value));
    }
    // Equals pairs attributes by type, so their order within an RDN does not count.
    std::sort(attributes.begin(), attributes.end());
    for (size_t i = 1; i < attributes.size(); ++i)
      if (attributes[i].first == attributes[i - 1].first) return false;
    Key += '{';
    for (const auto& [type, value] : attributes) {
      put(type);
      put(value);
    }
    Key += '}';
  }
  return true;
}

void TScSubjectIndex::Add(const TScCertificate& Certificate, size_t Number) {
  std::string key;
  bool keyed = false;
  try {
    keyed = NameKey(Certificate.GetSubjectName(), key);
  } catch (const EScError&) {
    return;  // a subject that does not decode is nobody's issuer
  }
  if (keyed)
    FKeyed[key].push_back({&Certificate, Number});
  else
    FUnkeyed.push_back({&Certificate, Number});
}

std::vector<size_t> TScSubjectIndex::Find(const TScDistinguishedName& Name) const {
  std::vector<size_t> found;
  auto take = [&](const std::vector<TEntry>& entries) {
    for (const TEntry& e : entries)
      if (e.Certificate->GetSubjectName().Equals(&Name)) found.push_back(e.Number);
  };
  // A subject with a key equals only names with the same key; one without a key may
  // equal any name.
  std::string key;
  if (NameKey(Name, key)) {
    const auto it = FKeyed.find(key);
    if (it != FKeyed.end()) take(it->second);
  }
  take(FUnkeyed);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace lorimand
