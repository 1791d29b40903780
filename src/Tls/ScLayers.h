#pragma once
// The TLS engine of one connection: the secure controller (handshake on the caller's
// thread, application reads and writes), the record layer (framing, protection and
// unprotection of records for SSL 3.0 and TLS 1.0 to 1.3, fragmentation, sequence
// numbers, output queue), the handshake layer (reassembly, message placement, change
// cipher spec, alerts, close_notify, Finished, key changes) and the base of the
// per-version protocol objects (transcript, master secret, version-independent message
// parts). The transport is reached only through the controller's events.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Crypto/ScError.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLMessages.h"
#include "Tls/ScSSLTypes.h"

namespace lorimand {

class IScRandom;
class TScCertificate;
class TScSecurityOptions;
class THashAlgorithm;
class TKeyedHashAlgorithm;
class TSymmetricAlgorithm;
class TScPipe;
class TScPipeReader;
class TScPipeWriter;
class TRecordLayer;
class THandshakeLayer;
class THandshakeProtocolService;
enum class TScTicketRefusal : uint8_t;

// Record content kinds (the wire code is 20 + kind).
enum TScContentKind : uint8_t {
  ckChangeCipherSpec = 0,
  ckAlert = 1,
  ckHandshake = 2,
  ckApplicationData = 3,
  ckHeartbeat = 4,
  ckUnknown = 5,
};

// Handshake message kinds (index of the kind table; TScLayersHelper maps them to wire
// codes) and the handshake states 15 to 19 that never travel.
enum THandshakeKind : uint8_t {
  hkHelloRequest = 0,
  hkClientHello = 1,
  hkServerHello = 2,
  hkNewSessionTicket = 3,
  hkEndOfEarlyData = 4,
  hkEncryptedExtensions = 5,
  hkCertificate = 6,
  hkServerKeyExchange = 7,
  hkCertificateRequest = 8,
  hkServerHelloDone = 9,
  hkCertificateVerify = 10,
  hkClientKeyExchange = 11,
  hkFinished = 12,
  hkKeyUpdate = 13,
  hkMessageHash = 14,
  hkCloseNotifySent = 15,
  hkCloseNotifyReceived = 16,
  hkCloseNotifyBoth = 17,
  hkChangeCipherSpecReceived = 18,
  hkInitial = 19,
};

// Alerts by index; the description code comes from AlertDescriptionCode.
enum TScAlertIndex : uint8_t {
  adCloseNotify = 0,
  adUnexpectedMessage = 1,
  adBadRecordMac = 2,
  adDecryptionFailed = 3,
  adRecordOverflow = 4,
  adDecompressionFailure = 5,
  adHandshakeFailure = 6,
  adBadCertificate = 7,
  adUnsupportedCertificate = 8,
  adCertificateRevoked = 9,
  adCertificateExpired = 10,
  adCertificateUnknown = 11,
  adIllegalParameter = 12,
  adUnknownCA = 13,
  adAccessDenied = 14,
  adDecodeError = 15,
  adDecryptError = 16,
  adExportRestriction = 17,
  adProtocolVersion = 18,
  adInsufficientSecurity = 19,
  adInternalError = 20,
  adInappropriateFallback = 21,
  adUserCanceled = 22,
  adNoRenegotiation = 23,
  adMissingExtension = 24,
  adUnsupportedExtension = 25,
  adUnrecognizedName = 26,
  adBadCertificateStatusResponse = 27,
  adUnknownPskIdentity = 28,
  adCertificateRequired = 29,
  adNoApplicationProtocol = 30,
};
constexpr int32_t ScAlertCount = 31;

// The wire description code of an alert index (255 for an index outside the table).
uint8_t AlertDescriptionCode(uint8_t Index);
// 1 (warning) for bad_certificate .. certificate_unknown, user_canceled and
// no_renegotiation, 2 (fatal) for every other index. close_notify is sent as a warning
// by SendCloseNotify.
uint8_t AlertLevel(uint8_t Index);
// The level sent with an alert under a protocol: TLS 1.3 (RFC 8446 section 6) sends every
// alert as fatal but the closure alerts close_notify and user_canceled (warning); earlier
// versions as AlertLevel(Index).
uint8_t AlertLevel(uint8_t Index, TScSSLProtocol Protocol);

// Whether a received alert ends the connection as an error (the caller raises
// seFailureAlert): a level other than warning or fatal; in TLS 1.3 every description but
// close_notify and user_canceled; below it the fatal level and every description that
// RFC 5246 7.2.2 makes always fatal, whatever the level, and unknown ones.
bool IsErrorAlert(uint8_t Level, uint8_t Description, bool Tls13);

// Raised after this side sent the alert that describes the failure.
class EScAlertError : public EScError {
 public:
  explicit EScAlertError(TScErrorCode Code) : EScError(Code) {}
  EScAlertError(TScErrorCode Code, std::string Message) : EScError(Code, std::move(Message)) {}
  const char* ClassName() const noexcept override { return "EScAlertError"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<EScAlertError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};

// Results of TRecordLayer::ProcessRecords.
constexpr int32_t prProcessed = 1;  // records were processed
constexpr int32_t prNeedMore = 2;   // no complete record was there
constexpr int32_t prClosed = 3;     // the peer's close_notify was processed

// Key-set directions.
constexpr int32_t kdWrite = 0;
constexpr int32_t kdRead = 1;
constexpr int32_t kdBoth = 2;

// What a peer may make this side hold. The longest body accepted for a message of a
// handshake kind (THandshakeKind): each message's largest size under its wire format,
// the Certificate message at MaxCertificateMessageLength, 0 for kinds that never travel.
// A longer header fails at once, before any of the body is buffered.
int32_t MaxHandshakeMessageLength(uint8_t Kind);
// Real chains are a few KiB; established stacks stop between 100 and 256 KiB.
constexpr int32_t MaxCertificateMessageLength = 256 * 1024;
// Certificates read from one Certificate message (real chains hold two to five).
constexpr int32_t MaxPeerCertificates = 32;

// The queue that receives decrypted application data. The secure socket may hand its
// own implementation to the controller; otherwise the controller makes a plain one.
class IScReceiveBuffer {
 public:
  virtual ~IScReceiveBuffer() = default;
  virtual void Write(const uint8_t* Source, int32_t Offset, int32_t Count) = 0;
  // Copies up to Count bytes (Destination null: discards them); returns the count taken.
  virtual int32_t Read(uint8_t* Destination, int32_t Offset, int32_t Count) = 0;
  virtual int32_t DataLength() const = 0;
  // True when Count bytes are there; otherwise False and ErrorCode 29 (time-out) or 93
  // (closed), as TScErrorCode values.
  virtual bool WaitForData(int32_t Count, int32_t Milliseconds, TScErrorCode& ErrorCode) = 0;
  // Wakes every waiter; later waits end at once.
  virtual void Close() = 0;
  virtual void SetOnReceive(std::function<void()> OnReceive) = 0;
};

// Creates the plain receive buffer of the controller (FIFO of BlockSize blocks).
std::unique_ptr<IScReceiveBuffer> CreateDefaultReceiveBuffer(int32_t BlockSize);

// Creates the handshake layer of a record layer (the client's layer in this program).
using THandshakeLayerClass = std::function<std::unique_ptr<THandshakeLayer>(TRecordLayer&, TScSecurityOptions&)>;

// A manual-reset event usable with time-outs.
class TScManualEvent {
 public:
  explicit TScManualEvent(bool Signalled) : FSignalled(Signalled) {}
  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event is (or becomes) set within Milliseconds (negative: no limit).
  bool WaitFor(int64_t Milliseconds);

 private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  bool FSignalled;
};

class TRecordLayer {
 public:
  TRecordLayer(TScSecurityOptions& Options, THandshakeLayerClass HandshakeLayerClass);
  ~TRecordLayer();
  TRecordLayer(const TRecordLayer&) = delete;
  TRecordLayer& operator=(const TRecordLayer&) = delete;

  // Cuts Data into fragments of at most MaxFragment bytes and queues one protected record
  // for each (one empty record for Count 0). Under WriteLock.
  void WriteData(const uint8_t* Data, int32_t Count, uint8_t ContentKind);
  void WriteData(std::span<const uint8_t> Data, uint8_t ContentKind) {
    WriteData(Data.data(), static_cast<int32_t>(Data.size()), ContentKind);
  }
  // The whole message with its 4-byte header, as handshake records.
  void SendHandshakeMessage(const THandshakeMessage& Message);
  // Processes every complete record of InMessage. Need: bytes still missing for the next
  // record. Returns prProcessed, prNeedMore or prClosed.
  int32_t ProcessRecords(TRecordMessage& InMessage, IScReceiveBuffer& ReceiveBuffer, int32_t& Need);

  // Installs the keys of one direction; the objects are taken over. A null cipher raises
  // seInvalidInputArgs; an AEAD IV outside 4..12 bytes sends decode_error and raises it.
  void SetWriteKeys(std::unique_ptr<TSymmetricAlgorithm> Cipher, std::vector<uint8_t> IV,
                    std::unique_ptr<TKeyedHashAlgorithm> MAC);
  void SetReadKeys(std::unique_ptr<TSymmetricAlgorithm> Cipher, std::vector<uint8_t> IV,
                   std::unique_ptr<TKeyedHashAlgorithm> MAC);

  void StartHandshake();
  void SendCloseNotify();
  bool IsHandshaking() const;
  void SetHandshaking(bool Value);
  // Drops keys, MACs and sequence numbers and makes a new handshake layer of the same class.
  void Reset();

  // Moves every queued byte to Send (one call per contiguous piece), under OutputLock.
  void FlushOutput(const std::function<void(const uint8_t*, int32_t)>& Send);
  bool HasOutput();

  THandshakeLayer& GetHandshakeLayer() { return *FHandshakeLayer; }
  TScSecurityOptions& GetOptions() { return FOptions; }
  // The protocol whose wire version records carry and whose rules protect them.
  TScSSLProtocol CurrentProtocol() const;

  std::recursive_mutex& GetWriteLock() { return FWriteLock; }
  TScManualEvent& GetHandshakeDone() { return FHandshakeDone; }

  int32_t MaxExpansion = 2048;
  // The plaintext limit of a record both ways (lowered by max_fragment_length).
  int32_t MaxFragment = 16384;
  // The most data this side puts in one record it sends when the peer named a
  // record_size_limit (0: none). It limits only what goes toward that peer (RFC 8449 4).
  int32_t SendFragmentLimit = 0;
  // The record_size_limit this side offered, once the peer answered it (0: none): the most
  // plaintext a protected record from the peer may hold, in TLS 1.3 its content type and
  // padding included (RFC 8449 4).
  int32_t ReceiveFragmentLimit = 0;
  int64_t ReadSequence = 0;
  int64_t WriteSequence = 0;

  // The deadline of the running handshake (none: no limit); the controller sets it for
  // each handshake. CheckDeadline raises seTimeoutSession once it has passed; the record
  // layer checks it after each record, the handshake after each certificate it parses
  // or verifies, so that processing is bounded as well as waiting.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> Deadline) { FDeadline = Deadline; }
  const std::optional<std::chrono::steady_clock::time_point>& GetDeadline() const { return FDeadline; }
  void CheckDeadline() const;

  // How many times read keys were installed (each key change of the peer's direction).
  uint32_t ReadKeyChanges() const { return FReadKeyChanges; }

  bool HasWriteCipher() const { return FWriteCipher != nullptr; }
  bool HasReadCipher() const { return FReadCipher != nullptr; }

 private:
  void WriteFragment(const uint8_t* Data, int32_t N);
  void PrepareWriteNonce(uint8_t* Explicit, int32_t& ExplicitLength);
  // Unprotects the record at InMessage.ReadPos in place; sets PlainLength and the
  // plaintext offset (from the record start, header included).
  void DecryptRecord(TRecordMessage& InMessage, int32_t& PlainOffset);
  // The compressor or decompressor of a session that negotiated DEFLATE, else null.
  std::unique_ptr<IScRecordCompression> MakeCompression(const TScRecordCompressionFactory& Factory);
  [[noreturn]] void Fail(uint8_t Alert, TScErrorCode Code);
  [[noreturn]] void Fail(uint8_t Alert, TScErrorCode Code, const std::string& Message);
  bool IsAeadCipher(const TSymmetricAlgorithm* Cipher) const;

  TScSecurityOptions& FOptions;
  IScRandom* FRandom;
  std::unique_ptr<TScPipe> FPipe;
  TScPipeReader* FPipeReader;
  TScPipeWriter* FPipeWriter;
  std::unique_ptr<TSymmetricAlgorithm> FWriteCipher, FReadCipher;
  std::vector<uint8_t> FWriteNonce, FWriteAAD, FReadNonce, FReadAAD, FReadMACValue;
  std::unique_ptr<TKeyedHashAlgorithm> FWriteMAC, FReadMAC;
  // Present only when the session's compression is DEFLATE (made by the options' hooks).
  std::unique_ptr<IScRecordCompression> FCompressor, FDecompressor;
  std::vector<uint8_t> FInflated;  // the last record's inflated content
  THandshakeLayerClass FHandshakeLayerClass;
  std::unique_ptr<THandshakeLayer> FHandshakeLayer;
  TRecordMessageInfo FRecordInfo;
  std::recursive_mutex FWriteLock;
  std::recursive_mutex FOutputLock;
  TScManualEvent FHandshakeDone{false};
  // The protocol of the keys in use per direction (protection rules follow the keys).
  TScSSLProtocol FWriteProtocol = spTls12;
  TScSSLProtocol FReadProtocol = spTls12;
  std::optional<std::chrono::steady_clock::time_point> FDeadline;
  uint32_t FReadKeyChanges = 0;
};

class TSecureController {
 public:
  // ReceiveBuffer: null makes the plain buffer of 16384-byte blocks.
  TSecureController(TScSecurityOptions& Options, THandshakeLayerClass HandshakeLayerClass,
                    std::unique_ptr<IScReceiveBuffer> ReceiveBuffer = nullptr);
  virtual ~TSecureController();
  TSecureController(const TSecureController&) = delete;
  TSecureController& operator=(const TSecureController&) = delete;

  // Checks the options and runs the whole handshake (client). The handshake runs against
  // one deadline of the options' HandshakeTimeout (0 or less: none), which bounds the
  // processing of what arrived as well as the waits for it.
  virtual void Start();
  void Restart();
  int32_t Write(const uint8_t* Buffer, int32_t Offset, int32_t Count);
  int32_t Read(uint8_t* Buffer, int32_t Offset, int32_t Count);
  void Shutdown();
  // Closes the controller; Error (copied) becomes the pending error, null for an orderly close.
  void Close(const std::exception* Error);
  // Handles bytes already placed in the input (ReadFromTransport or AppendIncoming) and
  // flushes the replies; returns the ProcessRecords result.
  int32_t ProcessIncoming();
  // Adds received bytes to the input (for a transport that pushes what it reads).
  void AppendIncoming(const uint8_t* Buffer, int32_t Count);
  // Count < 1: one read of up to 36864 bytes when the input is used up; otherwise reads
  // until Count more bytes are there.
  void ReadFromTransport(int32_t Count);
  void FlushOutput();

  std::unique_ptr<ELorimandError> GetPendingError();
  int32_t GetAvailable() const;
  bool WaitForData(int32_t Count, int32_t Milliseconds, TScErrorCode& ErrorCode);
  void SetOnDataReceived(std::function<void()> Handler);
  const TScSSLSessionInfo& GetSessionInfo();
  bool IsClosed() const;
  TRecordLayer& GetRecordLayer() { return *FRecordLayer; }

  // Protected bytes for the transport.
  std::function<void(const uint8_t* Buffer, int32_t Offset, int32_t Count)> OnSendData;
  // Reads at most Count bytes into Buffer at Offset; below 1 means the peer closed.
  std::function<int32_t(uint8_t* Buffer, int32_t Offset, int32_t Count)> OnReceiveData;
  // Called before each read of the handshake with the milliseconds left of its deadline,
  // so that the transport waits no longer.
  std::function<void(int32_t Milliseconds)> OnReceiveTimeout;
  std::function<void(TSecureController* Sender)> OnClosed;

 protected:
  void RunHandshake();
  void RaisePendingError();
  void DoClose();

  std::atomic<bool> FClosed{false};
  mutable std::mutex FLock;
  std::unique_ptr<ELorimandError> FPendingError;
  TScSecurityOptions& FOptions;
  TRecordMessage FInMessage;
  std::unique_ptr<TRecordLayer> FRecordLayer;
  std::unique_ptr<IScReceiveBuffer> FReceiveBuffer;
  std::mutex FProcessLock;
};

class THandshakeLayer {
 public:
  THandshakeLayer(TRecordLayer& RecordLayer, TScSecurityOptions& Options);
  virtual ~THandshakeLayer();
  THandshakeLayer(const THandshakeLayer&) = delete;
  THandshakeLayer& operator=(const THandshakeLayer&) = delete;

  // Virtual operations (TClientHandshakeLayer overrides the abstract four and may extend
  // Reset and ClearHandshakeData).
  virtual void Reset();
  virtual void ClearHandshakeData();
  virtual void SendClientHello() = 0;
  virtual void Renegotiate() = 0;
  // The side's checks and actions for one received message (placement table included).
  virtual void ProcessMessage(THandshakeMessage& Message) = 0;
  // After the message was recorded in State and the transcript.
  virtual void MessageProcessed(uint8_t Kind) = 0;
  // The peer's Certificate message: reads the list, checks and validates it and keeps the
  // leaf in PeerCertificate. The client's layer implements it (ScServerCertificate.cpp).
  virtual void ProcessCertificate(THandshakeMessage& Message) = 0;

  TScSSLProtocol GetProtocol() const;
  // Switches to the protocol the peer chose (carrying transcript and secrets over).
  void SetProtocol(TScSSLProtocol Version);
  THandshakeProtocolService& Protocol() { return *FProtocol; }

  // Called by the record layer with the plaintext of one record.
  void ProcessHandshakeRecord(const uint8_t* Data, int32_t Count);
  void ProcessChangeCipherSpec(const uint8_t* Data, int32_t Count);
  // Returns prClosed for a close_notify, prProcessed otherwise.
  int32_t ProcessAlert(const uint8_t* Data, int32_t Count);

  // Writes the alert (in plaintext when no keys are set), then raises EScAlertError.
  [[noreturn]] void SendAlertAndRaise(uint8_t Index, TScErrorCode ErrorCode);
  [[noreturn]] void SendAlertAndRaise(uint8_t Index, TScErrorCode ErrorCode, const std::string& Message);
  // Writes an alert record without raising.
  void SendAlert(uint8_t Index);
  // Called before the next certificate of a Certificate message is read, with the number
  // read so far: at MaxPeerCertificates sends bad_certificate and raises
  // seCertificateNotValid.
  void CheckPeerCertificateCount(size_t Read);
  void SendCloseNotify();
  void SendChangeCipherSpec();
  void SendFinished();
  void SendCertificate(const std::vector<const TScCertificate*>* List);
  void SendCertificateVerify(TScCertificate* Certificate);
  // Adds the message (with its header) to the transcript and sends it.
  void SendMessage(THandshakeMessage& Message, bool AddToTranscript = true);
  void ActivateKeys(int32_t Direction);
  void InitiateKeyChange();
  void SendKeyUpdate(bool RequestUpdate);
  void ProcessKeyUpdate(THandshakeMessage& Message);
  void SetHandshaking(bool Value);
  bool IsHandshaking() const { return Handshaking; }
  // Whether an application-data record may come now: outside a handshake, and during a
  // renegotiation under the keys of the session it renews (RFC 5246 6.2.1), though not
  // between the peer's change_cipher_spec and its Finished (RFC 5246 7.4.9).
  bool AcceptsApplicationData() const {
    return !Handshaking || (Renegotiating && State != hkChangeCipherSpecReceived);
  }
  bool IsPostHandshakeAuthOffered() const;
  TScCertificate* GetFirstLocalCertificate() const;
  // Seconds since 1970-01-01 UTC, 4 bytes big-endian.
  static void WriteUnixTime(uint8_t Bytes[4]);

  TRecordLayer& GetRecordLayer() { return FRecordLayer; }
  TScSecurityOptions& GetOptions() { return FOptions; }

  std::unique_ptr<TCipherSuite> PendingKeys;
  std::recursive_mutex Lock;
  std::vector<uint8_t> Reassembly;
  int32_t ReassemblyCount = 0;
  bool CCSSent = false;
  bool Handshaking = true;
  IScRandom* Random = nullptr;
  THandshakeMessage OutMessage;
  uint8_t State = hkInitial;
  uint8_t Randoms[64] = {};
  TScSSLSessionInfo SessionInfo;
  std::vector<TScCertificate*> LocalCertificates;  // not owned
  std::unique_ptr<TScCertificate> PeerCertificate;
  // The certificates of the earlier handshakes of this connection (a renegotiation reads a
  // new one): the session has handed them out, and they stay valid as long as it is.
  std::vector<std::unique_ptr<TScCertificate>> FormerPeerCertificates;
  bool SessionParamsFixed = false;
  bool HandshakeComplete = false;
  bool Resumed = false;
  bool ExtendedMasterSecret = false;
  bool PeerRequestedUpdate = false;
  bool KeyChangePending = false;
  // A renegotiation of an established session is under way (cleared when it ends).
  bool Renegotiating = false;
  // The peer's Finished of this handshake was verified: once this side's own Finished
  // went out too (HandshakeComplete), nothing the peer does can undo the handshake's
  // result (TSecureController::Start returns normally).
  bool PeerFinished = false;

 protected:
  TRecordLayer& FRecordLayer;
  TScSecurityOptions& FOptions;
  std::unique_ptr<THandshakeProtocolService> FProtocol;
};

// Creates the protocol object of a version for a handshake layer.
std::unique_ptr<THandshakeProtocolService> CreateHandshakeProtocol(TScSSLProtocol Protocol,
                                                                   THandshakeLayer& HandshakeLayer, bool IsServer);

class THandshakeProtocolService {
 public:
  THandshakeProtocolService(THandshakeLayer& HandshakeLayer, bool IsServer);
  virtual ~THandshakeProtocolService();
  THandshakeProtocolService(const THandshakeProtocolService&) = delete;
  THandshakeProtocolService& operator=(const THandshakeProtocolService&) = delete;

  // Takes the transcript and the secrets of the object this one replaces.
  virtual void TakeOver(THandshakeProtocolService& Previous);

  virtual void RestartTranscript() {}
  // TLS 1.3 post-handshake authentication: marks the transcript of the finished
  // handshake as the one to go back to after each authentication (RFC 8446 4.4), and
  // goes back to it, wiping the messages of the authentication answered.
  virtual void SaveHandshakeTranscript() {}
  virtual void RestoreHandshakeTranscript() {}
  // Direction kdWrite, kdRead or kdBoth.
  virtual std::unique_ptr<TCipherSuite> CreateKeySet(TScSSLCipherAlgorithm Suite, int32_t Direction) = 0;
  virtual void SaveTranscriptHash() {}
  virtual void InitEarlySecret(std::span<const uint8_t> PSK) { (void)PSK; }
  virtual void SetSharedSecret(std::span<const uint8_t> Secret) { (void)Secret; }
  virtual void DeriveApplicationSecrets() {}
  virtual void DeriveResumptionSecret() {}
  virtual void UpdateClientTrafficSecret() {}
  virtual void UpdateServerTrafficSecret() {}
  // The version's PRF; the first 48 bytes become MasterSecret.
  virtual void PRF(std::span<const uint8_t> Secret, std::span<const uint8_t> Seed, std::string_view Label) = 0;
  // Master secret from the pre-master secret (extended when negotiated).
  void ComputeMasterSecret(std::span<const uint8_t> PreMaster);

  virtual void WriteCertificateRequest(THandshakeMessage& Message);
  // DER of the acceptable CA names; nullopt when neither rsa_sign nor ecdsa_sign was offered.
  virtual std::optional<std::vector<std::vector<uint8_t>>> ReadCertificateRequest(THandshakeMessage& Message);
  // Client role: whether the certificate can answer the CertificateRequest just read: its
  // key of a certificate type the request lists and, from TLS 1.2 on, able to sign with
  // one of the request's signature schemes. One that cannot is not sent (RFC 5246 7.4.6,
  // RFC 8446 4.4.2.4): the Certificate goes out empty and no CertificateVerify follows.
  virtual bool CertificateFitsRequest(TScCertificate& Certificate);
  virtual void WriteSignatureAlgorithms(THandshakeMessage& Message) { (void)Message; }
  virtual void ReadSignatureAlgorithms(THandshakeMessage& Message) { (void)Message; }
  virtual void WriteCertificateList(THandshakeMessage& Message, const std::vector<const TScCertificate*>* List);
  // Loads the certificates of a Certificate body (named "0", "1", ...).
  virtual void ReadCertificateList(THandshakeMessage& Message, std::vector<std::unique_ptr<TScCertificate>>& List);
  virtual void WriteCertificateVerify(THandshakeMessage& Message, TScCertificate* Certificate);
  virtual void WriteServerKeyExchangeSignature(THandshakeMessage& Message, TScCertificate* Certificate,
                                               std::span<const uint8_t> Params);
  // Params: the ServerKeyExchange parameters read so far; the signature follows at the
  // message's position.
  virtual void VerifyServerKeyExchangeSignature(THandshakeMessage& Message, const TScCertificate* Certificate,
                                                std::span<const uint8_t> Params);
  virtual void ReadCertificateVerify(THandshakeMessage& Message, const TScCertificate* Certificate);
  virtual void WriteFinished(THandshakeMessage& Message) = 0;
  // Checks the peer's Finished body.
  virtual void VerifyFinished(const uint8_t* Data, int32_t Offset, int32_t Count) = 0;
  virtual void ReadNewSessionTicket(THandshakeMessage& Message, TScSSLSessionInfo& SessionInfo);
  // Server role, TLS 1.0 to 1.2 (RFC 5077 section 3.3): the lifetime (the options'
  // TicketLifetime) and a ticket sealing Session's suite, extended-master-secret flag and
  // session id with this object's protocol and master secret (ScSessionTickets.h; the
  // options' ticket events take the place of the built-in keys or sealing when set).
  virtual void WriteNewSessionTicket(THandshakeMessage& Message, const TScSSLSessionInfo& Session);
  // Server role: opens a ticket from the client's session_ticket extension. True fills
  // Session (protocol, suite, extended-master-secret flag, session id, master secret)
  // and this object's master secret; false (Reason says why) leaves both as they were,
  // and the handshake goes on in full. A ticket of another protocol version is refused.
  virtual bool DecryptTicket(std::span<const uint8_t> Ticket, TScSSLSessionInfo& Session,
                             TScTicketRefusal* Reason = nullptr);
  // TLS 1.3: fills the binder of a finished ClientHello whose pre_shared_key offers the
  // ticket with Nonce of a session with ResumptionSecret, and starts the key schedule with
  // that PSK. Earlier versions have no binders.
  virtual void WritePskBinders(THandshakeMessage& Message, std::span<const uint8_t> ResumptionSecret,
                               std::span<const uint8_t> Nonce) {
    (void)Message;
    (void)ResumptionSecret;
    (void)Nonce;
  }
  virtual std::unique_ptr<THashAlgorithm> CreateHashAlgorithm() = 0;
  virtual TScSSLProtocol GetProtocol() const = 0;

  // Transcript.
  void AddHandshakeMessage(std::span<const uint8_t> Message);
  std::vector<uint8_t> GetTranscriptHash();
  std::span<const uint8_t> GetTranscript() const { return {Transcript.data(), static_cast<size_t>(TranscriptLength)}; }
  void ClearSecrets();
  // What ClearSecrets wipes but the transcript, which SaveHandshakeTranscript keeps for
  // post-handshake authentication.
  void ClearSecretsButTranscript();

  THandshakeLayer& HandshakeLayer;
  bool IsServer;
  std::vector<uint8_t> Transcript;
  int32_t TranscriptLength = 0;
  int32_t HashedLength = -1;
  std::vector<uint8_t> TranscriptHash;
  std::vector<uint8_t> MasterSecret;
  // The certificate types of the last CertificateRequest below TLS 1.3 (rsa_sign, ecdsa_sign).
  bool RequestedRsaSign = false;
  bool RequestedEcdsaSign = false;

 protected:
  // The MD5 and SHA-1 pair of SSL 3.0 / TLS 1.0 / TLS 1.1 signatures over Data; ECDSA
  // keys sign SHA-1 alone.
  std::vector<uint8_t> LegacySignatureHash(std::span<const uint8_t> Data, bool Ecdsa) const;
  // What a TLS 1.0/1.1 CertificateVerify signs: the legacy hash of the transcript so
  // far. SSL 3.0 signs its keyed handshake MACs instead.
  virtual std::vector<uint8_t> CertificateVerifyHash(bool Ecdsa) { return LegacySignatureHash(GetTranscript(), Ecdsa); }
  // The suite the session negotiated (its hash picks the TLS 1.2 PRF).
  TScSSLCipherAlgorithm SessionSuite() const;

  std::unique_ptr<THashAlgorithm> HashAlgorithm;
};

}  // namespace lorimand
