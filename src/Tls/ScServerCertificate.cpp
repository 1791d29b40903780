#include "Tls/ScServerCertificate.h"

#include <algorithm>
#include <mutex>

#include "Crypto/ScBridge.h"
#include "Crypto/ScCertificateExts.h"
#include "Crypto/ScCryptoAPIStorage.h"
#include "Crypto/ScStorage.h"
#include "Tls/ScClientHandshakeLayer.KeyExchange.h"
#include "Tls/ScClientHandshakeLayer.h"
#include "Tls/ScHostNames.h"
#include "Tls/ScSSLExtensions.h"

namespace lorimand {

namespace {

// The value of the subject's common name; false when there is none.
bool CommonName(const TScCertificate& leaf, std::string& name) {
  try {
    name = leaf.GetSubjectName().GetValue("2.5.4.3");
    return true;
  } catch (const EScError&) {
    return false;
  }
}

struct TTrustStores {
  std::mutex Lock;
  std::shared_ptr<TScStorage> Root, CA;
};

// Never destroyed: connections on other threads may still use the stores at exit.
TTrustStores& Stores() {
  static TTrustStores* stores = new TTrustStores();
  return *stores;
}

std::shared_ptr<TScStorage> SystemStore(const char* name) {
  auto s = std::make_shared<TScCryptoAPIStorage>();
  s->SetCertProviderType(ptSystem);
  s->SetCertLocation(clCurrentUser);
  s->SetCertStoreName(name);
  s->SetReadOnly(true);
  return s;
}

std::shared_ptr<TScCertificate> FindIssuer(TScStorage* store, const TScCertificate& subject) {
  if (store == nullptr) return nullptr;
  try {
    return store->GetCertificates().FindIssuerShared(subject);
  } catch (const EScError&) {
    return nullptr;  // a store that cannot be read gives no anchor: the chain stays untrusted
  }
}

// A system store takes in what was added to or removed from it since it was read (it
// looks at most every few seconds); a store that cannot be read again keeps its list.
void TakeInStoreChanges(TScStorage* store) {
  auto* system = dynamic_cast<TScCryptoAPIStorage*>(store);
  if (system == nullptr) return;
  try {
    system->RefreshWhenChanged();
  } catch (const std::exception&) {
  }
}

}  // namespace

void TScTLSCertificateChain::CheckKeyPolicy(const TScCertificate& Leaf) {
  TScKey* key = nullptr;
  try {
    key = &Leaf.GetKey();
  } catch (const EScError& e) {
    throw EScHandshakeCheck(haHandshakeFailure, e);
  }
  if (key->GetAlgorithm() == kaDSA) throw EScHandshakeCheck(haHandshakeFailure, seInvalidPublicKeyAlgorithm);
  if (key->GetAlgorithm() == kaRSA && key->GetBitCount() < 1024)
    throw EScHandshakeCheck(haInsufficientSecurity, seErrorPublicKeyLength);
}

bool TScTLSCertificateChain::MatchHostName(std::string_view Host, std::string_view Pattern) {
  return MatchHostPattern(Pattern, Host);
}

bool TScTLSCertificateChain::ParseIPAddress(std::string_view Text, std::vector<uint8_t>& Bytes) {
  if (lorimand::ParseIPAddress(Text, Bytes)) return true;
  Bytes.clear();
  return false;
}

TScLeafFindings TScTLSCertificateChain::CheckLeaf(const TScCertificate& Leaf, std::string_view HostName) {
  TScLeafFindings r;
  const TScExtensions& exts = Leaf.GetExtensions();
  if (!HostName.empty()) {
    // The program's one host-name rule (Tls/ScHostNames.h), the same the monitor's status uses.
    TScCertificateNames names;
    if (const auto* san = exts.FindByClass<TScCertSubjectAlternativeNameExtension>()) {
      if (const TScGeneralNames* list = san->GeneralNames()) {
        for (int32_t i = 0; i < list->Count(); ++i) {
          const TScGeneralName* n = list->GetItem(i);
          std::vector<uint8_t> address;
          if (n->GetName() == "DNSName")
            names.DNSNames.push_back(n->GetValue());
          else if (n->GetName() == "IPAddress" && ParseIPAddressName(n->GetValue(), address))
            names.IPAddresses.push_back(std::move(address));
        }
      }
    }
    CommonName(Leaf, names.CommonName);
    r.NameMismatch = !MatchCertificateNames(names, HostName);
  }
  if (const auto* ku = exts.FindByClass<TScCertKeyUsageExtension>())
    if (!ku->Has(kuDigitalSignature)) r.InvalidKeyUsage = true;
  if (const auto* eku = exts.FindByClass<TScCertExtendedKeyUsageExtension>()) {
    if (eku->Critical()) {
      bool serverAuth = false;
      for (int32_t i = 0; i < eku->Usages().Count(); ++i)
        if (eku->Usages().GetOId(i)->GetValue() == "1.3.6.1.5.5.7.3.1") serverAuth = true;
      if (!serverAuth) r.InvalidKeyUsage = true;
    }
  }
  return r;
}

namespace {

[[noreturn]] void RefuseChain(const std::string& Why) {
  throw EScHandshakeCheck(haBadCertificate,
                          EScError(seCertificateNotValid, std::string(ScErrorText(seCertificateNotValid)) + ": " + Why));
}

bool SelfIssued(const TScCertificate& c) { return c.GetIssuerName().Equals(&c.GetSubjectName()); }

}  // namespace

std::vector<TScCertificate*> TScTLSCertificateChain::BuildChain(std::vector<TScCertificate*>& List, bool ByIssuer) {
  if (List.empty()) throw EScError(seCertificateNotExists);
  const std::string tooLong = "the chain is longer than " + std::to_string(MaxChainDepth) + " certificates";
  std::vector<TScCertificate*> chain = {List[0]};
  TScCertificate* current = List[0];
  if (ByIssuer) {
    if (!SelfIssued(*current)) {
      TScSubjectIndex subjects;
      for (size_t i = 1; i < List.size(); ++i) subjects.Add(*List[i], i);
      std::vector<bool> taken(List.size(), false);
      std::vector<TScCertificate*> ordered = {List[0]};
      // Each round takes one certificate and the depth limit ends the rounds, so the
      // index is asked at most MaxChainDepth times.
      for (;;) {
        size_t found = 0;
        for (size_t j : subjects.Find(current->GetIssuerName()))
          if (!taken[j]) {
            found = j;
            break;
          }
        if (found == 0) break;
        taken[found] = true;
        TScCertificate* next = List[found];
        ordered.push_back(next);
        if (SelfIssued(*next)) break;  // self-issued: never taken
        if (chain.size() >= MaxChainDepth) RefuseChain(tooLong);
        chain.push_back(next);
        current = next;
      }
      for (size_t i = 1; i < List.size(); ++i)
        if (!taken[i]) ordered.push_back(List[i]);
      List = std::move(ordered);
    }
  } else {
    if (List.size() > MaxChainDepth) RefuseChain(tooLong);
    for (size_t i = 1; i < List.size(); ++i) chain.push_back(List[i]);
  }
  current = chain.back();
  if (chain.size() > 1 && current->GetIssuer() == "DST Root CA X3" && current->GetSubject() == "ISRG Root X1")
    chain.pop_back();
  return chain;
}

std::vector<std::shared_ptr<TScCertificate>> TScTLSCertificateChain::AddTrustAnchors(std::vector<TScCertificate*>& Chain,
                                                                                  TScStorage* Storage) {
  std::vector<std::shared_ptr<TScCertificate>> added;
  if (Chain.empty()) return added;
  const auto root = RootStore();
  const auto ca = CAStore();
  auto append = [&](std::shared_ptr<TScCertificate> c) {
    Chain.push_back(c.get());
    added.push_back(std::move(c));
  };
  TakeInStoreChanges(root.get());
  TakeInStoreChanges(ca.get());
  TScCertificate* current = Chain.back();
  std::shared_ptr<TScCertificate> found = FindIssuer(root.get(), *current);
  if (found == nullptr) {
    if (std::shared_ptr<TScCertificate> inter = FindIssuer(ca.get(), *current)) {
      found = FindIssuer(root.get(), *inter);
      append(std::move(inter));
    }
  }
  if (found != nullptr) {
    append(std::move(found));
  } else if (Storage != nullptr) {
    TakeInStoreChanges(Storage);
    if (std::shared_ptr<TScCertificate> hit = FindIssuer(Storage, *current)) {
      std::shared_ptr<TScCertificate> anchor = hit->GetSelfSigned() ? nullptr : FindIssuer(root.get(), *hit);
      append(std::move(hit));
      if (anchor) append(std::move(anchor));
    }
  }
  return added;
}

namespace {

using CS = TScCertificateStatus;

// The chain check proper (the certificate side of the cryptography unit).
TScCertificateStatusSet VerifyChainStatus(const std::vector<TScCertificate*>& Chain, const TScSecurityOptions& Options,
                                          const std::function<void()>& AfterEach) {
  TScObtainSharedCRLEvent onObtainCRL;
  if (Options.OnObtainCRL) {
    const TScSecurityObtainCRLEvent handler = Options.OnObtainCRL;
    onObtainCRL = [handler](const TScCertificate& sender, const TScGeneralNames& names, bool update,
                            std::shared_ptr<TScCRL>& crl) {
      handler(const_cast<TScCertificate*>(&sender), names, update, crl);
    };
  }
  TScCertificateStatusSet status;
  TScCertificateChain::VerifyChain(onObtainCRL, Chain, status, AfterEach);
  return status;
}

}  // namespace

uint16_t TScTLSCertificateChain::Verify(std::vector<TScCertificate*>& List, const TScSecurityOptions& Options,
                                        const std::function<void()>& AfterEach) {
  std::vector<TScCertificate*> chain = BuildChain(List, Options.BuildChainByIssuer);
  std::vector<std::shared_ptr<TScCertificate>> anchors;
  TScCertificateStatusSet status;
  if (chain.size() == 1 && chain[0]->GetSelfSigned()) {
    if (!Options.TrustSelfSignedCertificate) status = {CS::csOtherError, CS::csUntrustedRoot};
  } else if (Options.CACertificate != nullptr) {
    chain.push_back(Options.CACertificate);
    status = VerifyChainStatus(chain, Options, AfterEach);
    chain.pop_back();
  } else {
    // The anchors stay alive while the chain is checked, even when another thread
    // replaces the trust stores or re-lists the storage meanwhile.
    anchors = AddTrustAnchors(chain, Options.Storage);
    status = VerifyChainStatus(chain, Options, AfterEach);
  }
  const TScLeafFindings leaf = CheckLeaf(*chain.front(), Options.HostName);
  if (leaf.NameMismatch) status.Include(CS::csInvalidSubjectName);
  if (leaf.InvalidKeyUsage) status.Include(CS::csInvalidKeyUsage);
  uint16_t bits = status.Bits();
  if (Options.OnServerCertificateValidation) Options.OnServerCertificateValidation(nullptr, chain.front(), chain, bits);
  return bits;
}

int32_t TScTLSCertificateChain::FirstFailure(uint16_t Status, const TScSecurityOptions& Options) {
  TScCertificateStatusSet ignored;
  if (Options.IgnoreServerCertificateValidity) ignored = ignored | TScCertificateStatusSet{CS::csOtherError, CS::csExpired};
  if (Options.IgnoreServerCertificateConstraints)
    ignored = ignored | TScCertificateStatusSet{CS::csInvalidBasicConstraints, CS::csInvalidKeyUsage};
  if (Options.IgnoreServerCertificateInsecurity) ignored.Include(CS::csInsecureSignature);
  const TScCertificateStatusSet left = TScCertificateStatusSet::FromBits(Status) - ignored;
  for (int v = 15; v >= 1; --v)
    if (left.Contains(static_cast<CS>(v))) return CertificateStatusToErrorCode(static_cast<CS>(v));
  return seSuccess;
}

// RFC 8446 4.4.2, 4.2: the extensions of a TLS 1.3 CertificateEntry answer the
// ClientHello's (one it did not send is an unsupported_extension), and only
// status_request and signed_certificate_timestamp belong there (another known one is an
// illegal_parameter, as is a type twice); a block that does not parse is a decode_error.
void TClientHandshakeLayer::CheckCertificateEntryExtensions(const std::vector<uint8_t>& Block) {
  std::vector<uint16_t> seen;
  size_t p = 0;
  while (p < Block.size()) {
    if (Block.size() - p < 4) throw EScError(seInvalidMessage);
    const uint16_t type = static_cast<uint16_t>(Block[p] << 8 | Block[p + 1]);
    const size_t length = static_cast<size_t>(Block[p + 2] << 8 | Block[p + 3]);
    if (length > Block.size() - p - 4) throw EScError(seInvalidMessage);
    p += 4 + length;
    if (std::find(seen.begin(), seen.end(), type) != seen.end())
      SendAlertAndRaise(adIllegalParameter, seWrongExtensionData);
    seen.push_back(type);
    const TTLSExtensionKind kind = TTLSHelloExtensions::GetExtensionClass(type);
    if (kind == ekUnknown)
      SendAlertAndRaise(adUnsupportedExtension, seUnknownExtensionClass,
                        EScError::CreateFmt(seUnknownExtensionClass, std::to_string(type)).Message());
    const std::string name = TTLSHelloExtensions::CreateExtension(kind)->ClassName();
    if (kind == ekGrease || ClientExtensions().FindKind(kind) == nullptr)
      SendAlertAndRaise(adUnsupportedExtension, seUnsupportedExtension,
                        EScError::CreateFmt(seUnsupportedExtension, name).Message());
    if (kind != ekCertificateStatusRequest && kind != ekSignedCertificateTimestamp)
      SendAlertAndRaise(adIllegalParameter, seWrongExtensionData,
                        std::string(ScErrorText(seWrongExtensionData)) + ": " + name + " in Certificate");
  }
}

// The server's Certificate message (below TLS 1.3 a list of DER certificates; in TLS 1.3
// a request context and entries with extensions).
void TClientHandshakeLayer::ProcessCertificate(THandshakeMessage& Message) {
  // A renegotiation's Certificate: the certificate the session named so far may be in the
  // application's hands, so it is kept (and still named) until the new one replaces it.
  const TScCertificate* former = PeerCertificate.get();
  if (PeerCertificate) FormerPeerCertificates.push_back(std::move(PeerCertificate));
  std::vector<std::unique_ptr<TScCertificate>> owned;
  if (GetProtocol() == spTls13) {
    try {
      const uint8_t context = Message.ReadUInt8();
      if (context != 0) throw EScError(seInvalidMessage);  // a server's list has no request context
      const int32_t total = static_cast<int32_t>(Message.ReadUInt24());
      if (total != Message.RestCount()) throw EScError(seInvalidMessage);
      while (Message.RestCount() > 0) {
        CheckPeerCertificateCount(owned.size());
        const int32_t len = static_cast<int32_t>(Message.ReadUInt24());
        std::vector<uint8_t> der = Message.ReadBytes(len);
        CheckCertificateEntryExtensions(Message.ReadBytes(Message.ReadUInt16()));
        owned.push_back(LoadPeerCertificate(der, owned.size()));
        FRecordLayer.CheckDeadline();
      }
    } catch (const EScAlertError&) {
      throw;
    } catch (const EScError& e) {
      if (e.ErrorCode() == seTimeoutSession) throw;
      SendAlertAndRaise(adDecodeError, seInvalidMessage);
    }
  } else {
    FProtocol->ReadCertificateList(Message, owned);
  }
  if (owned.empty()) SendAlertAndRaise(adDecodeError, sePeerCertificateNotReceived);
  // A renegotiation must not change whom the connection talks to (the identity the
  // application checked is the one the first handshake showed; RFC 5746 and RFC 7627
  // bind the new handshake to the old one, not its certificate). Another leaf than the
  // first ends the connection with handshake_failure: the certificate itself may be sound,
  // it is the renegotiation that cannot be accepted.
  if (former != nullptr && owned.front()->GetRawData() != former->GetRawData())
    SendAlertAndRaise(adHandshakeFailure, seRenegotiationDenied,
                      std::string(ScErrorText(seRenegotiationDenied)) +
                          ": the server's certificate changed in a renegotiation");
  // Only the leaf outlives this message.
  PeerCertificate = std::move(owned.front());
  owned.erase(owned.begin());
  SessionInfo.ServerCertificate = PeerCertificate.get();
  TScTLSCertificateChain::CheckKeyPolicy(*PeerCertificate);

  bool validate = true;
  if (FOptions.OnNeedValidation) FOptions.OnNeedValidation(validate);
  if (!validate || FOptions.TrustServerCertificate) return;

  std::vector<TScCertificate*> list = {PeerCertificate.get()};
  for (auto& c : owned) list.push_back(c.get());
  TScSecurityOptions options = FOptions;
  options.BuildChainByIssuer = true;
  options.HostName = GetServerName();
  if (options.HostName.empty()) options.HostName = FOptions.HostName;
  const uint16_t status = TScTLSCertificateChain::Verify(list, options, [this] { FRecordLayer.CheckDeadline(); });
  const int32_t failure = TScTLSCertificateChain::FirstFailure(status, FOptions);
  if (failure != seSuccess) SendAlertAndRaise(adBadCertificate, static_cast<TScErrorCode>(failure));
}

void TScTLSCertificateChain::SetTrustStores(std::shared_ptr<TScStorage> Root, std::shared_ptr<TScStorage> CA) {
  auto& s = Stores();
  std::lock_guard<std::mutex> lock(s.Lock);
  s.Root = std::move(Root);
  s.CA = std::move(CA);
}

std::shared_ptr<TScStorage> TScTLSCertificateChain::RootStore() {
  auto& s = Stores();
  std::lock_guard<std::mutex> lock(s.Lock);
  if (!s.Root) s.Root = SystemStore("Root");
  return s.Root;
}

std::shared_ptr<TScStorage> TScTLSCertificateChain::CAStore() {
  auto& s = Stores();
  std::lock_guard<std::mutex> lock(s.Lock);
  if (!s.CA) s.CA = SystemStore("CA");
  return s.CA;
}

}  // namespace lorimand
