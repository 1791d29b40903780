// Every root certificate of the system bundle parses against the certificate
// description, and the positions found agree with `openssl asn1parse`.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>

#include "Crypto/ScASN1.h"
#include "Crypto/ScBase64.h"
#include "Crypto/ScFunctions.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lorimand {
namespace {

#ifndef _WIN32
constexpr const char* BundlePath = "/etc/ssl/certs/ca-certificates.crt";

// Joins the base64 lines between a BEGIN and an END marker and decodes them as one certificate.
// Text outside the markers, such as comments, is ignored. A file that cannot be opened gives an
// empty list, which the test refuses before it goes on.
std::vector<TBytes> ReadPemBundle(const std::string& path) {
  std::ifstream in(path);
  std::vector<TBytes> certs;
  std::string line, body;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("-----BEGIN CERTIFICATE-----", 0) == 0) {
      inside = true;
      body.clear();
    } else if (line.rfind("-----END CERTIFICATE-----", 0) == 0) {
      if (inside) certs.push_back(TBase64::Decode(std::string_view(body)));
      inside = false;
    } else if (inside) {
      body += line;
    }
  }
  return certs;
}

// One line of the openssl listing: where the element's tag stands in the file, how deep it is
// nested, and the byte counts of its header and its content. The next sibling starts at Offset +
// HeaderLength + Length.
struct TElement {
  int64_t Offset, Depth, HeaderLength, Length;
};

// The elements `openssl asn1parse` lists for a DER file.
std::vector<TElement> OpenSslElements(const std::string& derPath) {
  std::vector<TElement> out;
  std::string cmd = "openssl asn1parse -inform DER -in '" + derPath + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) {
    long long off, d, hl, l;
    // Matches lines such as "4:d=1  hl=4 l= 625 cons: SEQUENCE", where the blanks in the format
    // accept any run of spaces. A line that does not give all four numbers is skipped.
    if (std::sscanf(buf, " %lld:d=%lld hl=%lld l=%lld", &off, &d, &hl, &l) == 4) out.push_back({off, d, hl, l});
  }
  pclose(p);
  return out;
}
#endif

#ifndef _WIN32
// The extensions and the public key of a parsed certificate fit their own descriptions.
std::string RunText(const std::string& cmd) {
  // Gathers the whole standard output. The exit status is not looked at, and a command that cannot
  // be started gives an empty text.
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The RSA moduli of the bundle's certificates in order, as `openssl storeutl`
// prints them (upper-case hexadecimal without leading zero bytes; empty for
// another key type).
std::vector<std::string> OpenSslModuli(const std::string& bundle) {
  std::vector<std::string> out;
  std::istringstream text(RunText("openssl storeutl -noout -text -certs '" + bundle + "' 2>/dev/null"));
  std::string line;
  bool inModulus = false;
  while (std::getline(text, line)) {
    const size_t colon = line.find(": Certificate");
    // A heading counts when nothing but digits stands before the colon: in "12: Certificate" both
    // the colon and the first non-digit are at index 2.
    if (colon != std::string::npos && colon > 0 && line.find_first_not_of("0123456789") == colon) {
      // The entry is made at the heading, before the key type is known, so a certificate without a
      // modulus still takes its place and the indexes match those of ReadPemBundle.
      out.emplace_back();
      inModulus = false;
    } else if (line.find("Modulus:") != std::string::npos && !out.empty()) {
      inModulus = true;
    } else if (inModulus) {
      // The exponent line ends the modulus. Without this stop, hexadecimal letters in the words of
      // later lines would be added to the number.
      if (line.find("Exponent") != std::string::npos) {
        inModulus = false;
        continue;
      }
      for (char ch : line)
        if (std::isxdigit(static_cast<unsigned char>(ch))) out.back() += static_cast<char>(std::toupper(ch));
    }
  }
  for (auto& m : out) {
    // Drops leading zero bytes as digit pairs, so "00C3" becomes "C3" and the text stays aligned
    // to bytes. The last pair is kept even when it is zero.
    size_t z = 0;
    while (z + 2 < m.size() && m[z] == '0' && m[z + 1] == '0') z += 2;
    m.erase(0, z);
  }
  return out;
}

// Parses again what the certificate description leaves as raw bytes: the extension values and the
// public key. `modulus` is the openssl text for the same certificate and is compared for RSA keys.
// A failed ASSERT here leaves just this function, so the caller's loop goes on with the next
// certificate.
void CheckExtensionsAndKey(TScASN1Compiler& cert, const std::string& modulus) {
  static const struct {
    const char* OId;
    TScASN1Description Desc;
  } known[] = {
      {"2.5.29.14", asn1_SUBJECT_KEY_ID_EXTENSION_DESC},
      {"2.5.29.35", asn1_AUTHORITY_KEY_ID_EXTENSION_DESC},
      {"2.5.29.19", asn1_BASIC_CONSTRAINTS2_EXTENSION_DESC},
      {"2.5.29.15", asn1_KEY_USAGE_EXTENSION_DESC},
      {"2.5.29.32", asn1_CERTIFICATE_POLICIES_EXTENSION_DESC},
      {"2.5.29.31", asn1_CRL_DISTRIBUTION_POINTS_EXTENSION_DESC},
      {"2.5.29.37", asn1_EXTENDED_KEY_USAGE_EXTENSION_DESC},
      {"2.5.29.17", asn1_ALTERNATIVE_NAME_EXTENSION_DESC},
      {"2.5.29.18", asn1_ALTERNATIVE_NAME_EXTENSION_DESC},
      {"1.3.6.1.5.5.7.1.1", asn1_AUTHORITY_INFO_ACCESS_EXTENSION_DESC},
  };
  TScLexemInfo* exts = cert.Items("Extensions");
  for (int32_t i = 0; i < exts->GetCount(); ++i) {
    const std::string oid = FindLexem(exts->GetItem(i), "ExtnID")->AsOID();
    const TBytes value = FindLexem(exts->GetItem(i), "ExtnValue")->AsBytes();
    // An extension whose identifier is not in the table is passed over without a check.
    for (const auto& k : known)
      if (oid == k.OId) {
        TScASN1Compiler e;
        EXPECT_TRUE(e.Parse(k.Desc, value)) << oid;
      }
  }
  const std::string keyAlg = FindLexem(FindLexem(cert.Items("SubjectPublicKeyInfo"), "Algorithm"), "Algorithm")->AsOID();
  const TBytes key = cert.Items("SubjectPublicKey")->AsBytes();
  TScASN1Compiler k;
  if (keyAlg == "1.2.840.113549.1.1.1") {
    ASSERT_TRUE(k.Parse(asn1_RSA_PUBLIC_KEY_PKCS1_DESC, key));
    EXPECT_EQ(BytesToHexUpper(k.Items("PubMod")->AsBigInteger()), modulus);
    const int64_t e = k.Items("PubExp")->AsInteger();
    EXPECT_TRUE(e > 1 && e % 2 == 1) << e;
  } else if (keyAlg == "1.2.840.10045.2.1") {
    TScLexemInfo* params = FindLexem(cert.Items("SubjectPublicKeyInfo"), "Parameters");
    // For an elliptic curve key the parameters are parsed instead of the key bytes, and the curve
    // must be given by its identifier, not by explicit numbers.
    ASSERT_TRUE(k.Parse(asn1_EC_DOMAIN_PARAMS_DESC, params->EncodedData()));
    EXPECT_EQ(k.RootLexem()->GetActual()->Name, "Named");
    EXPECT_FALSE(k.Items("Named")->AsOID().empty());
  }
}
#endif

TEST(ScASN1Certificates, SystemRootsParseAndAgreeWithOpenSsl) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the openssl command and the system bundle";
#else
  if (!std::filesystem::exists(BundlePath)) GTEST_SKIP() << "no system certificate bundle";
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  const std::vector<TBytes> certs = ReadPemBundle(BundlePath);
  ASSERT_FALSE(certs.empty());
  // One openssl run for all: the certificates side by side inside one outer
  // SEQUENCE with a 6-byte header, so every offset is 6 more and every depth 1 more.
  const std::filesystem::path tmp =
      std::filesystem::temp_directory_path() / ("lorimand-asn1-" + std::to_string(getpid()) + ".der");
  std::vector<size_t> starts;
  {
    size_t total = 0;
    for (const auto& der : certs) total += der.size();
    // A SEQUENCE whose length takes the four-octet long form (0x84) whatever the total is, which
    // keeps the header at 6 bytes. The length octets are big-endian.
    TBytes all = {0x30, 0x84, uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total)};
    for (const auto& der : certs) {
      // Start of the certificate within the outer content, so the 6 header bytes are taken off.
      starts.push_back(all.size() - 6);
      all.insert(all.end(), der.begin(), der.end());
    }
    // The stream is closed at the end of this block, so the file is fully written before openssl
    // reads it.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  }
  const std::vector<TElement> allRef = OpenSslElements(tmp.string());
  std::filesystem::remove(tmp);
  const std::vector<std::string> moduli = OpenSslModuli(BundlePath);
  ASSERT_EQ(moduli.size(), certs.size());
  const char* tbsFields[] = {"Version", "SerialNumber", "Signature", "Issuer", "Validity", "Subject",
                             "SubjectPublicKeyInfo", "IssuerUniqueID", "SubjectUniqueID", "Extensions"};
  for (size_t n = 0; n < certs.size(); ++n) {
    SCOPED_TRACE("certificate #" + std::to_string(n + 1));
    const TBytes& der = certs[n];
    TScASN1Compiler c;
    ASSERT_TRUE(c.Parse(asn1_CERTIFICATE_DESC, der));
    std::vector<TElement> ref;
    for (const auto& e : allRef) {
      // Back to offsets within one certificate. If the first certificate has 1000 bytes, the
      // second starts at 1000 and openssl lists it at 1006, which gives 1006 - 6 - 1000 = 0.
      const int64_t off = e.Offset - 6 - static_cast<int64_t>(starts[n]);
      if (e.Depth >= 1 && off >= 0 && off < static_cast<int64_t>(der.size()))
        ref.push_back({off, e.Depth - 1, e.HeaderLength, e.Length});
    }
    // The certificate itself and its three parts make at least four elements.
    ASSERT_GT(ref.size(), 3u);

    // Our lexems for the elements at depth 1 and 2 under the certificate.
    std::vector<TScLexemInfo*> mine1 = {c.Items("TBSCertificate"), c.Items("SignatureAlgorithm"),
                                        c.Items("SignatureValue")};
    std::vector<TScLexemInfo*> mine2;
    for (const char* f : tbsFields) {
      TScLexemInfo* l = FindLexem(c.Items("TBSCertificate"), f);
      // Absent optional fields are left out, because openssl has no line for them and the two
      // lists are compared by index.
      if (!l->IsEmpty()) mine2.push_back(l);
    }
    std::vector<TElement> ref1, ref2;
    for (const auto& e : ref) {
      if (e.Depth == 1) ref1.push_back(e);
      // SignatureAlgorithm has children at depth 2 as well, so elements from the end of
      // TBSCertificate on are left out.
      if (e.Depth == 2 && e.Offset < mine1[0]->Offset + mine1[0]->HeaderLength + mine1[0]->Size) ref2.push_back(e);
    }
    ASSERT_EQ(ref1.size(), mine1.size());
    ASSERT_EQ(ref2.size(), mine2.size());
    // Start and end must agree in both modes; the split between header and content is compared
    // just for `exactHeader`. Version as A0 03 02 01 02 is header 2 and length 3 for openssl but
    // header 4 and size 1 here, and both end at 5.
    auto same = [](const TElement& r, const TScLexemInfo& l, bool exactHeader) {
      EXPECT_EQ(l.Offset, r.Offset) << l.Name;
      EXPECT_EQ(l.Offset + l.HeaderLength + l.Size, r.Offset + r.HeaderLength + r.Length) << l.Name;
      if (exactHeader) {
        EXPECT_EQ(l.HeaderLength, r.HeaderLength) << l.Name;
        EXPECT_EQ(l.Size, r.Length) << l.Name;
      }
    };
    for (size_t i = 0; i < ref1.size(); ++i) same(ref1[i], *mine1[i], true);
    for (size_t i = 0; i < ref2.size(); ++i) {
      // An explicitly tagged element counts its wrapper in its header.
      const bool explicitTag = mine2[i]->Name == "Version" || mine2[i]->Name == "Extensions";
      same(ref2[i], *mine2[i], !explicitTag);
    }
    // The to-be-signed part as encoded.
    TScLexemInfo* tbs = c.Items("TBSCertificate");
    const TBytes enc = tbs->EncodedData();
    // The encoded form includes the element's own tag and length, not just its content.
    ASSERT_EQ(static_cast<int64_t>(enc.size()), ref1[0].HeaderLength + ref1[0].Length);
    EXPECT_TRUE(std::equal(enc.begin(), enc.end(), der.begin() + ref1[0].Offset));
    // Values that the certificate code reads.
    EXPECT_FALSE(c.Items("SerialNumber")->AsString().empty());
    EXPECT_GT(c.Items("NotAfter")->AsUTCDateTime(), c.Items("NotBefore")->AsUTCDateTime());
    EXPECT_FALSE(FindLexem(c.Items("SignatureAlgorithm"), "Algorithm")->AsOID().empty());
    EXPECT_GT(c.Items("Subject")->GetCount(), 0);
    CheckExtensionsAndKey(c, moduli[n]);
  }
#endif
}

}  // namespace
}  // namespace lorimand
