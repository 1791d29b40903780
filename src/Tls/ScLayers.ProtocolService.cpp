// The handshake's protocol services: the transcript and its hash, the master and
// traffic secrets, the certificate, certificate-request and certificate-verify
// messages, session tickets and the signatures of the key exchange, for SSL 3.0,
// TLS 1.0 to 1.2 and TLS 1.3. The record layer, the secure controller and the
// handshake layer that drives these services stand in ScLayers.cpp; nothing here
// reads or writes records itself.
#include "Tls/ScLayers.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>

#include "Crypto/ScASN1.h"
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

// True when the extensions stored from the peer's hello include a session ticket extension. A null
// set counts as no ticket support, and ComputeMasterSecret then keeps the master secret just for a
// session that has an id.
bool PeerSentSessionTicket(const TScSecurityOptions& Options) {
  return Options.ServerHelloExtensions != nullptr &&
         Options.ServerHelloExtensions->Find<TTLSSessionTicketExtension>() != nullptr;
}

// A DistinguishedName in DER (RFC 5280 4.1.2.4): one SEQUENCE that fills the bytes and
// reads as a Name.
bool IsDistinguishedName(std::span<const uint8_t> Der) {
  // Two bytes, the SEQUENCE tag and a length, are the least that can be read below.
  if (Der.size() < 2 || Der[0] != 0x30) return false;
  size_t length = Der[1];
  size_t header = 2;
  // Long form of the length: the low seven bits say how many length bytes follow. For 30 82 01 0A,
  // n is 2, length becomes 0x010A = 266 and header 4, so the name must be 270 bytes in all. n == 0
  // is the indefinite form, which DER forbids, and the limit of three bytes keeps the value within
  // 24 bits.
  if ((length & 0x80) != 0) {
    const size_t n = length & 0x7F;
    if (n == 0 || n > 3 || Der.size() < 2 + n) return false;
    length = 0;
    for (size_t i = 0; i < n; ++i) length = length << 8 | Der[2 + i];
    header += n;
  }
  // Neither trailing bytes nor a cut-off value passes; an empty SEQUENCE, 30 00, gets past this
  // test and is left to the parser.
  if (header + length != Der.size()) return false;
  TScASN1Compiler compiler;
  try {
    return compiler.ParseRange(asn1_DISTINGUISHED_NAMES, Der, 0, static_cast<int32_t>(Der.size()));
  } catch (const ELorimandError&) {
    // A parser error becomes a plain false, so that ReadCertificateRequest can report the bad name
    // in its own way, with decode_error.
    return false;
  }
}

}  // namespace

// =============================================================================================
// Protocol service
// =============================================================================================

THandshakeProtocolService::THandshakeProtocolService(THandshakeLayer& Layer, bool Server)
    : HandshakeLayer(Layer), IsServer(Server) {}

// The vectors would otherwise give their memory back with the handshake messages and the master
// secret still in it.
THandshakeProtocolService::~THandshakeProtocolService() { ClearSecrets(); }

// Moves the transcript and the master secret out of the service that ran the handshake so far, for
// instance when the negotiated version calls for another class. The running hash stays behind,
// because the new service may use a different algorithm.
void THandshakeProtocolService::TakeOver(THandshakeProtocolService& Previous) {
  Transcript = std::move(Previous.Transcript);
  TranscriptLength = Previous.TranscriptLength;
  Previous.TranscriptLength = 0;
  // -1 marks that no byte has been hashed yet, so the next GetTranscriptHash starts from the first
  // message with this service's own hash.
  HashedLength = -1;
  MasterSecret = std::move(Previous.MasterSecret);
  Previous.MasterSecret.clear();
}

// Read from the session on each call and not cached: the suite may be set in the middle of a
// handshake, and the hash and the key schedule have to follow it.
TScSSLCipherAlgorithm THandshakeProtocolService::SessionSuite() const { return HandshakeLayer.SessionInfo.CipherAlgorithm; }

// Appends at TranscriptLength, not at the vector's size. The two differ after the TLS 1.3 service
// has shortened the transcript: with a size of 500 and a length of 300, a message of 100 bytes
// overwrites bytes 300 to 399 and the vector does not grow.
void THandshakeProtocolService::AddHandshakeMessage(std::span<const uint8_t> Message) {
  const size_t need = static_cast<size_t>(TranscriptLength) + Message.size();
  // TranscriptLength is an int32_t, so a longer transcript is refused before the cast below could
  // overflow.
  if (need > static_cast<size_t>(INT32_MAX)) throw EScError(seInvalidMessageLength);
  if (Transcript.capacity() < need) {
    // A larger buffer; the messages in the old one are wiped before it is freed.
    const size_t capacity = Transcript.capacity() < 16384 ? 16384 : Transcript.capacity() + Transcript.capacity() / 2;
    std::vector<uint8_t> larger;
    // Reserving at least what is needed means the resize below does not reallocate, which would
    // free the old buffer unwiped. A full buffer of 16384 bytes grows to 24576, or to the exact
    // need if one large message asks for more.
    larger.reserve(std::max(capacity, need));
    larger.assign(Transcript.begin(), Transcript.end());
    SecureZero(Transcript);
    Transcript = std::move(larger);
  }
  // Only the bytes in use are filled (and wiped again in ClearSecrets).
  if (Transcript.size() < need) Transcript.resize(need);
  std::memcpy(Transcript.data() + TranscriptLength, Message.data(), Message.size());
  TranscriptLength = static_cast<int32_t>(need);
}

// Returns the digest of the messages added so far and leaves the running state open for more.
// Without a new message the stored digest is returned again. Callers depend on the moment of the
// call: a Finished or CertificateVerify has to be computed before that message itself is added.
std::vector<uint8_t> THandshakeProtocolService::GetTranscriptHash() {
  if (HashedLength != TranscriptLength || TranscriptHash.empty()) {
    // A running hash takes the messages added since the last digest, and a copy of it is
    // finished, so no message is hashed twice. It starts again from the first byte when the
    // transcript was restarted or the hash changed: the hash follows the suite, which the
    // ServerHello may only now have fixed.
    std::unique_ptr<THashAlgorithm> fresh = CreateHashAlgorithm();
    // This test has to come after CreateHashAlgorithm: in the TLS 1.3 service that call goes
    // through Inner(), which may itself drop HashAlgorithm and set HashedLength to -1.
    if (!HashAlgorithm || HashedLength < 0 || HashedLength > TranscriptLength ||
        HashAlgorithm->GetClass() != fresh->GetClass()) {
      HashAlgorithm = std::move(fresh);
      HashedLength = 0;
    }
    // Just the new tail is hashed: with HashedLength 300 and TranscriptLength 350, the last 50
    // bytes.
    HashAlgorithm->Update(GetTranscript().subspan(static_cast<size_t>(HashedLength)));
    HashedLength = TranscriptLength;
    std::unique_ptr<THashAlgorithm> copy = HashAlgorithm->Clone();
    if (copy) {
      TranscriptHash = copy->Final();
    } else {
      // A hash without a copy of its state: its digest ends the running state.
      TranscriptHash = HashAlgorithm->Final();
      // Without a running hash, the next call that finds new messages begins again at byte 0,
      // which costs time but gives the same digest.
      HashAlgorithm.reset();
    }
  }
  return TranscriptHash;
}

// Each wipe comes before its clear(), which merely sets the size to zero and leaves the bytes in
// memory. HashedLength at -1 also keeps the stored digest from being taken for that of the now
// empty transcript.
void THandshakeProtocolService::ClearSecrets() {
  SecureZero(Transcript);
  Transcript.clear();
  TranscriptLength = 0;
  HashedLength = -1;
  HashAlgorithm.reset();
  SecureZero(MasterSecret);
  MasterSecret.clear();
}

// Drops the master secret but keeps the messages, and lets the service mark the present length as
// the end of the handshake. In TLS 1.3 RestoreHandshakeTranscript cuts back to that mark, so the
// call belongs after the last handshake message was added.
void THandshakeProtocolService::ClearSecretsButTranscript() {
  SecureZero(MasterSecret);
  MasterSecret.clear();
  SaveHandshakeTranscript();
}

// PRF returns nothing; the version's service leaves the result in MasterSecret. With the extended
// master secret the seed is the transcript hash, so the transcript must reach exactly to the
// ClientKeyExchange (RFC 7627). Otherwise the seed is the 64 bytes of Randoms, the client's 32
// followed by the server's 32.
void THandshakeProtocolService::ComputeMasterSecret(std::span<const uint8_t> PreMaster) {
  if (HandshakeLayer.ExtendedMasterSecret) {
    std::vector<uint8_t> hash = GetTranscriptHash();
    PRF(PreMaster, hash, "extended master secret");
  } else {
    PRF(PreMaster, std::span<const uint8_t>(HandshakeLayer.Randoms, 64), "master secret");
  }
  TScSSLSessionInfo& session = HandshakeLayer.SessionInfo;
  // The session gets a copy when it can be resumed, by ticket or by id. The old secret is wiped
  // first, since an assignment may free its buffer or leave a part of it behind.
  if (PeerSentSessionTicket(HandshakeLayer.GetOptions()) || !session.SessionId.empty()) {
    SecureZero(session.MasterSecret);
    session.MasterSecret = MasterSecret;
  }
}

// The digest signed before TLS 1.2: SHA-1 alone (20 bytes) for ECDSA, MD5 followed by SHA-1 (36
// bytes) for RSA. The htSHA1 or htNone that the writers pass to SignHash must match this choice.
std::vector<uint8_t> THandshakeProtocolService::LegacySignatureHash(std::span<const uint8_t> Data, bool Ecdsa) const {
  if (Ecdsa) {
    std::unique_ptr<THashAlgorithm> sha1 = CipherFactory::GetHashClass(htSHA1)->Create();
    return sha1->ComputeHash(Data);
  }
  TMD5SHA1CryptoServiceProvider md5sha1;
  return md5sha1.ComputeHash(Data);
}

// The order of the fields is fixed: certificate types, signature algorithms, CA names. The middle
// one exists from TLS 1.2 on, and the TLS 1.0 to 1.2 service writes it for 1.2 alone.
void THandshakeProtocolService::WriteCertificateRequest(THandshakeMessage& Message) {
  Message.WriteUInt8(2);
  Message.WriteUInt8(1);   // rsa_sign
  Message.WriteUInt8(64);  // ecdsa_sign
  WriteSignatureAlgorithms(Message);
  // RFC 5246 7.4.4: the distinguished names of the CAs this server accepts: the options'
  // CA certificate, then the certificates of the trusted storage, each once, as many as
  // the 16-bit vector holds.
  const TScSecurityOptions& options = HandshakeLayer.GetOptions();
  std::vector<std::vector<uint8_t>> names;
  size_t total = 0;
  // Duplicates are found by their encoded bytes, so the first occurrence keeps its place and the
  // options' CA certificate comes first.
  const auto add = [&](const TScCertificate* c) {
    if (c == nullptr) return;
    std::vector<uint8_t> name = c->GetSubjectName().Encode();
    // A name that does not fit is passed over, and a shorter one after it may still be taken: at a
    // total of 65500, a name of 40 bytes would make 65542 and is skipped, while one of 30 makes
    // 65532 and goes in.
    if (name.empty() || total + 2 + name.size() > 0xFFFF) return;
    if (std::find(names.begin(), names.end(), name) != names.end()) return;
    total += 2 + name.size();
    names.push_back(std::move(name));
  };
  add(options.CACertificate);
  if (options.Storage != nullptr) {
    TScCertificateList& list = options.Storage->GetCertificates();
    for (size_t i = 0; i < list.GetCount(); ++i) add(list.GetCertificate(i));
  }
  // The total was summed with the two length bytes of each name, so it is the exact size of what
  // the loop writes. With no CA known it is 0, which leaves the choice of issuer to the client.
  Message.WriteUInt16(static_cast<uint16_t>(total));
  for (const std::vector<uint8_t>& name : names) Message.WriteVector16(name);
}

// Returns the CA names, or nullopt when the server asks for neither RSA nor ECDSA signing. An
// unusable request is still read to its end, so a malformed one gets its alert either way. An
// empty list and nullopt therefore mean different things to the caller.
std::optional<std::vector<std::vector<uint8_t>>> THandshakeProtocolService::ReadCertificateRequest(
    THandshakeMessage& Message) {
  std::optional<std::vector<std::vector<uint8_t>>> result;
  try {
    const uint8_t count = Message.ReadUInt8();
    // The flags outlive this call, as CertificateFitsRequest reads them later; clearing them keeps
    // an earlier request from adding its types to this one.
    RequestedRsaSign = RequestedEcdsaSign = false;
    for (uint8_t i = 0; i < count; ++i) {
      const uint8_t type = Message.ReadUInt8();
      if (type == 1) RequestedRsaSign = true;
      if (type == 64) RequestedEcdsaSign = true;
    }
    const bool usable = RequestedRsaSign || RequestedEcdsaSign;
    ReadSignatureAlgorithms(Message);
    std::vector<std::vector<uint8_t>> names;
    // A message that ends after the types and algorithms is accepted as one without names.
    if (Message.RestCount() > 0) {
      int32_t total = Message.ReadUInt16();
      if (total > Message.RestCount()) throw EScError(seInvalidMessage);
      while (total > 0) {
        // total counts the bytes of the list still unread. With a total of 12 and a name of 10, it
        // falls to 10 after the length and to 0 after the name, and the loop ends. A remainder of
        // 1 cannot hold a length and is malformed.
        if (total < 2) throw EScError(seInvalidMessage);
        const int32_t len = Message.ReadUInt16();
        total -= 2;
        if (len == 0) {
          // A zero-length name ends the list; what the list holds after it is passed over.
          Message.Skip(total);
          break;
        }
        if (len > total) throw EScError(seInvalidMessage);
        std::vector<uint8_t> name = Message.ReadBytes(len);
        if (!IsDistinguishedName(name)) throw EScError(seInvalidMessage);
        names.push_back(std::move(name));
        total -= len;
      }
    }
    // RFC 5246 7.4.4: the CA names are the last field; bytes after them make the
    // message's length wrong (decode_error).
    if (Message.RestCount() != 0) throw EScError(seInvalidMessage);
    if (usable) result = std::move(names);
  } catch (const EScAlertError&) {
    // For this error an alert has already been sent, for instance by WithAlerts in
    // ReadSignatureAlgorithms; turning it into a decode_error would send a second one.
    throw;
  } catch (const ELorimandError&) {
    HandshakeLayer.SendAlertAndRaise(adDecodeError, seInvalidMessage);
  }
  return result;
}

bool THandshakeProtocolService::CertificateFitsRequest(TScCertificate& Certificate) {
  // RFC 5246 7.4.6 (RFC 4346 and RFC 2246 7.4.6, RFC 8422 5.5): an RSA key for rsa_sign,
  // an ECDSA or EdDSA key for ecdsa_sign.
  try {
    const TScKeyAlgorithm algorithm = Certificate.GetKey().GetAlgorithm();
    // Relies on the flags of the last ReadCertificateRequest. A key that is neither RSA nor EC
    // fits no request.
    return algorithm == kaRSA ? RequestedRsaSign : algorithm == kaEC && RequestedEcdsaSign;
  } catch (const ELorimandError&) {
    return false;  // no key this side can use
  }
}

// The length of the list is not known until its certificates are written, so three bytes are
// reserved and filled in at the end. Certificates of 1000 and 800 bytes give 1003 + 803 = 1806. A
// null list writes just the zero length, the form of a peer that has no certificate to show. The
// pointers in the list must not be null.
void THandshakeProtocolService::WriteCertificateList(THandshakeMessage& Message,
                                                     const std::vector<const TScCertificate*>* List) {
  const int32_t at = Message.Reserve(3);
  uint32_t total = 0;
  if (List != nullptr)
    for (const TScCertificate* c : *List) {
      const TBytes& der = c->GetRawData();
      Message.WriteVector24(der);
      total += 3 + static_cast<uint32_t>(der.size());
    }
  Message.SetUInt24At(total, at);
}

void THandshakeProtocolService::ReadCertificateList(THandshakeMessage& Message,
                                                    std::vector<std::unique_ptr<TScCertificate>>& List) {
  try {
    const int32_t total = static_cast<int32_t>(Message.ReadUInt24());
    if (total > Message.RestCount()) throw EScError(seInvalidMessage);
    // Narrows RestCount to the list, so the loop ends where the list ends and a certificate's
    // length cannot reach beyond it. The former limit is put back for the check that nothing
    // follows.
    const int32_t limit = Message.PushLimit(total);
    while (Message.RestCount() > 0) {
      // Checked before the next certificate is read and loaded, so a chain that is too long is
      // stopped before more work is spent on it.
      HandshakeLayer.CheckPeerCertificateCount(List.size());
      const int32_t len = static_cast<int32_t>(Message.ReadUInt24());
      if (len > Message.RestCount()) throw EScError(seInvalidMessage);
      const std::vector<uint8_t> der = Message.ReadBytes(len);
      List.push_back(LoadPeerCertificate(der, List.size()));
      // Loading certificates takes time that the peer controls through their number and size, so
      // the session's deadline is tested after each one.
      HandshakeLayer.GetRecordLayer().CheckDeadline();
    }
    Message.RestoreLimit(limit);
    // RFC 5246 7.4.2: the list is the whole message.
    if (Message.RestCount() != 0) throw EScError(seInvalidMessage);
  } catch (const EScAlertError&) {
    throw;
  } catch (const EScError& e) {
    // A timeout says nothing about the message's form, so it goes to the caller unchanged and
    // without a decode_error.
    if (e.ErrorCode() == seTimeoutSession) throw;
    HandshakeLayer.SendAlertAndRaise(adDecodeError, seInvalidMessage);
  } catch (const ELorimandError&) {
    HandshakeLayer.SendAlertAndRaise(adDecodeError, seInvalidMessage);
  }
}

// The form before TLS 1.2: a bare signature without a scheme in front of it. The hash comes from
// CertificateVerifyHash over the transcript so far. For RSA it goes to SignHash with htNone,
// because the joined MD5 and SHA-1 digest is signed without an algorithm identifier.
void THandshakeProtocolService::WriteCertificateVerify(THandshakeMessage& Message, TScCertificate* Certificate) {
  if (Certificate == nullptr) throw EScError(seInvalidInputArgs);
  TScKey& key = Certificate->GetKey();
  const bool ecdsa = key.GetAlgorithm() == kaEC;
  std::vector<uint8_t> hash = CertificateVerifyHash(ecdsa);
  std::vector<uint8_t> signature = key.SignHash(hash, ecdsa ? htSHA1 : htNone, pmPKCS1);
  Message.WriteVector16(signature);
}

void THandshakeProtocolService::WriteServerKeyExchangeSignature(THandshakeMessage& Message,
                                                                TScCertificate* Certificate,
                                                                std::span<const uint8_t> Params) {
  if (Certificate == nullptr) HandshakeLayer.SendAlertAndRaise(adHandshakeFailure, seServerCertificateNotSpecified);
  // The signed data are both randoms and then the key exchange parameters, which ties the
  // parameters to this handshake. VerifyServerKeyExchangeSignature puts the same bytes together in
  // the same order; a change here must be made there too.
  std::vector<uint8_t> data(HandshakeLayer.Randoms, HandshakeLayer.Randoms + 64);
  data.insert(data.end(), Params.begin(), Params.end());
  TScKey& key = Certificate->GetKey();
  const bool ecdsa = key.GetAlgorithm() == kaEC;
  std::vector<uint8_t> signature = key.SignHash(LegacySignatureHash(data, ecdsa), ecdsa ? htSHA1 : htNone, pmPKCS1);
  Message.WriteVector16(signature);
}

// The message is read completely before Session is touched, so a malformed one leaves the session
// with the ticket and the secret it had.
void THandshakeProtocolService::ReadNewSessionTicket(THandshakeMessage& Message, TScSSLSessionInfo& Session) {
  auto ticket = std::make_unique<TScNewSessionTicket>();
  try {
    ticket->Lifetime = Message.ReadUInt32();
    const int32_t len = Message.ReadUInt16();
    ticket->Ticket = Message.ReadBytes(len);
    // RFC 5077 3.3: the lifetime hint and the ticket are the whole message.
    if (Message.RestCount() != 0) throw EScError(seInvalidMessage);
  } catch (const ELorimandError&) {
    HandshakeLayer.SendAlertAndRaise(adDecodeError, seInvalidMessage);
  }
  // The lifetime is a number of seconds counted from receipt, so the time of arrival has to be
  // kept with it.
  ticket->ReceiveTime = static_cast<uint32_t>(std::time(nullptr));
  // RFC 5077 3.3: a session has one ticket; a renewed one (sent in an abbreviated
  // handshake) takes the place of the ticket it was resumed with, and a zero-length one
  // says the server issues none.
  Session.Tickets.Clear();
  if (!ticket->Ticket.empty()) Session.Tickets.Add(std::move(ticket));
  // A ticket is of use only together with the master secret it stands for, so the session gets the
  // secret of this handshake, which must be set before the message is read.
  SecureZero(Session.MasterSecret);
  Session.MasterSecret = MasterSecret;
}

// Packs the state of this handshake into a ticket that DecryptTicket can later turn back into a
// session. The master secret and the suite must already be settled, since both go into the
// content.
void THandshakeProtocolService::WriteNewSessionTicket(THandshakeMessage& Message, const TScSSLSessionInfo& Session) {
  TScSecurityOptions& options = HandshakeLayer.GetOptions();
  const int64_t now = GetUnixTime();
  TScTicketContent content;
  content.CreationTime = static_cast<uint32_t>(now);
  TLSRandomBytes(reinterpret_cast<uint8_t*>(&content.AgeAdd), sizeof content.AgeAdd);
  TLSRandomBytes(content.TicketData.data(), content.TicketData.size());
  content.Protocol = GetProtocol();
  content.CipherAlgorithm = Session.CipherAlgorithm;
  content.ExtendedMasterSecret = HandshakeLayer.ExtendedMasterSecret;
  content.SessionId = Session.SessionId;
  content.MasterSecret = MasterSecret;
  std::vector<uint8_t> ticket;
  // OnEncryptTicket takes over the whole sealing; otherwise OnGetTicketKey supplies just the key,
  // and without it the process-wide key current at this time is used. DecryptTicket has the
  // matching three ways, so a program that sets one of the callbacks here needs its counterpart
  // there.
  if (options.OnEncryptTicket) {
    options.OnEncryptTicket(content, ticket);
  } else {
    TScSessionTicketKey key;
    if (options.OnGetTicketKey)
      options.OnGetTicketKey(key);
    else
      key = TScSessionTicketKeys::Global().GetCurrentKey(now);
    ticket = TScSessionTickets::Seal(content, key);
  }
  // Tested before anything is written. The ticket has a 16-bit length, and an empty one would tell
  // the client that none is issued.
  if (ticket.empty() || ticket.size() > 0xFFFF) throw EScError(seInvalidInputArgs);
  // A negative lifetime is sent as 0; DecryptTicket applies the same limit when it judges the age.
  Message.WriteUInt32(static_cast<uint32_t>(std::max<int32_t>(options.TicketLifetime, 0)));
  Message.WriteVector16(ticket);
}

// Restores a session from a ticket. Session and MasterSecret change only after every check has
// passed, so on false the caller can go on to a full handshake with both as they were. Reason, if
// given, is set in either case, to trNone on success.
bool THandshakeProtocolService::DecryptTicket(std::span<const uint8_t> Ticket, TScSSLSessionInfo& Session,
                                              TScTicketRefusal* Reason) {
  TScSecurityOptions& options = HandshakeLayer.GetOptions();
  const int64_t now = GetUnixTime();
  TScTicketContent content;
  TScTicketRefusal refusal;
  if (options.OnDecryptTicket) {
    // The callback answers just yes or no, so each refusal becomes trRefused. It also has to judge
    // the ticket's age itself, because the time and the lifetime are handed to Open alone; the
    // version is compared below in both cases.
    refusal = options.OnDecryptTicket(Ticket, content) ? TScTicketRefusal::trNone : TScTicketRefusal::trRefused;
  } else {
    TScTicketKeyLookup lookup;
    if (options.OnFindTicketKey)
      lookup = options.OnFindTicketKey;
    else
      lookup = [now](std::span<const uint8_t> Name, TScSessionTicketKey& Key) {
        return TScSessionTicketKeys::Global().FindKey(Name, now, Key);
      };
    refusal = TScSessionTickets::Open(Ticket, lookup, now,
                                      static_cast<uint32_t>(std::max<int32_t>(options.TicketLifetime, 0)), content);
  }
  // RFC 5246 appendix E.1: a session resumes only with the version it was made with.
  if (refusal == TScTicketRefusal::trNone && content.Protocol != GetProtocol()) refusal = TScTicketRefusal::trBadContent;
  if (Reason != nullptr) *Reason = refusal;
  if (refusal != TScTicketRefusal::trNone) return false;
  Session.Protocol = content.Protocol;
  Session.CipherAlgorithm = content.CipherAlgorithm;
  Session.ExtendedMasterSecret = content.ExtendedMasterSecret;
  Session.SessionId = content.SessionId;
  SecureZero(Session.MasterSecret);
  Session.MasterSecret = content.MasterSecret;
  // The service takes the secret as well: an abbreviated handshake has no key exchange, so
  // ComputeMasterSecret does not run and the keys are derived from this value.
  SecureZero(MasterSecret);
  MasterSecret = content.MasterSecret;
  return true;
}

namespace {

// The key-derivation objects report an alert by its code on the wire, while the handshake layer
// takes the index of the alert. A code that is not in the table becomes an internal error.
uint8_t AlertIndexOfCode(uint8_t Code) {
  for (uint8_t i = 0; i < ScAlertCount; ++i)
    if (AlertDescriptionCode(i) == Code) return i;
  return adInternalError;
}

// Runs a message reader of the key-derivation objects with an alert callback; what it
// raises after an alert went out becomes EScAlertError. Without an alert, a malformed
// message still gets decode_error.
template <typename F>
auto WithAlerts(THandshakeLayer& Layer, F&& Body) {
  // Records whether the body has already reported its own alert, which decides below how an
  // exception is passed on. It is set before SendAlert, so it also holds if the sending itself
  // fails.
  bool sent = false;
  TScAlertFunc alert = [&Layer, &sent](uint8_t Code) {
    sent = true;
    Layer.SendAlert(AlertIndexOfCode(Code));
  };
  try {
    return Body(alert);
  } catch (const EScAlertError&) {
    throw;
  } catch (const EScError& e) {
    // The error code and text are kept and only the type changes. Handlers further out, such as
    // the one in ReadCertificateRequest, recognise that type and send no second alert.
    if (sent) throw EScAlertError(e.ErrorCode(), e.Message());
    if (e.ErrorCode() == seInvalidMessage) Layer.SendAlertAndRaise(adDecodeError, seInvalidMessage, e.Message());
    // Other errors without an alert go on unchanged, and the caller decides what to send.
    throw;
  }
}

// Finished failures of the key-derivation objects, with their alerts.
template <typename F>
void CheckFinished(THandshakeLayer& Layer, F&& Verify) {
  // A Finished of the wrong form gets decode_error. Every other EScError raised by the check is
  // reported as decrypt_error with one fixed error code, so the peer does not learn more about the
  // cause.
  try {
    Verify();
  } catch (const EScAlertError&) {
    throw;
  } catch (const EScError& e) {
    if (e.ErrorCode() == seInvalidMessage) Layer.SendAlertAndRaise(adDecodeError, seInvalidMessage);
    Layer.SendAlertAndRaise(adDecryptError, seHashVerificationNotCorrespond);
  }
}

}  // namespace

// SSL 3.0, TLS 1.0 and 1.1 (TLS 1.2 and 1.3 override): one legacy check.
void THandshakeProtocolService::VerifyServerKeyExchangeSignature(THandshakeMessage& Message,
                                                                 const TScCertificate* Certificate,
                                                                 std::span<const uint8_t> Params) {
  if (Certificate == nullptr) HandshakeLayer.SendAlertAndRaise(adHandshakeFailure, seServerCertificateNotReceived);
  std::vector<uint8_t> data(HandshakeLayer.Randoms, HandshakeLayer.Randoms + 64);
  data.insert(data.end(), Params.begin(), Params.end());
  WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) {
    // The hash is passed as a function because its form, SHA-1 alone or MD5 with SHA-1, depends on
    // the kind of signature being checked.
    TScSignatureSchemes::VerifyLegacy(
        Message, Certificate->GetKey(), IsPssCertificate(*Certificate),
        [&](bool Ecdsa) { return LegacySignatureHash(data, Ecdsa); }, Alert);
  });
}

// The hash covers the transcript as it stands now, so the message being read must be added
// afterwards: its signature covers the messages before it.
void THandshakeProtocolService::ReadCertificateVerify(THandshakeMessage& Message, const TScCertificate* Certificate) {
  if (Certificate == nullptr) HandshakeLayer.SendAlertAndRaise(adHandshakeFailure, seServerCertificateNotReceived);
  WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) {
    TScSignatureSchemes::VerifyLegacy(
        Message, Certificate->GetKey(), IsPssCertificate(*Certificate),
        [&](bool Ecdsa) { return CertificateVerifyHash(Ecdsa); }, Alert);
  });
}

namespace {

// The per-version derivations work on their own copy of the master secret: a
// service lends it for one call and wipes the copy afterwards, also when the call
// raises (a Finished message that does not verify).
template <class Inner>
class TDerivationService : public THandshakeProtocolService {
 public:
  // The key block of these versions yields the keys of both directions at once, so Direction is
  // not needed. Randoms holds the client's 32 bytes first and the server's after them.
  std::unique_ptr<TCipherSuite> CreateKeySet(TScSSLCipherAlgorithm Suite, int32_t Direction) override {
    (void)Direction;
    return WithMasterSecret([&] {
      return FInner.CreateKeySet(Suite, std::span<const uint8_t>(HandshakeLayer.Randoms, 32),
                                 std::span<const uint8_t>(HandshakeLayer.Randoms + 32, 32));
    });
  }

 protected:
  template <class... Args>
  TDerivationService(THandshakeLayer& Layer, bool Server, Args&&... InnerArgs)
      : THandshakeProtocolService(Layer, Server), FInner(std::forward<Args>(InnerArgs)...) {}

  template <class F>
  decltype(auto) WithMasterSecret(F&& Work) {
    // The guard exists before the secret is copied in, and its destructor runs after the result of
    // Work has been made. Between calls FInner holds no usable secret, so an inner method that
    // reads MasterSecret has to be called from within Work.
    struct TWipe {
      std::vector<uint8_t>& Secret;
      ~TWipe() { SecureZero(Secret); }
    } wipe{FInner.MasterSecret};
    FInner.MasterSecret = MasterSecret;
    return Work();
  }
  // Takes over the master secret the inner derivation has just made.
  void TakeMasterSecret() {
    // Every PRF override that derives through FInner ends here, because the inner PRF leaves its
    // result in its own member. Leaving out this step would keep the old secret in the service and
    // a second copy in FInner.
    SecureZero(MasterSecret);
    MasterSecret = FInner.MasterSecret;
    SecureZero(FInner.MasterSecret);
  }

  Inner FInner;
};

// SSL 3.0.
class TSsl3ProtocolService : public TDerivationService<TSsl3HandshakeProtocol> {
 public:
  TSsl3ProtocolService(THandshakeLayer& Layer, bool Server) : TDerivationService(Layer, Server, Server) {}
  void PRF(std::span<const uint8_t> Secret, std::span<const uint8_t> Seed, std::string_view Label) override {
    (void)Label;
    // SSL 3.0 derives without labels, so the one passed by ComputeMasterSecret has no effect here.
    FInner.PRF(Secret, Seed);
    TakeMasterSecret();
  }
  void WriteFinished(THandshakeMessage& Message) override {
    // Takes the messages themselves and not their digest: SSL 3.0 hashes the sender's mark, the
    // master secret and a pad directly after them, which a finished digest would not allow.
    Message.WriteBytes(WithMasterSecret([&] { return FInner.WriteFinished(GetTranscript()); }));
  }
  void VerifyFinished(const uint8_t* Data, int32_t Offset, int32_t Count) override {
    WithMasterSecret([&] {
      CheckFinished(HandshakeLayer, [&] {
        FInner.VerifyFinished(std::span<const uint8_t>(Data + Offset, static_cast<size_t>(Count)), GetTranscript());
      });
    });
  }
  std::unique_ptr<THashAlgorithm> CreateHashAlgorithm() override {
    return std::make_unique<TMD5SHA1CryptoServiceProvider>();
  }
  TScSSLProtocol GetProtocol() const override { return spSsl3; }

 protected:
  // RFC 6101 5.6.8: CertificateVerify signs the keyed handshake MACs of the transcript,
  // MD5 and SHA for an RSA key, the SHA one alone for an ECDSA key.
  std::vector<uint8_t> CertificateVerifyHash(bool Ecdsa) override {
    // The secret is passed as an argument here, so no copy has to be lent to FInner.
    return FInner.CertificateVerifyHash(GetTranscript(), MasterSecret, Ecdsa);
  }
};

// TLS 1.0, 1.1 and 1.2.
class TTls1xProtocolService : public TDerivationService<TTlsCustomHandshakeProtocol> {
 public:
  TTls1xProtocolService(TScSSLProtocol Protocol, THandshakeLayer& Layer, bool Server)
      : TDerivationService(Layer, Server, Protocol, Server) {}
  void PRF(std::span<const uint8_t> Secret, std::span<const uint8_t> Seed, std::string_view Label) override {
    // TLS 1.2 takes the hash of its PRF from the cipher suite, so the suite must be in the session
    // before the master secret is computed.
    FInner.PRF(Secret, Seed, Label, SuiteHash());
    TakeMasterSecret();
  }
  void WriteFinished(THandshakeMessage& Message) override {
    Message.WriteBytes(WithMasterSecret([&] { return FInner.WriteFinished(GetTranscriptHash(), SuiteHash()); }));
  }
  void VerifyFinished(const uint8_t* Data, int32_t Offset, int32_t Count) override {
    // Taken outside CheckFinished, so a failure of the hashing itself is not reported to the peer
    // as a Finished that does not verify.
    const std::vector<uint8_t> hash = GetTranscriptHash();
    WithMasterSecret([&] {
      CheckFinished(HandshakeLayer, [&] {
        FInner.VerifyFinished(std::span<const uint8_t>(Data + Offset, static_cast<size_t>(Count)), hash, SuiteHash());
      });
    });
  }
  std::unique_ptr<THashAlgorithm> CreateHashAlgorithm() override { return FInner.CreateHashAlgorithm(SuiteHash()); }
  TScSSLProtocol GetProtocol() const override { return FInner.GetProtocol(); }

  void WriteSignatureAlgorithms(THandshakeMessage& Message) override {
    // Before TLS 1.2 the CertificateRequest has no such field, and writing it would shift the CA
    // names that follow.
    if (GetProtocol() == spTls12) FInner.WriteSignatureAlgorithms(Message);
  }
  void ReadSignatureAlgorithms(THandshakeMessage& Message) override {
    // The reader sends no alert of its own, hence the unnamed parameter; WithAlerts turns a
    // malformed list into decode_error.
    if (GetProtocol() == spTls12) WithAlerts(HandshakeLayer, [&](const TScAlertFunc&) { FInner.ReadSignatureAlgorithms(Message); });
  }
  bool CertificateFitsRequest(TScCertificate& Certificate) override {
    // In TLS 1.2 both conditions count: the key must match a requested certificate type, and a
    // signature scheme must be found for it among those the server named.
    if (!THandshakeProtocolService::CertificateFitsRequest(Certificate)) return false;
    return GetProtocol() != spTls12 ||
           FInner.ClientSignatureScheme(Certificate.GetKey(), IsPssCertificate(Certificate)).has_value();
  }
  void WriteCertificateVerify(THandshakeMessage& Message, TScCertificate* Certificate) override {
    if (GetProtocol() != spTls12) {
      THandshakeProtocolService::WriteCertificateVerify(Message, Certificate);
      return;
    }
    if (Certificate == nullptr) throw EScError(seInvalidInputArgs);
    WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) {
      // Gets the whole transcript and not its hash, because the scheme picks the digest of the
      // signature and it may differ from the hash of the suite.
      FInner.WriteCertificateVerify(Message, &Certificate->GetKey(), GetTranscript(), IsPssCertificate(*Certificate),
                                    Alert);
    });
  }

  // TLS 1.2: the signature is preceded by its scheme.
  void VerifyServerKeyExchangeSignature(THandshakeMessage& Message, const TScCertificate* Certificate,
                                        std::span<const uint8_t> Params) override {
    if (GetProtocol() != spTls12) {
      THandshakeProtocolService::VerifyServerKeyExchangeSignature(Message, Certificate, Params);
      return;
    }
    if (Certificate == nullptr) HandshakeLayer.SendAlertAndRaise(adHandshakeFailure, seServerCertificateNotReceived);
    WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) {
      FInner.VerifyServerKeyExchangeSignature(Message, Certificate->GetKey(),
                                              std::span<const uint8_t>(HandshakeLayer.Randoms, 32),
                                              std::span<const uint8_t>(HandshakeLayer.Randoms + 32, 32), Params,
                                              Alert, IsPssCertificate(*Certificate));
    });
  }
  // Server role: the client's CertificateVerify with the checks of its scheme.
  void ReadCertificateVerify(THandshakeMessage& Message, const TScCertificate* Certificate) override {
    if (GetProtocol() != spTls12) {
      THandshakeProtocolService::ReadCertificateVerify(Message, Certificate);
      return;
    }
    if (Certificate == nullptr) HandshakeLayer.SendAlertAndRaise(adHandshakeFailure, sePeerCertificateNotReceived);
    WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) {
      FInner.ReadCertificateVerify(Message, &Certificate->GetKey(), GetTranscript(), IsPssCertificate(*Certificate),
                                   Alert);
    });
  }
  // Server role: the scheme comes from the client's signature_algorithms.
  void WriteServerKeyExchangeSignature(THandshakeMessage& Message, TScCertificate* Certificate,
                                       std::span<const uint8_t> Params) override {
    if (GetProtocol() != spTls12) {
      THandshakeProtocolService::WriteServerKeyExchangeSignature(Message, Certificate, Params);
      return;
    }
    if (Certificate == nullptr) HandshakeLayer.SendAlertAndRaise(adHandshakeFailure, seServerCertificateNotSpecified);
    // In the server role ServerHelloExtensions holds what the client sent. A client without
    // signature_algorithms is not refused in TLS 1.2: the null pointer is handed on, whereas the
    // TLS 1.3 service ends the handshake in that case.
    const TTLSHelloExtensions* received = HandshakeLayer.GetOptions().ServerHelloExtensions;
    const auto* offered = received != nullptr ? received->Find<TTLSSignatureAlgorithmsExtension>() : nullptr;
    WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) {
      FInner.WriteServerKeyExchangeSignature(Message, &Certificate->GetKey(),
                                             std::span<const uint8_t>(HandshakeLayer.Randoms, 32),
                                             std::span<const uint8_t>(HandshakeLayer.Randoms + 32, 32), Params,
                                             IsPssCertificate(*Certificate), offered ? &offered->Schemes : nullptr,
                                             Alert);
    });
  }

 private:
  // SHA-256 stands in until a suite is chosen. If the suite then asks for SHA-384,
  // GetTranscriptHash sees another hash class the next time it has messages to hash and starts
  // again from the first byte.
  TScHashType SuiteHash() const {
    const TScSSLCipherAlgorithm suite = SessionSuite();
    return suite == caNone ? htSHA2_256 : TCipherSuites::GetInfo(suite).HashAlgorithm;
  }
};

// TLS 1.3: the key schedule follows the transcript.
class TTls13ProtocolService : public TTls1xProtocolService {
 public:
  // The base needs a protocol of its own range, so it is built for TLS 1.2. The FInner of this
  // class hides the inherited one, and the overrides reach it through Inner(). A method inherited
  // without an override works on the base's object, which has no part in the TLS 1.3 key schedule.
  TTls13ProtocolService(THandshakeLayer& Layer, bool Server) : TTls1xProtocolService(spTls12, Layer, Server) {}

  // After a HelloRetryRequest the first ClientHello is replaced by a synthetic message that holds
  // its hash (RFC 8446 4.4.1). With SHA-256 that is a header of 4 bytes and a digest of 32, 36 in
  // all. The hash must be taken before the transcript is cleared, and the suite must be known by
  // then, as it decides the hash.
  void RestartTranscript() override {
    TTls13HandshakeProtocol& inner = Inner();
    const std::vector<uint8_t> hash = GetTranscriptHash();
    const std::vector<uint8_t> synthetic = inner.MessageHash(hash);
    ClearTranscript();
    AddHandshakeMessage(synthetic);
  }
  std::unique_ptr<TCipherSuite> CreateKeySet(TScSSLCipherAlgorithm Suite, int32_t Direction) override {
    (void)Suite;
    TTls13HandshakeProtocol& inner = Inner();
    // A direction moves to its application secret at its first activation after the
    // application secrets were derived.
    const bool own = Direction == kdWrite || Direction == kdBoth;
    const bool peer = Direction == kdRead || Direction == kdBoth;
    auto& clientSecret = inner.ClientTrafficSecret;
    auto& serverSecret = inner.ServerTrafficSecret;
    // The two directions change over separately. A server that has sent its Finished writes with
    // the application secret at its next kdWrite, while it still reads the client's Finished under
    // the handshake secret until kdRead is activated.
    if (FOwnApplicationPending && own) {
      (IsServer ? serverSecret : clientSecret) =
          IsServer ? inner.ServerApplicationTrafficSecret : inner.ClientApplicationTrafficSecret;
      // The copy is made once. If the flag stayed set, the key set after a key update would start
      // again from the first application secret and lose the updated one.
      FOwnApplicationPending = false;
    }
    if (FPeerApplicationPending && peer) {
      (IsServer ? clientSecret : serverSecret) =
          IsServer ? inner.ClientApplicationTrafficSecret : inner.ServerApplicationTrafficSecret;
      FPeerApplicationPending = false;
    }
    return inner.CreateKeySet(own, peer);
  }
  void SaveTranscriptHash() override { Inner().ClientHello1Hash = GetTranscriptHash(); }
  // Once an early secret exists, Inner() no longer rebuilds the key schedule for another suite, so
  // the suite has to match the one the PSK belongs to.
  void InitEarlySecret(std::span<const uint8_t> PSK) override { Inner().InitEarlySecret(PSK); }
  void SetSharedSecret(std::span<const uint8_t> Secret) override {
    TTls13HandshakeProtocol& inner = Inner();
    // Without a PSK the schedule still starts with an early secret, made from an empty input. The
    // handshake secrets are then bound to the transcript hash, which has to end with the
    // ServerHello.
    if (inner.EarlySecret.empty()) inner.InitEarlySecret({});
    inner.SetSharedSecret(Secret, GetTranscriptHash());
  }
  void DeriveApplicationSecrets() override {
    // The transcript must end with the server's Finished at this point. The new secrets are not in
    // use yet; CreateKeySet puts each one in place when its direction is next activated.
    Inner().DeriveApplicationSecrets(GetTranscriptHash());
    FOwnApplicationPending = FPeerApplicationPending = true;
  }
  // Bound to the transcript up to and including the client's Finished, so that message must have
  // been added before.
  void DeriveResumptionSecret() override { Inner().DeriveResumptionSecret(GetTranscriptHash()); }
  void UpdateClientTrafficSecret() override { Inner().UpdateClientTrafficSecret(); }
  void UpdateServerTrafficSecret() override { Inner().UpdateServerTrafficSecret(); }
  void PRF(std::span<const uint8_t> Secret, std::span<const uint8_t> Seed, std::string_view Label) override {
    (void)Secret;
    (void)Seed;
    (void)Label;
    // TLS 1.3 has no master secret of this kind, so a call of ComputeMasterSecret on this service
    // ends here.
    throw EScError(seInvalidOperation);
  }
  void WriteFinished(THandshakeMessage& Message) override { Message.WriteBytes(Inner().WriteFinished(GetTranscriptHash())); }
  void VerifyFinished(const uint8_t* Data, int32_t Offset, int32_t Count) override {
    const std::vector<uint8_t> hash = GetTranscriptHash();
    CheckFinished(HandshakeLayer, [&] {
      Inner().VerifyFinished(std::span<const uint8_t>(Data + Offset, static_cast<size_t>(Count)), hash);
    });
  }
  void VerifyServerKeyExchangeSignature(THandshakeMessage&, const TScCertificate*, std::span<const uint8_t>) override {
    // TLS 1.3 has no ServerKeyExchange: its key shares travel in the hellos and CertificateVerify
    // signs the transcript.
    HandshakeLayer.SendAlertAndRaise(adUnexpectedMessage, seUnexpectedPacketType);
  }
  void ReadCertificateVerify(THandshakeMessage& Message, const TScCertificate* Certificate) override {
    // Either role: the peer's Certificate held none (a server reading a client's).
    if (Certificate == nullptr) HandshakeLayer.SendAlertAndRaise(adHandshakeFailure, sePeerCertificateNotReceived);
    TTls13HandshakeProtocol& inner = Inner();
    const std::vector<uint8_t> hash = GetTranscriptHash();
    WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) { inner.ReadCertificateVerify(Message, Certificate, hash, Alert); });
  }
  void WriteCertificateVerify(THandshakeMessage& Message, TScCertificate* Certificate) override {
    if (Certificate == nullptr) throw EScError(seInvalidInputArgs);
    TTls13HandshakeProtocol& inner = Inner();
    const std::vector<uint8_t> hash = GetTranscriptHash();
    // RFC 8446 4.4.3: a client signs with a scheme of the CertificateRequest's list, a
    // server with one of the ClientHello's signature_algorithms, without which a server
    // cannot authenticate (RFC 8446 9.2: missing_extension).
    const std::vector<TScSSLSignatureScheme>* peer = &inner.ReceivedRequestSchemes;
    if (IsServer) {
      const TTLSHelloExtensions* received = HandshakeLayer.GetOptions().ServerHelloExtensions;
      const auto* offered = received != nullptr ? received->Find<TTLSSignatureAlgorithmsExtension>() : nullptr;
      // Does not return, so offered can be dereferenced below.
      if (offered == nullptr) HandshakeLayer.SendAlertAndRaise(adMissingExtension, seMissingExtension);
      peer = &offered->Schemes;
    }
    WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) {
      inner.WriteCertificateVerify(Message, &Certificate->GetKey(), hash, IsPssCertificate(*Certificate), peer,
                                   Alert);
    });
  }
  // The schemes of a TLS 1.3 request travel in an extension that the inner protocol writes and
  // reads with the whole message, which leaves these two steps nothing to do.
  void WriteSignatureAlgorithms(THandshakeMessage& Message) override { (void)Message; }
  void ReadSignatureAlgorithms(THandshakeMessage& Message) override { (void)Message; }
  // TLS 1.3 has no certificate types: a scheme of the request that the key can sign with.
  bool CertificateFitsRequest(TScCertificate& Certificate) override {
    try {
      // Uses the schemes stored by the last ReadCertificateRequest; a certificate whose key cannot
      // be obtained counts as not fitting.
      return TTls13HandshakeProtocol::FirstSchemeFor(Certificate.GetKey(), IsPssCertificate(Certificate),
                                                     Inner().ReceivedRequestSchemes)
          .has_value();
    } catch (const ELorimandError&) {
      return false;
    }
  }
  // TLS 1.3 Certificate: request context and per-entry extensions.
  void ReadCertificateList(THandshakeMessage& Message, std::vector<std::unique_ptr<TScCertificate>>& List) override {
    TTls13HandshakeProtocol& inner = Inner();
    WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) { inner.ReadCertificateList(Message, List, Alert); });
    // The message's length limit bounds the parsing; the count is judged afterwards.
    if (List.size() > static_cast<size_t>(MaxPeerCertificates)) HandshakeLayer.CheckPeerCertificateCount(List.size());
  }
  void WriteCertificateList(THandshakeMessage& Message, const std::vector<const TScCertificate*>* List) override {
    // An empty list stands in for a null one, so the message is still written in full, with its
    // context and without an entry.
    static const std::vector<const TScCertificate*> none;
    Inner().WriteCertificateList(Message, List != nullptr ? *List : none);
  }
  // Server role: the TLS 1.3 form, with a context only after the handshake (the own
  // Finished went out).
  void WriteCertificateRequest(THandshakeMessage& Message) override {
    Inner().WriteCertificateRequest(Message, HandshakeLayer.HandshakeComplete);
  }
  // The CA names of TLS 1.3 travel in an extension, which is not used here.
  std::optional<std::vector<std::vector<uint8_t>>> ReadCertificateRequest(THandshakeMessage& Message) override {
    TTls13HandshakeProtocol& inner = Inner();
    // The own Finished went out: a post-handshake request (RFC 8446 4.6.2).
    const bool postHandshake = HandshakeLayer.HandshakeComplete;
    WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) {
      inner.ReadCertificateRequest(Message, Alert, postHandshake);
    });
    // An empty list and not nullopt: the request can be answered and names no CA to choose by.
    return std::vector<std::vector<uint8_t>>();
  }
  // RFC 8446 4.4: every post-handshake authentication is computed over the handshake's
  // transcript (ClientHello up to the client Finished) followed by its own messages; the
  // transcript itself is kept, with the length it has at the handshake's end.
  void SaveHandshakeTranscript() override { FHandshakeLength = TranscriptLength; }
  // Cuts the transcript back to the handshake's end and wipes the rest. With 3000 bytes saved and
  // 4200 present, bytes 3000 to 4199 are zeroed. The vector keeps its size, and the next message
  // is written at 3000.
  void RestoreHandshakeTranscript() override {
    if (TranscriptLength > FHandshakeLength)
      SecureZero(Transcript.data() + FHandshakeLength, static_cast<size_t>(TranscriptLength - FHandshakeLength));
    TranscriptLength = FHandshakeLength;
    // The running hash has already taken the bytes cut off. Without this reset, a transcript that
    // grew from 3000 to 4500 again would have just the bytes after 4200 added to a state that
    // belongs to other messages.
    HashedLength = -1;
  }
  void ReadNewSessionTicket(THandshakeMessage& Message, TScSSLSessionInfo& Session) override {
    TTls13HandshakeProtocol& inner = Inner();
    WithAlerts(HandshakeLayer, [&](const TScAlertFunc& Alert) { inner.ReadNewSessionTicket(Message, Session, 0, Alert); });
  }
  void WritePskBinders(THandshakeMessage& Message, std::span<const uint8_t> ResumptionSecret,
                       std::span<const uint8_t> Nonce) override {
    TTls13HandshakeProtocol& inner = Inner();
    const std::span<const uint8_t> m = Message.Message();
    // The binders are computed on a copy, and the last HashLength() bytes of it are then carried
    // back. This expects the hello to be complete, with a single binder as its last field and
    // space already reserved for it. For a message of 300 bytes and SHA-256, copy[268] to
    // copy[299] go to the 32 bytes before Stop.
    std::vector<uint8_t> copy(m.begin(), m.end());
    inner.WritePskBinders(copy, ResumptionSecret, Nonce);
    const int32_t binder = Message.Stop - inner.HashLength();
    for (int32_t i = 0; i < inner.HashLength(); ++i)
      Message.SetUInt8At(copy[copy.size() - static_cast<size_t>(inner.HashLength() - i)], binder + i);
  }
  std::unique_ptr<THashAlgorithm> CreateHashAlgorithm() override { return Inner().CreateHashAlgorithm(); }
  TScSSLProtocol GetProtocol() const override { return spTls13; }

 private:
  // Leaves the buffer in place for reuse; with the length at 0 the next message overwrites it from
  // the start.
  void ClearTranscript() {
    SecureZero(Transcript);
    TranscriptLength = 0;
    HashedLength = -1;
  }
  // The key schedule of the session's suite; made again while no secret depends on the suite.
  TTls13HandshakeProtocol& Inner() {
    // The session may have no suite yet or one of an older version. The schedule then runs with
    // AES-128-GCM and SHA-256 until a TLS 1.3 suite is set.
    TScSSLCipherAlgorithm suite = SessionSuite();
    if (suite != caAES_128_GCM_SHA256 && suite != caAES_256_GCM_SHA384 && suite != caCHACHA20_POLY1305_SHA256)
      suite = caAES_128_GCM_SHA256;
    // Rebuilding discards all that the object held, and references returned earlier become
    // invalid, so callers fetch Inner() again after the suite changes. Once an early secret exists
    // a change of suite is ignored, because the secrets were derived with the old suite's hash.
    if (!FInner || (suite != FSuite && FInner->EarlySecret.empty())) {
      FInner = std::make_unique<TTls13HandshakeProtocol>(suite, IsServer);
      FSuite = suite;
      HashAlgorithm.reset();
      HashedLength = -1;
    }
    return *FInner;
  }
  std::unique_ptr<TTls13HandshakeProtocol> FInner;
  // Length of the transcript at the handshake's end; it stays 0 until SaveHandshakeTranscript is
  // called.
  int32_t FHandshakeLength = 0;
  // The suite FInner was built for, after the fallback in Inner(), so it can differ from the suite
  // in the session.
  TScSSLCipherAlgorithm FSuite = caNone;
  // Set by DeriveApplicationSecrets: the application secret of this side, and below that of the
  // peer, exists but its direction still uses the handshake secret.
  bool FOwnApplicationPending = false;
  bool FPeerApplicationPending = false;
};

}  // namespace

// Picks the service by the negotiated version; TLS 1.0 to 1.2 share one class that asks for its
// version where they differ. The service works on the given layer, its session and its randoms, so
// the layer must outlive it. A handshake already under way is carried over with TakeOver.
std::unique_ptr<THandshakeProtocolService> CreateHandshakeProtocol(TScSSLProtocol Protocol,
                                                                   THandshakeLayer& HandshakeLayer, bool IsServer) {
  switch (Protocol) {
    case spSsl3:
      return std::make_unique<TSsl3ProtocolService>(HandshakeLayer, IsServer);
    case spTls1:
    case spTls11:
    case spTls12:
      return std::make_unique<TTls1xProtocolService>(Protocol, HandshakeLayer, IsServer);
    case spTls13:
      return std::make_unique<TTls13ProtocolService>(HandshakeLayer, IsServer);
  }
  // Reached for a value that is none of the versions above, so the caller does not get a null
  // service.
  throw EScError(seInvalidInputArgs);
}

}  // namespace lorimand
