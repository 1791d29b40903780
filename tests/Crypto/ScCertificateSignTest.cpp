// Signing with a certificate's key: certificates re-signed by our Sign pass
// `openssl verify`, openssl's signatures pass our VerifySign and
// VerifyHashSign; the key-change snapshot, equality with private keys and the
// revocation reason the chain check leaves on a certificate.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScConsts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"
#include "CryptoTestUtil.h"
#include "ScBridgeTestUtil.h"

namespace lorimand {
namespace {

using keytest::ErrorOf;
using keytest::KeyPath;
using keytest::PemBody;
using keytest::ReadFileBytes;
using testutil::Bytes;
using testutil::CommandWorks;
using testutil::RunCommand;

std::string X509File(const std::string& name) {
  return std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/x509/" + name;
}

std::string StoreFile(const std::string& name) {
  return std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/store/" + name;
}

// Gives a separate object on each call, so two certificates made from the same bytes do not share
// key state. The equality tests below rely on that.
std::unique_ptr<TScCertificate> CertOf(const std::vector<uint8_t>& der) {
  auto c = std::make_unique<TScCertificate>();
  c->SetRawData(der);
  return c;
}

// ---------------------------------------------------------------------------
// The key-change snapshot and equality

TEST(ScCertificateKey, OnlyItsOwnPrivateKeyIsAccepted) {
  // A certificate over the rsa2048 fixture key (made with openssl req -x509 -key keys/rsa2048.pem).
  auto cert = CertOf(ReadFileBytes(StoreFile("rsa2048_self.der")));
  // The public key alone, read from the key fixture. It is the yardstick for what the
  // certificate's key must still be after a refused change.
  auto fixture = keytest::PublicKeyOf("rsa2048");
  // The test rests on the certificate and the key files belonging together, so it stops here if
  // they do not.
  ASSERT_TRUE(cert->GetKey().Equals(fixture.get()));
  // Same bytes, but a key object of its own: a private key given to cert later must not show up in
  // twin.
  auto twin = CertOf(cert->GetRawData());
  EXPECT_TRUE(cert->Equals(twin.get()));

  // Another private key: refused, and the public key stays.
  const std::vector<uint8_t> wrong = ReadFileBytes(KeyPath("rsa1024.der"));
  // Written out instead of using ErrorOf because the message text is checked as well as the code.
  try {
    cert->GetKey().ImportFrom(wrong, kdfDER, kaRSA, false);
    FAIL() << "a foreign key was accepted";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seCertKeyCannotBeChanged);
    EXPECT_STREQ(e.what(), "Certificate key cannot be changed");
  }
  // The refused import must leave neither the private flag nor any part of the foreign key behind.
  EXPECT_FALSE(cert->GetKey().GetIsPrivate());
  EXPECT_TRUE(cert->GetKey().Equals(fixture.get()));
  // A public key alone is no acceptable change either.
  EXPECT_EQ(ErrorOf([&] { cert->GetKey().ImportSubjectPublicKeyInfo(PemBody(KeyPath("rsa2048.pub.pem")));
                          // The ImportFrom calls in this test raise the refusal by themselves.
                          // Here the import is followed by SaveToStorage, and the code is taken
                          // from whichever of the two raises.
                          cert->GetKey().SaveToStorage(); }),
            seCertKeyCannotBeChanged);

  // Its own private key: accepted. Equality now tells the two copies apart.
  cert->GetKey().ImportFrom(ReadFileBytes(KeyPath("rsa2048.der")), kdfDER, kaRSA, false);
  EXPECT_TRUE(cert->GetKey().GetIsPrivate());
  // The raw data of both is still the same, so the difference comes from the private key alone. It
  // is checked in both directions because Equals has to be symmetric.
  EXPECT_FALSE(cert->Equals(twin.get()));
  EXPECT_FALSE(twin->Equals(cert.get()));
  // A second, independent import of the same key makes the two equal again, so Equals goes by the
  // key's content and not by which object holds it.
  twin->GetKey().ImportFrom(ReadFileBytes(KeyPath("rsa2048.der")), kdfDER, kaRSA, false);
  EXPECT_TRUE(cert->Equals(twin.get()));

  // After that, a foreign key brings back the private key it had.
  EXPECT_EQ(ErrorOf([&] { cert->GetKey().ImportFrom(wrong, kdfDER, kaRSA, false); }), seCertKeyCannotBeChanged);
  // The earlier refusal left a public key, this one must leave a private key. What comes back is
  // therefore the last accepted state, not the key as read from the certificate's data.
  EXPECT_TRUE(cert->GetKey().GetIsPrivate());
  EXPECT_TRUE(cert->GetKey().Equals(keytest::PrivateKeyOf("rsa2048", kaRSA).get()));

  // Assigning another certificate's data drops the private key.
  TScCertificate copy;
  copy.AssignData(*cert);
  // The bytes were copied from cert, yet copy is unequal to it for the same reason twin was: one
  // side has a private key.
  EXPECT_FALSE(copy.GetKey().GetIsPrivate());
  EXPECT_FALSE(copy.Equals(cert.get()));
  EXPECT_FALSE(copy.Equals(fixture.get()));  // not a certificate
}

// A memory storage whose medium can stop giving its items back.
class TForgetfulStorage : public TScMemoryStorage {
 public:
  // Starts false so that adding and first loading work. It is read at each LoadItem call, so a
  // test can switch it between two loads.
  bool Forgets = false;

 protected:
  // When Forgets is set the item is left as it came, without an error raised here. The certificate
  // itself has to notice that it still has no data.
  void LoadItem(TScStorageItem& item) override {
    if (!Forgets) TScMemoryStorage::LoadItem(item);
  }
};

// A certificate without its data raises seStorageNoSet ("Storage is no set") from
// every operation that needs the data: free-standing, or in a storage list whose
// medium cannot give it; once the medium gives it again, it loads.
TEST(ScCertificateKey, NotReadyCertificateRaisesTheStorageCodes) {
  TScCertificate empty;
  // The texts are neither real data nor signatures. Lacking certificate data has to be noticed
  // before the arguments matter, or another code than seStorageNoSet would come out.
  EXPECT_EQ(ErrorOf([&] { empty.Sign(Bytes("x"), htSHA2_256, pmPKCS1); }), seStorageNoSet);
  EXPECT_EQ(ErrorOf([&] { empty.VerifySign(Bytes("x"), Bytes("y"), htSHA2_256, pmPKCS1); }), seStorageNoSet);
  EXPECT_EQ(ErrorOf([&] { empty.VerifyHashSign(Bytes("x"), Bytes("y"), htSHA2_256, pmPKCS1); }), seStorageNoSet);
  // SetReady(true) asks for a load, and a certificate that was never given data has nothing to
  // load from.
  EXPECT_EQ(ErrorOf([&] { empty.SetReady(true); }), seStorageNoSet);
  EXPECT_FALSE(empty.Ready());
  // A public key does not sign.
  auto cert = CertOf(ReadFileBytes(X509File("ecdsa_p384.der")));
  // 48 bytes is the size of a SHA-384 digest (384 / 8), so the length is right and the refusal is
  // about the lacking private key.
  EXPECT_EQ(ErrorOf([&] { cert->SignHash(std::vector<uint8_t>(48, 1), htSHA2_384, pmPKCS1); }), seCannotSignData);

  TForgetfulStorage storage;
  storage.AddCertificate("c", *cert);
  // Forgets is still false here, so whatever has to be read again after Invalidate can be loaded.
  storage.Invalidate();
  TScCertificate* listed = storage.GetCertificates().FindCertificate("c");
  ASSERT_NE(listed, nullptr);
  EXPECT_TRUE(listed->Equals(cert.get()));
  // Gives up the loaded state before the medium starts to forget. Without this step the
  // certificate would still have its data and the calls below would not need the medium.
  listed->SetReady(false);
  storage.Forgets = true;
  EXPECT_EQ(ErrorOf([&] { listed->VerifySign(Bytes("x"), Bytes("y"), htSHA2_384, pmPKCS1); }), seStorageNoSet);
  EXPECT_EQ(ErrorOf([&] { listed->VerifyHashSign(std::vector<uint8_t>(48, 1), Bytes("y"), htSHA2_384, pmPKCS1); }),
            seStorageNoSet);
  EXPECT_EQ(ErrorOf([&] { listed->SetReady(true); }), seStorageNoSet);
  EXPECT_FALSE(listed->Ready());
  storage.Forgets = false;
  // Another code than before: the call now gets past loading and fails later, on a one-byte text
  // that is no signature. No SetReady(true) comes first, so VerifySign loads the data itself.
  EXPECT_EQ(ErrorOf([&] { listed->VerifySign(Bytes("x"), Bytes("y"), htSHA2_384, pmPKCS1); }), seCode016)
      << "loaded from the medium again";
  // The failed signature check does not undo the load.
  EXPECT_TRUE(listed->Ready());
  EXPECT_TRUE(listed->Equals(cert.get()));
}

// ---------------------------------------------------------------------------
// The revocation reason of the last check

TEST(ScCertificateKey, RevocationReasonOfTheLastCheck) {
  auto read = [](const std::string& name) {
    return ReadFileBytes(std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/crl/" + name + ".der");
  };
  auto ca = CertOf(read("ca"));
  // The event below hands these lists out by plain pointer, so they are declared outside the loop
  // and outlive each VerifyChain call.
  TScCRL base, delta;
  base.SetRawData(read("base"));
  delta.SetRawData(read("delta"));
  // 255 is the value before a check and also the result for a certificate that is not revoked. The
  // two "hold" rows differ only in the delta list: the base alone gives crCertificateHold, and
  // with the delta its crRemoveFromCRL entry wins.
  struct Case {
    const char* Cert;
    bool WithDelta;
    uint8_t Reason;
  } cases[] = {
      {"good", true, 255},
      {"revoked", false, crKeyCompromise},
      {"hold", false, crCertificateHold},
      {"hold", true, crRemoveFromCRL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Cert) + (c.WithDelta ? " with delta" : ""));
    // A fresh certificate per row, so a reason left by the row before cannot pass for this one's
    // result.
    auto cert = CertOf(read(c.Cert));
    EXPECT_EQ(cert->GetCRLReason(), 255);
    // Chooses the list by the first distribution name. A request without names gives an empty url,
    // which does not contain "delta" and so gets the base list.
    TScObtainCRLEvent event = [&](const TScCertificate&, const TScGeneralNames& names, bool, TScCRL*& crl) {
      const std::string url = names.Count() > 0 ? names.GetItem(0)->GetValue() : "";
      // A null pointer tells the chain check that there is no delta list.
      crl = url.find("delta") != std::string::npos ? (c.WithDelta ? &delta : nullptr) : &base;
    };
    TScCertificateStatusSet status;
    // The chain runs from the checked certificate to its issuer. The status set is not looked at,
    // as this test is about the reason stored on the certificate.
    TScCertificateChain::VerifyChain(event, {cert.get(), ca.get()}, status);
    EXPECT_EQ(cert->GetCRLReason(), c.Reason);
  }
}

#ifndef _WIN32

// ---------------------------------------------------------------------------
// Against the openssl command

class TTempDir {
 public:
  // A random 64-bit number in the name keeps test runs going on at the same time out of each
  // other's files.
  TTempDir() {
    std::mt19937_64 rng(std::random_device{}());
    FPath = std::filesystem::temp_directory_path() / ("lorimand-signtest-" + std::to_string(rng()));
    std::filesystem::create_directories(FPath);
  }
  ~TTempDir() {
    // The overload with an error code reports a failed removal instead of throwing it; an
    // exception leaving a destructor would end the program.
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }
  // The stream is closed when the function returns, so a command started afterwards reads the
  // complete file.
  void Write(const std::string& name, const std::vector<uint8_t>& data) const {
    std::ofstream out(*this / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  }

 private:
  std::filesystem::path FPath;
};

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// DER: the length of the element at `pos` (header included).
size_t ElementLength(const std::vector<uint8_t>& d, size_t pos) {
  // Expects a one-octet tag. A length octet below 0x80 is the length itself, otherwise its low
  // seven bits count the length octets that follow. Example: 30 82 01 0A has n = 2 and len = 266,
  // p ends 4 past pos, and the result is 270. Truncated data makes at() throw.
  size_t p = pos + 1;
  size_t len = d.at(p++);
  if (len & 0x80) {
    const size_t n = len & 0x7F;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | d.at(p++);
  }
  return p - pos + len;
}

// Example: length 5 gives the tag and 05; length 300 (0x012C) gives the tag, 82, 01, 2C. Octets
// are inserted at the front because the loop yields the lowest one first. Zero takes the short
// form, so the long branch has at least one octet to write.
std::vector<uint8_t> DerHeader(uint8_t tag, size_t length) {
  std::vector<uint8_t> h{tag};
  if (length < 0x80) {
    h.push_back(uint8_t(length));
  } else {
    std::vector<uint8_t> n;
    for (size_t l = length; l; l >>= 8) n.insert(n.begin(), uint8_t(l));
    h.push_back(uint8_t(0x80 | n.size()));
    h.insert(h.end(), n.begin(), n.end());
  }
  return h;
}

// The certificate with its signature value replaced.
std::vector<uint8_t> Resigned(const std::vector<uint8_t>& der, const std::vector<uint8_t>& signature) {
  size_t p = 1;
  // With der[1] = 0x82 this adds 1 + 2, so p becomes 4, the position of the to-be-signed part.
  p += (der[1] & 0x80) ? 1 + (der[1] & 0x7F) : 1;  // past the outer header
  const size_t tbsLen = ElementLength(der, p);
  const size_t algLen = ElementLength(der, p + tbsLen);
  // The to-be-signed part and the algorithm identifier are kept byte for byte; the new signature
  // has to be made over exactly this first part.
  std::vector<uint8_t> body(der.begin() + std::ptrdiff_t(p), der.begin() + std::ptrdiff_t(p + tbsLen + algLen));
  // The extra octet is the BIT STRING's count of unused bits. It is 0 because a signature is made
  // of whole octets.
  std::vector<uint8_t> bits = DerHeader(0x03, signature.size() + 1);
  bits.push_back(0);
  bits.insert(bits.end(), signature.begin(), signature.end());
  body.insert(body.end(), bits.begin(), bits.end());
  // The outer header is built anew because the new signature may differ in length: a DER-encoded
  // ECDSA or DSA signature varies by a few octets.
  std::vector<uint8_t> out = DerHeader(0x30, body.size());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

class ScCertificateOpenSsl : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running.
    if (!CommandWorks("openssl version")) GTEST_SKIP() << "no openssl command";
  }
};

// One signing scheme described twice, as options for openssl and as arguments for our calls. Both
// halves of a row have to name the same scheme, or the two sides cannot accept each other's
// signatures.
struct TSignCase {
  const char* Label;
  const char* IssuerKey;  // fixture name
  TScKeyAlgorithm Algorithm;
  const char* OpenSslSignOptions;  // for openssl x509 -req / dgst
  TScHashType Hash;
  TScPaddingMode Padding;
  // True where the same key and data give the same signature, so the results can be compared byte
  // by byte. PSS has a random salt, and the ECDSA and DSA signatures use a fresh random number.
  bool Deterministic;
};

// Ed25519 takes the message itself rather than a digest chosen by the caller, hence the empty
// options and htNone.
const TSignCase SignCases[] = {
    {"RSA PKCS #1 SHA-256", "rsa2048", kaRSA, "-sha256", htSHA2_256, pmPKCS1, true},
    {"RSA PKCS #1 SHA-384", "rsa3072", kaRSA, "-sha384", htSHA2_384, pmPKCS1, true},
    {"RSA-PSS SHA-256", "rsa2048", kaRSA,
     "-sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256", htSHA2_256, pmPSS,
     false},
    {"ECDSA P-256", "ec-prime256v1", kaEC, "-sha256", htSHA2_256, pmPKCS1, false},
    {"ECDSA P-384", "ec-secp384r1", kaEC, "-sha384", htSHA2_384, pmPKCS1, false},
    {"DSA 2048", "dsa2048", kaDSA, "-sha256", htSHA2_256, pmPKCS1, false},
    {"Ed25519", "ed25519", kaEC, "", htNone, pmPKCS1, true},
};

// The issuing certificate with its private key, as a certificate of this program.
std::unique_ptr<TScCertificate> IssuerWithKey(const TSignCase& c, const std::string& caPem) {
  std::stringstream in(Text(ReadFileBytes(caPem)));
  auto ca = std::make_unique<TScCertificate>();
  ca->LoadFromStream(in);
  if (std::string(c.IssuerKey) == "ed25519") {
    auto der = PemBody(KeyPath("ed25519.pem"));
    // The last 34 bytes are the inner OCTET STRING of the PKCS #8 form: two header bytes and the
    // 32-byte key.
    ca->GetKey().ImportCurve25519PrivateKey(std::span<const uint8_t>(der).subspan(der.size() - 34), true);
    ca->GetKey().SaveToStorage();  // tells the certificate: its own private key
  } else {
    ca->GetKey().ImportFrom(ReadFileBytes(KeyPath(std::string(c.IssuerKey) + ".der")), kdfDER, c.Algorithm, false);
  }
  return ca;
}

TEST_F(ScCertificateOpenSsl, CertificatesSignedBySignPassOpensslVerify) {
  TTempDir dir;
  // One leaf key serves all rows, since only the issuer's key and scheme matter to the signature
  // under test.
  RunCommand("openssl ecparam -name prime256v1 -genkey -noout -out " + (dir / "leaf.key") + " 2>&1", {});
  for (const TSignCase& c : SignCases) {
    SCOPED_TRACE(c.Label);
    const std::string issuerKey = KeyPath(std::string(c.IssuerKey) + ".pem");
    // openssl makes the issuer and a leaf it signs.
    RunCommand("openssl req -x509 -new -key " + issuerKey + " " + c.OpenSslSignOptions +
                   " -subj '/CN=Sign Test CA' -days 30 -addext basicConstraints=critical,CA:TRUE -out " +
                   (dir / "ca.pem") + " 2>&1",
               {});
    RunCommand("openssl req -new -key " + (dir / "leaf.key") + " -subj '/CN=signed.example' -out " +
                   (dir / "leaf.csr") + " 2>&1",
               {});
    RunCommand("openssl x509 -req -in " + (dir / "leaf.csr") + " -CA " + (dir / "ca.pem") + " -CAkey " + issuerKey +
                   " " + c.OpenSslSignOptions + " -set_serial 4660 -days 10 -outform DER -out " +
                   (dir / "leaf.der") + " 2>&1",
               {});
    auto ca = IssuerWithKey(c, dir / "ca.pem");
    ASSERT_TRUE(ca->GetKey().GetIsPrivate());
    auto leaf = CertOf(ReadFileBytes(dir / "leaf.der"));
    // The starting point: openssl's own signature must verify with our code before it is replaced.
    EXPECT_TRUE(leaf->VerifySignedBy(*ca));

    // Our signature over the leaf's to-be-signed part, in its place.
    const TScSignatureAlgorithmIdentifier& alg = leaf->GetSignatureAlgorithm();
    // The parameters are taken from the leaf because its algorithm identifiers stay in place. A
    // signature with another salt length or hash would contradict what the certificate declares.
    if (c.Padding == pmPSS) ca->GetKey().PSSParams().Assign(&alg.GetPSSParams());
    std::vector<uint8_t> sig = ca->Sign(leaf->GetTBSCertificate(), c.Hash, c.Padding);
    // For DSA, Sign gives the two numbers without their DER wrapping; the ECDSA results go in
    // unchanged.
    if (c.Algorithm == kaDSA) sig = keytest::RSToDer(sig);  // X.509 carries Dss-Sig-Value
    const std::vector<uint8_t> ours = Resigned(leaf->GetRawData(), sig);
    if (c.Deterministic) {
      EXPECT_EQ(ours, leaf->GetRawData());  // the very bytes openssl wrote
    } else {
      // Equal bytes would mean that openssl's signature was still in place.
      EXPECT_NE(ours, leaf->GetRawData());
    }
    auto resigned = CertOf(ours);
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before openssl opens it.
    std::ofstream(dir / "ours.pem") << [&] {
      std::stringstream s;
      resigned->SaveToStream(s, cePEM);
      return s.str();
    }();
    // The closing "true" makes the shell end with status zero even when openssl refuses; the
    // verdict is read from the text.
    const std::string out = Text(RunCommand("openssl verify -CAfile " + (dir / "ca.pem") + " " +
                                                (dir / "ours.pem") + " 2>&1; true",
                                            {}));
    EXPECT_NE(out.find(": OK"), std::string::npos) << out;
    // The same with the signed bytes changed: openssl refuses it.
    std::vector<uint8_t> tampered = ours;
    tampered[tampered.size() / 3] ^= 0x01;
    dir.Write("tampered.der", tampered);
    // The flipped bit may already make the DER unreadable. Then && skips the verify step, and the
    // output has no ": OK" either way.
    const std::string bad = Text(RunCommand("openssl x509 -inform DER -in " + (dir / "tampered.der") +
                                                " -out " + (dir / "tampered.pem") + " 2>&1 && openssl verify -CAfile " +
                                                (dir / "ca.pem") + " " + (dir / "tampered.pem") + " 2>&1; true",
                                            {}));
    EXPECT_EQ(bad.find(": OK"), std::string::npos) << bad;
  }
}

TEST_F(ScCertificateOpenSsl, OpensslSignaturesPassVerifySignAndVerifyHashSign) {
  TTempDir dir;
  const std::vector<uint8_t> data = Bytes("Lorimand watches certificates; this text is signed both ways.");
  dir.Write("data", data);
  for (const TSignCase& c : SignCases) {
    SCOPED_TRACE(c.Label);
    const std::string issuerKey = KeyPath(std::string(c.IssuerKey) + ".pem");
    // Made without the row's signing options: here the certificate only carries the public key,
    // and its own signature is not checked.
    RunCommand("openssl req -x509 -new -key " + issuerKey + " -subj '/CN=Verify Test' -days 30 -out " + (dir / "c.pem") +
                   " 2>&1",
               {});
    std::stringstream in(Text(ReadFileBytes(dir / "c.pem")));
    TScCertificate cert;
    cert.LoadFromStream(in);
    TScKey& key = cert.GetKey();
    std::string sigopt;
    if (c.Padding == pmPSS) {
      sigopt = " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256";
      // The certificate was not signed with PSS, so it cannot supply these values. They must match
      // the sigopt text above.
      key.PSSParams().SaltLength = 32;
      key.PSSParams().MGFHashAlgorithm = htSHA2_256;
    }
    std::vector<uint8_t> theirs;
    if (c.Hash == htNone) {
      theirs = RunCommand("openssl pkeyutl -sign -inkey " + issuerKey + " -rawin -in " + (dir / "data"), {});
    } else {
      // Besides htNone the table has just SHA-256 and SHA-384, so a two-way choice is enough.
      const std::string md = c.Hash == htSHA2_256 ? "sha256" : "sha384";
      theirs = RunCommand("openssl dgst -" + md + sigopt + " -sign " + issuerKey + " " + (dir / "data"), {});
    }
    // The signature goes in as openssl wrote it, for DSA too: VerifySign takes the DER form there,
    // although SignHash needs RSToDer to produce it.
    EXPECT_TRUE(cert.VerifySign(data, theirs, c.Hash, c.Padding));
    EXPECT_FALSE(cert.VerifySign(Bytes("another text"), theirs, c.Hash, c.Padding));
    if (c.Hash != htNone) {
      auto h = CipherFactory::CreateHash(c.Hash);
      const std::vector<uint8_t> digest = h->ComputeHash(data);
      EXPECT_TRUE(cert.VerifyHashSign(digest, theirs, c.Hash, c.Padding));
      std::vector<uint8_t> other = digest;
      // The digest keeps its length, so the refusal comes from its value.
      other[0] ^= 0x80;
      EXPECT_FALSE(cert.VerifyHashSign(other, theirs, c.Hash, c.Padding));

      // SignHash over our digest, checked by openssl over the data.
      auto ca = IssuerWithKey(c, dir / "c.pem");
      if (c.Padding == pmPSS) {
        ca->GetKey().PSSParams().SaltLength = 32;
        ca->GetKey().PSSParams().MGFHashAlgorithm = htSHA2_256;
      }
      std::vector<uint8_t> sig = ca->SignHash(digest, c.Hash, c.Padding);
      if (c.Algorithm == kaDSA) sig = keytest::RSToDer(sig);
      dir.Write("sig", sig);
      const std::string md = c.Hash == htSHA2_256 ? "sha256" : "sha384";
      // openssl dgst checks against a bare public key, not against a certificate.
      dir.Write("pub.pem", RunCommand("openssl pkey -in " + issuerKey + " -pubout", {}));
      const std::string out = Text(RunCommand("openssl dgst -" + md + sigopt + " -verify " + (dir / "pub.pem") +
                                                  " -signature " + (dir / "sig") + " " + (dir / "data") + " 2>&1; true",
                                              {}));
      EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
    }
  }
}

#endif

}  // namespace
}  // namespace lorimand
