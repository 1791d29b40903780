/*
 * Drives one client connection that starts as plain TCP and can later be switched to TLS. The
 * setters store values in fields; DoConnect checks them and opens the socket, and SetSecure(true)
 * has FillSecurityOptions translate them into the options of the handshake, just before it begins.
 * The security switches hold no state of their own for the ClientHello: they add or remove entries
 * in an extension list shared with the client. Settings the socket takes when it is created are
 * locked while connected, and settings of the handshake only while the connection is secure.
 * Incoming data is announced through a handler that runs directly, synchronised or queued,
 * according to the call mode.
 */
#include "Tls/ScSSLClient.h"

#include <cstring>

#include <climits>

#include "Crypto/ScBridge.h"
#include "Crypto/ScCertificateExts.h"
#include "Crypto/ScStorage.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScHttpGet.h"
#include "Tls/ScSecureSocket.h"

namespace lorimand {

namespace {

// Host names and bind addresses are stored without control characters and
// blanks at either end.
std::string TrimControl(const std::string& text) {
  // The cast to unsigned char keeps bytes from 128 up from turning negative and being trimmed as
  // controls. " host\r\n" becomes "host"; a text of blanks alone ends with b equal to e and gives
  // an empty string.
  size_t b = 0;
  size_t e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) < 33) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) < 33) --e;
  return text.substr(b, e - b);
}

// TLS 1.3 suites first, then ephemeral key exchange with an AEAD cipher. IsDefaultCipherSuites
// compares position by position, so a change of order here also changes which lists count as the
// default.
const TScSSLCipherAlgorithm StrongSuites[] = {
    caAES_256_GCM_SHA384,
    caAES_128_GCM_SHA256,
    caCHACHA20_POLY1305_SHA256,
    caECDHE_RSA_AES_256_GCM_SHA384,
    caECDHE_RSA_AES_128_GCM_SHA256,
    caECDHE_RSA_CHACHA20_POLY1305_SHA256,
    caECDHE_ECDSA_AES_256_GCM_SHA384,
    caECDHE_ECDSA_AES_128_GCM_SHA256,
    caECDHE_ECDSA_CHACHA20_POLY1305_SHA256,
    caDHE_RSA_AES_256_GCM_SHA384,
    caDHE_RSA_AES_128_GCM_SHA256,
};

// CBC suites and those with plain RSA key exchange, which lacks forward secrecy even where the
// cipher is GCM. They follow the strong ones and are left out when AddDefaultCipherSuites is asked
// for strongOnly.
const TScSSLCipherAlgorithm OtherSuites[] = {
    caECDHE_RSA_AES_256_CBC_SHA,      caECDHE_RSA_AES_128_CBC_SHA,      caECDHE_RSA_AES_256_CBC_SHA384,
    caECDHE_RSA_AES_128_CBC_SHA256,   caECDHE_RSA_3DES_168_CBC_SHA,     caECDHE_ECDSA_AES_256_CBC_SHA,
    caECDHE_ECDSA_AES_128_CBC_SHA,    caECDHE_ECDSA_AES_256_CBC_SHA384, caECDHE_ECDSA_AES_128_CBC_SHA256,
    caECDHE_ECDSA_3DES_168_CBC_SHA,   caDHE_RSA_AES_256_CBC_SHA,        caDHE_RSA_AES_128_CBC_SHA,
    caDHE_RSA_AES_256_CBC_SHA256,     caDHE_RSA_AES_128_CBC_SHA256,     caDHE_RSA_3DES_168_CBC_SHA,
    caRSA_AES_256_GCM_SHA384,         caRSA_AES_128_GCM_SHA256,         caRSA_AES_256_CBC_SHA,
    caRSA_AES_128_CBC_SHA,            caRSA_AES_256_CBC_SHA256,         caRSA_AES_128_CBC_SHA256,
    caRSA_3DES_168_CBC_SHA,
};

// Accepts null, so the result of a lookup can be passed straight in. A key that cannot be
// obtained, reported as EScError, counts as no private key.
bool HasPrivateKey(const TScCertificate* certificate) {
  if (certificate == nullptr) return false;
  try {
    return certificate->GetKey().GetIsPrivate();
  } catch (const EScError&) {
    return false;
  }
}

// A missing storage and an empty name both give null, the same answer callers must handle for a
// lookup without a result.
TScCertificate* FindInStorage(TScStorage* storage, const std::string& name) {
  if (storage == nullptr || name.empty()) return nullptr;
  return storage->GetCertificates().FindCertificate(name);
}

}  // namespace

// --- THttpOptions -------------------------------------------------------------------

void THttpOptions::Assign(const THttpOptions& source) { *this = source; }

// --- TScSSLSecurityOptions ---------------------------------------------------------------

TScSSLSecurityOptions::TScSSLSecurityOptions(TTLSHelloExtensions* clientHelloExtensions)
    : FExtensions(clientHelloExtensions) {
  // The list is borrowed and must outlive this object. Null is refused here because each setter
  // below dereferences the pointer.
  if (clientHelloExtensions == nullptr) throw EScError(seInvalidInputArgs);
  SetUseExtendedMasterSecret(true);
  SetUseSecureSessionResumption(false);
  SetUseSecureRenegotiation(true);
  SetUseSignatureAlgorithmsExtension(true);
}

namespace {
// The presence of an extension is the switch itself, which is why the getters below look for it in
// the list and no flag is kept.
template <class T>
void SetExtension(TTLSHelloExtensions* list, bool value) {
  if (value) {
    list->FindOrAdd<T>();
  } else {
    list->Remove<T>();
  }
}
}  // namespace

// Read from the list at each call, so an extension that AssignOptions merges in also shows up as
// switched on.
bool TScSSLSecurityOptions::GetUseExtendedMasterSecret() const {
  return FExtensions->Find<TTLSExtendedMasterSecretExtension>() != nullptr;
}
void TScSSLSecurityOptions::SetUseExtendedMasterSecret(bool value) {
  TTLSClientHelloExtensionsBuilder::SetUseExtendedMasterSecret(*FExtensions, value);
}
bool TScSSLSecurityOptions::GetUseSecureSessionResumption() const {
  return FExtensions->Find<TTLSSessionTicketExtension>() != nullptr;
}
void TScSSLSecurityOptions::SetUseSecureSessionResumption(bool value) {
  SetExtension<TTLSSessionTicketExtension>(FExtensions, value);
}
bool TScSSLSecurityOptions::GetUseSecureRenegotiation() const {
  return FExtensions->Find<TTLSRenegotiationIndicationExtension>() != nullptr;
}
void TScSSLSecurityOptions::SetUseSecureRenegotiation(bool value) {
  TTLSClientHelloExtensionsBuilder::SetUseSecureRenegotiation(*FExtensions, value);
}
bool TScSSLSecurityOptions::GetUseSignatureAlgorithmsExtension() const {
  return FExtensions->Find<TTLSSignatureAlgorithmsExtension>() != nullptr;
}
void TScSSLSecurityOptions::SetUseSignatureAlgorithmsExtension(bool value) {
  // Added with the default scheme list.
  TTLSClientHelloExtensionsBuilder::SetUseSignatureAlgorithms(*FExtensions, value);
}

// Goes through the setters of the destination so that its own extension list changes; the
// FExtensions pointer is not copied. For the extensions only presence is carried over, not
// contents such as a session ticket.
void TScSSLSecurityOptions::AssignTo(TScSSLSecurityOptions& dest) const {
  if (&dest == this) return;
  dest.SetUseExtendedMasterSecret(GetUseExtendedMasterSecret());
  dest.SetUseSecureSessionResumption(GetUseSecureSessionResumption());
  dest.SetUseSecureRenegotiation(GetUseSecureRenegotiation());
  dest.SetUseSignatureAlgorithmsExtension(GetUseSignatureAlgorithmsExtension());
  // Assigns just the base class part, which copies its switches in one step and leaves FExtensions
  // of the destination alone.
  static_cast<TScSSLCertificateSwitches&>(dest) = *this;
}

// --- TScSSLClient -----------------------------------------------------------------------------

TScSSLClient::TScSSLClient()
    : FClientHelloExtensions(std::make_unique<TTLSHelloExtensions>()),
      FServerHelloExtensions(std::make_unique<TTLSHelloExtensions>()) {
  AddDefaultCipherSuites(FCipherSuites);
  // The constructor of the options writes the default extensions into the list at once, so the
  // list has to exist before this point.
  FSecurityOptions = std::make_unique<TScSSLSecurityOptions>(FClientHelloExtensions.get());
}

// Calls DoDisconnect rather than Disconnect, so BeforeDisconnect is not raised. Exceptions end
// here because one leaving a destructor would terminate the program.
TScSSLClient::~TScSSLClient() {
  try {
    DoDisconnect();
  } catch (...) {
  }
  // Queued calls hold a pointer to this client and would run on a destroyed object. Removing them
  // after the disconnect also covers those posted up to that moment.
  RemoveAsyncEvents(TScMethod::Of<&TScSSLClient::DoAsyncReceive>(this));
  FSocket.reset();
}

void TScSSLClient::AddDefaultCipherSuites(TScSSLCipherSuites& suites, bool strongOnly) {
  for (TScSSLCipherAlgorithm a : StrongSuites) suites.Add(a);
  if (strongOnly) return;
  for (TScSSLCipherAlgorithm a : OtherSuites) suites.Add(a);
}

// Order counts as well as content: the default list with its first two suites exchanged is not the
// default.
bool TScSSLClient::IsDefaultCipherSuites(const TScSSLCipherSuites& suites) {
  TScSSLCipherSuites defaults;
  AddDefaultCipherSuites(defaults);
  if (defaults.Count() != suites.Count()) return false;
  for (int32_t i = 0; i < defaults.Count(); ++i)
    if (defaults.Items[static_cast<size_t>(i)].CipherAlgorithm != suites.Items[static_cast<size_t>(i)].CipherAlgorithm)
      return false;
  return true;
}

// DoDisconnect keeps the socket object, so a non-null FSocket alone does not mean an open
// connection.
bool TScSSLClient::ConnectedNoThrow() const { return FSocket && FSocket->GetConnected(); }

bool TScSSLClient::GetConnected() { return ConnectedNoThrow(); }

// Guards the settings that matter when the socket is created or connected; changing them later
// would leave the fields and the open connection in disagreement.
void TScSSLClient::CheckInactive() const {
  if (ConnectedNoThrow()) throw EScError(seClientOpened);
}

// Guards the settings FillSecurityOptions reads. They may still change on an open plain
// connection, because they are used only when it turns secure.
void TScSSLClient::CheckSecureInactive() const {
  if (ConnectedNoThrow() && FSocket->GetIsSecure()) throw EScError(seClientOpened);
}

void TScSSLClient::Connect() { SetConnected(true, nullptr); }

void TScSSLClient::Connect(TScCancellationToken* cancel) { SetConnected(true, cancel); }

void TScSSLClient::Disconnect() { SetConnected(false, nullptr); }

// Asking for the current state does nothing and raises no event. AfterConnect follows only a
// DoConnect that returned; AfterDisconnect is not raised here but by the close handler of the
// socket.
void TScSSLClient::SetConnected(bool value, TScCancellationToken* cancel) {
  if (GetConnected() == value) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(this);
    DoConnect(cancel);
    if (AfterConnect) AfterConnect(this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(this);
    DoDisconnect();
  }
}

// All checks come before the old socket is dropped, so a refused setting leaves the previous one
// in place. The TLS options are not filled here; that waits for SetSecure.
void TScSSLClient::DoConnect(TScCancellationToken* cancel) {
  if (FHostName.empty()) throw EScError(seWrongHostname);
  // A TCP port is 16 bits: refuse the rest rather than connect to the truncated number.
  if (FPort < 1 || FPort > 65535) throw EScError(seWrongPort);
  if (!FCACertName.empty()) {
    if (FStorage == nullptr) throw EScError(seStorageNoSet);
    FindInStorage(FStorage, FCACertName);
  }
  // Refuses a certificate that is found but has no private key, since it could not sign the
  // client's proof of possession. FillSecurityOptions repeats the test because the storage or the
  // name can change before the handshake.
  if (!FCertName.empty()) {
    if (FStorage == nullptr) throw EScError(seStorageNoSet);
    TScCertificate* c = FindInStorage(FStorage, FCertName);
    if (c != nullptr && !HasPrivateKey(c)) throw EScError(seCertificateMustBePrivate);
  }
  if (FEventsCallMode == ecAsynchronous && FOnAsyncReceive) StartAsyncEventProcessor();

  // The old socket goes before the new one is built, so after a failed attempt FSocket is null and
  // the client reads as closed.
  FSocket.reset();
  // The socket gets the addresses of the HTTP and proxy options, not copies, and SetHttpOptions
  // and SetProxyOptions refuse changes while connected.
  auto socket = std::make_unique<TSecureSocket>(&FHttpOptions, &FProxyOptions, FUserAgent, FHostName, FPort,
                                                FIPVersion, FAsyncRead);
  socket->SetTimeout(FTimeout);
  socket->SetOnClose([this](TCRVio*) { DoAfterDisconnect(); });
  // A connection that never opened does not disconnect: on a failure the
  // handler goes before the socket is freed. (A guard rather than a catch and
  // a rethrow: a refused connection, the commonest failure of a pass, then
  // unwinds once.)
  struct TNeverOpened {
    TSecureSocket* Socket;
    // The guard is declared after the socket and so destroyed before it, while the pointer is
    // still valid. A null pointer marks a connection that opened and makes this a no-op.
    ~TNeverOpened() {
      if (Socket != nullptr) Socket->SetOnClose(nullptr);
    }
  } neverOpened{socket.get()};
  if (!FBindAddress.empty()) socket->SetBindAddress(FBindAddress);
  socket->Connect(cancel);
  // Must happen before the function returns: the guard would otherwise strip the close handler
  // from the live connection, and AfterDisconnect would not be raised when it closes.
  neverOpened.Socket = nullptr;
  FSocket = std::move(socket);
  // A handler assigned before the connection existed had no socket to attach to, so it is attached
  // now.
  if (FOnAsyncReceive) InstallReceiveHandler();
}

void TScSSLClient::DoDisconnect() {
  if (!FSocket) return;
  if (FSocket->GetConnected()) {
    try {
      FSocket->Shutdown();
    } catch (...) {
      // The connection may already be gone; closing follows anyway.
    }
  }
  // Releases the connection but keeps the object, so ReadBuffer can still ask it for remaining
  // data and for its last exception.
  FSocket->Release();
}

void TScSSLClient::DoAfterDisconnect() {
  if (AfterDisconnect) AfterDisconnect(this);
}

bool TScSSLClient::IsSecure() { return FSocket && FSocket->GetIsSecure(); }

const TScSSLSessionInfo* TScSSLClient::SessionInfo() { return FSocket ? FSocket->SessionInfo() : nullptr; }

// Runs at each switch to secure, so settings changed after Connect still count. The extension
// lists and the session are handed over as plain pointers into this client, which keeps ownership.
void TScSSLClient::FillSecurityOptions(TScSecurityOptions& options) {
  // Groups, key shares, a cookie and renegotiation state belong to one connection.
  TTLSClientHelloExtensionsBuilder::ResetForConnection(*FClientHelloExtensions);
  // RFC 6066 3: one host_name, the current one (the list may not hold two names of one
  // type), and an address literal is never sent as a server name. A name kept from an
  // earlier connection of this client would name another host.
  const std::string serverName = TLSServerNameFor(FSecurityOptions->ServerName);
  // With no name to send, an extension already in the list is removed in two cases: ServerName is
  // set but is not usable as a server name, or the list holds exactly the name this client sent
  // before. For example, after a connection to "a.example" with ServerName then cleared, the
  // leftover entry equals FServerNameSent and goes. An entry the application put there itself
  // stays.
  if (!serverName.empty()) {
    FClientHelloExtensions->FindOrAdd<TTLSServerNameExtension>()->ServerNames = {serverName};
  } else if (const auto* sni = FClientHelloExtensions->Find<TTLSServerNameExtension>();
             sni != nullptr && (!FSecurityOptions->ServerName.empty() ||
                                (!FServerNameSent.empty() && sni->ServerNames == std::vector{FServerNameSent}))) {
    FClientHelloExtensions->Remove<TTLSServerNameExtension>();
  }
  // Remembered so that the next call can tell a name of this client's making from one the
  // application added.
  FServerNameSent = serverName;
  options.Protocols = FProtocols;
  options.CipherAlgorithms = TScSSLCipherSuites::GetCipherSuites(FCipherSuites);
  options.Compression = FCompression;
  options.IgnoreServerCertificateConstraints = FSecurityOptions->IgnoreServerCertificateConstraints;
  options.IgnoreServerCertificateInsecurity = FSecurityOptions->IgnoreServerCertificateInsecurity;
  options.IgnoreServerCertificateValidity = FSecurityOptions->IgnoreServerCertificateValidity;
  options.TrustSelfSignedCertificate = FSecurityOptions->TrustSelfSignedCertificate;
  options.TrustServerCertificate = FSecurityOptions->TrustServerCertificate;
  options.UseClientInitiatedRenegotiation = FSecurityOptions->UseClientInitiatedRenegotiation;
  options.ClientHelloExtensions = FClientHelloExtensions.get();
  options.ServerHelloExtensions = FServerHelloExtensions.get();
  options.DisableInsertEmptyFragment = FDisableInsertEmptyFragment;
  options.DisableCloseSocketOnShutdownAlert = FDisableCloseSocketOnShutdownAlert;
  options.MinDHKeySize = FMinDHKeySize;
  options.AsyncMode = FAsyncRead;
  options.StartReading = FAsyncRead;
  // Scaled by 1000 with a limit: 30 gives 30000, and 2147483 gives 2147483000, which still fits.
  // 2147484 would overflow 32 bits, so it and larger values become INT32_MAX; zero and negative
  // values give 0.
  options.HandshakeTimeout = FTimeout <= 0 ? 0 : (FTimeout < 2147484 ? FTimeout * 1000 : INT32_MAX);
  // The session AssignSession handed in; below TLS 1.3 it is offered only with secure
  // session resumption on, otherwise its secrets are wiped first.
  if (FSessionToResume && FSessionToResume->Protocol != spTls13 && !FSecurityOptions->GetUseSecureSessionResumption())
    FSessionToResume->SetResumable(false);
  options.SessionInfo = FSessionToResume.get();
  // Cleared first, so that without a storage no certificate source is set.
  options.Storage = nullptr;
  options.CACertificate = nullptr;
  options.OnCertificateRequest = nullptr;
  if (FStorage != nullptr) {
    if (!FCertName.empty()) {
      TScCertificate* c = FindInStorage(FStorage, FCertName);
      if (c != nullptr && !HasPrivateKey(c)) throw EScError(seCertificateMustBePrivate);
    }
    TScStorage* storage = FStorage;
    const std::string certName = FCertName;
    // Captures the storage pointer and a copy of the name, so a later SetCertName does not affect
    // a handshake already set up.
    options.OnCertificateRequest = [storage, certName](const std::vector<std::vector<uint8_t>>& acceptableIssuers,
                                                       std::vector<TScCertificate*>& localCertificates) {
      TScCertificate* found = nullptr;
      // A configured name decides alone, whatever issuers the server listed. If it yields no
      // certificate with a private key, nothing is added and no other certificate is tried.
      if (!certName.empty()) {
        TScCertificate* c = FindInStorage(storage, certName);
        if (HasPrivateKey(c)) found = c;
      } else {
        TScCertificateList& list = storage->GetCertificates();
        // The order of the server's issuers wins over the order of the storage. With issuers X, Y
        // and a storage holding first a certificate from Y and then one from X, the one from X is
        // chosen. An empty issuer list selects nothing.
        for (const std::vector<uint8_t>& issuer : acceptableIssuers) {
          for (size_t i = 0; i < list.GetCount() && found == nullptr; ++i) {
            TScCertificate* c = list.GetCertificate(i);
            // Compares the encoded issuer name byte for byte, so only the direct issuer of a
            // certificate can match, not an authority further up its chain.
            if (c->GetIssuerName().Encode() == issuer && HasPrivateKey(c)) found = c;
          }
          if (found != nullptr) break;
        }
      }
      if (found != nullptr) localCertificates.push_back(found);
    };
    options.CACertificate = FindInStorage(FStorage, FCACertName);
    if (FSecurityOptions->TrustStorageCertificates) options.Storage = FStorage;
  }
  // Installed even when no event is assigned, and the event is tested at the time of the call, so
  // a handler set later still takes part. Without one the errors stay as the chain check left
  // them.
  options.OnServerCertificateValidation = [this](void*, TScCertificate* remoteCertificate,
                                                 const std::vector<TScCertificate*>& certificateList,
                                                 TScCertificateStatusBits& errors) {
    if (OnServerCertificateValidation) OnServerCertificateValidation(this, remoteCertificate, certificateList, errors);
  };
  options.OnObtainCRL = nullptr;
  if (!FSecurityOptions->DisableCRLValidation) {
    // The lists come from the cache, the storage, a download over this client's proxy
    // settings, or the application's event, in that order (TScCRLList::ObtainCRL).
    TScHttpGetOptions http;
    http.Proxy = FProxyOptions;
    http.Timeout = FTimeout;
    // A list is signed by its issuer, so fetching it over an https URL needs no
    // revocation check of its own, which could otherwise recurse.
    http.Configure = [](TScSSLClient& fetcher) { fetcher.SecurityOptions().DisableCRLValidation = true; };
    // Holds its own copy of the proxy and timeout, so later changes to the client do not reach
    // downloads of this connection.
    const TScCRL::TDownloader fetch = [http](const std::string& url) { return HttpGet(url, http); };
    const bool allowHttp = FSecurityOptions->AllowLoadCRLByHttp;
    options.OnObtainCRL = [this, fetch, allowHttp](void* sender, const TScGeneralNames& distributionPointName,
                                                   bool update, std::shared_ptr<TScCRL>& crl) {
      // Starts from null so that no list from an earlier request can be mistaken for the answer.
      crl = nullptr;
      TScObtainCRLEvent event;
      if (OnObtainCRL)
        event = [this](const TScCertificate&, const TScGeneralNames& names, bool again, TScCRL*& found) {
          OnObtainCRL(this, names, again, found);
        };
      // The chain check passes the certificate whose list is asked for.
      const auto* certificate = static_cast<const TScCertificate*>(sender);
      if (certificate == nullptr) {
        // The application's list stays the application's: the share owns nothing.
        TScCRL* found = nullptr;
        if (OnObtainCRL) OnObtainCRL(this, distributionPointName, update, found);
        crl = ScUnownedCRLShare(found);
        return;
      }
      // A share of the cache's or the storage's list: another connection that
      // downloads a newer one meanwhile cannot free it under this check.
      crl = TScCRLList::ObtainCRL(*certificate, FStorage, allowHttp, fetch, event, distributionPointName, update);
    };
  }
}

// Needs an open socket object, else seClientClosed; asking for the present state does nothing. The
// options are copied into the socket before SetIsSecure, because the handshake works from them.
void TScSSLClient::SetSecure(bool value) {
  if (!FSocket) throw EScError(seClientClosed);
  if (FSocket->GetIsSecure() == value) return;
  if (value) {
    TScSecurityOptions options;
    FillSecurityOptions(options);
    options.AssignTo(FSocket->Options());
  }
  FSocket->SetIsSecure(value);
}

int32_t TScSSLClient::ReadBuffer(uint8_t* buffer, int32_t count) {
  if (!FSocket) return 0;
  // Data received before the close is still delivered: the end or the error is reported only once
  // HasData is false.
  if (!FSocket->GetConnected() && !FSocket->HasData()) {
    // A secure connection that the reader ended for a fault of the protocol (an alert
    // sent or received after the handshake) reports it; one that was closed, or whose
    // socket failed, reads as the end.
    const ELorimandError* e = FSocket->GetLastException();
    if (e != nullptr && std::strcmp(e->ClassName(), "SocketException") != 0) e->Raise();
    return 0;
  }
  return FSocket->Read(buffer, 0, count);
}

// Returns 0 without a connection instead of raising, so callers have to look at the count.
int32_t TScSSLClient::WriteBuffer(const uint8_t* buffer, int32_t count) {
  if (!FSocket || !FSocket->GetConnected()) return 0;
  return FSocket->Write(buffer, 0, count);
}

bool TScSSLClient::WaitForData(int32_t milliseconds) {
  if (!FSocket) return false;
  // A closed connection with data left over still goes on to the wait, in step with ReadBuffer.
  if (!FSocket->GetConnected() && !FSocket->HasData()) return false;
  return FSocket->WaitForData(milliseconds);
}

// --- setters ---

void TScSSLClient::SetBindAddress(const std::string& value) {
  // The comparison uses the trimmed text and comes before the check, so assigning the same address
  // again is allowed while connected, even with blanks around it.
  const std::string v = TrimControl(value);
  if (v == FBindAddress) return;
  CheckInactive();
  FBindAddress = v;
}

void TScSSLClient::SetHostName(const std::string& value) {
  const std::string v = TrimControl(value);
  if (v == FHostName) return;
  CheckInactive();
  FHostName = v;
}

// The range is not tested here; DoConnect rejects anything outside 1 to 65535.
void TScSSLClient::SetPort(int32_t value) {
  if (value == FPort) return;
  CheckInactive();
  FPort = value;
}

// Allowed on an open connection, so the new value is passed to the socket as well. The conversion
// for the handshake must match the one in FillSecurityOptions.
void TScSSLClient::SetTimeout(int32_t value) {
  if (value == FTimeout) return;
  FTimeout = value;
  if (FSocket) {
    FSocket->SetTimeout(value);
    FSocket->Options().HandshakeTimeout = value <= 0 ? 0 : (value < 2147484 ? value * 1000 : INT32_MAX);
  }
}

void TScSSLClient::SetIPVersion(TIPVersion value) {
  if (value == FIPVersion) return;
  CheckInactive();
  FIPVersion = value;
}

// There is no test for equal values here, so on an open connection even an unchanged assignment
// raises seClientOpened.
void TScSSLClient::SetHttpOptions(const THttpOptions& value) {
  CheckInactive();
  FHttpOptions.Assign(value);
}

void TScSSLClient::SetProxyOptions(const TProxyOptions& value) {
  CheckInactive();
  FProxyOptions.Assign(value);
}

void TScSSLClient::SetSecurityOptions(const TScSSLSecurityOptions& value) {
  if (&value == FSecurityOptions.get()) return;
  CheckSecureInactive();
  // Copies into the existing object, which has to stay because it is bound to the extension list
  // of this client.
  value.AssignTo(*FSecurityOptions);
}

void TScSSLClient::SetCipherSuites(const TScSSLCipherSuites& value) {
  if (&value == &FCipherSuites) return;
  CheckSecureInactive();
  FCipherSuites = value;
}

// Narrows the client to the suite, compression and protocol of the session, since a session can
// only be resumed with matching parameters. These settings remain afterwards and also limit later
// handshakes until they are changed. The session is copied, so the caller keeps its own.
void TScSSLClient::AssignSession(const TScSSLSessionInfo* session) {
  if (session == nullptr) throw EScError(seInvalidInputArgs);
  CheckSecureInactive();
  auto copy = std::make_unique<TScSSLSessionInfo>(*session);
  copy->SetResumable(true);
  // The certificate belongs to the connection that received it, which may be gone.
  copy->ServerCertificate = nullptr;
  TScSSLCipherSuites suites;
  suites.Add(copy->CipherAlgorithm);
  SetCipherSuites(suites);
  SetCompression(copy->Compression);
  SetProtocols(ProtocolBit(copy->Protocol));
  SetDisableInsertEmptyFragment(copy->DisableInsertEmptyFragment);
  // TLS 1.3 offers its tickets as pre-shared keys, so the session ticket extension is needed only
  // for earlier protocols.
  if (copy->Protocol != spTls13) {
    FSecurityOptions->SetUseSecureSessionResumption(true);
    auto* ticket = FClientHelloExtensions->Find<TTLSSessionTicketExtension>();
    if (ticket == nullptr) throw EScError(seMissingExtension);
    // Uses the first stored ticket. With none the extension is sent empty, which tells the server
    // that the client supports tickets.
    ticket->Ticket = copy->Tickets.Count() > 0 ? copy->Tickets.Tickets(0).Ticket : std::vector<uint8_t>();
  }
  // Stored last, so an exception above leaves the previously assigned session in place.
  FSessionToResume = std::move(copy);
}

void TScSSLClient::AssignOptions(const TScSSLClientOptions& options) {
  // Checked up front, so that a secure connection refuses the call before any setting has changed.
  CheckSecureInactive();
  SetCipherSuites(options.CipherSuites);
  SetProtocols(options.Protocols);
  SetStorage(options.Storage);
  SetCertName(options.CertName);
  SetCACertName(options.CACertName);
  TScSSLSecurityOptions& security = *FSecurityOptions;
  static_cast<TScSSLCertificateSwitches&>(security) = options;
  security.SetUseSecureSessionResumption(options.UseSecureSessionResumption);
  SetDisableInsertEmptyFragment(options.DisableInsertEmptyFragment);
  OnServerCertificateValidation = options.OnServerCertificateValidation;
  OnObtainCRL = options.OnObtainCRL;
  const TTLSHelloExtensions& source = options.ClientHelloExtensions();
  // Merges by kind: an extension already present takes over the source's contents, a missing one
  // is created, and those found only in this client remain.
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TTLSHelloExtension* from = source.GetExtension(i);
    TTLSHelloExtension* to = FClientHelloExtensions->FindKind(from->GetKind());
    if (to == nullptr) {
      auto created = from->CreateNew();
      // The pointer is taken before ownership moves into the list. When Add refuses the extension,
      // the pointer must not be used any more, hence the continue.
      to = created.get();
      if (FClientHelloExtensions->Add(std::move(created)) < 0) continue;  // a second GREASE is refused
    }
    from->AssignTo(*to);
  }
}

TScSSLClientOptions::TScSSLClientOptions() { TScSSLClient::AddDefaultCipherSuites(CipherSuites); }

// True when the list differs from the default in content or order.
bool TScSSLClientOptions::CipherSuitesStored() const { return !TScSSLClient::IsDefaultCipherSuites(CipherSuites); }

void TScSSLClientOptions::AssignTo(TScSSLClientOptions& dest) const {
  if (&dest == this) return;
  dest.CipherSuites = CipherSuites;
  dest.Protocols = Protocols;
  // Both option sets then refer to the same storage; it is not duplicated.
  dest.Storage = Storage;
  dest.CertName = CertName;
  dest.CACertName = CACertName;
  static_cast<TScSSLCertificateSwitches&>(dest) = *this;
  dest.FClientHelloExtensions.Assign(FClientHelloExtensions);
  dest.UseSecureSessionResumption = UseSecureSessionResumption;
  dest.DisableInsertEmptyFragment = DisableInsertEmptyFragment;
  dest.OnServerCertificateValidation = OnServerCertificateValidation;
  dest.OnObtainCRL = OnObtainCRL;
}

void TScSSLClient::SetCompression(TScCompression value) {
  if (value == FCompression) return;
  CheckSecureInactive();
  FCompression = value;
}

void TScSSLClient::SetProtocols(TScSSLProtocols value) {
  if (value == FProtocols) return;
  CheckSecureInactive();
  FProtocols = value;
}

void TScSSLClient::SetDisableInsertEmptyFragment(bool value) {
  if (value == FDisableInsertEmptyFragment) return;
  CheckSecureInactive();
  FDisableInsertEmptyFragment = value;
}

// Has no check for an open connection: the value goes straight to the options of the existing
// socket.
void TScSSLClient::SetDisableCloseSocketOnShutdownAlert(bool value) {
  if (value == FDisableCloseSocketOnShutdownAlert) return;
  FDisableCloseSocketOnShutdownAlert = value;
  if (FSocket) FSocket->Options().DisableCloseSocketOnShutdownAlert = value;
}

void TScSSLClient::SetMinDHKeySize(int32_t value) {
  if (value == FMinDHKeySize) return;
  CheckSecureInactive();
  FMinDHKeySize = value;
}

// Disconnects first because the options of a secure connection, including its certificate
// callback, hold the old storage pointer. Assigning the same storage leaves the connection alone.
void TScSSLClient::SetStorage(TScStorage* value) {
  if (value == FStorage) return;
  Disconnect();
  FStorage = value;
}

void TScSSLClient::SetCertName(const std::string& value) {
  if (value == FCertName) return;
  CheckSecureInactive();
  FCertName = value;
}

void TScSSLClient::SetCACertName(const std::string& value) {
  if (value == FCACertName) return;
  CheckSecureInactive();
  FCACertName = value;
}

void TScSSLClient::SetEventsCallMode(TScEventCallMode value) {
  if (value == FEventsCallMode) return;
  CheckInactive();
  FEventsCallMode = value;
}

void TScSSLClient::SetAsyncRead(bool value) {
  if (value == FAsyncRead) return;
  CheckInactive();
  FAsyncRead = value;
}

void TScSSLClient::SetOnAsyncReceive(TScClientNotifyEvent value) {
  // Started before the handler is stored, so that a queue is running when the first call is
  // posted. Without a connection DoConnect does this instead.
  if (value && FEventsCallMode == ecAsynchronous && GetConnected()) StartAsyncEventProcessor();
  // Noted before the move below, after which the parameter can no longer be tested.
  const bool assigned = static_cast<bool>(value);
  {
    // The same lock protects the copy taken in DoAsyncReceive, which may run on another thread. It
    // is released before the socket is touched.
    std::lock_guard<std::mutex> guard(FOnAsyncReceiveLock);
    FOnAsyncReceive = std::move(value);
  }
  if (!FSocket) return;
  if (assigned) {
    InstallReceiveHandler();
  } else {
    FSocket->SetOnAsyncReceive(nullptr);
  }
}

// The mode is read at each notification, not when the handler is installed; SetEventsCallMode
// keeps it fixed while connected.
void TScSSLClient::InstallReceiveHandler() {
  FSocket->SetOnAsyncReceive([this] {
    switch (FEventsCallMode) {
      case ecAsynchronous:
        PostAsyncEvent(TScMethod::Of<&TScSSLClient::DoAsyncReceive>(this));
        break;
      case ecSynchronous:
        SynchronizeMethod([this] { DoAsyncReceive(); });
        break;
      default:
        DoAsyncReceive();
        break;
    }
  });
}

// Copies the handler under the lock and calls it outside, so the handler may itself call
// SetOnAsyncReceive without deadlocking on the non-recursive mutex. A queued call that arrives
// after the handler was removed finds it empty and returns.
void TScSSLClient::DoAsyncReceive() {
  TScClientNotifyEvent handler;
  {
    std::lock_guard<std::mutex> guard(FOnAsyncReceiveLock);
    handler = FOnAsyncReceive;
  }
  if (!handler) return;
  try {
    handler(this);
  } catch (const std::exception& e) {
    if (OnAsyncError) OnAsyncError(this, e);
    // Only in direct mode does the exception travel on to the code that raised the notification;
    // in the other modes it ends here after OnAsyncError.
    if (FEventsCallMode == ecDirectly) throw;
  }
}

// Copies settings only, not the connection, the event handlers or the session to resume. Each goes
// through the setter of the destination with its checks, so an exception part way leaves the
// earlier settings already applied.
void TScSSLClient::AssignTo(TScSSLClient& dest) const {
  if (&dest == this) return;
  dest.SetBindAddress(FBindAddress);
  dest.SetHostName(FHostName);
  dest.SetPort(FPort);
  dest.SetTimeout(FTimeout);
  dest.SetIPVersion(FIPVersion);
  dest.SetCipherSuites(FCipherSuites);
  dest.SetCompression(FCompression);
  dest.SetProtocols(FProtocols);
  dest.SetDisableInsertEmptyFragment(FDisableInsertEmptyFragment);
  dest.SetDisableCloseSocketOnShutdownAlert(FDisableCloseSocketOnShutdownAlert);
  dest.SetMinDHKeySize(FMinDHKeySize);
  dest.SetEventsCallMode(FEventsCallMode);
  dest.SetStorage(FStorage);
  dest.SetCertName(FCertName);
  dest.SetCACertName(FCACertName);
  dest.SetHttpOptions(FHttpOptions);
  dest.SetProxyOptions(FProxyOptions);
  dest.SetSecurityOptions(*FSecurityOptions);
}

}  // namespace lorimand
