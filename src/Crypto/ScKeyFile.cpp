/*
 * Writes and reads keys as DER. The export methods build nested elements from the inside out with
 * Seq, Int, Octets and BitString; the import methods and Decrypt walk them from the outside in
 * with TDer and report a misfit through Bad. Encrypt takes the bytes that ExportPrivateKeyInfo
 * returns, and Decrypt gives such bytes back for ImportPrivateKeyInfo. Both exports hold the key's
 * lock while they read its numbers.
 */
#include "Crypto/ScKeyFile.h"

#include <algorithm>

#include "Crypto/ScASN1.h"
#include "Crypto/ScCipher.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScRNG.h"
#include "Crypto/ScSecureZero.h"
#include "Crypto/ScStorage.h"

namespace lorimand {

namespace {

using TBI = TBigInteger;
using Bytes = std::vector<uint8_t>;

// Kept as dotted text: Oid encodes them for writing, and the readers compare them with what
// OidText returns.
constexpr const char* OidRSA = "1.2.840.113549.1.1.1";
constexpr const char* OidDSA = "1.2.840.10040.4.1";
constexpr const char* OidEC = "1.2.840.10045.2.1";
constexpr const char* OidX25519 = "1.3.101.110";
constexpr const char* OidEd25519 = "1.3.101.112";
constexpr const char* OidPBES2 = "1.2.840.113549.1.5.13";
constexpr const char* OidPBKDF2 = "1.2.840.113549.1.5.12";
constexpr const char* OidHmacSHA256 = "1.2.840.113549.2.9";
constexpr const char* OidAES256CBC = "2.16.840.1.101.3.4.1.42";

[[noreturn]] void Bad() { throw EScError(seWrongDataFormat); }

// ---- writing ----------------------------------------------------------------

Bytes Seq(std::initializer_list<Bytes> parts, uint8_t tag = 0x30) {
  Bytes content;
  for (const Bytes& p : parts) content.insert(content.end(), p.begin(), p.end());
  Bytes out = ScDerElement(tag, content);
  // The joined parts may include private numbers, so this working copy is wiped before its memory
  // is released.
  SecureZero(content);
  return out;
}

// A non-negative INTEGER from unsigned big-endian bytes.
Bytes IntOf(std::span<const uint8_t> magnitude) {
  size_t skip = 0;
  while (skip + 1 < magnitude.size() && magnitude[skip] == 0) ++skip;
  Bytes content;
  // DER integers are signed, so a set top bit needs a zero byte in front: 80 is written as 02 02
  // 00 80. An empty magnitude becomes the single byte 0, the integer zero.
  if (magnitude.empty() || (magnitude[skip] & 0x80)) content.push_back(0);
  content.insert(content.end(), magnitude.begin() + std::ptrdiff_t(skip), magnitude.end());
  Bytes out = ScDerElement(0x02, content);
  SecureZero(content);
  return out;
}

Bytes Int(const TBI* v) {
  if (!v) throw EScError(seBrokenKey);
  Bytes m = v->GetBytes();
  Bytes out = IntOf(m);
  SecureZero(m);
  return out;
}

Bytes SmallInt(uint32_t v) {
  Bytes m;
  // Puts the lowest byte in first and each higher one before it: 100000 gives 01 86 A0. Zero
  // leaves m empty, which IntOf writes as 0.
  for (uint32_t x = v; x; x >>= 8) m.insert(m.begin(), uint8_t(x));
  return IntOf(m);
}

Bytes Oid(std::string_view dotted) { return ScDerElement(0x06, ASN1EncodeOID(dotted)); }
Bytes Octets(std::span<const uint8_t> data) { return ScDerElement(0x04, data); }
Bytes Null() { return Bytes{0x05, 0x00}; }
Bytes BitString(std::span<const uint8_t> data) {
  // The first content byte of a BIT STRING counts the unused bits at its end; whole bytes leave
  // none.
  Bytes content{0};
  content.insert(content.end(), data.begin(), data.end());
  return ScDerElement(0x03, content);
}

// ---- reading ----------------------------------------------------------------

// A strict DER walker over one level of elements.
class TDer {
 public:
  explicit TDer(std::span<const uint8_t> data) : FData(data) {}
  bool AtEnd() const { return FPos == FData.size(); }
  // Gives 0 at the end, so a caller can test for an optional element without reading past the
  // data.
  uint8_t PeekTag() const { return AtEnd() ? 0 : FData[FPos]; }
  // The content of the next element, which must have this tag.
  std::span<const uint8_t> Next(uint8_t tag) { return ScDerRead(FData, FPos, tag); }
  // The whole next element, header included.
  std::span<const uint8_t> NextWhole(uint8_t tag) {
    const size_t start = FPos;
    // Run for its checks and for moving FPos past the element; the span from start then covers
    // header and content.
    Next(tag);
    return FData.subspan(start, FPos - start);
  }
  void End() const {
    if (!AtEnd()) Bad();
  }

 private:
  // A view, not a copy: the buffer must outlive the walker and the spans it hands out.
  std::span<const uint8_t> FData;
  size_t FPos = 0;
};

// The whole input is one element of this tag; its content.
std::span<const uint8_t> Only(std::span<const uint8_t> data, uint8_t tag) {
  TDer d(data);
  auto c = d.Next(tag);
  // Bytes left after the element are refused, not ignored.
  d.End();
  return c;
}

std::string OidText(std::span<const uint8_t> content) {
  try {
    return ASN1DecodeOID(content);
  } catch (const EScError&) {
    Bad();
  }
}

// A small non-negative INTEGER.
uint32_t SmallIntOf(std::span<const uint8_t> content) {
  // Five bytes are let in because values from 0x80000000 up carry a leading zero, as in 00 FF FF
  // FF FF. The test after the loop then refuses 01 00 00 00 00, which has five bytes but exceeds
  // 32 bits.
  if (content.empty() || (content[0] & 0x80) || content.size() > 5) Bad();
  uint64_t v = 0;
  for (uint8_t b : content) v = (v << 8) | b;
  if (v > 0xFFFFFFFFu) Bad();
  return uint32_t(v);
}

// A positive INTEGER's magnitude.
std::span<const uint8_t> Magnitude(std::span<const uint8_t> content) {
  // Refuses negative numbers only. Zero gets through, so the DSA branch of ImportPrivateKeyInfo
  // tests for it itself. A leading zero byte stays in the span; IntOf drops it on writing.
  if (content.empty() || (content[0] & 0x80)) Bad();
  return content;
}

const TScECCryptographyX25519* Curve25519Of(const TScKey& key) {
  return dynamic_cast<const TScECCryptographyX25519*>(key.ECCryptography());
}

// The AlgorithmIdentifier of an elliptic-curve key; only named curves have one here.
Bytes ECAlgorithm(const TScKey& key) {
  // The curve alone identifies these algorithms, so the sequence holds the OID without parameters.
  if (const auto* x = Curve25519Of(key)) return Seq({Oid(x->FKeyMode == 1 ? OidEd25519 : OidX25519)});
  const auto* curve = dynamic_cast<const TScECCryptographyBI*>(key.ECCryptography());
  if (!curve || !curve->FNamedCurve) throw EScError(seNotCompatibleFormatWithECKey);
  return Seq({Oid(OidEC), Oid(GetECParameters(key.GetECName()).OID)});
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<uint8_t> TScKeyFile::ExportSubjectPublicKeyInfo(const TScKey& key) {
  if (!key.Ready()) throw EScError(seKeyNotReady);
  std::lock_guard<std::recursive_mutex> lock(key.FLock);
  switch (key.GetAlgorithm()) {
    case kaRSA:
      // The bit string holds a complete DER sequence of modulus and exponent, not raw numbers. Int
      // raises seBrokenKey if either is missing.
      return Seq({Seq({Oid(OidRSA), Null()}), BitString(Seq({Int(key.FRSA_N.get()), Int(key.FRSA_E.get())}))});
    case kaDSA:
      return Seq({Seq({Oid(OidDSA), Seq({Int(key.FDSA_P.get()), Int(key.FDSA_Q.get()), Int(key.FDSA_G.get())})}),
                  BitString(Int(key.FDSA_Y.get()))});
    case kaEC:
      return Seq({ECAlgorithm(key), BitString(key.EncodedPublicPoint())});
  }
  throw EScError(seInvalidInputArgs);
}

std::vector<uint8_t> TScKeyFile::ExportPrivateKeyInfo(const TScKey& key) {
  if (!key.Ready()) throw EScError(seKeyNotReady);
  if (!key.GetIsPrivate()) throw EScError(seInvalidInputArgs);
  std::lock_guard<std::recursive_mutex> lock(key.FLock);
  Bytes inner, algorithm;
  switch (key.GetAlgorithm()) {
    case kaRSA:
      algorithm = Seq({Oid(OidRSA), Null()});
      inner = Seq({SmallInt(0), Int(key.FRSA_N.get()), Int(key.FRSA_E.get()), Int(key.FRSA_D.get()),
                   Int(key.FRSA_P.get()), Int(key.FRSA_Q.get()), Int(key.FRSA_DP.get()), Int(key.FRSA_DQ.get()),
                   Int(key.FRSA_U.get())});
      break;
    case kaDSA:
      algorithm =
          Seq({Oid(OidDSA), Seq({Int(key.FDSA_P.get()), Int(key.FDSA_Q.get()), Int(key.FDSA_G.get())})});
      // Only x is stored; ImportPrivateKeyInfo computes y again from it and the parameters.
      inner = Int(key.FDSA_X.get());
      break;
    case kaEC:
      algorithm = ECAlgorithm(key);
      if (key.FPrivateKey25519) {
        // Wrapped here and once more below, as RFC 8410 asks: a 32-byte key becomes 04 20 and the
        // key, then 04 22 around that.
        inner = Octets(key.FPrivateKey25519->Data);
      } else {
        const auto* curve = dynamic_cast<const TScECCryptographyBI*>(key.ECCryptography());
        if (!curve || !key.FPrivateKeyBI) throw EScError(seBrokenKey);
        // RFC 5915: the scalar as an octet string of the order's length.
        Bytes d = key.FPrivateKeyBI->GetBytesPadded((curve->Order().BitCount() + 7) / 8);
        // The padded length rounds up, so a 521-bit order gives (521 + 7) / 8 = 66 bytes and short
        // scalars keep their leading zeros. Tag 0xA1 marks the optional public key; the curve is
        // named in algorithm and not repeated here.
        inner = Seq({SmallInt(1), Octets(d), Seq({BitString(key.EncodedPublicPoint())}, 0xA1)});
        SecureZero(d);
      }
      break;
    default:
      throw EScError(seInvalidInputArgs);
  }
  Bytes out = Seq({SmallInt(0), algorithm, Octets(inner)});
  // Wipes the working copy only. The returned bytes still hold the private key unencrypted, so
  // their wiping falls to the caller.
  SecureZero(inner);
  return out;
}

void TScKeyFile::ImportSubjectPublicKeyInfo(TScKey& key, std::span<const uint8_t> der) {
  // The key's own reader checks the values; the outer shape is checked here.
  TDer outer(Only(der, 0x30));
  outer.Next(0x30);
  outer.Next(0x03);
  outer.End();
  try {
    key.ImportSubjectPublicKeyInfo(der);
  } catch (const EScError&) {
    // The reader may have stopped partway, so the key must not be used with what it left behind.
    key.SetReady(false);
    Bad();
  }
}

void TScKeyFile::ImportPrivateKeyInfo(TScKey& key, std::span<const uint8_t> der) {
  // Done before parsing, so even an error in the outer shape leaves the key not ready.
  key.SetReady(false);
  TDer info(Only(der, 0x30));
  const uint32_t version = SmallIntOf(info.Next(0x02));
  if (version > 1) Bad();
  TDer alg(info.Next(0x30));
  const std::string oid = OidText(alg.Next(0x06));
  const std::span<const uint8_t> privateKey = info.Next(0x04);
  // Attributes [0] and a public key [1] may follow; they are not needed.
  try {
    if (oid == OidRSA) {
      if (!alg.AtEnd()) alg.Next(0x05);
      alg.End();
      key.ImportDERData(privateKey, kaRSA, false);
    } else if (oid == OidEC) {
      // Taken with its header, since the element is passed on whole. Requiring tag 0x06 admits
      // named curves only; explicit parameters are a sequence and fail here.
      const std::span<const uint8_t> params = alg.NextWhole(0x06);
      alg.End();
      key.ImportECPrivateKey(privateKey, params);
    } else if (oid == OidEd25519 || oid == OidX25519) {
      alg.End();
      key.ImportCurve25519PrivateKey(privateKey, oid == OidEd25519);
    } else if (oid == OidDSA) {
      TDer params(alg.Next(0x30));
      alg.End();
      const auto p = Magnitude(params.Next(0x02));
      const auto q = Magnitude(params.Next(0x02));
      const auto g = Magnitude(params.Next(0x02));
      params.End();
      const auto x = Magnitude(Only(privateKey, 0x02));
      // Bounds before any arithmetic on values from outside.
      TBI bp = TBI::CreateFromBytes(p), bq = TBI::CreateFromBytes(q), bg = TBI::CreateFromBytes(g);
      TBI bx = TBI::CreateFromBytes(x);
      // Enforces 0 < x < q and 0 < g < p. The bit limits bound the cost of ModPow, which would
      // otherwise grow with numbers picked by the file.
      if (bp.BitCount() > ScMaxDSAPrimeBits || bq.BitCount() > ScMaxDSAOrderBits || bq.IsZero() || bx.IsZero() ||
          bx.GreaterOrEqual(bq) || bg.IsZero() || bg.GreaterOrEqual(bp))
        Bad();
      // The file holds no y, so it is derived as g^x mod p: with p = 23, g = 4 and x = 3, 64 mod
      // 23 = 18.
      TBI by = bg.ModPow(bx, bp);
      Bytes y = by.GetBytes(), xb = bx.GetBytes();
      // Rebuilds the flat sequence version, p, q, g, y, x that is handed to ImportDERData for DSA.
      Bytes full = Seq({SmallInt(0), IntOf(p), IntOf(q), IntOf(g), IntOf(y), IntOf(xb)});
      SecureZero(xb);
      key.ImportDERData(full, kaDSA, false);
      SecureZero(full);
    } else {
      Bad();
    }
  } catch (const EScError& e) {
    key.SetReady(false);
    // Other error codes from the key's readers are turned into seWrongDataFormat, so callers meet
    // one code for bad input.
    if (e.ErrorCode() == seWrongDataFormat) throw;
    Bad();
  }
  if (!key.Ready()) Bad();
}

// ---------------------------------------------------------------------------
// PBES2

namespace {

Bytes DeriveKey(std::string_view password, std::span<const uint8_t> salt, uint32_t iterations) {
  return ScPBKDF2SHA256(password, salt, iterations, 32);
}

}  // namespace

std::vector<uint8_t> TScKeyFile::Encrypt(std::span<const uint8_t> privateKeyInfo, std::string_view password,
                                         uint32_t iterations) {
  // Decrypt applies the same iteration limit and refuses an empty password, so nothing is written
  // that it would turn down on those grounds.
  if (password.empty() || iterations == 0 || iterations > MaxIterations) throw EScError(seInvalidInputArgs);
  Bytes salt(16), iv(16);
  // Fresh salt and IV on each call make two encryptions of the same key differ. Neither is secret;
  // both are stored in params for Decrypt.
  GetOSRandomBytes(salt.data(), salt.size());
  GetOSRandomBytes(iv.data(), iv.size());
  Bytes key = DeriveKey(password, salt, iterations);
  // PKCS #7 padding (RFC 8018 6.2.1 step 4).
  Bytes data(privateKeyInfo.begin(), privateKeyInfo.end());
  // Between 1 and 16 bytes are added: 20 bytes get 12, and 32 bytes get a full 16, so Decrypt can
  // count on padding being there.
  const size_t pad = 16 - data.size() % 16;
  data.insert(data.end(), pad, uint8_t(pad));
  TCipher_Rijndael aes;
  aes.SetMode(cmCBC);
  aes.SetKey(key);
  aes.SetIV(iv);
  aes.Encrypt(data);
  SecureZero(key);
  const Bytes params =
      Seq({Seq({Oid(OidPBKDF2), Seq({Octets(salt), SmallInt(iterations), Seq({Oid(OidHmacSHA256), Null()})})}),
           Seq({Oid(OidAES256CBC), Octets(iv)})});
  return Seq({Seq({Oid(OidPBES2), params}), Octets(data)});
}

std::vector<uint8_t> TScKeyFile::Decrypt(std::span<const uint8_t> encrypted, std::string_view password) {
  TDer top(Only(encrypted, 0x30));
  TDer alg(top.Next(0x30));
  const std::span<const uint8_t> data = top.Next(0x04);
  top.End();
  if (OidText(alg.Next(0x06)) != OidPBES2) Bad();
  TDer params(alg.Next(0x30));
  alg.End();
  TDer kdf(params.Next(0x30));
  TDer cipher(params.Next(0x30));
  params.End();
  if (OidText(kdf.Next(0x06)) != OidPBKDF2) Bad();
  TDer kdfParams(kdf.Next(0x30));
  kdf.End();
  const std::span<const uint8_t> salt = kdfParams.Next(0x04);
  const uint32_t iterations = SmallIntOf(kdfParams.Next(0x02));
  // The key length is optional, and Encrypt leaves it out. Next runs only if an INTEGER follows,
  // so otherwise the walker stays at the PRF.
  if (!kdfParams.AtEnd() && kdfParams.PeekTag() == 0x02 && SmallIntOf(kdfParams.Next(0x02)) != 32) Bad();
  if (kdfParams.AtEnd()) Bad();  // the PRF must be named: the default is HMAC-SHA-1, not used here
  TDer prf(kdfParams.Next(0x30));
  kdfParams.End();
  if (OidText(prf.Next(0x06)) != OidHmacSHA256) Bad();
  if (!prf.AtEnd()) prf.Next(0x05);
  prf.End();
  if (OidText(cipher.Next(0x06)) != OidAES256CBC) Bad();
  const std::span<const uint8_t> iv = cipher.Next(0x04);
  cipher.End();
  // Tested before DeriveKey, so a file cannot demand unlimited work. Non-empty data in whole
  // blocks also ensures that plain has a last byte and at least 16 bytes for the padding check.
  if (salt.empty() || salt.size() > 64 || iterations == 0 || iterations > MaxIterations || iv.size() != 16 ||
      data.empty() || data.size() % 16 != 0)
    Bad();
  if (password.empty()) Bad();
  Bytes key = DeriveKey(password, salt, iterations);
  Bytes plain(data.begin(), data.end());
  TCipher_Rijndael aes;
  aes.SetMode(cmCBC);
  aes.SetKey(key);
  aes.SetIV(Bytes(iv.begin(), iv.end()));
  aes.Decrypt(plain);
  SecureZero(key);
  const uint8_t pad = plain.back();
  bool ok = pad >= 1 && pad <= 16;
  // Each of the last pad bytes must equal pad: an ending of 03 03 03 passes, 02 03 03 does not.
  for (size_t i = 0; ok && i < pad; ++i) ok = plain[plain.size() - 1 - i] == pad;
  if (!ok) {
    SecureZero(plain);
    Bad();
  }
  plain.erase(plain.end() - std::ptrdiff_t(pad), plain.end());
  // The padding alone passes for about one wrong password in 256: what came out must
  // also be one DER sequence (a PrivateKeyInfo), else the password was wrong.
  try {
    (void)Only(plain, 0x30);
  } catch (const EScError&) {
    SecureZero(plain);
    Bad();
  }
  // This is the private key in clear; the caller owns it and has to wipe it.
  return plain;
}

}  // namespace lorimand
