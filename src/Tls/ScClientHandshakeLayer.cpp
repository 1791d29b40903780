#include "Tls/ScClientHandshakeLayer.h"

#include <algorithm>
#include <cstring>

#include "Crypto/ScBridge.h"
#include "Crypto/ScSecureZero.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScTLS13HandshakeLayer.h"
#include "Tls/ScTLS1HandshakeLayer.h"

namespace lorimand {

namespace {

bool IsAnonymous(TScSSLCipherAlgorithm s) { return s >= caAnon_RC4_128_MD5 && s <= caAnon_AES_256_CBC_SHA256; }
bool IsRSAKeyExchange(TScSSLCipherAlgorithm s) { return s >= caRSA_RC4_128_MD5 && s <= caRSA_AES_256_GCM_SHA384; }
bool IsDHE(TScSSLCipherAlgorithm s) {
  return s >= caDHE_RSA_DES_56_CBC_SHA && s <= caDHE_RSA_CHACHA20_POLY1305_SHA256;
}
bool IsECDHE(TScSSLCipherAlgorithm s) {
  return s >= caECDHE_RSA_RC4_128_SHA && s <= caECDHE_ECDSA_CHACHA20_POLY1305_SHA256;
}
bool IsECDSASuite(TScSSLCipherAlgorithm s) {
  return s >= caECDHE_ECDSA_RC4_128_SHA && s <= caECDHE_ECDSA_CHACHA20_POLY1305_SHA256;
}
bool IsFFDHEGroup(TScKExNamedGroupType g) { return g >= kex_ffDHE2048; }

}  // namespace

TClientHandshakeLayer::TClientHandshakeLayer(TRecordLayer& RecordLayer, TScSecurityOptions& Options)
    : THandshakeLayer(RecordLayer, Options) {}

TClientHandshakeLayer::~TClientHandshakeLayer() = default;

THandshakeLayerClass TClientHandshakeLayer::Class() {
  return [](TRecordLayer& RecordLayer, TScSecurityOptions& Options) -> std::unique_ptr<THandshakeLayer> {
    return std::make_unique<TClientHandshakeLayer>(RecordLayer, Options);
  };
}

TTLSHelloExtensions& TClientHandshakeLayer::ClientExtensions() const {
  if (FOptions.ClientHelloExtensions == nullptr) throw EScError(seInvalidInputArgs);
  return *FOptions.ClientHelloExtensions;
}

TTLSHelloExtensions& TClientHandshakeLayer::ServerExtensions() const {
  if (FOptions.ServerHelloExtensions == nullptr) throw EScError(seInvalidInputArgs);
  return *FOptions.ServerHelloExtensions;
}

std::string TClientHandshakeLayer::GetServerName() const {
  if (FOptions.ClientHelloExtensions == nullptr) return {};
  const auto* sni = FOptions.ClientHelloExtensions->Find<TTLSServerNameExtension>();
  if (sni == nullptr || sni->ServerNames.empty()) return {};
  return sni->ServerNames.back();
}

void TClientHandshakeLayer::ClearHandshakeData() {
  THandshakeLayer::ClearHandshakeData();
  FDH.reset();
  FDHServerPublic = TBigInteger();
  FECDH.reset();
  FServerECPoint.clear();
  FShareKeys.clear();
}

// ---------------------------------------------------------------------------
// ClientHello

void TClientHandshakeLayer::AddKeyExchangeExtensions(bool ResumingTls13) {
  TTLSClientHelloExtensionsBuilder::Prepare(ClientExtensions(), FOptions.CipherAlgorithms, FOptions.Protocols,
                                            ResumingTls13);
  TakeOverKeyShares();
}

void TClientHandshakeLayer::AddPskExtensions(bool ResumingTls13) {
  const TScNewSessionTicket* ticket =
      ResumingTls13 && SessionInfo.Tickets.Count() > 0 ? &SessionInfo.Tickets.Tickets(0) : nullptr;
  const bool sha384 = ResumingTls13 && TCipherSuites::GetInfo(SessionInfo.CipherAlgorithm).HashAlgorithm == htSHA2_384;
  TTLSClientHelloExtensionsBuilder::AddPskExtensions(ClientExtensions(), ticket, sha384 ? htSHA2_384 : htSHA2_256);
}

void TClientHandshakeLayer::ForgetOfferedSession() {
  Resumed = false;
  ResumptionOffered = false;
  SessionInfo.Tickets.Clear();
  SecureZero(SessionInfo.MasterSecret);
  SessionInfo.MasterSecret.clear();
  SecureZero(FProtocol->MasterSecret);
  FProtocol->MasterSecret.clear();
}

void TClientHandshakeLayer::TakeOverKeyShares() {
  auto* shares = ClientExtensions().Find<TTLSKeyShareExtension>();
  FShareKeys.clear();
  if (shares == nullptr) return;
  // The agreement computes with the key pair the share was made with (one per group).
  for (int32_t i = 0; i < shares->Count(); ++i) {
    const TScKExNamedGroupType group = shares->GetGroup(i);
    if (IsFFDHEGroup(group)) continue;
    FShareKeys[group] = shares->TakeAgreement(i);
  }
}

void TClientHandshakeLayer::SendClientHello() {
  TTLSHelloExtensions& list = ClientExtensions();
  HandshakeComplete = false;
  CertificateRequested = false;
  ExtendedMasterSecret = false;
  const bool fixed = SessionParamsFixed;
  ResumptionOffered = false;
  FOwnTickets = false;
  if (!fixed) {
    // A saved session resumes with the version it was made with, which is the one the
    // protocol object starts with (the session's alone is offered).
    const bool resumable = SessionInfo.GetResumable() && !SessionInfo.MasterSecret.empty() &&
                           SessionInfo.Protocol == GetProtocol() &&
                           TCipherSuites::IsUsableWith(SessionInfo.CipherAlgorithm, ProtocolBit(SessionInfo.Protocol));
    AddKeyExchangeExtensions(resumable && SessionInfo.Protocol == spTls13);
    AddPskExtensions(resumable && SessionInfo.Protocol == spTls13);
    if (resumable) {
      FProtocol->MasterSecret = SessionInfo.MasterSecret;
      SessionParamsFixed = Resumed = ResumptionOffered = true;
      // RFC 5077 3.4: a ticket goes with a session id of the client's own, which the
      // server echoes when it resumes; that is how the client tells the two flows apart.
      const auto* ticket = list.Find<TTLSSessionTicketExtension>();
      if (SessionInfo.SessionId.empty() && ticket != nullptr && !ticket->Ticket.empty()) {
        SessionInfo.SessionId.assign(32, 0);
        TLSRandomBytes(SessionInfo.SessionId.data(), 32);
      }
    } else {
      Resumed = false;
    }
  } else {
    Resumed = false;
    // The second ClientHello after a HelloRetryRequest offers no PSK: the handshake goes
    // on in full.
    list.Remove<TTLSPreSharedKeyExtension>();
  }

  // RFC 8446 4.1.2: the ClientHello that answers a HelloRetryRequest repeats the first
  // one but for the key shares, the cookie, the PSK and the padding: the same version,
  // suites, compression methods and supported versions.
  const bool secondHello = fixed && RetryRequested;
  uint8_t major = 3, minor = 3;
  std::vector<uint8_t> suites;
  std::vector<uint8_t> compression;
  if (secondHello) {
    major = FOfferedVersion[0];
    minor = FOfferedVersion[1];
    compression = FOfferedMethods;
  } else if (SessionParamsFixed) {
    OfferedSuites.clear();
    TScSSLVersionHelper::ProtocolToVersion(GetProtocol(), major, minor);
    OfferedSuites.push_back(SessionInfo.CipherAlgorithm);
    compression.push_back(SessionInfo.Compression == csRequired ? 1 : 0);
  } else {
    OfferedSuites.clear();
    TScSSLVersionHelper::ProtocolToVersion(TScSSLVersionHelper::HighestProtocol(FOptions.Protocols), major, minor);
    for (TScSSLCipherAlgorithm s : FOptions.CipherAlgorithms)
      if (s != caNone && TCipherSuites::IsUsableWith(s, FOptions.Protocols)) OfferedSuites.push_back(s);
    if (OfferedSuites.empty()) throw EScError(seInvalidCipherAlgorithm);
    // DEFLATE only with both hooks, and never beside TLS 1.3 (RFC 8446 4.1.2: its
    // ClientHello carries the null method alone).
    const bool canCompress = FOptions.Compressor && FOptions.Decompressor &&
                             (FOptions.Protocols & ProtocolBit(spTls13)) == 0;
    if (FOptions.Compression == csRequired && !canCompress) throw EScError(seInvalidCompressionAlgorithm);
    TScCompressionHelper::CompressionMethods(canCompress ? FOptions.Compression : csNone, compression);
    if (list.Find<TTLSCookieExtension>() != nullptr) throw EScError(seCookiesInInitialClientHello);
  }
  for (TScSSLCipherAlgorithm s : OfferedSuites) {
    const uint16_t code = TCipherSuites::CipherToCode(s);
    suites.push_back(static_cast<uint8_t>(code >> 8));
    suites.push_back(static_cast<uint8_t>(code));
  }

  const bool tls13Offered = HasProtocol(FOptions.Protocols, spTls13);
  if (!fixed && tls13Offered) {
    SessionInfo.SessionId.assign(32, 0);
    TLSRandomBytes(SessionInfo.SessionId.data(), 32);
  }
  if (!secondHello) {
    FOfferedVersion[0] = major;
    FOfferedVersion[1] = minor;
    FOfferedMethods = compression;
    WriteUnixTime(Randoms);
    TLSRandomBytes(Randoms + 4, 28);
  }

  // A renegotiation (Renegotiate, after the handshake) asks for a new session: neither a
  // session id nor a ticket is offered (RFC 5246 7.4.1.2, RFC 5077 3.4), since this
  // client renegotiates by a full handshake only.
  const bool renegotiation = !Handshaking;
  OutMessage.Init(hkClientHello);
  OutMessage.WriteUInt8(major);
  OutMessage.WriteUInt8(minor);
  OutMessage.WriteBuffer(Randoms, 0, 32);
  OutMessage.WriteVector8(renegotiation ? std::vector<uint8_t>() : SessionInfo.SessionId);
  OutMessage.WriteVector16(suites);
  OutMessage.WriteVector8(compression);
  OfferedCompression = std::find(compression.begin(), compression.end(), uint8_t{1}) != compression.end();
  {
    auto* ticket = renegotiation ? list.Find<TTLSSessionTicketExtension>() : nullptr;
    std::vector<uint8_t> kept;
    if (ticket != nullptr) kept.swap(ticket->Ticket);
    struct TRestore {
      TTLSSessionTicketExtension* Ticket;
      std::vector<uint8_t>& Kept;
      ~TRestore() {
        if (Ticket != nullptr) Ticket->Ticket.swap(Kept);
      }
    } restore{ticket, kept};
    list.WriteExtensions(OutMessage, false, TScSSLVersionHelper::HighestProtocol(FOptions.Protocols));
  }
  OutMessage.WriteHeader();
  if (const auto* psk = list.Find<TTLSPreSharedKeyExtension>())
    FProtocol->WritePskBinders(OutMessage, FProtocol->MasterSecret, psk->GetIdentity(0).Nonce);
  SendMessage(OutMessage);
  State = hkClientHello;
}

void TClientHandshakeLayer::Renegotiate() {
  if (Handshaking) return;
  // RFC 5746 4.2: never the insecure renegotiation of a server that has not shown the
  // secure form (the attack of RFC 5746 1), nor one this client did not offer.
  // The refusal stands for every later record too: no key change is under way.
  auto* reneg = ClientExtensions().Find<TTLSRenegotiationIndicationExtension>();
  if (reneg == nullptr || !reneg->SecureRenegotiation) {
    KeyChangePending = false;
    throw EScError(seRenegotiationDenied);
  }
  reneg->SetRenegotiating(true);
  Renegotiating = true;
  SendClientHello();
}

// ---------------------------------------------------------------------------
// Message placement

void TClientHandshakeLayer::Unexpected() { SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType); }

void TClientHandshakeLayer::CheckSchemeOffered(const THandshakeMessage& Message) {
  // The scheme code leads the signed part of the message; a scheme this side does not
  // know, and a message cut short, fail in the signature check itself.
  const auto* offered = ClientExtensions().Find<TTLSSignatureAlgorithmsExtension>();
  if (offered == nullptr || Message.RestCount() < 2) return;
  const uint8_t* at = Message.Bytes() + Message.Position;
  const uint8_t scheme = TCipherSuites::SchemeCodeToScheme(static_cast<uint16_t>(at[0] << 8 | at[1]));
  if (scheme < ScSSLSignatureSchemeCount &&
      std::find(offered->Schemes.begin(), offered->Schemes.end(), static_cast<TScSSLSignatureScheme>(scheme)) ==
          offered->Schemes.end())
    SendAlertAndRaise(adIllegalParameter, seInvalidSignatureSchemeAlgorithm);
}

void TClientHandshakeLayer::ProcessMessage(THandshakeMessage& Message) {
  try {
    DoProcessMessage(Message);
  } catch (const EScHandshakeCheck& e) {
    if (e.Alert() != haNone) SendAlertAndRaise(static_cast<uint8_t>(e.Alert()), e.ErrorCode(), e.Message());
    throw EScError(e.ErrorCode(), e.Message());
  }
}

void TClientHandshakeLayer::MessageProcessed(uint8_t Kind) {
  try {
    DoMessageProcessed(Kind);
  } catch (const EScHandshakeCheck& e) {
    if (e.Alert() != haNone) SendAlertAndRaise(static_cast<uint8_t>(e.Alert()), e.ErrorCode(), e.Message());
    throw EScError(e.ErrorCode(), e.Message());
  }
}

void TClientHandshakeLayer::DoProcessMessage(THandshakeMessage& Message) {
  const bool tls13 = GetProtocol() == spTls13 && SessionParamsFixed;
  switch (Message.Kind) {
    case hkHelloRequest:
      // TLS 1.3 has no HelloRequest (RFC 8446 4); before the ServerHello the version is
      // still open and RFC 5246 7.4.1.1 applies.
      if (tls13) Unexpected();
      ProcessHelloRequest(Message);
      break;
    case hkServerHello:
      if (State != hkClientHello) Unexpected();
      ProcessServerHello(Message);
      break;
    case hkNewSessionTicket:
      // RFC 8446 4.6: after the handshake, in any order with the other post-handshake
      // messages.
      if (tls13 ? !HandshakeComplete : (State != (Resumed ? hkServerHello : hkServerHelloDone)))
        Unexpected();
      ProcessNewSessionTicket(Message);
      break;
    case hkEncryptedExtensions:
      if (!tls13 || State != hkServerHello) Unexpected();
      ProcessEncryptedExtensions(Message);
      break;
    case hkCertificate:
      // RFC 8446 2.2, 4.4: a server resuming with a PSK is authenticated by it and sends
      // no Certificate.
      if (tls13 ? (Resumed || (State != hkEncryptedExtensions && State != hkCertificateRequest))
                : State != hkServerHello)
        Unexpected();
      ProcessCertificate(Message);
      break;
    case hkServerKeyExchange:
      if (tls13) Unexpected();
      if (State != hkCertificate && !(IsAnonymous(SessionInfo.CipherAlgorithm) && State == hkServerHello))
        Unexpected();
      ProcessServerKeyExchange(Message);
      break;
    case hkCertificateRequest:
      if (tls13) {
        // RFC 8446 4.6.2: after the handshake only when post_handshake_auth was offered.
        // RFC 8446 4.3.2: none in the handshake of a server authenticated by a PSK.
        if (HandshakeComplete ? !IsPostHandshakeAuthOffered() : (Resumed || State != hkEncryptedExtensions))
          Unexpected();
      } else if (State != hkCertificate && State != hkServerKeyExchange) {
        Unexpected();
      } else if (IsAnonymous(SessionInfo.CipherAlgorithm)) {
        // RFC 5246 7.4.4: an anonymous server may not ask for a client certificate.
        SendAlertAndRaise(adHandshakeFailure, seUnexpectedPacketType);
      }
      ProcessCertificateRequest(Message);
      break;
    case hkServerHelloDone:
      if (tls13 || (State != hkCertificate && State != hkServerKeyExchange && State != hkCertificateRequest))
        Unexpected();
      ProcessServerHelloDone(Message);
      break;
    case hkCertificateVerify:
      if (!tls13 || State != hkCertificate) Unexpected();
      // RFC 8446 4.4.3: the server signs with a scheme of the ClientHello's
      // signature_algorithms.
      CheckSchemeOffered(Message);
      FProtocol->ReadCertificateVerify(Message, PeerCertificate.get());
      break;
    case hkFinished:
      if (tls13 ? State != (Resumed ? hkEncryptedExtensions : hkCertificateVerify)
                : State != hkChangeCipherSpecReceived)
        Unexpected();
      ProcessFinished(Message);
      break;
    case hkKeyUpdate:
      if (!tls13 || !HandshakeComplete) Unexpected();
      ProcessKeyUpdate(Message);
      break;
    default:
      Unexpected();
  }
}

void TClientHandshakeLayer::DoMessageProcessed(uint8_t Kind) {
  switch (Kind) {
    case hkServerHello:
      if (GetProtocol() == spTls13) {
        SendChangeCipherSpec();
        if (RetryRequested) {
          ProcessHelloRetryRequest();
          SendClientHello();
        } else {
          ProcessServerKeyShare();
        }
      }
      break;
    case hkCertificateRequest:
      if (HandshakeComplete) {
        // Post-handshake authentication: Certificate, CertificateVerify and Finished,
        // then the transcript is the handshake's again for the next request.
        SendClientFlightTls13();
        FProtocol->RestoreHandshakeTranscript();
      }
      break;
    case hkServerHelloDone:
      SendClientFlight();
      break;
    case hkFinished:
      AfterServerFinished();
      break;
    case hkKeyUpdate:
      if (PeerRequestedUpdate) SendKeyUpdate(false);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// ServerHello

TTLSServerExtensionsResult TClientHandshakeLayer::CheckServerExtensions(
    const std::function<TTLSServerExtensionsResult()>& Check) {
  try {
    return Check();
  } catch (const EScAlertError&) {
    throw;
  } catch (const EScError& e) {
    // RFC 8446 4.2, RFC 5246 7.4.1.4: an extension the client did not offer ends the
    // handshake with unsupported_extension.
    if (e.ErrorCode() == seUnknownExtensionClass || e.ErrorCode() == seUnsupportedExtension)
      SendAlertAndRaise(adUnsupportedExtension, e.ErrorCode(), e.Message());
    throw;
  }
}

void TClientHandshakeLayer::ApplyFragmentLimit(int32_t Limit) {
  if (Limit > 0) FRecordLayer.MaxFragment = std::min<int32_t>(Limit, 16384);
}

void TClientHandshakeLayer::ApplyRecordSizeLimit(int32_t Limit, bool Tls13) {
  if (Limit <= 0) return;
  // RFC 8449 4: the limit is the plaintext of a protected record, which in TLS 1.3 holds
  // the content type byte too (TLSInnerPlaintext, no padding sent here); never more than
  // the version allows (2^14 data bytes).
  FRecordLayer.SendFragmentLimit = Tls13 ? std::min<int32_t>(Limit, 16385) - 1 : std::min<int32_t>(Limit, 16384);
  // The server took the extension, so the limit this side offered now binds what it sends
  // (RFC 8449 4: a larger protected record is a record_overflow).
  if (const auto* offered = ClientExtensions().Find<TTLSRecordSizeLimitExtension>())
    FRecordLayer.ReceiveFragmentLimit = offered->Limit;
}

void TClientHandshakeLayer::ProcessServerHello(THandshakeMessage& Message) {
  TTLSHelloExtensions& sent = ClientExtensions();
  TTLSHelloExtensions& received = ServerExtensions();
  KeyChangePending = false;
  SetHandshaking(true);

  uint8_t major = 0, minor = 0;
  std::vector<uint8_t> random, sessionId;
  uint16_t suiteCode = 0;
  uint8_t method = 0;
  try {
    major = Message.ReadUInt8();
    minor = Message.ReadUInt8();
  } catch (const EScError&) {
    SendAlertAndRaise(adDecodeError, seInvalidMessage);
  }
  TScSSLProtocol version = TScServerHelloChecks::CheckLegacyVersion(major, minor);
  const TScSSLProtocol legacy = version;
  try {
    random = Message.ReadBytes(32);
  } catch (const EScError&) {
    SendAlertAndRaise(adDecodeError, seInvalidMessage);
  }
  std::memcpy(Randoms + 32, random.data(), 32);
  const bool retry = TScServerHelloChecks::IsHelloRetryRequest(random);
  // This ServerHello answers the ClientHello sent after a HelloRetryRequest.
  const bool afterRetry = RetryRequested;
  if (retry) {
    TScServerHelloChecks::CheckRetry(RetryRequested);
    RetryRequested = true;
  } else {
    RetryRequested = false;
  }
  try {
    const uint8_t idLength = Message.ReadUInt8();
    if (idLength > 32) throw EScError(seInvalidMessage);
    sessionId = Message.ReadBytes(idLength);
    suiteCode = Message.ReadUInt16();
    method = Message.ReadUInt8();
  } catch (const EScError&) {
    // RFC 5246 7.4.1.3: a session id of more than 32 bytes, or a message cut short.
    SendAlertAndRaise(adDecodeError, seInvalidMessage);
  }
  const TScSSLCipherAlgorithm suite = TCipherSuites::CodeToCipher(suiteCode);
  if (suite == caNone || std::find(OfferedSuites.begin(), OfferedSuites.end(), suite) == OfferedSuites.end())
    SendAlertAndRaise(adIllegalParameter, seVerifyEncAlgFailed);
  const TScCompression compression = TScCompressionHelper::MethodToCompression(method);
  if (FOptions.Compression != csAllowed && compression != FOptions.Compression)
    SendAlertAndRaise(adIllegalParameter, seVerifyCompressAlgFailed);
  // RFC 5246 7.4.1.3: the method must be one the ClientHello offered.
  if (compression != csNone && !OfferedCompression) SendAlertAndRaise(adIllegalParameter, seVerifyCompressAlgFailed);
  if (!SessionParamsFixed) {
    SessionInfo.CipherAlgorithm = suite;
    SessionInfo.Compression = compression;
    SessionInfo.DisableInsertEmptyFragment = FOptions.DisableInsertEmptyFragment;
  } else {
    if (suite != SessionInfo.CipherAlgorithm) SendAlertAndRaise(adIllegalParameter, seVerifyEncAlgFailed);
    if (compression != SessionInfo.Compression) SendAlertAndRaise(adIllegalParameter, seVerifyCompressAlgFailed);
  }

  // The server's extensions.
  received.Clear();
  if (Message.RestCount() > 0) {
    try {
      received.ReadExtensions(Message, false);
    } catch (const EScAlertError&) {
      throw;
    } catch (const EScError& e) {
      if (e.ErrorCode() == seInvalidMessage) SendAlertAndRaise(adDecodeError, seInvalidMessage);
      SendAlertAndRaise(adIllegalParameter, e.ErrorCode(), e.Message());
    } catch (const std::exception&) {
      SendAlertAndRaise(adDecodeError, seInvalidMessage);
    }
  }
  // Below TLS 1.3 the server resumes the offered session by echoing its non-empty id
  // (RFC 5246 7.4.1.3, RFC 5077 3.4); any other id starts a full handshake, and the new
  // session then takes the place of the offered one.
  if (ResumptionOffered && !retry) {
    const bool echoed = !SessionInfo.SessionId.empty() && sessionId == SessionInfo.SessionId;
    if (!echoed) ForgetOfferedSession();
  }
  int32_t resumedEMS = 0;
  if (SessionParamsFixed && Resumed && GetProtocol() != spTls13) resumedEMS = SessionInfo.ExtendedMasterSecret ? 1 : 2;
  const TTLSServerExtensionsResult result = CheckServerExtensions([&] {
    return TTLSServerExtensionsChecker::CheckServerHello(
        sent, received, legacy, retry, resumedEMS, [this](uint8_t Description) {
          SendAlert(Description == TLSAlertHandshakeFailure ? adHandshakeFailure : adIllegalParameter);
        });
  });
  if (result.Tls13) version = spTls13;
  // RFC 8446 4.1.4: the version the HelloRetryRequest selected is the ServerHello's too;
  // a change is an illegal_parameter.
  if (afterRetry && !retry && version != spTls13) SendAlertAndRaise(adIllegalParameter, seNotAgreeOnProtocol);
  // RFC 5246 7.4.1.3: without supported_versions the server's version is at most the
  // ClientHello's (3,3 at the highest); a greater one (3,4, 4,0) is none this client offered.
  if (!result.Tls13 && (major > 3 || minor > 3)) SendAlertAndRaise(adProtocolVersion, seNotAgreeOnProtocol);
  ExtendedMasterSecret = result.ExtendedMasterSecret && !result.Tls13;
  ApplyFragmentLimit(result.FragmentLimit);
  // In TLS 1.3 record_size_limit comes in EncryptedExtensions (the checks refuse it here).
  ApplyRecordSizeLimit(result.RecordSizeLimit, false);

  SetProtocol(version);

  if (version == spTls13) {
    if (sessionId != SessionInfo.SessionId) SendAlertAndRaise(adIllegalParameter, seIllegalSessionIDParameter);
    // The server resumes by selecting an offered PSK (RFC 8446 4.2.11): the only one
    // offered is number 0. A HelloRetryRequest selects none (4.1.4).
    const auto* psk = received.Find<TTLSPreSharedKeyExtension>();
    if (psk != nullptr && (retry || psk->SelectedIdentity != 0))
      SendAlertAndRaise(adIllegalParameter, seWrongExtensionData);
    Resumed = psk != nullptr;
    // An offered session the server did not resume: the handshake runs in full, with the
    // early secret of no PSK (after a HelloRetryRequest too, whose second ClientHello
    // offers no PSK).
    if (ResumptionOffered && !Resumed) {
      ForgetOfferedSession();
      SessionParamsFixed = false;
    }
  } else {
    SessionInfo.SessionId = sessionId;
    RetryRequested = false;
    SessionInfo.ExtendedMasterSecret = ExtendedMasterSecret;
  }

  if (!retry) TScServerHelloChecks::CheckDowngrade(FOptions.Protocols, version, random);
  // A suite of another version (a TLS 1.3 suite in TLS 1.2, GCM in TLS 1.0) is a field
  // inconsistent with the others.
  if (!TCipherSuites::IsUsableWith(suite, ProtocolBit(version)))
    SendAlertAndRaise(adIllegalParameter, seInvalidCipherAlgorithm);

  if (version == spTls13 && !SessionParamsFixed) {
    FProtocol->SaveTranscriptHash();
    FProtocol->InitEarlySecret({});
    if (retry) FProtocol->RestartTranscript();
  }
  SessionParamsFixed = true;
}

void TClientHandshakeLayer::ProcessHelloRetryRequest() {
  TTLSHelloExtensions& sent = ClientExtensions();
  const auto* offeredShares = sent.Find<TTLSKeyShareExtension>();
  const auto* receivedShares = ServerExtensions().Find<TTLSKeyShareExtension>();
  const auto* groups = sent.Find<TTLSSupportedGroupsExtension>();
  if (receivedShares == nullptr) {
    // RFC 8446 4.1.4: a request that asks only for a cookie; the second ClientHello
    // carries the cookie (copied by the extension checks) beside the same key shares. A
    // request that would change nothing is refused.
    if (ServerExtensions().Find<TTLSCookieExtension>() == nullptr)
      throw EScHandshakeCheck(haIllegalParameter, seVerifyKeyExAlgFailed);
    return;
  }
  if (offeredShares == nullptr || receivedShares->Count() != 1 || groups == nullptr)
    throw EScHandshakeCheck(haIllegalParameter, seVerifyKeyExAlgFailed);
  const TScKExNamedGroupType requested = receivedShares->GetGroup(0);
  std::vector<TScKExNamedGroupType> shareGroups;
  for (const auto& e : offeredShares->Entries) shareGroups.push_back(e.Group);
  TScServerHelloChecks::CheckRetryGroup(requested, groups->Groups, shareGroups);
  TTLSClientHelloExtensionsBuilder::ApplyHelloRetryRequest(sent, requested);
  TakeOverKeyShares();
}

void TClientHandshakeLayer::ProcessServerKeyShare() {
  auto* offered = ClientExtensions().Find<TTLSKeyShareExtension>();
  const auto* received = ServerExtensions().Find<TTLSKeyShareExtension>();
  if (received == nullptr && Resumed) {
    // A resumption without (EC)DHE (psk_ke, RFC 8446 4.2.9), when it was offered.
    const auto* modes = ClientExtensions().Find<TTLSPskKeyExchangeModesExtension>();
    if (modes == nullptr || (modes->Modes & 1) == 0)
      throw EScHandshakeCheck(haIllegalParameter, seIllegalKeyShareParameters);
    FProtocol->SetSharedSecret({});
    ActivateKeys(kdBoth);
    return;
  }
  if (offered == nullptr || received == nullptr || received->Count() != 1)
    throw EScHandshakeCheck(haIllegalParameter, seIllegalKeyShareParameters);
  const TScKExNamedGroupType group = received->GetGroup(0);
  const TTLSKeyShareEntry* mine = nullptr;
  for (const auto& e : offered->Entries)
    if (e.Group == group) mine = &e;
  if (mine == nullptr) throw EScHandshakeCheck(haIllegalParameter, seIllegalKeyShareParameters);
  std::vector<uint8_t> secret;
  if (IsFFDHEGroup(group)) {
    const TBigInteger* y = received->GetPublicValue(0);
    if (y == nullptr || mine->PrivateValue == nullptr)
      throw EScHandshakeCheck(haIllegalParameter, seIllegalKeyShareParameters);
    const TBigInteger& p = GetFFDHEPrime(static_cast<int32_t>(group) - kex_ffDHE2048);
    TScDHAgreement::CheckPublicValue(p, *y, seWrongExtensionData);
    secret = y->ModPow(*mine->PrivateValue, p).GetBytesPadded((p.BitCount() + 7) / 8);
  } else {
    const TScKey* peer = received->GetPeerKey(0);
    auto it = FShareKeys.find(group);
    if (peer == nullptr || it == FShareKeys.end())
      throw EScHandshakeCheck(haIllegalParameter, seIllegalKeyShareParameters);
    secret = it->second->Agree(peer->EncodedPublicPoint());
  }
  FProtocol->SetSharedSecret(secret);
  SecureZero(secret.data(), secret.size());
  ActivateKeys(kdBoth);
}

void TClientHandshakeLayer::ProcessEncryptedExtensions(THandshakeMessage& Message) {
  // Read and checked on their own (RFC 8446 4.2: each message has its own set), then
  // kept behind the ServerHello's.
  TTLSHelloExtensions encrypted;
  try {
    if (Message.RestCount() < 2) throw EScError(seInvalidMessage);
    encrypted.ReadExtensions(Message, false);
    if (Message.RestCount() != 0) throw EScError(seInvalidMessage);
  } catch (const EScAlertError&) {
    throw;
  } catch (const std::exception&) {
    SendAlertAndRaise(adIllegalParameter, seWrongExtensionData);
  }
  const TTLSServerExtensionsResult result = CheckServerExtensions([&] {
    return TTLSServerExtensionsChecker::CheckEncryptedExtensions(ClientExtensions(), encrypted,
                                                                 [this](uint8_t) { SendAlert(adIllegalParameter); });
  });
  TTLSHelloExtensions& received = ServerExtensions();
  for (int32_t i = 0; i < encrypted.Count(); ++i) {
    const TTLSHelloExtension& e = *encrypted.GetExtension(i);
    if (received.FindKind(e.GetKind()) == nullptr) received.Add(e.Clone());
  }
  ApplyFragmentLimit(result.FragmentLimit);
  ApplyRecordSizeLimit(result.RecordSizeLimit, true);
}

// ---------------------------------------------------------------------------
// Key exchange below TLS 1.3

void TClientHandshakeLayer::ProcessServerKeyExchange(THandshakeMessage& Message) {
  const TScSSLCipherAlgorithm suite = SessionInfo.CipherAlgorithm;
  const bool anonymous = IsAnonymous(suite);
  if (!anonymous) {
    // RFC 5246 7.4.3: an RSA key exchange has no ServerKeyExchange.
    if (!IsDHE(suite) && !IsECDHE(suite)) SendAlertAndRaise(adUnexpectedMessage, seErrorServerKeyExchangeNonExportable);
    if (!PeerCertificate) throw EScError(seServerCertificateNotReceived);
    // RFC 5246 7.4.2, RFC 8422 5.3: the certificate's key is the kind the suite signs
    // with: RSA for the _RSA suites, ECDSA or EdDSA for the _ECDSA ones.
    const TScKeyAlgorithm wanted = IsECDSASuite(suite) ? kaEC : kaRSA;
    bool fits = false;
    try {
      fits = PeerCertificate->GetKey().GetAlgorithm() == wanted;
    } catch (const EScError&) {
    }
    if (!fits) SendAlertAndRaise(adIllegalParameter, seInvalidPublicKeyAlgorithm);
  }
  TScServerKeyExchangeParams params;
  if (anonymous || IsDHE(suite)) {
    TScClientKeyExchange::ReadDHParams(Message, FOptions.MinDHKeySize, params);
    FECDH.reset();
    FDH = std::make_unique<TScDHAgreement>(params.P, params.G, FOptions.MinDHKeySize, TLSRandomSource());
    FDHServerPublic = params.Ys;
  } else {
    TScClientKeyExchange::ReadECParams(Message, params);
    // RFC 8422 5.1.1, 5.4: the server's curve is one of the offered supported_groups; a
    // weak curve the client never named (secp160r1, sect163k1) is not taken.
    const auto* groups = ClientExtensions().Find<TTLSSupportedGroupsExtension>();
    const auto group = static_cast<TScKExNamedGroupType>(static_cast<uint8_t>(params.Curve));
    if (groups != nullptr && std::find(groups->Groups.begin(), groups->Groups.end(), group) == groups->Groups.end())
      SendAlertAndRaise(adIllegalParameter, seInvalidEllipticCurveName);
    FDH.reset();
    FECDH = std::make_unique<TScECDHAgreement>(params.Curve, TLSRandomSource());
    FServerECPoint = params.Point;
  }
  if (!anonymous) {
    // RFC 5246 7.4.3: with signature_algorithms offered, the TLS 1.2 signature is made
    // with one of its schemes.
    if (GetProtocol() == spTls12) CheckSchemeOffered(Message);
    FProtocol->VerifyServerKeyExchangeSignature(Message, PeerCertificate.get(), params.Params);
  }
  else if (Message.RestCount() != 0)
    throw EScHandshakeCheck(haDecodeError, seInvalidMessage);
}

void TClientHandshakeLayer::ProcessCertificateRequest(THandshakeMessage& Message) {
  // TLS 1.3: the request context (echoed in the Certificate) and the checked extensions.
  const std::optional<std::vector<std::vector<uint8_t>>> names = FProtocol->ReadCertificateRequest(Message);
  LocalCertificates.clear();
  if (names && FOptions.OnCertificateRequest) FOptions.OnCertificateRequest(*names, LocalCertificates);
  // A certificate that cannot answer this request is not sent: the Certificate goes out
  // empty, without a CertificateVerify, and the server decides whether to go on without
  // one (RFC 5246 7.4.6, RFC 8446 4.4.2.4).
  if (!LocalCertificates.empty() && !FProtocol->CertificateFitsRequest(*LocalCertificates.front()))
    LocalCertificates.clear();
  // A resumed handshake sends no certificate; a post-handshake request always gets one
  // (RFC 8446 4.6.2), possibly an empty list.
  CertificateRequested = HandshakeComplete || !Resumed;
}

void TClientHandshakeLayer::ProcessServerHelloDone(THandshakeMessage& Message) {
  if (Message.RestCount() != 0) throw EScError(seInvalidMessage);
  Resumed = false;
}

void TClientHandshakeLayer::SendClientFlight() {
  std::vector<const TScCertificate*> local(LocalCertificates.begin(), LocalCertificates.end());
  if (CertificateRequested) SendCertificate(&local);
  SendClientKeyExchange();
  if (TScCertificate* first = CertificateRequested ? GetFirstLocalCertificate() : nullptr) SendCertificateVerify(first);
  SendChangeCipherSpec();
  SendFinished();
  const TScSSLCipherAlgorithm suite = SessionInfo.CipherAlgorithm;
  if (!FOptions.DisableInsertEmptyFragment && suite != caNone && TCipherSuites::GetInfo(suite).CipherMode == cmCBC)
    FRecordLayer.WriteData(nullptr, 0, ckApplicationData);
}

void TClientHandshakeLayer::SendClientKeyExchange() {
  const TScSSLCipherAlgorithm suite = SessionInfo.CipherAlgorithm;
  OutMessage.Init(hkClientKeyExchange);
  std::vector<uint8_t> preMaster;
  if (IsAnonymous(suite) || IsDHE(suite)) {
    if (!FDH) Unexpected();  // no ServerKeyExchange came
    preMaster = FDH->AgreeTls12(FDHServerPublic);
    OutMessage.WriteVector16(FDH->PublicValue());
  } else if (IsECDHE(suite)) {
    if (!FECDH) Unexpected();
    preMaster = FECDH->Agree(FServerECPoint);
    OutMessage.WriteVector8(FECDH->PublicPoint());
  } else if (IsRSAKeyExchange(suite)) {
    if (!PeerCertificate) throw EScError(seServerCertificateNotReceived);
    preMaster = TScClientKeyExchange::MakeRSAPreMaster(TScSSLVersionHelper::HighestProtocol(FOptions.Protocols),
                                                       TLSRandomSource());
    const auto encrypted = TScClientKeyExchange::EncryptRSAPreMaster(PeerCertificate.get(), preMaster);
    if (GetProtocol() == spSsl3)
      OutMessage.WriteBytes(encrypted);
    else
      OutMessage.WriteVector16(encrypted);
  } else {
    throw EScError(seInvalidCipherAlgorithm);
  }
  OutMessage.WriteHeader();
  SendMessage(OutMessage);
  try {
    FProtocol->ComputeMasterSecret(preMaster);
  } catch (...) {
    SecureZero(preMaster.data(), preMaster.size());
    throw;
  }
  SecureZero(preMaster.data(), preMaster.size());
}

// ---------------------------------------------------------------------------
// Finished, tickets, renegotiation

void TClientHandshakeLayer::ProcessFinished(THandshakeMessage& Message) {
  const std::span<const uint8_t> body = Message.Body();
  if (auto* reneg = ClientExtensions().Find<TTLSRenegotiationIndicationExtension>())
    reneg->SetServerVerifyData(body);
  FProtocol->VerifyFinished(Message.Bytes(), Message.Start, Message.Stop - Message.Start);
  PeerFinished = true;
}

void TClientHandshakeLayer::SendClientFlightTls13() {
  const bool postHandshake = HandshakeComplete;
  if (CertificateRequested) {
    // The TLS 1.3 form carries the request's context (RFC 8446 4.4.2).
    const std::vector<const TScCertificate*> local(LocalCertificates.begin(), LocalCertificates.end());
    SendCertificate(&local);
    if (TScCertificate* first = GetFirstLocalCertificate()) SendCertificateVerify(first);
  }
  SendFinished();
  if (postHandshake) return;
  SetHandshaking(false);
  FProtocol->DeriveResumptionSecret();
}

void TClientHandshakeLayer::AfterServerFinished() {
  if (GetProtocol() == spTls13) {
    FProtocol->DeriveApplicationSecrets();
    if (!HandshakeComplete) SendClientFlightTls13();
    ActivateKeys(kdBoth);
  } else {
    if (!HandshakeComplete) {
      SendChangeCipherSpec();
      SendFinished();
    }
    SetHandshaking(false);
  }
  ClearHandshakeData();
  // RFC 8446 4.6.2: with post_handshake_auth offered the server may ask for a certificate
  // at any time after the handshake, whether or not it asked during it. A request needs
  // the handshake's transcript and the client application traffic secret (its Finished
  // key, RFC 8446 4.4.4), which the key schedule keeps anyway; everything else goes now,
  // as it does without the extension: the master secret field, which on a resumed
  // connection holds the resumption secret of the session it resumed, included.
  if (IsPostHandshakeAuthOffered())
    FProtocol->ClearSecretsButTranscript();
  else
    FProtocol->ClearSecrets();
}

void TClientHandshakeLayer::ProcessNewSessionTicket(THandshakeMessage& Message) {
  if (GetProtocol() != spTls13) {
    // RFC 5077 3.3: no NewSessionTicket without the server's session_ticket extension.
    if (ServerExtensions().Find<TTLSSessionTicketExtension>() == nullptr)
      SendAlertAndRaise(adUnexpectedMessage, seSessionTicketDenied);
    FProtocol->ReadNewSessionTicket(Message, SessionInfo);
    return;
  }
  // TLS 1.3: the ticket goes to the session, whose master secret becomes this
  // connection's resumption secret; the tickets of a session this connection resumed
  // belong to the old secret and go.
  if (!FOwnTickets) {
    SessionInfo.Tickets.Clear();
    FOwnTickets = true;
  }
  FProtocol->ReadNewSessionTicket(Message, SessionInfo);
}

void TClientHandshakeLayer::ProcessHelloRequest(THandshakeMessage& Message) {
  if (Message.RestCount() != 0) throw EScError(seInvalidMessage);
  // RFC 5246 7.4.1.1: ignored while a handshake is being negotiated (also a renegotiation
  // whose ServerHello has not come yet).
  if (Handshaking || Renegotiating) return;
  // This client never renegotiates at the server's request: it declines with the
  // no_renegotiation warning (RFC 5246 7.2.2), which SSL 3.0 does not have; it ignores
  // the request there.
  if (GetProtocol() != spSsl3) SendAlert(adNoRenegotiation);
}

}  // namespace lorimand
