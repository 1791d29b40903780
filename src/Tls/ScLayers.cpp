// The connection's layers: the record layer (framing, protection and the order of
// records, alerts and change-cipher-spec), the secure controller that feeds it from
// the transport and hands out application data, and the handshake layer that
// collects handshake messages from their fragments and drives the protocol services
// (ScLayers.ProtocolService.cpp), which hold the transcript, the secrets and the
// message contents.
#include "Tls/ScLayers.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScBridge.h"
#include "Crypto/ScByteRoutines.h"
#include "Crypto/ScCLRClasses.h"
#include "Crypto/ScCipher.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScMD5SHA1CSP.h"
#include "Crypto/ScRNG.h"
#include "Crypto/ScSecureZero.h"
#include "Crypto/ScStorage.h"
#include "Crypto/ScSymmetricAlgorithm.h"
#include "Tls/ScPipe.h"
#include "Tls/ScSSL3HandshakeLayer.h"
#include "Tls/ScSSLExtensions.h"
#include "Tls/ScSessionTickets.h"
#include "Tls/ScTLS13HandshakeLayer.h"
#include "Tls/ScTLS1HandshakeLayer.h"
#include "Tls/ScVio.h"

namespace lorimand {

namespace {

// The position in this table is the program's own alert index and the value is the code on the
// wire. AlertDescriptionCode does the lookup, so the order must match the ad constants and the
// length must stay at ScAlertCount.
constexpr uint8_t AlertCodes[ScAlertCount] = {0,  10, 20, 21, 22, 30, 40, 42,  43,  44,  45,  46,  47,  48,  49, 50,
                                              51, 60, 70, 71, 80, 86, 90, 100, 109, 110, 112, 113, 115, 116, 120};
// Number of records one key may protect before a change is started: 2 to the power 24, or
// 16777216. WriteData compares it with WriteSequence and ProcessRecords with ReadSequence; both
// counters go back to 0 when new keys are set.
constexpr int64_t KeyUseLimit = int64_t{1} << 24;
constexpr int32_t TagLength = 16;
constexpr int32_t ReadChunk = 0x9000;

// High byte first, as record lengths travel: 0x0123 is stored as 01 23. Values above 65535 lose
// their upper bits, so callers pass lengths that fit.
void PutUInt16BE(uint16_t v, uint8_t* p) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Decides the nonce layout below TLS 1.3: AES in GCM mode carries 8 explicit nonce bytes in the
// record, while another AEAD cipher gets its nonce from the sequence number. The test depends on
// the exact class name, so renaming that class would change the wire format.
bool IsAesCipher(const TSymmetricAlgorithm& Cipher) { return std::strcmp(Cipher.ClassName(), "TCipher_Rijndael") == 0; }

// --- what the handshake layer needs of the hello extensions ----------------------------

// Keeps this side's Finished verify data for the next renegotiation_info.
void StoreOwnVerifyData(TScSecurityOptions& Options, std::span<const uint8_t> Data) {
  // Each side looks in its own hello list and fills its own half of the extension. If the list or
  // the extension is absent, nothing is kept and that is no error.
  TTLSHelloExtensions* list = Options.IsServer ? Options.ServerHelloExtensions : Options.ClientHelloExtensions;
  if (list == nullptr) return;
  auto* ext = list->Find<TTLSRenegotiationIndicationExtension>();
  if (ext == nullptr) return;
  if (Options.IsServer)
    ext->SetServerVerifyData(Data);
  else
    ext->SetClientVerifyData(Data);
}

bool PostHandshakeAuthOffered(const TScSecurityOptions& Options) {
  return Options.ClientHelloExtensions != nullptr &&
         Options.ClientHelloExtensions->Find<TTLSPostHandshakeAuthExtension>() != nullptr;
}

// --- the plain receive buffer --------------------------------------------------------------

class TDefaultReceiveBuffer : public IScReceiveBuffer {
 public:
  // Appends the bytes and wakes the waiters. A count below 1 is ignored, so an empty application
  // data record neither wakes a waiter nor calls the handler.
  void Write(const uint8_t* Source, int32_t Offset, int32_t Count) override {
    if (Count < 1) return;
    std::function<void()> notify;
    {
      std::lock_guard<std::mutex> guard(FLock);
      FData.insert(FData.end(), Source + Offset, Source + Offset + Count);
      // The handler is copied under the lock but called after it is released. FLock is not
      // recursive, so a handler that calls Read or DataLength from inside the lock would deadlock.
      notify = FOnReceive;
    }
    FCond.notify_all();
    if (notify) notify();
  }
  // Takes at most Count bytes and never waits; 0 means the buffer is empty or Count is not
  // positive. A null Destination drops the bytes instead of copying them.
  int32_t Read(uint8_t* Destination, int32_t Offset, int32_t Count) override {
    std::lock_guard<std::mutex> guard(FLock);
    int32_t n = static_cast<int32_t>(std::min<size_t>(FData.size(), Count > 0 ? static_cast<size_t>(Count) : 0));
    if (Destination != nullptr) std::copy(FData.begin(), FData.begin() + n, Destination + Offset);
    FData.erase(FData.begin(), FData.begin() + n);
    return n;
  }
  int32_t DataLength() const override {
    std::lock_guard<std::mutex> guard(FLock);
    return static_cast<int32_t>(FData.size());
  }
  // Waits until Count bytes are held or the buffer is closed. A negative Milliseconds waits
  // without limit, and a Count of 0 or less succeeds at once.
  bool WaitForData(int32_t Count, int32_t Milliseconds, TScErrorCode& ErrorCode) override {
    std::unique_lock<std::mutex> lock(FLock);
    auto ready = [&] { return FData.size() >= static_cast<size_t>(std::max(Count, 0)) || FClosed; };
    if (Milliseconds < 0)
      FCond.wait(lock, ready);
    else
      FCond.wait_for(lock, std::chrono::milliseconds(Milliseconds), ready);
    // Enough data wins over a closed buffer, so bytes that came before the close can still be
    // read. Otherwise the code tells the two failures apart: 93 for a closed buffer, 29 for a wait
    // that ran out, which TSecureController::Read checks for.
    if (FData.size() >= static_cast<size_t>(std::max(Count, 0))) {
      ErrorCode = seSuccess;
      return true;
    }
    ErrorCode = FClosed ? static_cast<TScErrorCode>(93) : static_cast<TScErrorCode>(29);
    return false;
  }
  void Close() override {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FClosed = true;
    }
    FCond.notify_all();
  }
  // The handler fires on later writes only; data already in the buffer does not trigger it.
  void SetOnReceive(std::function<void()> OnReceive) override {
    std::lock_guard<std::mutex> guard(FLock);
    FOnReceive = std::move(OnReceive);
  }

 private:
  mutable std::mutex FLock;
  std::condition_variable FCond;
  std::deque<uint8_t> FData;
  bool FClosed = false;
  std::function<void()> FOnReceive;
};

}  // namespace

// ProcessHandshakeRecord compares the length announced in a message header with this limit before
// it collects the body. The sums add each vector's length prefix to its largest content: for the
// ClientHello 34 + 33 + 65536 + 256 + 65537 gives 131396 bytes. A limit of 0 refuses a message of
// that kind that has any body.
int32_t MaxHandshakeMessageLength(uint8_t Kind) {
  // The largest body each wire format allows (RFC 5246 section 7.4, RFC 8446 section 4),
  // vectors at their full length.
  switch (Kind) {
    case hkClientHello:  // version, random, session id, suites, compression, extensions
      return 2 + 32 + (1 + 32) + (2 + 65534) + (1 + 255) + (2 + 65535);
    case hkServerHello:  // version, random, session id, suite, compression, extensions
      return 2 + 32 + (1 + 32) + 2 + 1 + (2 + 65535);
    case hkNewSessionTicket:  // TLS 1.3: lifetime, age_add, nonce, ticket, extensions
      return 4 + 4 + (1 + 255) + (2 + 65535) + (2 + 65534);
    case hkEncryptedExtensions:
      return 2 + 65535;
    case hkCertificate:
      return MaxCertificateMessageLength;
    case hkServerKeyExchange:  // DHE: p, g and Ys, then a TLS 1.2 signature with its scheme
      return 3 * (2 + 65535) + 2 + (2 + 65535);
    case hkCertificateRequest:  // TLS 1.2: types, signature algorithms, CA names
      return (1 + 255) + (2 + 65534) + (2 + 65535);
    case hkCertificateVerify:
      return 2 + (2 + 65535);
    case hkClientKeyExchange:
      return 2 + 65535;
    case hkFinished:  // verify data: 12 bytes, 36 in SSL 3.0, a hash in TLS 1.3
      return 64;
    case hkKeyUpdate:
      return 1;
    default:  // hello_request, server_hello_done, end_of_early_data, and kinds that never travel
      return 0;
  }
}

// Turns the internal index into the wire code. An index outside the table gives 255 instead of
// reading past its end.
uint8_t AlertDescriptionCode(uint8_t Index) { return Index < ScAlertCount ? AlertCodes[Index] : 255; }

// The first test is a range, so the certificate alerts must stay next to each other in the ad
// constants. The close_notify index is not in this set and would give 2 here; SendCloseNotify
// therefore writes level 1 itself.
uint8_t AlertLevel(uint8_t Index) {
  return ((Index >= adBadCertificate && Index <= adCertificateUnknown) || Index == adUserCanceled ||
          Index == adNoRenegotiation)
             ? 1
             : 2;
}

// True means the alert ends the connection as a failure: ProcessAlert throws on it, and
// ProcessRecords lets such an alert through between TLS 1.3 handshake fragments. Level 1 with code
// 100 is harmless below TLS 1.3 but an error in TLS 1.3.
bool IsErrorAlert(uint8_t Level, uint8_t Description, bool Tls13) {
  // RFC 5246 7.2: warning (1) and fatal (2) are the only levels; anything else is no
  // closure or warning this side could honour.
  if (Level != 1 && Level != 2) return true;
  // RFC 8446 6: only close_notify and user_canceled close; every other alert, known or
  // not, is an error whatever its level.
  if (Tls13) return Description != 0 && Description != 90;
  // Checked before the list below, so even a close_notify sent at the fatal level counts as an
  // error below TLS 1.3.
  if (Level == 2) return true;
  // RFC 5246 7.2.2 (and RFC 6066 for the extension alerts): these may come as warnings;
  // every other description is always fatal, and an unknown one is an error too.
  switch (Description) {
    case 0:    // close_notify
    case 42:   // bad_certificate
    case 43:   // unsupported_certificate
    case 44:   // certificate_revoked
    case 45:   // certificate_expired
    case 46:   // certificate_unknown
    case 90:   // user_canceled
    case 100:  // no_renegotiation
    case 111:  // certificate_unobtainable
    case 112:  // unrecognized_name
    case 114:  // bad_certificate_hash_value
      return false;
    default:
      return true;
  }
}

// SendAlert uses this overload, because TLS 1.3 has its own division: the two closure alerts go
// out as warnings and the rest as fatal.
uint8_t AlertLevel(uint8_t Index, TScSSLProtocol Protocol) {
  if (Protocol == spTls13) return (Index == adCloseNotify || Index == adUserCanceled) ? 1 : 2;
  return AlertLevel(Index);
}

// The block size has no effect, since the default buffer is a deque that grows with the data.
std::unique_ptr<IScReceiveBuffer> CreateDefaultReceiveBuffer(int32_t BlockSize) {
  (void)BlockSize;
  return std::make_unique<TDefaultReceiveBuffer>();
}

// --- manual event ----------------------------------------------------------------------------

void TScManualEvent::Set() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FSignalled = true;
  }
  FCond.notify_all();
}

void TScManualEvent::Reset() {
  std::lock_guard<std::mutex> guard(FLock);
  FSignalled = false;
}

bool TScManualEvent::IsSet() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FSignalled;
}

// Returns whether the event was set, with a negative time meaning no limit. The predicate covers
// both a spurious wake-up and an event set before the wait began.
bool TScManualEvent::WaitFor(int64_t Milliseconds) {
  std::unique_lock<std::mutex> lock(FLock);
  if (Milliseconds < 0) {
    FCond.wait(lock, [this] { return FSignalled; });
    return true;
  }
  return FCond.wait_for(lock, std::chrono::milliseconds(Milliseconds), [this] { return FSignalled; });
}

// =============================================================================================
// Record layer
// =============================================================================================

TRecordLayer::TRecordLayer(TScSecurityOptions& Options, THandshakeLayerClass HandshakeLayerClass)
    : FOptions(Options), FRandom(&RandomGenerator()), FHandshakeLayerClass(std::move(HandshakeLayerClass)) {
  if (!FHandshakeLayerClass) throw EScError(seInvalidInputArgs);
  // The pipe holds finished records between WriteFragment, which fills it, and FlushOutput, which
  // hands the bytes to the transport. It is built before the handshake layer so that the layer can
  // rely on it.
  TScPipeOptions po;
  po.MinimumSegmentSize = 4096;
  po.PauseWriterThreshold = 0;
  po.ResumeWriterThreshold = 0;
  FPipe = std::make_unique<TScPipe>(po);
  FPipeReader = &FPipe->Reader();
  FPipeWriter = &FPipe->Writer();
  // While the factory runs, FHandshakeLayer is still null. A constructor of a handshake layer must
  // therefore not call back into methods here that use it, such as CurrentProtocol, Fail or
  // WriteData.
  FHandshakeLayer = FHandshakeLayerClass(*this, FOptions);
  if (!FHandshakeLayer) throw EScError(seInvalidInputArgs);
}

TRecordLayer::~TRecordLayer() {
  SecureZero(FWriteNonce);
  SecureZero(FReadNonce);
  SecureZero(FReadMACValue);
}

TScSSLProtocol TRecordLayer::CurrentProtocol() const { return FHandshakeLayer->GetProtocol(); }

// The GCM mode serves as the mark of every AEAD cipher in this layer. A cipher that reports
// another mode is handled as a block or stream cipher with a separate MAC.
bool TRecordLayer::IsAeadCipher(const TSymmetricAlgorithm* Cipher) const {
  return Cipher != nullptr && Cipher->GetMode() == cmGCM;
}

// Does not return: the handshake layer queues the alert and then throws. The checks in this class
// rely on that and go on without a return after the call.
void TRecordLayer::Fail(uint8_t Alert, TScErrorCode Code) { FHandshakeLayer->SendAlertAndRaise(Alert, Code); }

void TRecordLayer::Fail(uint8_t Alert, TScErrorCode Code, const std::string& Message) {
  FHandshakeLayer->SendAlertAndRaise(Alert, Code, Message);
}

bool TRecordLayer::IsHandshaking() const { return FHandshakeLayer->IsHandshaking(); }

void TRecordLayer::SetHandshaking(bool Value) { FHandshakeLayer->SetHandshaking(Value); }

void TRecordLayer::StartHandshake() {
  std::lock_guard<std::recursive_mutex> guard(FWriteLock);
  FHandshakeLayer->SendClientHello();
}

void TRecordLayer::SendCloseNotify() {
  std::lock_guard<std::recursive_mutex> guard(FWriteLock);
  FHandshakeLayer->SendCloseNotify();
}

// Puts the layer back to its state before any keys and builds a new handshake layer from the
// stored factory. References to the old handshake layer or its SessionInfo are invalid afterwards.
void TRecordLayer::Reset() {
  std::lock_guard<std::recursive_mutex> guard(FWriteLock);
  FWriteCipher.reset();
  FReadCipher.reset();
  FWriteMAC.reset();
  FReadMAC.reset();
  FCompressor.reset();
  FDecompressor.reset();
  SecureZero(FInflated);
  SecureZero(FWriteNonce);
  SecureZero(FReadNonce);
  FWriteNonce.clear();
  FReadNonce.clear();
  ReadSequence = WriteSequence = 0;
  // Until read keys are set the protocol is not settled, so the widest allowance applies;
  // SetReadKeys narrows it.
  MaxExpansion = 2048;
  MaxFragment = 16384;
  SendFragmentLimit = 0;
  ReceiveFragmentLimit = 0;
  FHandshakeLayer.reset();
  FHandshakeLayer = FHandshakeLayerClass(*this, FOptions);
  FHandshakeDone.Reset();
}

// Makes the given keys the ones for the next record written and starts its numbering at 0. The
// caller must have written whatever still belongs under the old keys, such as the ChangeCipherSpec
// record.
void TRecordLayer::SetWriteKeys(std::unique_ptr<TSymmetricAlgorithm> Cipher, std::vector<uint8_t> IV,
                                std::unique_ptr<TKeyedHashAlgorithm> MAC) {
  std::lock_guard<std::recursive_mutex> guard(FWriteLock);
  if (!Cipher) throw EScError(seInvalidInputArgs);
  const TScSSLProtocol protocol = CurrentProtocol();
  if (IsAeadCipher(Cipher.get())) {
    // Four bytes is the fixed part of a TLS 1.2 GCM nonce and twelve a full nonce; the rest of the
    // code indexes FWriteNonce as exactly 12 bytes.
    if (IV.size() < 4 || IV.size() > 12) Fail(adDecodeError, seInvalidInputArgs);
    SecureZero(FWriteNonce);
    FWriteNonce.assign(12, 0);
    std::copy(IV.begin(), IV.end(), FWriteNonce.begin());
    // The explicit part of a TLS 1.2 GCM nonce starts from a random value.
    if (IV.size() < 12) FRandom->Random(FWriteNonce.data(), static_cast<int32_t>(IV.size()),
                                        static_cast<int32_t>(12 - IV.size()));
    FWriteAAD.assign(protocol == spTls13 ? 5 : 13, 0);
  } else {
    // For a cipher that is not AEAD this is only room for one block, which PrepareWriteNonce fills
    // with a fresh IV for TLS 1.1 and 1.2. The IV argument is not used here. The minimum of 1
    // covers a block size of 0.
    FWriteNonce.assign(static_cast<size_t>(std::max(Cipher->GetBlockSize(), 1)), 0);
  }
  // IV was passed by value, so this wipes the copy held here once the nonce has been taken from
  // it.
  SecureZero(IV);
  WriteSequence = 0;
  FWriteCipher = std::move(Cipher);
  FWriteMAC = std::move(MAC);
  FWriteProtocol = protocol;
  FCompressor = MakeCompression(FOptions.Compressor);
}

// Null means records go uncompressed: nothing was negotiated, or the protocol is TLS 1.3, which
// has no compression. Each key change makes a new object per direction, so no compression state is
// carried over from the old keys.
std::unique_ptr<IScRecordCompression> TRecordLayer::MakeCompression(const TScRecordCompressionFactory& Factory) {
  if (!FHandshakeLayer || FHandshakeLayer->SessionInfo.Compression != csRequired || CurrentProtocol() == spTls13)
    return nullptr;
  // DEFLATE was negotiated: without its hook no record could be read or written.
  std::unique_ptr<IScRecordCompression> hook = Factory ? Factory() : nullptr;
  if (!hook) Fail(adInternalError, seInvalidCompressionAlgorithm);
  return hook;
}

// The counterpart of SetWriteKeys for incoming records. The explicit part of a TLS 1.2 AES nonce
// is left at zero here, because DecryptRecord overwrites it with the 8 bytes each record carries.
void TRecordLayer::SetReadKeys(std::unique_ptr<TSymmetricAlgorithm> Cipher, std::vector<uint8_t> IV,
                               std::unique_ptr<TKeyedHashAlgorithm> MAC) {
  if (!Cipher) throw EScError(seInvalidInputArgs);
  const TScSSLProtocol protocol = CurrentProtocol();
  if (IsAeadCipher(Cipher.get())) {
    if (IV.size() < 4 || IV.size() > 12) Fail(adDecodeError, seInvalidInputArgs);
    SecureZero(FReadNonce);
    FReadNonce.assign(12, 0);
    std::copy(IV.begin(), IV.end(), FReadNonce.begin());
    FReadAAD.assign(protocol == spTls13 ? 5 : 13, 0);
  } else {
    FReadNonce.assign(static_cast<size_t>(std::max(Cipher->GetBlockSize(), 1)), 0);
  }
  SecureZero(IV);
  ReadSequence = 0;
  // ProcessHandshakeRecord compares this counter before and after a message to see whether the
  // message changed the read keys.
  ++FReadKeyChanges;
  FReadCipher = std::move(Cipher);
  FReadMAC = std::move(MAC);
  FReadMACValue.assign(FReadMAC ? static_cast<size_t>(FReadMAC->GetHashSize()) : 0, 0);
  // DecryptRecord goes by the protocol in force when the keys were set, not by what the handshake
  // layer reports later.
  FReadProtocol = protocol;
  FDecompressor = MakeCompression(FOptions.Decompressor);
  // How far a protected record may exceed MaxFragment. With the usual 16384 a TLS 1.3 record may
  // be 16640 bytes long, an older one 17408, or 18432 with compression.
  MaxExpansion = protocol == spTls13 ? 256 : FDecompressor ? 2048 : 1024;
}

void TRecordLayer::SendHandshakeMessage(const THandshakeMessage& Message) {
  std::span<const uint8_t> m = Message.Message();
  WriteData(m.data(), static_cast<int32_t>(m.size()), ckHandshake);
}

// Splits the data into records and queues them in the pipe; nothing reaches the transport until
// FlushOutput. The write lock is held for all fragments, so records from another thread cannot
// come between them. It is recursive because failing, and starting a key change, write again from
// inside this call.
void TRecordLayer::WriteData(const uint8_t* Data, int32_t Count, uint8_t ContentKind) {
  if (Count < 0 || (Count > 0 && Data == nullptr)) throw EScError(seInvalidInputArgs);
  std::lock_guard<std::recursive_mutex> guard(FWriteLock);
  FRecordInfo.ContentType = ContentKind;
  TScSSLVersionHelper::ProtocolToVersion(CurrentProtocol(), FRecordInfo.Major, FRecordInfo.Minor);
  // With a fragment of 16384, 40000 bytes become records of 16384, 16384 and 7232 bytes. A
  // SendFragmentLimit can only lower the size.
  int32_t fragment = MaxFragment > 0 ? MaxFragment : 16384;
  if (SendFragmentLimit > 0) fragment = std::min(fragment, SendFragmentLimit);
  int32_t offset = 0;
  // The test comes last, so a Count of 0 still produces one empty record.
  do {
    const int32_t n = std::min(fragment, Count - offset);
    WriteFragment(Data == nullptr ? nullptr : Data + offset, n);
    offset += n;
  } while (offset < Count);
  // InitiateKeyChange does nothing during a handshake or while a change is pending. That also
  // stops the recursion, since the messages it sends pass through here again. A client starts a
  // change only if its options allow it.
  if (WriteSequence > KeyUseLimit && (FOptions.IsServer || FOptions.UseClientInitiatedRenegotiation))
    FHandshakeLayer->InitiateKeyChange();
}

// Gives the write cipher its nonce or IV for one record and puts the part that travels in clear at
// the start of the record body. ExplicitLength tells WriteFragment where the content begins. It is
// 0 for TLS 1.3, SSL 3.0, TLS 1.0, stream ciphers and AEAD ciphers other than AES.
void TRecordLayer::PrepareWriteNonce(uint8_t* Explicit, int32_t& ExplicitLength) {
  ExplicitLength = 0;
  const TScSSLProtocol protocol = CurrentProtocol();
  if (!IsAeadCipher(FWriteCipher.get())) {
    // TLS 1.1 and 1.2 need a new random IV for each CBC record. For SSL 3.0 and TLS 1.0 none is
    // set here, as those protocols chain from the last block of the record before.
    if (FWriteCipher->GetMode() == cmCBC && (protocol == spTls11 || protocol == spTls12)) {
      const int32_t b = FWriteCipher->GetBlockSize();
      FRandom->Random(FWriteNonce.data(), b);
      FWriteCipher->SetIV(FWriteNonce.data(), 0, b);
      std::memcpy(Explicit, FWriteNonce.data(), static_cast<size_t>(b));
      ExplicitLength = b;
    }
    return;
  }
  if (protocol != spTls13 && IsAesCipher(*FWriteCipher)) {
    FWriteCipher->SetIV(FWriteNonce.data(), 0, 12);
    std::memcpy(Explicit, FWriteNonce.data() + 4, 8);
    // The 8 explicit bytes are then raised by one as a big-endian number, with the loop stopping
    // at the first byte that does not wrap: an ending of 00 FF becomes 01 00. A nonce repeated
    // under the same key would break GCM, and the fixed first 4 bytes are never touched.
    ExplicitLength = 8;
    for (int i = 11; i >= 4; --i)
      if (++FWriteNonce[static_cast<size_t>(i)] != 0) break;
    return;
  }
  // Here the nonce is the fixed IV with the sequence number XORed into its last 8 bytes. It works
  // on a copy because FWriteNonce must keep the original IV; for sequence 5 only the last byte
  // changes, by XOR with 5.
  uint8_t nonce[12];
  std::memcpy(nonce, FWriteNonce.data(), 12);
  uint8_t seq[8];
  PutUInt64BE(static_cast<uint64_t>(WriteSequence), seq);
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= seq[i];
  FWriteCipher->SetIV(nonce, 0, 12);
  SecureZero(nonce, sizeof nonce);
}

void TRecordLayer::WriteFragment(const uint8_t* Data, int32_t N) {
  // The extra 2048 bytes cover whatever a record can add to its data. With 16-byte blocks and a
  // 20-byte MAC that is at most 5 header, 16 IV, 1024 compression growth, 20 MAC and 16 padding
  // bytes, 1081 in total.
  TScMemoryRef mem = FPipeWriter->GetMemory(N + 2048);
  uint8_t* rec = mem.Data();
  uint8_t* body = rec + 5;
  uint8_t type = ContentKindToType(FRecordInfo.ContentType);
  const TScSSLProtocol protocol = CurrentProtocol();
  int32_t recordLength;
  // Without a cipher the data is copied as it is. The same goes for the TLS 1.3 ChangeCipherSpec
  // sent during a handshake, which stays in clear even when write keys are set. Such records do
  // not count in WriteSequence, so the nonces of the protected ones stay in step with the peer.
  const bool plain = !FWriteCipher || (protocol == spTls13 && FRecordInfo.ContentType == ckChangeCipherSpec &&
                                       FHandshakeLayer->IsHandshaking());
  if (plain) {
    if (N > 0) std::memcpy(body, Data, static_cast<size_t>(N));
    recordLength = N;
  } else {
    int32_t explicitLength = 0;
    PrepareWriteNonce(body, explicitLength);
    uint8_t* content = body + explicitLength;
    int32_t contentLength = N;
    if (FCompressor && N > 0) {
      // RFC 5246 6.2.2: compression may add at most 1024 bytes (the span has N + 2048).
      std::vector<uint8_t> packed = FCompressor->Process(std::span<const uint8_t>(Data, static_cast<size_t>(N)));
      if (packed.size() > static_cast<size_t>(N) + 1024) Fail(adInternalError, seInvalidCompressionAlgorithm);
      std::memcpy(content, packed.data(), packed.size());
      contentLength = static_cast<int32_t>(packed.size());
    } else if (N > 0) {
      std::memcpy(content, Data, static_cast<size_t>(N));
    }
    // The MAC is computed over the sequence number, a short header and the content as it stands
    // after compression, and is then encrypted along with the content. DecryptRecord has to build
    // the same input in the same order.
    int32_t macLength = 0;
    if (FWriteMAC) {
      uint8_t head[13];
      PutUInt64BE(static_cast<uint64_t>(WriteSequence), head);
      FWriteMAC->Initialize();
      FWriteMAC->HashCore(head, 0, 8);
      // SSL 3.0 leaves the version out of the MAC input, so its header part is 3 bytes instead of
      // 5.
      if (protocol == spSsl3) {
        head[0] = type;
        PutUInt16BE(static_cast<uint16_t>(contentLength), head + 1);
        FWriteMAC->HashCore(head, 0, 3);
      } else {
        head[0] = type;
        head[1] = FRecordInfo.Major;
        head[2] = FRecordInfo.Minor;
        PutUInt16BE(static_cast<uint16_t>(contentLength), head + 3);
        FWriteMAC->HashCore(head, 0, 5);
      }
      FWriteMAC->HashCore(content, 0, contentLength);
      std::vector<uint8_t> mac = FWriteMAC->HashFinal();
      macLength = static_cast<int32_t>(mac.size());
      std::memcpy(content + contentLength, mac.data(), mac.size());
    }
    int32_t length;
    const bool aead = IsAeadCipher(FWriteCipher.get());
    if (aead) {
      if (protocol == spTls13) {
        // TLS 1.3 hides the real content type behind the data and shows application data outside.
        // A handshake fragment of 100 bytes is encrypted as 101 bytes, and the length in the
        // header and the associated data is 117 with the tag.
        content[contentLength] = type;
        type = ContentKindToType(ckApplicationData);
        length = contentLength + 1;
        FWriteAAD.assign(5, 0);
        FWriteAAD[0] = type;
        FWriteAAD[1] = FRecordInfo.Major;
        FWriteAAD[2] = FRecordInfo.Minor;
        PutUInt16BE(static_cast<uint16_t>(length + TagLength), FWriteAAD.data() + 3);
      } else {
        // Below TLS 1.3 the associated data is the sequence number, type, version and the length
        // of the content alone, without the explicit nonce or the tag.
        FWriteAAD.assign(13, 0);
        PutUInt64BE(static_cast<uint64_t>(WriteSequence), FWriteAAD.data());
        FWriteAAD[8] = type;
        FWriteAAD[9] = FRecordInfo.Major;
        FWriteAAD[10] = FRecordInfo.Minor;
        PutUInt16BE(static_cast<uint16_t>(contentLength), FWriteAAD.data() + 11);
        length = contentLength;
      }
      FWriteCipher->SetAssociatedData(FWriteAAD);
    } else if (FWriteCipher->GetMode() == cmCBC) {
      const int32_t b = FWriteCipher->GetBlockSize();
      // Fills up to a whole block, counting the final length byte. For 100 content bytes, a
      // 20-byte MAC and 16-byte blocks, 121 mod 16 is 9, so pad is 7 and the length becomes 128.
      // If the sum already fits, the outer remainder turns 16 into 0.
      const int32_t pad = (b - (macLength + contentLength + 1) % b) % b;
      length = contentLength + macLength + pad + 1;
      uint8_t* p = content + contentLength + macLength;
      // SSL 3.0 defines only the last byte, so the others are random. TLS requires every padding
      // byte to equal the length byte, hence pad + 1 bytes of the value pad.
      if (protocol == spSsl3) {
        if (pad > 0) FRandom->Random(p, pad);
        p[pad] = static_cast<uint8_t>(pad);
      } else {
        std::memset(p, pad, static_cast<size_t>(pad) + 1);
      }
    } else {
      length = contentLength + macLength;  // stream cipher
    }
    // Encrypts in place. The tag exists only after this call, and the associated data must have
    // been set before it.
    FWriteCipher->EncodeBuffer(content, 0, length, content, 0);
    recordLength = explicitLength + length;
    if (aead) {
      std::vector<uint8_t> tag = FWriteCipher->GetTag();
      std::memcpy(content + length, tag.data(), TagLength);
      recordLength += TagLength;
    }
    // Comes after the nonce, the MAC and the associated data have used the number. Moving it up
    // would make the peer reject the record.
    ++WriteSequence;
  }
  // The header is written last, because the type may have been replaced by the outer TLS 1.3 type
  // and the length is known only now.
  rec[0] = type;
  rec[1] = FRecordInfo.Major;
  rec[2] = FRecordInfo.Minor;
  PutUInt16BE(static_cast<uint16_t>(recordLength), rec + 3);
  FRecordInfo.RecordLength = recordLength;
  FRecordInfo.ContentLength = N;
  FPipeWriter->Advance(recordLength + 5);
  TScFlushResult flushed = FPipeWriter->Flush();
  if (flushed.IsCanceled || flushed.IsCompleted) Fail(adUnexpectedMessage, seErrorHandshakeProcedure);
}

// Throws without queuing an alert. When no deadline is set it does nothing.
void TRecordLayer::CheckDeadline() const {
  if (FDeadline && std::chrono::steady_clock::now() >= *FDeadline) throw EScError(seTimeoutSession);
}

bool TRecordLayer::HasOutput() { return FPipe->GetUnconsumedBytes() > 0; }

// Hands the queued bytes to Send in the order they were written. FOutputLock keeps two threads
// from sending at once, which would mix up the order of the records.
void TRecordLayer::FlushOutput(const std::function<void(const uint8_t*, int32_t)>& Send) {
  std::lock_guard<std::recursive_mutex> guard(FOutputLock);
  TScReadResult r;
  if (!FPipeReader->TryRead(r)) return;
  if (!r.Buffer) {
    // A successful read has to be ended even when it brought no buffer, so the reader is advanced
    // by nothing.
    FPipeReader->AdvanceTo({}, {});
    return;
  }
  try {
    TScSequencePosition p = r.Buffer->Start();
    TScMemoryRef m;
    while (r.Buffer->TryGet(p, m))
      if (m.Length > 0) Send(m.Data(), m.Length);
  } catch (...) {
    // If Send throws, everything read is still marked as consumed. Part of it may already be on
    // the wire, and sending it again would corrupt the record stream. The caller has to treat the
    // connection as lost.
    FPipeReader->AdvanceTo(r.Buffer->End());
    throw;
  }
  FPipeReader->AdvanceTo(r.Buffer->End());
}

// Decrypts the current record in place, checks it and reports where its plaintext starts and how
// long it is. PlainOffset is 5 for a record without an explicit part, 13 after an 8-byte nonce and
// 21 after a 16-byte IV. The whole record must already be in the buffer.
void TRecordLayer::DecryptRecord(TRecordMessage& InMessage, int32_t& PlainOffset) {
  uint8_t* rec = InMessage.Data.data() + InMessage.ReadPos;
  const int32_t length = InMessage.RecordLength;
  const uint8_t type = rec[0];
  const TScSSLProtocol protocol = FReadProtocol;
  PlainOffset = 5;
  // RFC 8446 5: a TLS 1.3 change_cipher_spec travels in plaintext whatever the keys; the
  // handshake layer judges whether one may come now.
  if (!FReadCipher || (protocol == spTls13 && type == ContentKindToType(ckChangeCipherSpec))) {
    InMessage.PlainLength = length;
    InMessage.ContentType = TScLayersHelper::ContentTypeToKind(type);
    return;
  }
  uint8_t* p = rec + 5;
  int32_t n = length;
  int32_t plainLength = 0;
  bool bad = false;
  const uint8_t* receivedMac = nullptr;
  const int32_t macLength = FReadMAC ? FReadMAC->GetHashSize() : 0;
  uint8_t seq[8];
  // The sequence number is never sent; it enters the nonce, the associated data or the MAC. A
  // lost, repeated or reordered record therefore fails the check.
  PutUInt64BE(static_cast<uint64_t>(ReadSequence), seq);

  if (IsAeadCipher(FReadCipher.get())) {
    uint8_t nonce[12];
    std::memcpy(nonce, FReadNonce.data(), 12);
    if (protocol != spTls13 && IsAesCipher(*FReadCipher)) {
      // Explicit nonce and tag must both be there before any length arithmetic.
      if (n < 8 + TagLength) Fail(adBadRecordMac, seInvalidMessageLength);
      std::memcpy(nonce + 4, p, 8);
      p += 8;
      n -= 8;
    } else {
      if (n < TagLength) Fail(adBadRecordMac, seInvalidMessageLength);
      for (int i = 0; i < 8; ++i) nonce[4 + i] ^= seq[i];
    }
    // What remains after the tag is removed. A TLS 1.2 AES record of 40 bytes has 8 nonce and 16
    // tag bytes, which leaves 16 bytes of plaintext.
    plainLength = n - TagLength;
    if (protocol == spTls13) {
      // The associated data of TLS 1.3 is the record header exactly as it was received.
      FReadAAD.assign(rec, rec + 5);
    } else {
      FReadAAD.assign(13, 0);
      std::memcpy(FReadAAD.data(), seq, 8);
      FReadAAD[8] = type;
      FReadAAD[9] = rec[1];
      FReadAAD[10] = rec[2];
      PutUInt16BE(static_cast<uint16_t>(plainLength), FReadAAD.data() + 11);
    }
    FReadCipher->SetIV(nonce, 0, 12);
    SecureZero(nonce, sizeof nonce);
    FReadCipher->SetAssociatedData(FReadAAD);
    // The tag follows the ciphertext. It has to be set before DecodeBuffer, which throws when it
    // does not match.
    FReadCipher->SetTag(p, plainLength, TagLength);
    try {
      FReadCipher->DecodeBuffer(p, 0, plainLength, p, 0);
    } catch (const ELorimandError&) {
      Fail(adBadRecordMac, seCorruptMessage);
    }
    uint8_t kind = TScLayersHelper::ContentTypeToKind(type);
    if (protocol == spTls13) {
      // RFC 8446 5.4 and RFC 8449 4: the whole TLSInnerPlaintext (data, content type and
      // padding) is at most 2^14 + 1 bytes, and at most the record_size_limit offered.
      const int32_t innerLimit = ReceiveFragmentLimit > 0 ? std::min<int32_t>(ReceiveFragmentLimit, 16385) : 16385;
      if (plainLength > innerLimit) Fail(adRecordOverflow, seInvalidMessageLength);
      // Walks back over the zero padding to the last non-zero byte, which is the real content
      // type. With two data bytes, a type byte and two zeros, i goes from 5 to 3, the type is p[2]
      // and the data length is 2.
      int32_t i = plainLength;
      while (i > 0 && p[i - 1] == 0) --i;
      // RFC 8446 5.4: no content type at all; RFC 8446 5: a protected change_cipher_spec.
      // Both records decrypted, so they are unexpected rather than forged.
      if (i == 0) Fail(adUnexpectedMessage, seUnexpectedPacketType);
      kind = TScLayersHelper::ContentTypeToKind(p[i - 1]);
      if (kind == ckChangeCipherSpec) Fail(adUnexpectedMessage, seUnexpectedPacketType);
      plainLength = i - 1;
    }
    InMessage.ContentType = kind;
  } else {
    if (FReadCipher->GetMode() == cmCBC) {
      const int32_t b = FReadCipher->GetBlockSize();
      // For TLS 1.2 with 16-byte blocks and a 20-byte MAC the lower bound is 16 + 21 = 37, and as
      // the length must be a multiple of 16 the shortest record accepted has 48 bytes. The bound
      // keeps every length computed below from going negative.
      const int32_t explicitIV = (protocol == spTls11 || protocol == spTls12) ? b : 0;
      // At least one block, and room for the MAC and the padding-length byte, after the IV.
      if (n < explicitIV + std::max(macLength + 1, b) || b <= 0 || n % b != 0)
        Fail(adBadRecordMac, seInvalidMessageLength);
      if (explicitIV > 0) {
        FReadCipher->SetIV(p, 0, b);
        p += b;
        n -= b;
      }
      FReadCipher->DecodeBuffer(p, 0, n, p, 0);
      const int32_t pad = p[n - 1];
      // Padding that claims more than the record holds does not fail at once. The length is set as
      // if there were no padding, the MAC is still computed, and both kinds of error end in the
      // same bad_record_mac alert.
      if (n < macLength + pad + 1) {
        bad = true;
        plainLength = n - macLength - 1;
      } else {
        // For 64 decrypted bytes with a padding byte of 7 and a 20-byte MAC this gives 64 - 7 - 1
        // - 20 = 36.
        plainLength = n - pad - 1 - macLength;
        // SSL 3.0 does not define the padding bytes, so there is nothing to compare. In TLS the
        // differences are gathered over all of them before the result is looked at.
        if (protocol != spSsl3) {
          uint8_t diff = 0;
          for (int32_t i = 0; i <= pad; ++i) diff |= static_cast<uint8_t>(p[n - 1 - i] ^ pad);
          if (diff != 0) bad = true;
        }
      }
    } else {
      if (n < macLength) Fail(adBadRecordMac, seInvalidMessageLength);
      FReadCipher->DecodeBuffer(p, 0, n, p, 0);
      plainLength = n - macLength;
    }
    // The MAC lies directly behind the data, in front of any padding.
    receivedMac = p + plainLength;
    InMessage.ContentType = TScLayersHelper::ContentTypeToKind(type);
  }

  if (FReadMAC) {
    uint8_t head[5];
    FReadMAC->Initialize();
    FReadMAC->HashCore(seq, 0, 8);
    if (protocol == spSsl3) {
      head[0] = type;
      PutUInt16BE(static_cast<uint16_t>(plainLength), head + 1);
      FReadMAC->HashCore(head, 0, 3);
    } else {
      head[0] = type;
      head[1] = rec[1];
      head[2] = rec[2];
      PutUInt16BE(static_cast<uint16_t>(plainLength), head + 3);
      FReadMAC->HashCore(head, 0, 5);
    }
    FReadMAC->HashCore(p, 0, plainLength);
    std::vector<uint8_t> mac = FReadMAC->HashFinal();
    if (static_cast<int32_t>(mac.size()) != macLength || receivedMac == nullptr ||
        CompareBytesConstTime(mac.data(), receivedMac, mac.size()) != 0)
      bad = true;
    std::copy(receivedMac, receivedMac + macLength, FReadMACValue.begin());
  }
  // Must stay ahead of the assignments below, so that a record that failed its check never has its
  // length passed on to ProcessRecords.
  if (bad) Fail(adBadRecordMac, seCorruptMessage);
  // RFC 8449 4: below TLS 1.3 the limit counts the record's plaintext (without compression;
  // with it, the inflated data is checked after inflation).
  if (protocol != spTls13 && ReceiveFragmentLimit > 0 && !FDecompressor && plainLength > ReceiveFragmentLimit)
    Fail(adRecordOverflow, seInvalidMessageLength);
  InMessage.PlainLength = plainLength;
  PlainOffset = static_cast<int32_t>(p - rec);
  // Counts records that were decrypted and accepted. The plaintext ones returned earlier, as the
  // sender does not count them either.
  ++ReadSequence;
}

// Handles every complete record in the buffer and leaves a partial one for the next call. The
// result is prNeedMore if there was none, prClosed after a close_notify and prProcessed otherwise.
// Need is the number of bytes still missing from a record that has begun, or 0 when nothing is
// left over.
int32_t TRecordLayer::ProcessRecords(TRecordMessage& InMessage, IScReceiveBuffer& ReceiveBuffer, int32_t& Need) {
  int32_t result = prNeedMore;
  Need = 0;
  for (;;) {
    const int32_t available = InMessage.WritePos - InMessage.ReadPos;
    // The header has 5 bytes, so with 3 available Need is 2. An empty buffer gives 0, because no
    // record has started.
    if (available <= 4) {
      Need = available == 0 ? 0 : 5 - available;
      break;
    }
    const uint8_t* h = InMessage.Data.data() + InMessage.ReadPos;
    // Header bytes 01 23 give a length of 291, so 296 bytes must be there before the record is
    // handled. The limit is checked first, so an oversized record is refused on its header without
    // waiting for its body.
    const int32_t length = (int32_t{h[3]} << 8) | h[4];
    if (length > MaxFragment + MaxExpansion) Fail(adRecordOverflow, seInvalidMessageLength);
    if (available < length + 5) {
      Need = length + 5 - available;
      break;
    }
    InMessage.Major = h[1];
    InMessage.Minor = h[2];
    InMessage.RecordLength = length;
    int32_t plainOffset = 5;
    DecryptRecord(InMessage, plainOffset);
    // The limit on the wire length includes the allowance for protection, so the plaintext needs
    // its own check. Compressed data may exceed the fragment size by 1024 bytes before it is
    // inflated.
    if (InMessage.PlainLength > MaxFragment + (FDecompressor ? 1024 : 0)) Fail(adRecordOverflow, seInvalidMessageLength);
    const uint8_t* plain = InMessage.Data.data() + InMessage.ReadPos + plainOffset;
    int32_t plainLength = InMessage.PlainLength;
    if (FDecompressor && plainLength > 0) {
      // RFC 5246 6.2.2: a record that does not inflate, or inflates past 2^14 bytes,
      // is a decompression_failure.
      SecureZero(FInflated);
      try {
        // The inflated data replaces the plaintext for the rest of this pass. It lives in
        // FInflated until the next compressed record or a reset, so a handler that needs it longer
        // must copy it.
        FInflated = FDecompressor->Process(std::span<const uint8_t>(plain, static_cast<size_t>(plainLength)));
      } catch (const EScAlertError&) {
        // An alert error raised by the hook already carries its own reason and must not be turned
        // into a decompression failure.
        throw;
      } catch (const std::exception&) {
        Fail(adDecompressionFailure, seInvalidCompressionAlgorithm);
      }
      if (FInflated.size() > static_cast<size_t>(MaxFragment)) Fail(adDecompressionFailure, seInvalidMessageLength);
      if (ReceiveFragmentLimit > 0 && FInflated.size() > static_cast<size_t>(ReceiveFragmentLimit))
        Fail(adRecordOverflow, seInvalidMessageLength);
      plain = FInflated.data();
      plainLength = static_cast<int32_t>(FInflated.size());
    }
    int32_t r = prProcessed;
    // RFC 8446 5.1: in TLS 1.3 no record of another type may come between the fragments
    // of a handshake message; a fatal alert still ends the connection as the peer's
    // failure (RFC 8446 6: nothing more is sent after it). RFC 5246 6.2.1 lets record
    // types interleave below TLS 1.3, so an alert or application data there is taken as
    // anywhere else (a warning is ignored and the message completes; data is refused
    // during the first handshake and reaches the application during a renegotiation).
    // A change_cipher_spec in the middle of a message is refused in every version: the
    // keys would change while half a message is held (RFC 8446 5.1 says so for TLS 1.3;
    // RFC 5246 7.1 puts it between messages).
    if (InMessage.ContentType != ckHandshake && FHandshakeLayer->ReassemblyCount > 0) {
      const bool tls13 = FHandshakeLayer->GetProtocol() == spTls13;
      const bool alert = InMessage.ContentType == ckAlert && plainLength == 2;
      const bool taken = tls13 ? alert && IsErrorAlert(plain[0], plain[1], true)
                               : alert || InMessage.ContentType == ckApplicationData;
      if (!taken) Fail(adUnexpectedMessage, seUnexpectedPacketType);
    }
    switch (InMessage.ContentType) {
      case ckApplicationData:
        // The handshake layer decides whether data may come now; the record layer does not judge
        // this by itself.
        if (!FHandshakeLayer->AcceptsApplicationData()) Fail(adUnexpectedMessage, seErrorHandshakeProcedure);
        ReceiveBuffer.Write(plain, 0, plainLength);
        break;
      case ckChangeCipherSpec:
        FHandshakeLayer->ProcessChangeCipherSpec(plain, plainLength);
        break;
      case ckHandshake:
        FHandshakeLayer->ProcessHandshakeRecord(plain, plainLength);
        break;
      case ckAlert:
        r = FHandshakeLayer->ProcessAlert(plain, plainLength);
        break;
      default:
        Fail(adUnexpectedMessage, seUnknownMessageType);
    }
    // The position moves on only after the record was handled, since plain usually points into
    // this same buffer. Compact waits until the loop is over for the same reason.
    InMessage.ReadPos += length + 5;
    result = r == prClosed ? prClosed : prProcessed;
    // Whatever follows the close_notify in the buffer is not processed.
    if (r == prClosed) break;
    // One read can bring many records, so the deadline is checked between them as well as at each
    // read.
    if (FHandshakeLayer->IsHandshaking()) CheckDeadline();
  }
  InMessage.Compact();
  // Once a change has been asked for, the peer may still have records under way with the old keys.
  // It gets 20 beyond the limit, up to 16777236, before the connection fails.
  if (FHandshakeLayer->KeyChangePending) {
    if (ReadSequence > KeyUseLimit + 20) Fail(adUnexpectedMessage, seErrorHandshakeProcedure);
  } else if (ReadSequence > KeyUseLimit && (FOptions.IsServer || FOptions.UseClientInitiatedRenegotiation)) {
    FHandshakeLayer->InitiateKeyChange();
  }
  return result;
}

// =============================================================================================
// Secure controller
// =============================================================================================

TSecureController::TSecureController(TScSecurityOptions& Options, THandshakeLayerClass HandshakeLayerClass,
                                     std::unique_ptr<IScReceiveBuffer> ReceiveBuffer)
    : FOptions(Options),
      FRecordLayer(std::make_unique<TRecordLayer>(Options, std::move(HandshakeLayerClass))),
      FReceiveBuffer(ReceiveBuffer ? std::move(ReceiveBuffer) : CreateDefaultReceiveBuffer(16384)) {}

TSecureController::~TSecureController() {
  try {
    DoClose();
  } catch (...) {
  }
}

void TSecureController::DoClose() {
  Close(nullptr);
  if (OnClosed) {
    auto handler = std::move(OnClosed);
    OnClosed = nullptr;
    handler(this);
  }
}

bool TSecureController::IsClosed() const { return FClosed.load(); }

// The first caller closes the connection and later calls return at once, so the first error is the
// one that is kept. A null Error means an orderly end.
void TSecureController::Close(const std::exception* Error) {
  if (FClosed.exchange(true)) return;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Stored before anything below wakes a waiting thread, so that a reader or writer that wakes
    // up finds the reason for the close.
    FPendingError = CloneException(Error);
  }
  if (OnClosed) OnClosed(this);
  // Ending the handshake sets the event a thread in Write may be waiting on, and closing the
  // buffer wakes the readers.
  FRecordLayer->SetHandshaking(false);
  FReceiveBuffer->Close();
}

// Moves the error out, so it is delivered once; the next call returns null.
std::unique_ptr<ELorimandError> TSecureController::GetPendingError() {
  std::lock_guard<std::mutex> guard(FLock);
  return std::move(FPendingError);
}

void TSecureController::RaisePendingError() {
  std::unique_ptr<ELorimandError> e = GetPendingError();
  if (e) e->Raise();
}

int32_t TSecureController::GetAvailable() const { return FReceiveBuffer->DataLength(); }

bool TSecureController::WaitForData(int32_t Count, int32_t Milliseconds, TScErrorCode& ErrorCode) {
  return FReceiveBuffer->WaitForData(Count, Milliseconds, ErrorCode);
}

void TSecureController::SetOnDataReceived(std::function<void()> Handler) {
  FReceiveBuffer->SetOnReceive(std::move(Handler));
}

// The reference points into the current handshake layer. Restart replaces that layer, so the
// reference must not be kept across it.
const TScSSLSessionInfo& TSecureController::GetSessionInfo() { return FRecordLayer->GetHandshakeLayer().SessionInfo; }

// Checks the configuration before any byte is sent. On a client, or a server without StartReading,
// the call returns after the handshake has finished; otherwise the processing is left to later
// calls such as Read.
void TSecureController::Start() {
  if (!OnSendData || !OnReceiveData) throw EScError(seInvalidInputArgs);
  if (FOptions.Protocols == 0) throw EScError(seNormalConnectionIsNotSupported);
  if (FOptions.CipherAlgorithms.empty()) throw EScError(seInvalidCipherAlgorithm);
  if (FOptions.IsServer && !FOptions.OnCertificateRequest) throw EScError(seServerCertificateNotSpecified);
  if (!FOptions.IsServer || !FOptions.StartReading) RunHandshake();
}

void TSecureController::Restart() {
  FRecordLayer->Reset();
  Start();
}

void TSecureController::RunHandshake() {
  // One deadline for the whole handshake: every wait and every piece of processing
  // counts against it.
  if (FOptions.HandshakeTimeout > 0)
    FRecordLayer->SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(FOptions.HandshakeTimeout));
  else
    FRecordLayer->SetDeadline(std::nullopt);
  // Removes the deadline on every way out, including exceptions. Otherwise a later read of
  // application data would still be cut off by the handshake's time limit.
  struct TClearDeadline {
    TRecordLayer& Layer;
    ~TClearDeadline() { Layer.SetDeadline(std::nullopt); }
  } clear{*FRecordLayer};
  FRecordLayer->StartHandshake();
  FlushOutput();
  // FlushOutput does not throw when sending fails but closes the connection and keeps the error,
  // so it has to be raised here.
  RaisePendingError();
  const THandshakeLayer& layer = FRecordLayer->GetHandshakeLayer();
  while (FRecordLayer->IsHandshaking()) {
    try {
      ReadFromTransport(0);
      // RFC 5246 7.2.1, RFC 8446 6.1: the peer's close_notify (answered with this side's
      // own) ends the connection at once; a handshake it cuts short cannot finish.
      if (ProcessIncoming() == prClosed && FRecordLayer->IsHandshaking()) {
        Close(nullptr);
        throw EScError(seConnectionClosed, std::string(ScErrorText(seConnectionClosed)) +
                                               ": the peer sent close_notify during the handshake");
      }
    } catch (const std::exception& e) {
      // Once the peer's Finished is verified (and with it the certificate it sent) and
      // this side's own Finished went out, what follows in the same flight, or a reset,
      // ends the connection but not the handshake. A failure of this side's own last
      // flight (its CertificateVerify) still ends the handshake.
      if (!layer.PeerFinished || !layer.HandshakeComplete) throw;
      Close(&e);
      return;
    }
  }
  // Close also clears the handshaking state, so the loop can end without a finished handshake. The
  // two flags tell that apart from a connection closed after both Finished messages.
  if (FClosed && (!layer.PeerFinished || !layer.HandshakeComplete)) {
    RaisePendingError();
    throw EScError(seConnectionClosed);
  }
}

// Lets a caller that already holds received bytes put them into the input buffer; they are handled
// at the next ProcessIncoming. Room is made first, because the pointer and the write position are
// read after it.
void TSecureController::AppendIncoming(const uint8_t* Buffer, int32_t Count) {
  if (Count <= 0) return;
  FInMessage.EnsureRoom(Count);
  std::memcpy(FInMessage.Data.data() + FInMessage.WritePos, Buffer, static_cast<size_t>(Count));
  FInMessage.WritePos += Count;
}

void TSecureController::ReadFromTransport(int32_t Count) {
  auto readOnce = [this](int32_t Max) {
    if (FClosed) throw EScError(seConnectionClosed);
    if (const auto& deadline = FRecordLayer->GetDeadline()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0) throw EScError(seTimeoutSession);
      // Passes the remaining time on to the transport, so that one blocking read does not outlast
      // the handshake deadline. The value is capped to fit 32 bits.
      if (OnReceiveTimeout) OnReceiveTimeout(static_cast<int32_t>(std::min<int64_t>(left.count(), INT32_MAX)));
    }
    FInMessage.EnsureRoom(Max);
    const int32_t n = OnReceiveData(FInMessage.Data.data(), FInMessage.WritePos, Max);
    // A read of nothing means the peer closed the transport. A count above Max would put the write
    // position past the reserved room and is refused before it is added.
    if (n < 1) throw EScError(seConnectionClosed);
    if (n > Max) throw EScError(seInvalidInputArgs);
    FInMessage.WritePos += n;
    return n;
  };
  if (Count < 1) {
    // One read; a partial record already there still needs the rest of it.
    readOnce(ReadChunk);
    return;
  }
  // With a positive Count the reads are repeated until exactly that many bytes have come, each
  // asking only for the rest.
  int32_t missing = Count;
  while (missing > 0) missing -= readOnce(missing);
}

int32_t TSecureController::ProcessIncoming() {
  // One thread at a time works on the input buffer and the read keys. The mutex is not recursive,
  // so a callback that runs during processing, such as the data handler, must not call something
  // that leads back here.
  std::lock_guard<std::mutex> guard(FProcessLock);
  int32_t need = 0;
  int32_t result;
  try {
    result = FRecordLayer->ProcessRecords(FInMessage, *FReceiveBuffer, need);
  } catch (...) {
    // A failure has usually queued an alert for the peer. It is sent before the exception goes on,
    // unless the connection is already closed.
    if (!FClosed) FlushOutput();
    throw;
  }
  FlushOutput();
  return result;
}

// A send error becomes the pending error of a closed connection instead of an exception. Callers
// that must report it call RaisePendingError afterwards.
void TSecureController::FlushOutput() {
  try {
    FRecordLayer->FlushOutput([this](const uint8_t* Data, int32_t Count) { OnSendData(Data, 0, Count); });
  } catch (const std::exception& e) {
    Close(&e);
  }
}

int32_t TSecureController::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  RaisePendingError();
  if (FClosed) throw EScError(seConnectionClosed);
  if (Count < 0 || Offset < 0 || (Count > 0 && Buffer == nullptr)) throw EScError(seInvalidInputArgs);
  // During a handshake the writer waits for its end, without limit if no timeout is configured.
  // Close also sets the event, hence the second look at FClosed before any data is written.
  if (FRecordLayer->IsHandshaking()) {
    const int64_t wait = FOptions.HandshakeTimeout > 0 ? FOptions.HandshakeTimeout : -1;
    if (!FRecordLayer->GetHandshakeDone().WaitFor(wait) || FClosed) throw EScError(seTimeoutSession);
  }
  FRecordLayer->WriteData(Buffer == nullptr ? nullptr : Buffer + Offset, Count, ckApplicationData);
  FlushOutput();
  RaisePendingError();
  return Count;
}

int32_t TSecureController::Read(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Count < 0 || Offset < 0 || (Count > 0 && Buffer == nullptr)) throw EScError(seInvalidInputArgs);
  if (FOptions.AsyncMode) {
    RaisePendingError();
    TScErrorCode error = seSuccess;
    const int32_t wait = FOptions.HandshakeTimeout > 0 ? FOptions.HandshakeTimeout : -1;
    // Only the timeout code throws here. A closed buffer goes on to the read below, which can
    // still return bytes left in it.
    if (!FReceiveBuffer->WaitForData(1, wait, error) && error == static_cast<TScErrorCode>(29))
      throw SocketException(ScFormat("The reading timed out after %d milliseconds", {std::to_string(wait)}), 503);
    const int32_t n = FReceiveBuffer->Read(Buffer, Offset, Count);
    RaisePendingError();
    return n;
  }
  int32_t n = FReceiveBuffer->Read(Buffer, Offset, Count);
  // Without asynchronous mode the caller's own thread drives the connection. A record may carry no
  // application data, such as a key update or an alert, so the loop goes on until some arrives or
  // the connection ends.
  while (n == 0 && Count > 0) {
    if (FClosed) {
      RaisePendingError();
      return 0;
    }
    ReadFromTransport(0);
    const int32_t r = ProcessIncoming();
    n = FReceiveBuffer->Read(Buffer, Offset, Count);
    // Data that came ahead of the close_notify has been read just above and is still returned; 0
    // tells the caller that there is no more.
    if (r == prClosed) {
      Close(nullptr);
      break;
    }
  }
  return n;
}

// Tells the peer that this side is done but leaves the controller open, so data the peer still
// sends can be read until its own close_notify.
void TSecureController::Shutdown() {
  if (FClosed) return;
  if (FRecordLayer->IsHandshaking()) throw EScError(seInvalidOperation);
  FRecordLayer->SendCloseNotify();
  FlushOutput();
  RaisePendingError();
}

// =============================================================================================
// Handshake layer
// =============================================================================================

THandshakeLayer::THandshakeLayer(TRecordLayer& RecordLayer, TScSecurityOptions& Options)
    : FRecordLayer(RecordLayer), FOptions(Options) {
  Random = &RandomGenerator();
  if (FOptions.TicketLifetime > static_cast<int32_t>(MaxTicketLifetime)) FOptions.TicketLifetime = MaxTicketLifetime;
  // A resumable session is copied in as the starting point, so changes made during this handshake
  // do not alter the caller's object.
  if (FOptions.SessionInfo != nullptr && FOptions.SessionInfo->GetResumable()) {
    SessionInfo = *FOptions.SessionInfo;
    // Only a Certificate message of this connection names a certificate here.
    SessionInfo.ServerCertificate = nullptr;
  }
  // Begins with the lowest enabled protocol, so that a service exists before the version is
  // negotiated. SetProtocol replaces it once the version is known.
  FProtocol = CreateHandshakeProtocol(TScSSLVersionHelper::LowestProtocol(FOptions.Protocols), *this, FOptions.IsServer);
  // The qualified name makes it plain that this class's own version runs, as a derived class is
  // not yet constructed at this point.
  THandshakeLayer::Reset();
}

THandshakeLayer::~THandshakeLayer() {
  SecureZero(Randoms, sizeof Randoms);
  SecureZero(Reassembly);
}

void THandshakeLayer::Reset() {
  CCSSent = false;
  Resumed = false;
}

void THandshakeLayer::ClearHandshakeData() {
  SecureZero(Randoms, sizeof Randoms);
  PendingKeys.reset();
}

TScSSLProtocol THandshakeLayer::GetProtocol() const { return FProtocol->GetProtocol(); }

// Settles the negotiated version. Once the session parameters are fixed a different version is
// refused, so a renegotiation cannot change it.
void THandshakeLayer::SetProtocol(TScSSLProtocol Version) {
  if (SessionParamsFixed) {
    if (Version != GetProtocol()) SendAlertAndRaise(adProtocolVersion, seNotAgreeOnProtocol);
  } else {
    if (!HasProtocol(FOptions.Protocols, Version)) SendAlertAndRaise(adProtocolVersion, seNotAgreeOnProtocol);
    if (Version != GetProtocol()) {
      std::unique_ptr<THandshakeProtocolService> next = CreateHandshakeProtocol(Version, *this, FOptions.IsServer);
      // The new service takes over from the old one before the assignment below destroys it.
      next->TakeOver(*FProtocol);
      FProtocol = std::move(next);
    }
  }
  SessionInfo.Protocol = Version;
}

void THandshakeLayer::SendAlert(uint8_t Index) {
  const uint8_t alert[2] = {AlertLevel(Index, GetProtocol()), AlertDescriptionCode(Index)};
  FRecordLayer.WriteData(alert, 2, ckAlert);
}

void THandshakeLayer::SendAlertAndRaise(uint8_t Index, TScErrorCode ErrorCode) {
  SendAlertAndRaise(Index, ErrorCode, ScErrorText(ErrorCode));
}

// Queues the alert and then throws in every case, so code after a call to it is not reached. The
// alert leaves with the next FlushOutput, which ProcessIncoming performs while the exception
// passes through.
void THandshakeLayer::SendAlertAndRaise(uint8_t Index, TScErrorCode ErrorCode, const std::string& Message) {
  try {
    SendAlert(Index);
  } catch (...) {
    // The failure being reported matters more than the alert that could not be written.
  }
  throw EScAlertError(ErrorCode, Message);
}

// Cuts the incoming bytes into messages, whether a record holds several or one is spread over
// many. Bytes of an unfinished message stay in Reassembly, and ReassemblyCount says how many of
// them count, since the vector itself never shrinks here.
void THandshakeLayer::ProcessHandshakeRecord(const uint8_t* Data, int32_t Count) {
  if (Count <= 0) SendAlertAndRaise(adDecodeError, seInvalidMessage);
  // Handling a message can send replies and change keys. Holding the write lock keeps application
  // data from another thread from getting in between.
  std::lock_guard<std::recursive_mutex> guard(FRecordLayer.GetWriteLock());
  const int32_t held = ReassemblyCount;
  const uint8_t* buffer = Data;
  int32_t length = Count;
  if (held > 0) {
    const size_t need = static_cast<size_t>(held) + static_cast<size_t>(Count);
    if (Reassembly.size() < need) Reassembly.resize(need);
    std::memcpy(Reassembly.data() + held, Data, static_cast<size_t>(Count));
    buffer = Reassembly.data();
    length = held + Count;
  }
  const std::span<const uint8_t> whole(buffer, static_cast<size_t>(length));
  int32_t pos = 0;
  while (length - pos >= 4) {
    // The length is the 24-bit number after the type byte: 00 01 2C means 300, so 304 bytes with
    // the header are needed before the message is handled.
    const int32_t bodyLength = (int32_t{buffer[pos + 1]} << 16) | (int32_t{buffer[pos + 2]} << 8) | buffer[pos + 3];
    // The announced length is judged on the header, before the body is held anywhere.
    const uint8_t kind = TScLayersHelper::HandshakeTypeToKind(buffer[pos]);
    const int32_t limit = MaxHandshakeMessageLength(kind);
    if (bodyLength > limit)
      SendAlertAndRaise(adDecodeError, seInvalidMessageLength,
                        ScErrorText(seInvalidMessageLength) + std::string(" (handshake message type ") +
                            std::to_string(buffer[pos]) + " of " + std::to_string(bodyLength) +
                            " bytes; at most " + std::to_string(limit) + " are accepted)");
    if (length - pos - 4 < bodyLength) break;
    THandshakeMessage message = THandshakeMessage::CreateFromBuffer(whole, pos);
    // RFC 5246 6.2.1 and RFC 8446 5.1: any message may be fragmented over several
    // records, which are reassembled here; the only placement rule of the record layer is
    // that a message after which the read keys change ends at a record boundary.
    const uint32_t readKeys = FRecordLayer.ReadKeyChanges();
    // The message is processed before it joins the transcript, because a Finished or
    // CertificateVerify is checked against the messages before it. State also still names the
    // previous message then, and MessageProcessed afterwards finds both up to date.
    ProcessMessage(message);
    if (kind == hkHelloRequest) {
      // RFC 5246 7.4.1.1: answered or ignored, it is neither a state nor part of the transcript.
      pos += bodyLength + 4;
      continue;
    }
    State = kind;
    // RFC 8446 4.4.1: KeyUpdate and NewSessionTicket are no part of any transcript.
    if (kind != hkKeyUpdate && !(kind == hkNewSessionTicket && GetProtocol() == spTls13))
      FProtocol->AddHandshakeMessage(whole.subspan(static_cast<size_t>(pos), static_cast<size_t>(bodyLength) + 4));
    MessageProcessed(kind);
    pos += bodyLength + 4;
    // RFC 8446 5.1: what followed it in the same record was protected under the old keys.
    if (FRecordLayer.ReadKeyChanges() != readKeys && pos < length)
      SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
  }
  const int32_t rest = length - pos;
  if (rest > 0) {
    // If buffer is Reassembly itself, the rest cannot be larger than the vector, so no resize
    // happens and the pointer stays valid. The source and target may then overlap, which is why
    // memmove is used.
    if (Reassembly.size() < static_cast<size_t>(rest)) Reassembly.resize(static_cast<size_t>(rest));
    std::memmove(Reassembly.data(), buffer + pos, static_cast<size_t>(rest));
  }
  ReassemblyCount = rest;
}

// Read is the number of certificates already taken. The check fails as soon as it reaches the
// limit, so it belongs before the next one is read.
void THandshakeLayer::CheckPeerCertificateCount(size_t Read) {
  if (Read >= static_cast<size_t>(MaxPeerCertificates))
    SendAlertAndRaise(adBadCertificate, seCertificateNotValid,
                      std::string(ScErrorText(seCertificateNotValid)) + ": the peer sent more than " +
                          std::to_string(MaxPeerCertificates) + " certificates");
}

// Below TLS 1.3 this record switches reading to the negotiated keys and is accepted at one point
// of the handshake, which depends on the side and on whether the session is resumed.
void THandshakeLayer::ProcessChangeCipherSpec(const uint8_t* Data, int32_t Count) {
  const TScSSLProtocol protocol = GetProtocol();
  if (protocol == spTls13) {
    // RFC 8446 5: the middlebox-compatibility record, the single byte 1, is dropped
    // whenever it comes after the ClientHello and before the peer's Finished (outside a
    // handshake message); any other value, or one at another time, is an
    // unexpected_message.
    if (Count == 1 && Data[0] == 1 && Handshaking && !PeerFinished && ReassemblyCount == 0) return;
    SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
  }
  if (Count != 1 || Data[0] != 1) SendAlertAndRaise(adDecodeError, seInvalidMessage);
  // RFC 8446 5.1: a key change never falls inside a handshake message.
  if (ReassemblyCount > 0) SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
  bool expected;
  if (!FOptions.IsServer)
    expected = Resumed ? (State == hkServerHello || State == hkNewSessionTicket)
                       : (State == hkServerHelloDone || State == hkNewSessionTicket);
  else
    expected = Resumed ? State == hkClientHello
                       : (PeerCertificate ? State == hkCertificateVerify : State == hkClientKeyExchange);
  if (!expected) SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
  // Both directions are derived together. If this side already sent its own ChangeCipherSpec, the
  // read half is waiting in PendingKeys; once taken it is null, so a later handshake derives a new
  // set.
  if (!PendingKeys || !PendingKeys->ReadCipher)
    PendingKeys = FProtocol->CreateKeySet(SessionInfo.CipherAlgorithm, kdBoth);
  FRecordLayer.SetReadKeys(std::move(PendingKeys->ReadCipher), std::move(PendingKeys->ReadIV),
                           std::move(PendingKeys->ReadMAC));
  PendingKeys->ReadIV.clear();
  // This state is not among the expected ones above, so a second ChangeCipherSpec in a row is
  // refused.
  State = hkChangeCipherSpecReceived;
}

// Error alerts throw without an answer. A close_notify is answered unless this side already sent
// one, and gives prClosed; the remaining warnings are ignored.
int32_t THandshakeLayer::ProcessAlert(const uint8_t* Data, int32_t Count) {
  if (Count != 2) SendAlertAndRaise(adDecodeError, seInvalidMessage);
  const uint8_t level = Data[0];
  const uint8_t description = Data[1];
  if (IsErrorAlert(level, description, GetProtocol() == spTls13))
    throw EScError::CreateFmt(seFailureAlert, static_cast<int>(description));
  if (description == AlertDescriptionCode(adCloseNotify)) {
    {
      std::lock_guard<std::recursive_mutex> guard(Lock);
      if (State == hkCloseNotifySent || State == hkCloseNotifyBoth) {
        State = hkCloseNotifyBoth;
        return prClosed;
      }
      State = hkCloseNotifyReceived;
    }
    SendCloseNotify();
    return prClosed;
  }
  return prProcessed;
}

void THandshakeLayer::SendCloseNotify() {
  {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    if (State == hkCloseNotifySent || State == hkCloseNotifyBoth) return;
    // The state changes under Lock, but the record is written after it is released.
    // TRecordLayer::SendCloseNotify takes the write lock first and Lock second, so writing while
    // holding Lock could deadlock.
    State = State == hkCloseNotifyReceived ? hkCloseNotifyBoth : hkCloseNotifySent;
  }
  const uint8_t alert[2] = {1, AlertDescriptionCode(adCloseNotify)};
  FRecordLayer.WriteData(alert, 2, ckAlert);
}

// CCSSent keeps it to one per handshake; SendFinished clears the flag so that a renegotiation can
// send its own.
void THandshakeLayer::SendChangeCipherSpec() {
  if (CCSSent) return;
  const uint8_t one = 1;
  // Written before the new keys are set, because the record itself still belongs under the old
  // protection. In TLS 1.3 it only serves compatibility and changes no keys.
  FRecordLayer.WriteData(&one, 1, ckChangeCipherSpec);
  CCSSent = true;
  if (GetProtocol() == spTls13) return;
  if (!PendingKeys || !PendingKeys->WriteCipher)
    PendingKeys = FProtocol->CreateKeySet(SessionInfo.CipherAlgorithm, kdBoth);
  FRecordLayer.SetWriteKeys(std::move(PendingKeys->WriteCipher), std::move(PendingKeys->WriteIV),
                            std::move(PendingKeys->WriteMAC));
  PendingKeys->WriteIV.clear();
}

// Key updates pass false, as they are no part of the transcript. Other messages are added before
// they are queued, so whatever is computed next already covers them.
void THandshakeLayer::SendMessage(THandshakeMessage& Message, bool AddToTranscript) {
  if (AddToTranscript) FProtocol->AddHandshakeMessage(Message.Message());
  FRecordLayer.SendHandshakeMessage(Message);
}

void THandshakeLayer::SendFinished() {
  OutMessage.Init(hkFinished);
  // The verify data covers the transcript up to here, so it is computed before SendMessage adds
  // the Finished itself. The header comes after the body because it holds the body's length.
  FProtocol->WriteFinished(OutMessage);
  OutMessage.WriteHeader();
  StoreOwnVerifyData(FOptions, OutMessage.Body());
  SendMessage(OutMessage);
  HandshakeComplete = true;
  CCSSent = false;
}

void THandshakeLayer::SendCertificate(const std::vector<const TScCertificate*>* List) {
  OutMessage.Init(hkCertificate);
  FProtocol->WriteCertificateList(OutMessage, List);
  OutMessage.WriteHeader();
  SendMessage(OutMessage);
}

void THandshakeLayer::SendCertificateVerify(TScCertificate* Certificate) {
  OutMessage.Init(hkCertificateVerify);
  FProtocol->WriteCertificateVerify(OutMessage, Certificate);
  OutMessage.WriteHeader();
  SendMessage(OutMessage);
}

// Derives keys and puts them to use at once for the given direction, without a ChangeCipherSpec;
// PendingKeys is not involved.
void THandshakeLayer::ActivateKeys(int32_t Direction) {
  std::unique_ptr<TCipherSuite> keys = FProtocol->CreateKeySet(SessionInfo.CipherAlgorithm, Direction);
  if (Direction == kdWrite || Direction == kdBoth)
    FRecordLayer.SetWriteKeys(std::move(keys->WriteCipher), std::move(keys->WriteIV), std::move(keys->WriteMAC));
  if (Direction == kdRead || Direction == kdBoth)
    FRecordLayer.SetReadKeys(std::move(keys->ReadCipher), std::move(keys->ReadIV), std::move(keys->ReadMAC));
}

void THandshakeLayer::InitiateKeyChange() {
  if (Handshaking || KeyChangePending) return;
  // Set before anything is sent, since the messages go through WriteData, which calls this method
  // again while the old counter is above the limit.
  KeyChangePending = true;
  if (GetProtocol() == spTls13)
    SendKeyUpdate(true);
  else
    Renegotiate();
}

// The message goes out under the old keys and everything after it under the new ones. The write
// lock covers both steps, so no record of another thread can slip in between under the wrong keys.
void THandshakeLayer::SendKeyUpdate(bool RequestUpdate) {
  std::lock_guard<std::recursive_mutex> guard(FRecordLayer.GetWriteLock());
  OutMessage.Init(hkKeyUpdate);
  OutMessage.WriteUInt8(RequestUpdate ? 1 : 0);
  OutMessage.WriteHeader();
  SendMessage(OutMessage, false);
  if (FOptions.IsServer)
    FProtocol->UpdateServerTrafficSecret();
  else
    FProtocol->UpdateClientTrafficSecret();
  ActivateKeys(kdWrite);
}

// Any valid-length KeyUpdate from the peer ends the wait for an answer. Only the read side changes
// here, using the peer's secret: the client's on a server, the server's on a client. A request for
// an update in return is just noted in PeerRequestedUpdate.
void THandshakeLayer::ProcessKeyUpdate(THandshakeMessage& Message) {
  if (Message.Stop - Message.Start != 1) SendAlertAndRaise(adDecodeError, seInvalidMessage);
  KeyChangePending = false;
  const uint8_t request = Message.ReadUInt8();
  if (request > 1) SendAlertAndRaise(adIllegalParameter, seInvalidMessage);
  PeerRequestedUpdate = request == 1;
  if (FOptions.IsServer)
    FProtocol->UpdateClientTrafficSecret();
  else
    FProtocol->UpdateServerTrafficSecret();
  ActivateKeys(kdRead);
}

void THandshakeLayer::SetHandshaking(bool Value) {
  // Cleared before the early return, so it is reset even when no handshake was marked as running.
  if (!Value) Renegotiating = false;
  if (Handshaking == Value) return;
  // The event follows the flag: threads waiting in TSecureController::Write are released when the
  // handshake ends, whether it succeeded or the connection was closed.
  Handshaking = Value;
  if (Value)
    FRecordLayer.GetHandshakeDone().Reset();
  else
    FRecordLayer.GetHandshakeDone().Set();
}

bool THandshakeLayer::IsPostHandshakeAuthOffered() const {
  return GetProtocol() == spTls13 && PostHandshakeAuthOffered(FOptions);
}

TScCertificate* THandshakeLayer::GetFirstLocalCertificate() const {
  return LocalCertificates.empty() ? nullptr : LocalCertificates.front();
}

// Writes the seconds since 1970 as 4 bytes, high byte first. The cast keeps the low 32 bits, which
// wrap in the year 2106.
void THandshakeLayer::WriteUnixTime(uint8_t Bytes[4]) {
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  PutUInt32BE(now, Bytes);
}

}  // namespace lorimand
