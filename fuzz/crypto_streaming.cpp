// Fuzz target for the hashes, HMAC and ciphers: the same bytes fed in pieces chosen by
// the input must give the one-shot result, and decryption must undo encryption.
// Input: byte 0 picks the algorithm, byte 1 the number of split points, then the split
// points (one byte each, as piece lengths), then the message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Crypto/ScCipher.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScMD5SHA1CSP.h"

using namespace lorimand;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Turns split bytes into piece lengths that add up to total. Each is clamped to what is left, so
// splits {3, 9, 4} over 10 bytes give 3, 7, 0, and empty pieces are kept. With granule 16, split
// {1} over 40 bytes gives 16 and 24: only the last non-empty piece can miss a multiple.
std::vector<size_t> Pieces(const std::vector<uint8_t>& splits, size_t total, size_t granule) {
  std::vector<size_t> out;
  size_t left = total;
  for (uint8_t s : splits) {
    size_t n = granule > 1 ? static_cast<size_t>(s) * granule : s;
    if (n > left) n = left;
    out.push_back(n);
    left -= n;
  }
  if (left > 0) out.push_back(left);
  return out;
}

// One object serves both passes with no Initialize between them, so ComputeHash must leave it
// ready for a new message.
void FuzzHash(THashAlgorithm& h, const std::vector<uint8_t>& splits, const std::vector<uint8_t>& msg) {
  const auto expected = h.ComputeHash(msg);
  size_t pos = 0;
  for (size_t n : Pieces(splits, msg.size(), 1)) {
    h.TransformBlock(msg, static_cast<int32_t>(pos), static_cast<int32_t>(n));
    pos += n;
  }
  // The loop has already fed all the bytes, so this call adds none and only completes the digest.
  h.TransformFinalBlock(msg, static_cast<int32_t>(pos), 0);
  Check(h.Hash == expected);
  h.Initialize();
}

void FuzzCipher(std::unique_ptr<TSymmetricAlgorithm> proto, TCipherMode mode, size_t keyBytes, size_t ivBytes,
                const std::vector<uint8_t>& splits, std::vector<uint8_t> msg) {
  std::vector<uint8_t> key(keyBytes), iv(ivBytes);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 13 + 1);
  for (size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<uint8_t>(i * 7 + 3);
  // Each pass gets a fresh object, so no chaining state or tag carries over between passes. The
  // split bytes double as associated data, which the GCM tag covers.
  auto make = [&]() {
    auto c = proto->CreateNew();
    c->SetMode(mode);
    c->SetKey(key);
    c->SetIV(iv);
    c->SetAssociatedData(splits);
    return c;
  };
  const size_t block = static_cast<size_t>(proto->GetBlockSize());
  if (mode == cmCBC || mode == cmECB) {
    // With a 16-byte block, 37 bytes become 32. msg is a by-value copy, and the comparisons below
    // use the trimmed text.
    if (block > 1) msg.resize(msg.size() - msg.size() % block);  // tails have their own rules
  }
  auto one = make();
  std::vector<uint8_t> whole = msg;
  one->Encrypt(whole);
  if (mode != cmGCM) {
    // In pieces: whole blocks, or anything for a stream cipher.
    auto split = make();
    std::vector<uint8_t> parts = msg;
    size_t pos = 0;
    for (size_t n : Pieces(splits, msg.size(), block)) {
      // Source and destination are the same buffer at the same offset, and the cipher state must
      // carry over from piece to piece.
      split->EncodeBuffer(parts.data(), static_cast<int32_t>(pos), static_cast<int32_t>(n), parts.data(),
                          static_cast<int32_t>(pos));
      pos += n;
    }
    Check(parts == whole);
  }
  auto back = make();
  if (mode == cmGCM) back->SetTag(one->GetTag());
  std::vector<uint8_t> plain = whole;
  back->Decrypt(plain);
  Check(plain == msg);
  if (mode == cmGCM && !whole.empty()) {
    // A changed byte must fail the tag check.
    auto bad = make();
    bad->SetTag(one->GetTag());
    std::vector<uint8_t> corrupt = whole;
    // Flips the lowest bit of one byte: splits[0] = 200 over 16 bytes hits index 8. The emptiness
    // test above also keeps this remainder from dividing by zero.
    corrupt[splits.empty() ? 0 : splits[0] % corrupt.size()] ^= 1;
    bool rejected = false;
    try {
      bad->Decrypt(corrupt);
    } catch (const ELorimandError&) {
      rejected = true;
    }
    Check(rejected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0];
  size_t nSplits = data[1] % 16;
  // A header that asks for more splits than there are bytes is cut down: size 5 with 10 splits
  // leaves 3 and an empty message.
  if (2 + nSplits > size) nSplits = size - 2;
  const std::vector<uint8_t> splits(data + 2, data + 2 + nSplits);
  const std::vector<uint8_t> msg(data + 2 + nSplits, data + size);
  switch (pick % 20) {
    case 0: { THash_MD2 h; FuzzHash(h, splits, msg); break; }
    case 1: { THash_MD4 h; FuzzHash(h, splits, msg); break; }
    case 2: { THash_MD5 h; FuzzHash(h, splits, msg); break; }
    case 3: { THash_SHA1 h; FuzzHash(h, splits, msg); break; }
    case 4: { THash_SHA2_224 h; FuzzHash(h, splits, msg); break; }
    case 5: { THash_SHA2_256 h; FuzzHash(h, splits, msg); break; }
    case 6: { THash_SHA2_384 h; FuzzHash(h, splits, msg); break; }
    case 7: { THash_SHA2_512 h; FuzzHash(h, splits, msg); break; }
    case 8: { THash_Blake2b h; h.SetOutputLength(1 + pick % 64); FuzzHash(h, splits, msg); break; }
    case 9: { TMD5SHA1CryptoServiceProvider h; FuzzHash(h, splits, msg); break; }
    case 10: { THMAC h(THash_SHA2_256::Class(), splits); FuzzHash(h, splits, msg); break; }
    // Keying with the message lets the key outgrow the 128-byte block of SHA-384, beyond which
    // HMAC hashes it first; the case above has at most 15 key bytes.
    case 11: { THMAC h(THash_SHA2_384::Class(), msg); FuzzHash(h, splits, msg); break; }
    case 12: FuzzCipher(std::make_unique<TCipher_Rijndael>(), cmCBC, 16, 16, splits, msg); break;
    case 13: FuzzCipher(std::make_unique<TCipher_Rijndael>(), cmCTR, 32, 16, splits, msg); break;
    // Picks that arrive here leave 14 when divided by 20, so pick % 40 is 14 or 34 and the IV is
    // 15 or 35 bytes long.
    case 14: FuzzCipher(std::make_unique<TCipher_Rijndael>(), cmGCM, 16, 1 + pick % 40, splits, msg); break;
    case 15: FuzzCipher(std::make_unique<TCipher_Chacha20Poly1305>(), cmGCM, 32, 12, splits, msg); break;
    case 16: FuzzCipher(std::make_unique<TCipher_Chacha20Poly1305>(), cmCTR, 32, 12, splits, msg); break;
    case 17: FuzzCipher(std::make_unique<TCipher_3DES>(), cmCBC, 24, 8, splits, msg); break;
    case 18: FuzzCipher(std::make_unique<TCipher_Blowfish>(), cmECB, 16, 8, splits, msg); break;
    default: FuzzCipher(std::make_unique<TCipher_RC4>(), cmECB, 16, 0, splits, msg); break;
  }
  return 0;
}
