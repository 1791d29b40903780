#include "Tls/ScServerCertificate.h"

#include <algorithm>
#include <mutex>

#include "Crypto/ScBridge.h"
#include "Crypto/ScCertificateExts.h"
#include "Crypto/ScCryptoAPIStorage.h"
#include "Crypto/ScStorage.h"
#include "Tls/ScClientHandshakeLayer.KeyExchange.h"
#include "Tls/ScClientHandshakeLayer.h"
#include "Tls/ScSSLExtensions.h"

namespace lorimand {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

std::vector<std::string_view> Labels(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One label against a pattern label holding at most one "*" (checked by the caller).
bool MatchWildcardLabel(std::string_view label, std::string_view pattern) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return SameTextAscii(label, pattern);
  const std::string_view prefix = pattern.substr(0, star);
  const std::string_view suffix = pattern.substr(star + 1);
  if (label.size() < prefix.size() + suffix.size()) return false;
  return SameTextAscii(label.substr(0, prefix.size()), prefix) &&
         SameTextAscii(label.substr(label.size() - suffix.size()), suffix);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = LowerAscii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The bytes of an iPAddress general name as the certificate model writes them ("7F 00 00 01").
std::vector<uint8_t> HexTextBytes(std::string_view text) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : text) {
    const int v = HexDigit(c);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

bool ParseIPv4(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  const auto parts = Labels(text);
  if (parts.size() != 4) return false;
  for (auto p : parts) {
    if (p.empty() || p.size() > 3) return false;
    int v = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    bytes.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

bool ParseIPv6(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (text.empty() || text.find(':') == std::string_view::npos) return false;
  std::vector<uint16_t> head, tail;
  std::vector<uint16_t>* cur = &head;
  bool gap = false;
  size_t i = 0;
  if (text.substr(0, 2) == "::") {
    gap = true;
    cur = &tail;
    i = 2;
  } else if (text[0] == ':') {
    return false;
  }
  std::vector<uint8_t> v4;
  while (i < text.size()) {
    size_t end = text.find(':', i);
    const std::string_view group = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (group.find('.') != std::string_view::npos) {
      // A dotted IPv4 tail.
      if (end != std::string_view::npos || !ParseIPv4(group, v4)) return false;
      cur->push_back(static_cast<uint16_t>(v4[0] << 8 | v4[1]));
      cur->push_back(static_cast<uint16_t>(v4[2] << 8 | v4[3]));
      i = text.size();
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    uint32_t v = 0;
    for (char c : group) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    cur->push_back(static_cast<uint16_t>(v));
    if (end == std::string_view::npos) {
      i = text.size();
      break;
    }
    if (end + 1 < text.size() && text[end + 1] == ':') {
      if (gap) return false;
      gap = true;
      cur = &tail;
      i = end + 2;
    } else {
      if (end + 1 == text.size()) return false;  // a trailing single colon
      i = end + 1;
    }
  }
  const size_t n = head.size() + tail.size();
  if (gap ? n > 7 : n != 8) return false;
  std::vector<uint16_t> all = head;
  all.resize(8 - tail.size(), 0);
  all.insert(all.end(), tail.begin(), tail.end());
  for (uint16_t w : all) {
    bytes.push_back(static_cast<uint8_t>(w >> 8));
    bytes.push_back(static_cast<uint8_t>(w));
  }
  return true;
}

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

TScCertificate* FindIssuer(TScStorage* store, const TScCertificate& subject) {
  if (store == nullptr) return nullptr;
  try {
    return store->GetCertificates().FindIssuer(subject);
  } catch (const EScError&) {
    return nullptr;  // a store that cannot be read gives no anchor: the chain stays untrusted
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
  // A fully qualified name's final dot does not count.
  if (!Host.empty() && Host.back() == '.') Host.remove_suffix(1);
  if (!Pattern.empty() && Pattern.back() == '.') Pattern.remove_suffix(1);
  if (Host.empty() || Pattern.empty()) return false;
  const auto hosts = Labels(Host);
  const auto patterns = Labels(Pattern);
  if (hosts.size() != patterns.size()) return false;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const std::string_view h = hosts[i], p = patterns[i];
    if (h.empty() || p.empty()) return false;
    const size_t stars = static_cast<size_t>(std::count(p.begin(), p.end(), '*'));
    if (stars == 0) {
      if (!SameTextAscii(h, p)) return false;
      continue;
    }
    // A wildcard only in the left-most label, once, with two labels or more after it,
    // and not inside an internationalised label; a star anywhere else never matches a
    // host (host names hold no stars).
    if (i != 0 || stars != 1 || patterns.size() < 3 || SameTextAscii(p.substr(0, std::min<size_t>(4, p.size())), "xn--"))
      return false;
    if (h.find('*') != std::string_view::npos) return false;
    if (!MatchWildcardLabel(h, p)) return false;
  }
  return true;
}

bool TScTLSCertificateChain::ParseIPAddress(std::string_view Text, std::vector<uint8_t>& Bytes) {
  if (ParseIPv4(Text, Bytes)) return true;
  if (ParseIPv6(Text, Bytes)) return true;
  Bytes.clear();
  return false;
}

TScLeafFindings TScTLSCertificateChain::CheckLeaf(const TScCertificate& Leaf, std::string_view HostName) {
  TScLeafFindings r;
  const TScExtensions& exts = Leaf.GetExtensions();
  if (!HostName.empty()) {
    std::vector<uint8_t> address;
    const bool isIP = ParseIPAddress(HostName, address);
    bool anyDNS = false, anyIP = false, matched = false;
    if (const auto* san = exts.FindByClass<TScCertSubjectAlternativeNameExtension>()) {
      if (const TScGeneralNames* names = san->GeneralNames()) {
        for (int32_t i = 0; i < names->Count() && !matched; ++i) {
          const TScGeneralName* n = names->GetItem(i);
          if (n->GetName() == "DNSName") {
            anyDNS = true;
            if (!isIP && MatchHostName(HostName, n->GetValue())) matched = true;
          } else if (n->GetName() == "IPAddress") {
            anyIP = true;
            if (isIP && HexTextBytes(n->GetValue()) == address) matched = true;
          }
        }
      }
    }
    if (!matched) {
      std::string cn;
      if (isIP) {
        // An address is compared with the common name only as text, without wildcards.
        if (!anyDNS && !anyIP && CommonName(Leaf, cn)) {
          std::vector<uint8_t> cnAddress;
          matched = ParseIPAddress(cn, cnAddress) && cnAddress == address;
        }
      } else if (!anyDNS && CommonName(Leaf, cn)) {
        matched = MatchHostName(HostName, cn);
      }
    }
    r.NameMismatch = !matched;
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

void TScTLSCertificateChain::AddTrustAnchors(std::vector<TScCertificate*>& Chain, TScStorage* Storage) {
  if (Chain.empty()) return;
  const auto root = RootStore();
  const auto ca = CAStore();
  TScCertificate* current = Chain.back();
  TScCertificate* found = FindIssuer(root.get(), *current);
  if (found == nullptr) {
    if (TScCertificate* inter = FindIssuer(ca.get(), *current)) {
      Chain.push_back(inter);
      found = FindIssuer(root.get(), *inter);
    }
  }
  if (found != nullptr) {
    Chain.push_back(found);
  } else if (Storage != nullptr) {
    if (TScCertificate* hit = FindIssuer(Storage, *current)) {
      Chain.push_back(hit);
      if (!hit->GetSelfSigned())
        if (TScCertificate* anchor = FindIssuer(root.get(), *hit)) Chain.push_back(anchor);
    }
  }
}

namespace {

using CS = TScCertificateStatus;

// The chain check proper (the certificate side of the cryptography unit).
TScCertificateStatusSet VerifyChainStatus(const std::vector<TScCertificate*>& Chain, const TScSecurityOptions& Options,
                                          const std::function<void()>& AfterEach) {
  TScObtainCRLEvent onObtainCRL;
  if (Options.OnObtainCRL) {
    const TScSecurityObtainCRLEvent handler = Options.OnObtainCRL;
    onObtainCRL = [handler](const TScCertificate& sender, const TScGeneralNames& names, bool update, TScCRL*& crl) {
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
  TScCertificateStatusSet status;
  if (chain.size() == 1 && chain[0]->GetSelfSigned()) {
    if (!Options.TrustSelfSignedCertificate) status = {CS::csOtherError, CS::csUntrustedRoot};
  } else if (Options.CACertificate != nullptr) {
    chain.push_back(Options.CACertificate);
    status = VerifyChainStatus(chain, Options, AfterEach);
    chain.pop_back();
  } else {
    AddTrustAnchors(chain, Options.Storage);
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

// The server's Certificate message (below TLS 1.3 a list of DER certificates; in TLS 1.3
// a request context and entries with extensions).
void TClientHandshakeLayer::ProcessCertificate(THandshakeMessage& Message) {
  PeerCertificate.reset();
  SessionInfo.ServerCertificate = nullptr;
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
        Message.Skip(Message.ReadUInt16());
        auto cert = std::make_unique<TScCertificate>();
        cert->SetRawData(der);
        owned.push_back(std::move(cert));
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
