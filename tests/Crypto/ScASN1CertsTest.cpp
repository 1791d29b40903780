// Every root certificate of the system bundle parses against the certificate
// description, and the positions found agree with `openssl asn1parse`.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Crypto/ScASN1.h"
#include "Crypto/ScBase64.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lorimand {
namespace {

constexpr const char* BundlePath = "/etc/ssl/certs/ca-certificates.crt";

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

struct TElement {
  int64_t Offset, Depth, HeaderLength, Length;
};

// The elements `openssl asn1parse` lists for a DER file.
std::vector<TElement> OpenSslElements(const std::string& derPath) {
  std::vector<TElement> out;
#ifndef _WIN32
  std::string cmd = "openssl asn1parse -inform DER -in '" + derPath + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (fgets(buf, sizeof buf, p)) {
    long long off, d, hl, l;
    if (std::sscanf(buf, " %lld:d=%lld hl=%lld l=%lld", &off, &d, &hl, &l) == 4) out.push_back({off, d, hl, l});
  }
  pclose(p);
#else
  (void)derPath;
#endif
  return out;
}

TEST(ScASN1Certificates, SystemRootsParseAndAgreeWithOpenSsl) {
#ifdef _WIN32
  GTEST_SKIP() << "needs the openssl command and the system bundle";
#else
  if (!std::filesystem::exists(BundlePath)) GTEST_SKIP() << "no system certificate bundle";
  if (std::system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl command";
  const std::vector<TBytes> certs = ReadPemBundle(BundlePath);
  ASSERT_FALSE(certs.empty());
  const std::filesystem::path tmp =
      std::filesystem::temp_directory_path() / ("lorimand-asn1-" + std::to_string(getpid()) + ".der");
  const char* tbsFields[] = {"Version", "SerialNumber", "Signature", "Issuer", "Validity", "Subject",
                             "SubjectPublicKeyInfo", "IssuerUniqueID", "SubjectUniqueID", "Extensions"};
  for (size_t n = 0; n < certs.size(); ++n) {
    SCOPED_TRACE("certificate #" + std::to_string(n + 1));
    const TBytes& der = certs[n];
    TScASN1Compiler c;
    ASSERT_TRUE(c.Parse(asn1_CERTIFICATE_DESC, der));
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(der.data()), static_cast<std::streamsize>(der.size()));
    }
    const std::vector<TElement> ref = OpenSslElements(tmp.string());
    ASSERT_GT(ref.size(), 3u);

    // Our lexems for the elements at depth 1 and 2 under the certificate.
    std::vector<TScLexemInfo*> mine1 = {c.Items("TBSCertificate"), c.Items("SignatureAlgorithm"),
                                        c.Items("SignatureValue")};
    std::vector<TScLexemInfo*> mine2;
    for (const char* f : tbsFields) {
      TScLexemInfo* l = FindLexem(c.Items("TBSCertificate"), f);
      if (!l->IsEmpty()) mine2.push_back(l);
    }
    std::vector<TElement> ref1, ref2;
    for (const auto& e : ref) {
      if (e.Depth == 1) ref1.push_back(e);
      if (e.Depth == 2 && e.Offset < mine1[0]->Offset + mine1[0]->HeaderLength + mine1[0]->Size) ref2.push_back(e);
    }
    ASSERT_EQ(ref1.size(), mine1.size());
    ASSERT_EQ(ref2.size(), mine2.size());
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
    ASSERT_EQ(static_cast<int64_t>(enc.size()), ref1[0].HeaderLength + ref1[0].Length);
    EXPECT_TRUE(std::equal(enc.begin(), enc.end(), der.begin() + ref1[0].Offset));
    // Values that the certificate code reads.
    EXPECT_FALSE(c.Items("SerialNumber")->AsString().empty());
    EXPECT_GT(c.Items("NotAfter")->AsUTCDateTime(), c.Items("NotBefore")->AsUTCDateTime());
    EXPECT_FALSE(FindLexem(c.Items("SignatureAlgorithm"), "Algorithm")->AsOID().empty());
    EXPECT_GT(c.Items("Subject")->GetCount(), 0);
  }
  std::filesystem::remove(tmp);
#endif
}

}  // namespace
}  // namespace lorimand
