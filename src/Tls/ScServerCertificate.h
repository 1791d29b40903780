#pragma once
// Processing of the server's certificate list: the key policy of the leaf, the chain
// built by issuer from the server's certificates and the trust stores (the current
// user's "Root" and "CA" system stores), the host-name and usage checks of the leaf,
// and the verdict that goes to the application's validation event.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

class TScCertificate;
class TScStorage;
class TScSecurityOptions;

// The findings on the leaf itself (added to the chain's status by the caller).
struct TScLeafFindings {
  bool NameMismatch = false;      // the host matches no name of the certificate
  bool InvalidKeyUsage = false;   // key usage without digital signature, or a critical
                                  // extended key usage without server authentication
};

class TScTLSCertificateChain {
 public:
  TScTLSCertificateChain() = delete;

  // Certificates taken from the server's list into a chain (the leaf included); real
  // chains hold two to four. A longer chain is refused before anything is verified.
  static constexpr size_t MaxChainDepth = 16;

  // Key policy of the leaf: a DSA key gives handshake_failure and
  // seInvalidPublicKeyAlgorithm, an RSA key under 1024 bits insufficient_security and
  // seErrorPublicKeyLength (EScHandshakeCheck); EC, X25519 and Ed25519 keys pass.
  static void CheckKeyPolicy(const TScCertificate& Leaf);

  // Host-name matching: MatchHostPattern(Pattern, Host) of Tls/ScHostNames.h, the
  // program's one rule (RFC 6125: only a whole left-most "*" label with two or more
  // labels after it is a wildcard; partial-label wildcards are refused). Never raises.
  static bool MatchHostName(std::string_view Host, std::string_view Pattern);

  // True when the text is an IPv4 address in dotted decimal (no leading zeros) or an
  // IPv6 address (Tls/ScHostNames.h); Bytes receives its 4 or 16 bytes.
  static bool ParseIPAddress(std::string_view Text, std::vector<uint8_t>& Bytes);

  // Host name and usage checks of the leaf. With a host name, MatchCertificateNames of
  // Tls/ScHostNames.h decides: an IP-literal host matches the iPAddress alternative
  // names only; any other host the DNSName alternative names, and only when there is
  // none, the subject's common name. A leaf with neither is a mismatch. An empty host
  // name is not checked.
  static TScLeafFindings CheckLeaf(const TScCertificate& Leaf, std::string_view HostName);

  // Orders the server's list in place by issuer and answers the chain: the leaf, then
  // each certificate whose subject is the issuer of the one before (the first such one
  // in the list), stopping at a self-issued one (which is never taken). The list then
  // holds the leaf, the chain's certificates in chain order, the self-issued one where
  // the search stopped, and the rest in the order received. Issuers are found through a
  // subject index, so the work grows with the list's length, not its square. Without
  // ByIssuer every certificate is taken in the order received. Then the cross-signed
  // "ISRG Root X1" by "DST Root CA X3" is dropped from the end when the chain is longer
  // than one. A chain of more than MaxChainDepth certificates raises EScHandshakeCheck
  // (bad_certificate, seCertificateNotValid).
  static std::vector<TScCertificate*> BuildChain(std::vector<TScCertificate*>& List, bool ByIssuer);

  // Appends the trust anchors for the last certificate of Chain: its issuer from the
  // "Root" store; else its issuer from the "CA" store (appended) and that one's issuer
  // from "Root"; else, with Storage, its issuer there and, when that is not
  // self-signed, its issuer from "Root". Answers the owners of the certificates it
  // appended: hold them while the chain is used (a store may drop its entries).
  [[nodiscard]] static std::vector<std::shared_ptr<TScCertificate>> AddTrustAnchors(std::vector<TScCertificate*>& Chain,
                                                                                   TScStorage* Storage);

  // The whole check of the server's list (in the order received; reordered in place):
  // the chain by issuer (BuildChainByIssuer) with its trust anchors (CACertificate, else
  // the stores and Storage), the chain verification, a lone self-signed certificate
  // (trusted with TrustSelfSignedCertificate, else csOtherError and csUntrustedRoot), the
  // leaf checks for HostName, then OnServerCertificateValidation with the leaf, the chain
  // and the flags, which the handler may change. Returns the flags (bit n = status n). An
  // empty list raises seCertificateNotExists. AfterEach, when set, runs after each
  // certificate of the chain is verified (the handshake's deadline check).
  static uint16_t Verify(std::vector<TScCertificate*>& List, const TScSecurityOptions& Options,
                         const std::function<void()>& AfterEach = nullptr);
  // The error code of the first flag, from csInvalidSignature down to csOtherError, that
  // no ignore switch of Options covers; seSuccess when none is left.
  static int32_t FirstFailure(uint16_t Status, const TScSecurityOptions& Options);

  // The trust stores. By default, created on first use: the current user's "Root" and
  // "CA" system stores (outside Windows "Root" is the system's PEM bundle and "CA" is
  // empty). Another pair can be set (tests; null restores the default); the stores are
  // shared by every connection and live until the next SetTrustStores or process end.
  static void SetTrustStores(std::shared_ptr<TScStorage> Root, std::shared_ptr<TScStorage> CA);
  static std::shared_ptr<TScStorage> RootStore();
  static std::shared_ptr<TScStorage> CAStore();
};

}  // namespace lorimand
