#pragma once
// The client's side of the SSL 3.0 and TLS 1.0 to 1.3 handshakes: the ClientHello, the
// ServerHello checks (version, downgrade protection, HelloRetryRequest), the key
// exchange (RSA, finite-field and elliptic-curve Diffie-Hellman, TLS 1.3 key shares),
// certificate requests, the client's flights, the server's Finished, session tickets,
// renegotiation and KeyUpdate; and, for every received message, whether it may come now.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Tls/ScClientHandshakeLayer.KeyExchange.h"
#include "Tls/ScLayers.h"

namespace lorimand {

class TTLSHelloExtensions;
struct TTLSServerExtensionsResult;

class TClientHandshakeLayer : public THandshakeLayer {
 public:
  TClientHandshakeLayer(TRecordLayer& RecordLayer, TScSecurityOptions& Options);
  ~TClientHandshakeLayer() override;

  // The class to hand to the secure controller.
  static THandshakeLayerClass Class();

  void ClearHandshakeData() override;
  void SendClientHello() override;
  void Renegotiate() override;
  void ProcessMessage(THandshakeMessage& Message) override;
  void MessageProcessed(uint8_t Kind) override;
  // The server's Certificate message (ScServerCertificate.cpp).
  void ProcessCertificate(THandshakeMessage& Message) override;

  // The last name of the server_name extension in the ClientHello extensions, else "".
  std::string GetServerName() const;

  bool RetryRequested = false;
  bool CertificateRequested = false;
  // The last ClientHello offered a saved session (its id or ticket, or in TLS 1.3 its
  // ticket as a PSK); cleared when the server answers with a full handshake.
  bool ResumptionOffered = false;
  // The suites of the last ClientHello, in the order sent.
  std::vector<TScSSLCipherAlgorithm> OfferedSuites;
  // Whether the last ClientHello offered DEFLATE (a server may choose only what was offered).
  bool OfferedCompression = false;

 private:
  void DoProcessMessage(THandshakeMessage& Message);
  void DoMessageProcessed(uint8_t Kind);
  [[noreturn]] void Unexpected();
  // A ServerKeyExchange (TLS 1.2) or CertificateVerify (TLS 1.3) signed with a scheme the
  // ClientHello's signature_algorithms did not list: illegal_parameter.
  void CheckSchemeOffered(const THandshakeMessage& Message);
  void CheckCertificateEntryExtensions(const std::vector<uint8_t>& Block);
  void ProcessServerHello(THandshakeMessage& Message);
  void ProcessHelloRetryRequest();
  void ProcessServerKeyShare();
  void ProcessEncryptedExtensions(THandshakeMessage& Message);
  void ProcessServerKeyExchange(THandshakeMessage& Message);
  void ProcessCertificateRequest(THandshakeMessage& Message);
  void ProcessServerHelloDone(THandshakeMessage& Message);
  void ProcessFinished(THandshakeMessage& Message);
  void ProcessNewSessionTicket(THandshakeMessage& Message);
  void ProcessHelloRequest(THandshakeMessage& Message);
  void SendClientKeyExchange();
  void SendClientFlight();
  void SendClientFlightTls13();
  void AfterServerFinished();
  // The group and version extensions; ResumingTls13: a saved TLS 1.3 session is offered.
  void AddKeyExchangeExtensions(bool ResumingTls13);
  // The saved TLS 1.3 session's first ticket as a PSK, when it is young enough; without
  // ResumingTls13 (or a ticket) no PSK.
  void AddPskExtensions(bool ResumingTls13);
  // The server answered the offered session with a full handshake: the session's
  // secrets and tickets are dropped, the new handshake's take their place.
  void ForgetOfferedSession();
  // Gives every elliptic-curve key share of the ClientHello a key pair of this layer.
  void TakeOverKeyShares();
  // max_fragment_length: the fragment size of both directions.
  void ApplyFragmentLimit(int32_t Limit);
  // The server's record_size_limit: what this side sends (RFC 8449 4).
  void ApplyRecordSizeLimit(int32_t Limit, bool Tls13);
  // Runs a check of the server's extensions; an extension that was not offered sends
  // unsupported_extension before its error is raised.
  TTLSServerExtensionsResult CheckServerExtensions(const std::function<TTLSServerExtensionsResult()>& Check);
  TTLSHelloExtensions& ClientExtensions() const;
  TTLSHelloExtensions& ServerExtensions() const;

  std::unique_ptr<TScDHAgreement> FDH;
  TBigInteger FDHServerPublic;
  std::unique_ptr<TScECDHAgreement> FECDH;
  std::vector<uint8_t> FServerECPoint;
  // Own key pairs of the TLS 1.3 key shares, by group.
  std::map<TScKExNamedGroupType, std::unique_ptr<TScECDHAgreement>> FShareKeys;
  // A TLS 1.3 ticket of this connection has come: the tickets of the session it resumed,
  // which belong to that session's resumption secret, are gone.
  bool FOwnTickets = false;
  // The legacy version and compression methods of the first ClientHello of this
  // handshake, which the one after a HelloRetryRequest repeats.
  uint8_t FOfferedVersion[2] = {3, 3};
  std::vector<uint8_t> FOfferedMethods;
};

}  // namespace lorimand
