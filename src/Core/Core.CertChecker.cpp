/*
 * Runs one certificate check against one host and turns what comes back into a status, a grade and
 * a text explaining the grade. Check drives a connection through Connect, SetSecure,
 * GetSessionInfo and Disconnect; during the handshake the validation handler stores the chain and
 * error flags in the checker's fields, and Check then copies them into the result. The
 * certificate's fields go into a TCertificateInfo, and DetermineStatus, CalculateGrade and
 * GetGradeExplanation work on that plain record without a connection. Alternative names travel in
 * it as comma text, so JoinCommaText and SplitCommaText must stay exact counterparts.
 */
#include "Core/Core.CertChecker.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "Core/Common.Lang.h"
#include "Crypto/ScBridge.h"
#include "Crypto/ScCryptoAPIStorage.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScStorage.h"
#include "Tls/ScCipherSuites.h"
#include "Tls/ScSSLClient.h"

namespace lorimand {

namespace {

constexpr const char* CommonNameOId = "2.5.4.3";

// The cast matters where char is signed: a byte of 0x80 or more, as in UTF-8 text, would be
// negative and count as a control character.
bool IsSpaceOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// An address as text: dotted quad, or IPv6 in the shortened form of RFC 5952.
std::string IPAddressText(const std::vector<uint8_t>& b) {
  char buf[64];
  if (b.size() == 4) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buf;
  }
  // From here on b must hold 16 bytes, as nothing below tests the length; GetSubjectAltNames lets
  // only 4 or 16 through.
  uint16_t w[8];
  // Each group is two bytes in network order: 0x20, 0x01 gives 0x2001.
  for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  // The longest run of at least two zero groups (the first of equal runs) becomes "::".
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (w[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && w[j] == 0) ++j;
    // For 2001:db8:0:0:1:0:0:1 the run at group 2 is kept, since the equal run at group 5 is not
    // longer, and the text is 2001:db8::1:0:0:1. A single zero group stays "0".
    if (j - i > bestLen && j - i >= 2) {
      bestStart = i;
      bestLen = j - i;
    }
    // j is past i here, because w[i] was zero, so the loop moves on and does not count part of the
    // same run again.
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestStart) {
      out += "::";
      // The loop's own ++i supplies the last step: with a run of 5 from group 2, i becomes 6 here
      // and the next group written is 7. Without a run bestStart stays -1 and this branch is not
      // taken.
      i += bestLen - 1;
      continue;
    }
    // After "::" the text already ends in a colon, so no further separator is added.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", w[i]);
    out += buf;
  }
  return out;
}

std::string MessageOf(const std::exception& e) { return e.what(); }

}  // namespace

// ---------------------------------------------------------------------------
// Names of the negotiated parameters

std::string ProtocolToText(TScSSLProtocol protocol) {
  switch (protocol) {
    case spSsl3: return "SSL 3.0";
    case spTls1: return "TLS 1.0";
    case spTls11: return "TLS 1.1";
    case spTls12: return "TLS 1.2";
    case spTls13: return "TLS 1.3";
  }
  return {};
}

std::string KeyAlgorithmToText(int32_t algorithm) {
  switch (algorithm) {
    case kaDSA: return "DSA";
    case kaRSA: return "RSA";
    case kaEC: return "EC";
    default: return {};
  }
}

namespace {

// The checker's connection over the program's TLS client.
class TTlsClientConnection : public TCertCheckConnection {
 public:
  // Passes the settings to FClient before its Connect is called. The certificate checks are
  // relaxed because a bad certificate is something to report here, not a reason to stop; what
  // validation finds comes back through the handler.
  void Connect(const TCertCheckConnectionSettings& settings) override {
    FClient.SetHostName(settings.HostName);
    FClient.SetPort(settings.Port);
    FClient.SetTimeout(settings.TimeoutSeconds);
    FClient.SetProtocols(settings.Protocols);
    TScSSLSecurityOptions& options = FClient.SecurityOptions();
    options.IgnoreServerCertificateValidity = true;
    options.IgnoreServerCertificateConstraints = true;
    options.IgnoreServerCertificateInsecurity = true;
    options.TrustSelfSignedCertificate = true;
    options.DisableCRLValidation = true;
    options.TrustStorageCertificates = false;
    options.ServerName = settings.ServerName;
    if (settings.OnServerCertificateValidation) {
      TServerCertificateValidation handler = settings.OnServerCertificateValidation;
      // The handler is captured by copy, so the callback holds no reference to settings. The list
      // is rebuilt because a vector of non-const pointers does not convert to one of const
      // pointers.
      FClient.OnServerCertificateValidation = [handler](TScSSLClient*, TScCertificate* remote,
                                                        const std::vector<TScCertificate*>& list,
                                                        TScCertificateStatusBits& errors) {
        std::vector<const TScCertificate*> chain(list.begin(), list.end());
        // The flags go through a local of the handler's own type and are written back afterwards;
        // without the write-back, flags cleared by the handler would still be set for the client
        // and abort the handshake.
        TCertVerifyErrors flags = errors;
        handler(remote, chain, flags);
        errors = flags;
      };
    }
    if (settings.Storage) FClient.SetStorage(settings.Storage);
    FClient.Connect();
  }
  void SetSecure() override { FClient.SetSecure(true); }
  const TScSSLSessionInfo* GetSessionInfo() override { return FClient.SessionInfo(); }
  void Disconnect() override { FClient.Disconnect(); }

 private:
  TScSSLClient FClient;
};

}  // namespace

std::unique_ptr<TCertCheckConnection> CreateTlsConnection() { return std::make_unique<TTlsClientConnection>(); }

std::unique_ptr<TScStorage> CreateTrustStore() {
  auto store = std::make_unique<TScCryptoAPIStorage>();
  store->SetCertProviderType(ptSystem);
  store->SetCertStoreName("Root");
  store->SetCertLocation(clLocalMachine);
  store->SetReadOnly(true);
  return store;
}

// ---------------------------------------------------------------------------
// Comma text

std::string JoinCommaText(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& item = items[i];
    bool quote = std::any_of(item.begin(), item.end(), [](char c) { return IsSpaceOrControl(c) || c == ',' || c == '"'; });
    if (!quote) {
      out += item;
      continue;
    }
    out += '"';
    for (char c : item) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Reads one item per round, then at most one comma. Blanks alone also end an item, so a "b c",d
// gives the three items a, b c and d.
std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  auto skipBlanks = [&] {
    while (i < n && IsSpaceOrControl(text[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // A doubled quote stands for one quote inside the item; a single one closes it. If the
          // closing quote is missing, the item runs to the end of the text.
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      // Anything up to the next separator after the closing quote is dropped.
      while (i < n && text[i] != ',' && !IsSpaceOrControl(text[i])) ++i;
    } else {
      while (i < n && text[i] != ',' && !IsSpaceOrControl(text[i])) item += text[i++];
    }
    // An item may be empty here: when the text stands at a comma, nothing was read, and the comma
    // skipped below is what moves the loop forward.
    items.push_back(std::move(item));
    skipBlanks();
    if (i < n && text[i] == ',') {
      ++i;
      skipBlanks();
      // The main loop ends at n and would lose this item: "a," gives "a" and an empty item.
      if (i == n) items.emplace_back();  // a trailing comma ends with an empty item
    }
  }
  return items;
}

// ---------------------------------------------------------------------------
// Reading a certificate

std::string GetSubjectAltNames(const TScCertificate& certificate) {
  const TScExtensions& extensions = certificate.GetExtensions();
  const auto* san = extensions.FindByClass<TScCertSubjectAlternativeNameExtension>();
  if (!san || !san->GeneralNames()) return {};
  const TScGeneralNames& names = *san->GeneralNames();
  std::vector<std::string> items;
  for (int32_t i = 0; i < names.Count(); ++i) {
    const TScGeneralName* name = names.GetItem(i);
    if (!name) continue;
    std::string value = name->GetValue();
    std::vector<uint8_t> bytes;
    // Only an IPAddress name that parses to 4 or 16 bytes is rewritten as an address; otherwise
    // the value stays as the extension gave it.
    if (name->GetName() == "IPAddress" && ParseIPAddressName(value, bytes) && (bytes.size() == 4 || bytes.size() == 16))
      value = IPAddressText(bytes);
    items.push_back(std::move(value));
  }
  return JoinCommaText(items);
}

// Appends to target without clearing it, so the caller passes an empty chain. Null entries are
// skipped, which can leave fewer items than the list has.
void ReadChain(const std::vector<const TScCertificate*>& list, TCertChain& target) {
  for (const TScCertificate* cert : list) {
    if (!cert) continue;
    TCertChainItem item;
    item.Subject = cert->GetSubject();
    item.Issuer = cert->GetIssuer();
    item.NotBefore = cert->GetNotBefore();
    item.NotAfter = cert->GetNotAfter();
    item.IsSelfSigned = cert->GetSelfSigned();
    item.SerialNumber = cert->GetSerialNumber();
    target.push_back(std::move(item));
  }
}

void ReadCertificateInfo(const TScCertificate* certificate, TCertificateInfo& info) {
  // The reset comes first so that a null certificate, or an exception further down, leaves no
  // values of an earlier certificate behind.
  ResetCertificateInfo(info);
  if (!certificate) return;
  // A subject without a common name is no error: the whole subject stands in.
  const TScDistinguishedName& subject = certificate->GetSubjectName();
  if (subject.IndexOf(CommonNameOId) >= 0) info.SubjectCN = subject.GetValue(CommonNameOId);
  if (info.SubjectCN.empty()) info.SubjectCN = certificate->GetSubject();
  info.Issuer = certificate->GetIssuer();
  info.NotBefore = certificate->GetNotBefore();
  info.NotAfter = certificate->GetNotAfter();
  info.SerialNumber = certificate->GetSerialNumber();
  info.IsSelfSigned = certificate->GetSelfSigned();
  info.SANs = GetSubjectAltNames(*certificate);
  // The fingerprint and the signature name are extras: if either cannot be had, it stays empty and
  // the rest is still reported. Failures in the other fields pass to the caller, and Check turns
  // them into a status.
  try {
    info.Fingerprint = certificate->GetFingerprint(htSHA2_256);
  } catch (const EScError&) {
    info.Fingerprint.clear();
  }
  TScKey& key = certificate->GetKey();
  info.KeyAlgorithm = KeyAlgorithmToText(key.GetAlgorithm());
  info.KeySize = key.GetBitCount();
  try {
    info.SignatureAlgorithm = certificate->GetSignatureAlgorithm().Algorithm().GetFriendlyName();
  } catch (const std::exception&) {
    info.SignatureAlgorithm.clear();
  }
}

// ---------------------------------------------------------------------------
// The check

TCertChecker::TCertChecker(TScStorage* trustStore, bool ownsStore, TCertCheckConnectionFactory factory)
    : FTrustStore(trustStore), FOwnsStore(ownsStore), FFactory(std::move(factory)) {}

TCertChecker::~TCertChecker() {
  // Copying is deleted in the class, so an owned store has one checker to free it.
  if (FOwnsStore) delete FTrustStore;
}

void TCertChecker::ValidateServerCertificate(const TScCertificate* /*remote*/,
                                             const std::vector<const TScCertificate*>& list,
                                             TCertVerifyErrors& errors) {
  // The old chain goes first and the new one is stored last, so an exception in ReadChain leaves
  // no chain rather than a stale or partial one.
  FCapturedChain.reset();
  // Must come before the flags are cleared below, since Check takes its VerifyErrors from this
  // copy.
  FCapturedErrors = errors;
  // Whatever was found, the handshake goes on: the flags only decide the status.
  errors = 0;
  auto chain = std::make_unique<TCertChain>();
  ReadChain(list, *chain);
  FCapturedChain = std::move(chain);
}

void TCertChecker::Check(TCertCheckResult& result, const std::string& address, int32_t port, int32_t timeoutMs) {
  // The result may be reused from an earlier check, and so may the checker. Both are cleared so
  // that a failure before the handshake shows no old certificate, chain or flags.
  result.HasCertificate = false;
  ResetCertificateInfo(result.Certificate);
  result.Chain.clear();
  result.VerifyErrors = 0;
  result.ErrorMessage.clear();
  result.Status = csPending;
  FCapturedChain.reset();
  FCapturedErrors = 0;

  // A number the resolver would turn into another address than the text says:
  // nothing is sent, neither to that address nor as a server name.
  if (std::string problem = NumericHostProblem(address); !problem.empty()) {
    result.Status = csTLSError;
    result.ErrorMessage = Format(Translate("The host cannot be checked: %s."), problem);
    return;
  }

  std::unique_ptr<TCertCheckConnection> connection;
  bool disconnected = false;
  try {
    connection = FFactory ? FFactory() : CreateTlsConnection();
    if (!connection) throw ELorimandError("No TLS connection available");
    TCertCheckConnectionSettings settings;
    settings.HostName = address;
    settings.Port = port;
    // Whole seconds, rounded down: 5500 ms becomes 5.
    settings.TimeoutSeconds = timeoutMs / 1000;
    // Each protocol is the bit at its enum value. SSL 3.0 is not offered, so a host that speaks
    // nothing newer fails the handshake.
    settings.Protocols = static_cast<TScSSLProtocols>((1u << spTls1) | (1u << spTls11) | (1u << spTls12) |
                                                      (1u << spTls13));
    // A literal address is never sent as a server name (RFC 6066, 3).
    std::vector<uint8_t> ip;
    if (!ParseIPAddress(address, ip)) settings.ServerName = address;
    settings.Storage = FTrustStore;
    // Captures this, so the checker must stay alive while the connection can still call back; here
    // the connection is destroyed before Check returns.
    settings.OnServerCertificateValidation = [this](const TScCertificate* remote,
                                                    const std::vector<const TScCertificate*>& list,
                                                    TCertVerifyErrors& errors) {
      ValidateServerCertificate(remote, list, errors);
    };

    connection->Connect(settings);
    connection->SetSecure();
    const TScSSLSessionInfo* session = connection->GetSessionInfo();
    // A handshake without a certificate raises nothing, so it gets its status here, and
    // HasCertificate stays false.
    if (!session || !session->ServerCertificate) {
      result.Status = csTLSError;
      result.ErrorMessage = "TLS handshake completed but no certificate received";
    } else {
      // All that is needed from the session is copied into the result before Disconnect, as the
      // session pointer comes from the connection.
      ReadCertificateInfo(session->ServerCertificate, result.Certificate);
      result.Certificate.TLSVersion = ProtocolToText(session->Protocol);
      result.Certificate.CipherSuite = TCipherSuites::CipherAlgorithmToName(session->CipherAlgorithm);
      // Taken from the captured copy, because the handler cleared the flags the client sees.
      result.VerifyErrors = FCapturedErrors;
      if (FCapturedChain) {
        // The chain is moved, not copied, so CapturedChain() returns null after a successful
        // check, while CapturedErrors() keeps its value.
        result.Chain = std::move(*FCapturedChain);
        FCapturedChain.reset();
      }
      // Set only after the certificate was read: if ReadCertificateInfo raises, this stays false
      // even though some fields may be filled.
      result.HasCertificate = true;
      result.Status = DetermineStatus(result.Certificate, result.VerifyErrors, address);
    }
    // The check is complete: closing the connection can no longer change its result.
    disconnected = true;
    try {
      connection->Disconnect();
    } catch (...) {
    }
  } catch (const EScError& e) {
    result.Status = csTLSError;
    result.ErrorMessage = MessageOf(e);
  } catch (const std::exception& e) {
    std::string message = MessageOf(e);
    std::string lower = AsciiLowerCase(message);
    // Other exceptions are sorted by their text alone: "Connection refused" gives csUnreachable, a
    // message with none of these words csTLSError. Rewording or translating socket messages would
    // change the status.
    bool unreachable = lower.find("timeout") != std::string::npos || lower.find("connect") != std::string::npos ||
                       lower.find("refused") != std::string::npos || lower.find("unreachable") != std::string::npos;
    result.Status = unreachable ? csUnreachable : csTLSError;
    result.ErrorMessage = message;
  } catch (...) {
    result.Status = csTLSError;
    result.ErrorMessage = "Unknown error";
  }
  // A failed handshake may still have its connection open; closing it must not raise.
  if (connection && !disconnected) {
    try {
      connection->Disconnect();
    } catch (...) {
    }
  }
  try {
    connection.reset();
  } catch (...) {
  }
}

// ---------------------------------------------------------------------------
// Status and host names

TCertStatus DetermineStatus(const TCertificateInfo& info, TCertVerifyErrors errors, const std::string& host,
                            TDateTime now) {
  // The order sets the priority: an expired certificate with a wrong name is csExpired. The date
  // is compared directly, so the result does not depend on the expiry flag among the errors. A
  // NotAfter of 0 means no expiry date and skips this test.
  if (info.NotAfter != 0 && now > info.NotAfter) return csExpired;
  // Only the bits of the mask count: 0x4000 gives csChainError, while 0x0004 alone does not and
  // the tests go on.
  if (errors & CertChainErrorMask) return csChainError;
  if (!MatchesHostName(info, host)) return csMismatch;
  if (info.NotAfter == 0) return csOK;
  // 30 days left is csExpiring and 31 is csOK. The grade's penalties start only at 29, so at 30
  // days the status warns but the grade is not lowered.
  return CalcDaysLeft(info.NotAfter, now) <= 30 ? csExpiring : csOK;
}

TCertStatus DetermineStatus(const TCertificateInfo& info, TCertVerifyErrors errors, const std::string& host) {
  return DetermineStatus(info, errors, host, Now());
}

bool MatchesHostName(const TCertificateInfo& info, const std::string& host) {
  // The names come back from their comma text; an item that reads as an address is an
  // address name, every other item a DNS-name candidate (the rule skips the rest).
  TScCertificateNames names;
  if (!info.SANs.empty()) {
    for (const std::string& item : SplitCommaText(info.SANs)) {
      std::vector<uint8_t> ip;
      if (ParseIPAddress(item, ip))
        names.IPAddresses.push_back(std::move(ip));
      else
        names.DNSNames.push_back(item);
    }
  }
  // When the subject has no common name, this is the whole subject text that ReadCertificateInfo
  // put in its place.
  names.CommonName = info.SubjectCN;
  return MatchCertificateNames(names, host);
}

// ---------------------------------------------------------------------------
// Grading

TGrade GradeForTLSVersion(std::string_view tlsVersion) {
  // Matches the exact texts of ProtocolToText, so the two must change together. An empty or
  // unknown version, like SSL 3.0, gives F.
  if (tlsVersion == "TLS 1.3") return 'A';
  if (tlsVersion == "TLS 1.2") return 'B';
  if (tlsVersion == "TLS 1.1") return 'C';
  if (tlsVersion == "TLS 1.0") return 'D';
  return 'F';
}

TGrade LowerGrade(TGrade grade, int32_t steps) {
  if (grade < 'A' || grade > 'D') return 'F';
  // Works on positions 0 to 3 for A to D: B lowered by 2 is 1 + 2 = 3, a D, while C lowered by 2
  // is 4 and becomes F. The 64-bit sum cannot overflow for any 32-bit steps.
  int64_t position = static_cast<int64_t>(grade - 'A') + steps;
  if (position < 0 || position > 3) return 'F';
  return static_cast<TGrade>('A' + position);
}

TGrade WorstGrade(TGrade grade, TGrade cap) {
  // A later letter is a worse grade, so a cap can only lower: A capped at B gives B, D capped at C
  // stays D.
  return static_cast<unsigned char>(grade) >= static_cast<unsigned char>(cap) ? grade : cap;
}

bool HasWeakKey(const TCertificateInfo& info) {
  // RSA below 2048 bits and EC below 256 are weak, DSA at any size. A size of 0 or less, or an
  // unnamed key kind, is not counted as weak.
  if (info.KeyAlgorithm == "RSA") return info.KeySize >= 1 && info.KeySize <= 2047;
  if (info.KeyAlgorithm == "EC") return info.KeySize >= 1 && info.KeySize <= 255;
  return info.KeyAlgorithm == "DSA";
}

bool HasWeakSignature(const TCertificateInfo& info) {
  // The search is for substrings in lower case, so "sha1RSA" matches "sha1". An empty name, left
  // when the algorithm could not be read, counts as not weak.
  std::string s = AsciiLowerCase(info.SignatureAlgorithm);
  for (const char* weak : {"sha1", "md5", "md2", "md4"})
    if (s.find(weak) != std::string::npos) return true;
  return false;
}

namespace {

// The grade's expiry steps, in one place for the grade and its explanation: 0 to 6
// days left force F, 7 to 13 lower it two steps, 14 to 29 one step. The days are
// taken as unsigned, so a negative count (an expired certificate, graded F by its
// status before this) gets no step.
enum class TExpiryPenalty { None, OneStep, TwoSteps, ForcedF };

TExpiryPenalty ExpiryPenaltyFor(int32_t daysLeft) {
  // -1 becomes 4294967295, which is above all the limits below.
  const uint32_t days = static_cast<uint32_t>(daysLeft);
  if (days <= 6) return TExpiryPenalty::ForcedF;
  if (days <= 13) return TExpiryPenalty::TwoSteps;
  if (days <= 29) return TExpiryPenalty::OneStep;
  return TExpiryPenalty::None;
}

}  // namespace

TGrade CalculateGrade(const TCertificateInfo& info, TCertStatus status, int32_t daysLeft) {
  switch (status) {
    case csExpired:
    case csChainError:
    case csMismatch:
      return 'F';
    case csOK:
    case csExpiring:
      break;
    // Pending, unreachable and failed handshakes have nothing to grade.
    default:
      return NoGrade;
  }
  const TExpiryPenalty penalty = ExpiryPenaltyFor(daysLeft);
  if (penalty == TExpiryPenalty::ForcedF) return 'F';
  TGrade grade = GradeForTLSVersion(info.TLSVersion);
  if (grade == 'F') return 'F';
  // The caps come before the expiry steps, and the order changes the result: TLS 1.3 with a
  // 1024-bit RSA key and 10 days left goes from A to C, then two steps down to F. Lowering first
  // would give C, and the cap would leave it there.
  if (info.IsSelfSigned) grade = WorstGrade(grade, 'B');
  if (HasWeakKey(info)) grade = WorstGrade(grade, 'C');
  if (HasWeakSignature(info)) grade = WorstGrade(grade, 'C');
  if (penalty == TExpiryPenalty::TwoSteps)
    grade = LowerGrade(grade, 2);
  else if (penalty == TExpiryPenalty::OneStep)
    grade = LowerGrade(grade, 1);
  return grade;
}

// Takes the grade as given and only lists reasons, using the same helpers as CalculateGrade; a new
// cap or penalty there needs its line here. A self-signed certificate on TLS 1.2 with 20 days left
// reads, untranslated, "Grade C: TLS version: TLS 1.2; Self-signed certificate (capped at B);
// Expires in 20 days (-1 grade penalty)".
std::string GetGradeExplanation(TGrade grade, const TCertificateInfo& info, TCertStatus status, int32_t daysLeft) {
  std::vector<std::string> reasons;
  switch (status) {
    case csExpired: reasons.push_back(Translate("Certificate has expired")); break;
    case csChainError: reasons.push_back(Translate("Certificate chain validation failed")); break;
    case csMismatch: reasons.push_back(Translate("Hostname does not match certificate")); break;
    case csUnreachable: reasons.push_back(Translate("Host is unreachable")); break;
    case csTLSError: reasons.push_back(Translate("TLS handshake failed")); break;
    default: break;
  }
  if (status == csOK || status == csExpiring) {
    const TExpiryPenalty penalty = ExpiryPenaltyFor(daysLeft);
    reasons.push_back(Format(Translate("TLS version: %s"), info.TLSVersion));
    // A cap is listed whenever its condition holds, even if the protocol's grade was already
    // lower.
    if (info.IsSelfSigned) reasons.push_back(Translate("Self-signed certificate (capped at B)"));
    if (HasWeakKey(info))
      reasons.push_back(Format(Translate("Weak key: %s %d-bit (capped at C)"), info.KeyAlgorithm, info.KeySize));
    if (HasWeakSignature(info))
      reasons.push_back(Format(Translate("Weak signature: %s (capped at C)"), info.SignatureAlgorithm));
    if (penalty == TExpiryPenalty::ForcedF)
      reasons.push_back(Format(Translate("Expires in %d days (forced F)"), daysLeft));
    else if (penalty == TExpiryPenalty::TwoSteps)
      reasons.push_back(Format(Translate("Expires in %d days (-2 grade penalty)"), daysLeft));
    else if (penalty == TExpiryPenalty::OneStep)
      reasons.push_back(Format(Translate("Expires in %d days (-1 grade penalty)"), daysLeft));
  }
  std::string text = Format(Translate("Grade %s"), std::string(1, grade));
  // A pending status adds no reason, so its text ends after the grade.
  if (!reasons.empty()) {
    text += ": ";
    for (size_t i = 0; i < reasons.size(); ++i) {
      if (i > 0) text += "; ";
      text += reasons[i];
    }
  }
  return text;
}

}  // namespace lorimand
