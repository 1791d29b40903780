#pragma once

// The TLS client component: host, port, time-out, protocols, suites and
// certificate-checking switches; Connect opens the TCP connection, SetSecure
// runs the handshake on the calling thread (after which a background reader
// serves the connection), SessionInfo tells what was negotiated and stays
// readable after Disconnect.
//
// Typical use:
//   TScSSLClient client;
//   client.SetHostName("example.org"); client.SetPort(443); client.SetTimeout(30);
//   client.SetProtocols(ProtocolBit(spTls1) | ... | ProtocolBit(spTls13));
//   client.SecurityOptions().TrustSelfSignedCertificate = true; ...
//   client.SecurityOptions().ServerName = "example.org";
//   client.OnServerCertificateValidation = [&](TScSSLClient*, TScCertificate* leaf,
//       const std::vector<TScCertificate*>& chain, TScCertificateStatusBits& errors) {...};
//   client.Connect(); client.SetSecure(true);
//   const TScSSLSessionInfo* info = client.SessionInfo();
//   client.Disconnect();

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Crypto/ScCLRClasses.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScSSLTypes.h"
#include "Tls/ScThread.h"
#include "Tls/ScVioTcp.h"

namespace lorimand {

class TScCertificate;
class TScStorage;
class TScSSLClient;
class TSecureSocket;

enum THttpAuthenticationType : uint8_t { atBasic, atBearerToken };

// HTTP tunnelling options. The tunnel itself is not part of this program: a
// connection with Enabled on is refused.
class THttpOptions {
 public:
  bool Enabled = false;
  std::string Url;
  std::string Username;
  std::string Password;
  std::string Token;
  THttpAuthenticationType AuthenticationType = atBasic;
  bool TrustServerCertificate = false;
  void Assign(const THttpOptions& source);
};

// The certificate-checking switches and the server name, kept alike by the
// client's security options and by a client options bundle; copying this part
// copies them all.
struct TScSSLCertificateSwitches {
  bool AllowLoadCRLByHttp = true;
  bool DisableCRLValidation = false;
  bool IgnoreServerCertificateConstraints = false;
  bool IgnoreServerCertificateInsecurity = false;
  bool IgnoreServerCertificateValidity = false;
  bool TrustSelfSignedCertificate = false;
  bool TrustServerCertificate = false;
  bool TrustStorageCertificates = false;
  bool UseClientInitiatedRenegotiation = false;
  // The name sent in the server_name extension (empty: none).
  std::string ServerName;
};

// The client's certificate-checking and extension switches. The four "Use"
// switches live in the client-hello extension list: reading one tells whether
// the list holds that extension, writing adds or removes it.
class TScSSLSecurityOptions : public TScSSLCertificateSwitches {
 public:
  // The owner's client-hello extension list; null raises EScError 2.
  explicit TScSSLSecurityOptions(TTLSHelloExtensions* clientHelloExtensions);
  TScSSLSecurityOptions(const TScSSLSecurityOptions&) = delete;
  TScSSLSecurityOptions& operator=(const TScSSLSecurityOptions&) = delete;

  bool GetUseExtendedMasterSecret() const;
  void SetUseExtendedMasterSecret(bool value);
  bool GetUseSecureSessionResumption() const;
  void SetUseSecureSessionResumption(bool value);
  bool GetUseSecureRenegotiation() const;
  void SetUseSecureRenegotiation(bool value);
  bool GetUseSignatureAlgorithmsExtension() const;
  void SetUseSignatureAlgorithmsExtension(bool value);

  // Copies the switches (the "Use" ones through the target's setters) and ServerName.
  void AssignTo(TScSSLSecurityOptions& dest) const;

 private:
  TTLSHelloExtensions* FExtensions;
};

using TScClientNotifyEvent = std::function<void(TScSSLClient* Sender)>;
// The server certificate, the chain built for it (freed right after the call)
// and the status flags (bit n = TScCertificateStatus n), which the handler may change.
using TScClientCertificateValidationEvent =
    std::function<void(TScSSLClient* Sender, TScCertificate* RemoteCertificate,
                       const std::vector<TScCertificate*>& CertificateList, TScCertificateStatusBits& Errors)>;
using TScClientObtainCRLEvent = std::function<void(TScSSLClient* Sender, const TScGeneralNames& DistributionPointName,
                                                   bool Update, TScCRL*& CRL)>;
using TScClientErrorEvent = std::function<void(TScSSLClient* Sender, const std::exception& E)>;

class TScSSLClientOptions;

class TScSSLClient {
 public:
  TScSSLClient();
  virtual ~TScSSLClient();
  TScSSLClient(const TScSSLClient&) = delete;
  TScSSLClient& operator=(const TScSSLClient&) = delete;

  // --- connection ---
  // Opens the TCP connection (raising SocketException or EScError; a failure
  // keeps no socket). The cancellation token, when given, aborts the connect.
  void Connect();
  void Connect(TScCancellationToken* cancel);
  // Sends the close alert (or shuts the TCP stream down), closes, joins the
  // reader; AfterDisconnect has fired once when it returns. Never raises for
  // a connection that is already gone.
  void Disconnect();
  bool GetConnected();
  void SetConnected(bool value, TScCancellationToken* cancel = nullptr);
  // True: runs the handshake on the calling thread (EScError 10 without a connection).
  void SetSecure(bool value);
  bool IsSecure();
  // The negotiated session: null before the first connect and without a
  // handshake; stays valid after Disconnect until the next Connect.
  const TScSSLSessionInfo* SessionInfo();

  // Application data; the component offers them, the monitoring core uses none. Once the
  // connection has ended, ReadBuffer returns 0, or raises the protocol error that ended it.
  int32_t ReadBuffer(uint8_t* buffer, int32_t count);
  int32_t WriteBuffer(const uint8_t* buffer, int32_t count);
  bool WaitForData(int32_t milliseconds);

  // --- properties (a refused change raises EScError 8 and keeps the value) ---
  const std::string& GetBindAddress() const { return FBindAddress; }
  void SetBindAddress(const std::string& value);
  const std::string& GetHostName() const { return FHostName; }
  void SetHostName(const std::string& value);
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t value);
  // Seconds: connect, socket read/write and handshake time-out (default 30).
  int32_t GetTimeout() const { return FTimeout; }
  void SetTimeout(int32_t value);
  TIPVersion GetIPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion value);
  THttpOptions& HttpOptions() { return FHttpOptions; }
  void SetHttpOptions(const THttpOptions& value);
  TProxyOptions& ProxyOptions() { return FProxyOptions; }
  void SetProxyOptions(const TProxyOptions& value);
  TScSSLSecurityOptions& SecurityOptions() { return *FSecurityOptions; }
  void SetSecurityOptions(const TScSSLSecurityOptions& value);
  const TScSSLCipherSuites& GetCipherSuites() const { return FCipherSuites; }
  void SetCipherSuites(const TScSSLCipherSuites& value);
  TScCompression GetCompression() const { return FCompression; }
  void SetCompression(TScCompression value);
  // Default: TLS 1.1 and TLS 1.2 (value 12).
  TScSSLProtocols GetProtocols() const { return FProtocols; }
  void SetProtocols(TScSSLProtocols value);
  bool GetDisableInsertEmptyFragment() const { return FDisableInsertEmptyFragment; }
  void SetDisableInsertEmptyFragment(bool value);
  bool GetDisableCloseSocketOnShutdownAlert() const { return FDisableCloseSocketOnShutdownAlert; }
  void SetDisableCloseSocketOnShutdownAlert(bool value);
  int32_t GetMinDHKeySize() const { return FMinDHKeySize; }
  void SetMinDHKeySize(int32_t value);
  // Not owned; a change disconnects first.
  TScStorage* GetStorage() const { return FStorage; }
  void SetStorage(TScStorage* value);
  const std::string& GetCertName() const { return FCertName; }
  void SetCertName(const std::string& value);
  const std::string& GetCACertName() const { return FCACertName; }
  void SetCACertName(const std::string& value);
  TScEventCallMode GetEventsCallMode() const { return FEventsCallMode; }
  void SetEventsCallMode(TScEventCallMode value);
  bool GetAsyncRead() const { return FAsyncRead; }
  void SetAsyncRead(bool value);
  const TScClientNotifyEvent& GetOnAsyncReceive() const { return FOnAsyncReceive; }
  void SetOnAsyncReceive(TScClientNotifyEvent value);

  TTLSHelloExtensions& ClientHelloExtensions() { return *FClientHelloExtensions; }
  TTLSHelloExtensions& ServerHelloExtensions() { return *FServerHelloExtensions; }
  // The socket of the current (or last) connection, null before the first connect.
  TSecureSocket* SecureSocket() { return FSocket.get(); }

  // Writes this client's settings into dest through dest's setters.
  void AssignTo(TScSSLClient& dest) const;
  // Prepares the next handshake to resume the given session: keeps a copy of
  // it (marked resumable), offers only its cipher suite, compression and
  // protocol, and below TLS 1.3 sends its first ticket (or an empty one) in
  // the session-ticket extension. Raises EScError 2 for null, 8 while secure,
  // 116 when the session-ticket extension cannot be found.
  void AssignSession(const TScSSLSessionInfo* session);
  // Takes the settings a TScSSLClientOptions bundles (through the setters, so
  // the same refusals apply; EScError 8 while secure); each extension of the
  // options' own list is copied into the client-hello extension of its kind,
  // which is added when missing.
  void AssignOptions(const TScSSLClientOptions& options);
  // The session copy kept by AssignSession; null before one was assigned.
  const TScSSLSessionInfo* SessionToResume() const { return FSessionToResume.get(); }

  // The default suites in order: the eleven strong ones, then (unless
  // strongOnly) the other 22, 33 in all.
  static void AddDefaultCipherSuites(TScSSLCipherSuites& suites, bool strongOnly = false);
  static bool IsDefaultCipherSuites(const TScSSLCipherSuites& suites);

  // --- events ---
  TScClientNotifyEvent BeforeConnect;
  TScClientNotifyEvent AfterConnect;
  TScClientNotifyEvent BeforeDisconnect;
  // Fires once per connection, on the thread that closes the TCP stream (the
  // reader thread when the server closed first).
  TScClientNotifyEvent AfterDisconnect;
  // Fires once per handshake on the thread of SetSecure.
  TScClientCertificateValidationEvent OnServerCertificateValidation;
  TScClientObtainCRLEvent OnObtainCRL;
  TScClientErrorEvent OnAsyncError;

 protected:
  virtual void DoConnect(TScCancellationToken* cancel);
  virtual void DoDisconnect();

 private:
  void CheckInactive() const;        // EScError 8 while connected
  void CheckSecureInactive() const;  // EScError 8 while connected and secure
  bool ConnectedNoThrow() const;
  void DoAfterDisconnect();
  void DoAsyncReceive();
  void InstallReceiveHandler();
  void FillSecurityOptions(TScSecurityOptions& options);

  std::string FBindAddress;
  std::string FHostName;
  int32_t FPort = 0;
  int32_t FTimeout = 30;
  THttpOptions FHttpOptions;
  TProxyOptions FProxyOptions;
  std::string FUserAgent;
  bool FAsyncRead = true;
  std::string FCertName;
  std::string FCACertName;
  TScStorage* FStorage = nullptr;
  TScSSLCipherSuites FCipherSuites;
  TScCompression FCompression = csNone;
  TScSSLProtocols FProtocols = ProtocolBit(spTls11) | ProtocolBit(spTls12);
  std::unique_ptr<TSecureSocket> FSocket;
  bool FDisableInsertEmptyFragment = false;
  bool FDisableCloseSocketOnShutdownAlert = false;
  int32_t FMinDHKeySize = 1024;
  std::unique_ptr<TTLSHelloExtensions> FClientHelloExtensions;
  // The server name the last connection put into the server_name extension.
  std::string FServerNameSent;
  std::unique_ptr<TTLSHelloExtensions> FServerHelloExtensions;
  std::unique_ptr<TScSSLSecurityOptions> FSecurityOptions;
  TScEventCallMode FEventsCallMode = ecAsynchronous;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  // Written on the caller's thread, run on the reader or event thread: the
  // lock guards the handler object, which each delivery copies.
  mutable std::mutex FOnAsyncReceiveLock;
  TScClientNotifyEvent FOnAsyncReceive;
  std::unique_ptr<TScSSLSessionInfo> FSessionToResume;
};

// A bundle of client settings another component keeps to hand to a client
// with TScSSLClient::AssignOptions.
class TScSSLClientOptions : public TScSSLCertificateSwitches {
 public:
  TScSSLClientOptions();
  TScSSLClientOptions(const TScSSLClientOptions&) = delete;
  TScSSLClientOptions& operator=(const TScSSLClientOptions&) = delete;

  TScSSLCipherSuites CipherSuites;  // the default suites
  TScSSLProtocols Protocols = ProtocolBit(spTls11) | ProtocolBit(spTls12);
  TScStorage* Storage = nullptr;
  std::string CertName;
  std::string CACertName;
  bool UseSecureSessionResumption = false;
  bool DisableInsertEmptyFragment = false;
  TScClientCertificateValidationEvent OnServerCertificateValidation;
  TScClientObtainCRLEvent OnObtainCRL;

  TTLSHelloExtensions& ClientHelloExtensions() { return FClientHelloExtensions; }
  const TTLSHelloExtensions& ClientHelloExtensions() const { return FClientHelloExtensions; }
  // Whether CipherSuites differs from the default list (only then is it worth storing).
  bool CipherSuitesStored() const;
  // Copies every setting and the extension list to dest.
  void AssignTo(TScSSLClientOptions& dest) const;

 private:
  TTLSHelloExtensions FClientHelloExtensions;
};

}  // namespace lorimand
