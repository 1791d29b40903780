// Certificates: the system's root bundle and generated fixtures read the same
// as `openssl x509` reads them; loading, fingerprints, names and failures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Crypto/ScBase64.h"
#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"
#include "CryptoTestUtil.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace lorimand {
namespace {

namespace fs = std::filesystem;

const std::string FixtureDir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/x509/";

// A missing file gives empty bytes and no error here. SetRawData then raises seWrongCertContext,
// as the PEM test checks with empty data.
TBytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives seSuccess when nothing is raised. An exception of another type passes through and fails
// the test instead of being taken for a code.
TScErrorCode ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return seSuccess;
}

// What openssl printed for one certificate.
struct TReading {
  // One entry per attribute, not per RDN, so an RDN with two attributes gives two values.
  // FlatValues flattens our names the same way.
  std::vector<std::string> Subject, Issuer;  // attribute values in encoding order
  std::string Serial, NotBefore, NotAfter, Fingerprint;
  // The text below the extension's heading, or empty when the certificate lacks the extension.
  // Compare builds an empty text in that case too.
  std::string SAN, BasicConstraints, KeyUsage, EKU;
};

// Reads the concatenated `openssl x509` outputs, each headed by "#file NAME".
std::map<std::string, TReading> ParseReadings(std::istream& in) {
  // Works line by line: "#file" opens a reading, an unindented line picks a field, and lines
  // indented by four spaces fill the field picked last. The pointers lead into the map's values,
  // which std::map keeps in place when further entries are added.
  std::map<std::string, TReading> out;
  TReading* cur = nullptr;
  std::vector<std::string>* names = nullptr;
  std::string* ext = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#file ", 0) == 0) {
      cur = &out[line.substr(6)];
      names = nullptr;
      ext = nullptr;
      continue;
    }
    // Text before the first "#file" line belongs to no certificate.
    if (!cur) continue;
    if (line.rfind("    ", 0) == 0) {
      const std::string body = line.substr(4);
      if (names && body.empty()) {
        // An empty name.
      } else if (names) {
        // "OU=unit b + CN=multi a": one value per attribute.
        size_t p = 0;
        while (true) {
          // Example: in "OU=unit b + CN=multi a" plus is 9, so the first part is "OU=unit b" and
          // gives "unit b"; p becomes 12, and the rest gives "multi a".
          const size_t plus = body.find(" + ", p);
          const std::string part = body.substr(p, plus == std::string::npos ? std::string::npos : plus - p);
          const size_t eq = part.find('=');
          // Cut at the first equals sign, so a value may contain further ones.
          names->push_back(eq == std::string::npos ? part : part.substr(eq + 1));
          if (plus == std::string::npos) break;
          p = plus + 3;
        }
      } else if (ext) {
        *ext += (ext->empty() ? "" : "\n") + body;
      }
      continue;
    }
    // Each unindented line ends the field before it. After a heading not known below, both
    // pointers stay null and its indented lines are dropped.
    names = nullptr;
    ext = nullptr;
    auto after = [&](const char* prefix) { return line.substr(std::strlen(prefix)); };
    // The names follow on the indented lines, so only the target is set here. "X509v3 Key Usage"
    // is matched with its prefix because "Key Usage" alone would also fit the heading "X509v3
    // Extended Key Usage".
    if (line.rfind("subject=", 0) == 0) names = &cur->Subject;
    else if (line.rfind("issuer=", 0) == 0) names = &cur->Issuer;
    else if (line.rfind("serial=", 0) == 0) cur->Serial = after("serial=");
    else if (line.rfind("notBefore=", 0) == 0) cur->NotBefore = after("notBefore=");
    else if (line.rfind("notAfter=", 0) == 0) cur->NotAfter = after("notAfter=");
    else if (line.rfind("sha256 Fingerprint=", 0) == 0) cur->Fingerprint = after("sha256 Fingerprint=");
    else if (line.find("Subject Alternative Name") != std::string::npos) ext = &cur->SAN;
    else if (line.find("Basic Constraints") != std::string::npos) ext = &cur->BasicConstraints;
    else if (line.find("X509v3 Key Usage") != std::string::npos) ext = &cur->KeyUsage;
    else if (line.find("Extended Key Usage") != std::string::npos) ext = &cur->EKU;
  }
  return out;
}

// "Mar  1 12:00:00 2024 GMT" as a UTC date-time.
TDateTime OpenSslDate(const std::string& s) {
  static const char* months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char mon[4] = {};
  int d, h, mi, se, y;
  // The scan skips runs of blanks, so "Mar  1" reads like "Mar 12". A line without all six parts
  // gives -1, which Compare then reports as differing dates.
  if (std::sscanf(s.c_str(), "%3s %d %d:%d:%d %d", mon, &d, &h, &mi, &se, &y) != 6) return -1;
  // Example: "Mar" stands at position 6, and 6 / 3 + 1 = 3.
  const int m = int(std::string(months).find(mon)) / 3 + 1;
  return EncodeDateTime(y, m, d, h, mi, se, 0);
}

std::string Upper(std::string s) {
  // toupper is defined for unsigned char values and EOF only. Names may hold UTF-8 octets, which
  // are negative where char is signed.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A serial as openssl prints it: no leading zero octet (except for zero).
std::string SerialLikeOpenSsl(std::string s) {
  while (s.size() > 2 && s.compare(0, 2, "00") == 0) s = s.substr(2);
  // Example: "00C3A1" becomes "C3A1", while a lone "00" stays because the loop needs more than two
  // digits.
  return s;
}

// Goes through the RDNs in order and through the attributes within each, which is the order
// ParseReadings fills its lists in.
std::vector<std::string> FlatValues(const TScDistinguishedName& n) {
  std::vector<std::string> v;
  for (int32_t i = 0; i < n.Count(); ++i)
    for (int32_t j = 0; j < n.GetRDN(i)->Count(); ++j) v.push_back(n.GetRDN(i)->GetValue(j));
  return v;
}

// The alternative names in openssl's notation (other names only by kind).
std::string SanLikeOpenSsl(const TScGeneralNames& names) {
  // Entries are joined with ", " in encoding order, since OpenSslSanReduced splits openssl's line
  // at the same separator and the texts are compared as a whole.
  std::string out;
  for (int32_t i = 0; i < names.Count(); ++i) {
    const TScGeneralName* g = names.GetItem(i);
    std::string t;
    const std::string& k = g->GetName();
    if (k == "DNSName") t = "DNS:" + g->GetValue();
    else if (k == "Rfc822Name") t = "email:" + g->GetValue();
    else if (k == "URL") t = "URI:" + g->GetValue();
    else if (k == "RegisteredID") t = "Registered ID:" + g->GetValue();
    else if (k == "OtherName") t = "othername:";
    else if (k == "DirectoryName") {
      t = "DirName:";
      const TScDistinguishedName& d = g->DirectoryName();
      for (int32_t r = 0; r < d.Count(); ++r) t += "/" + d.GetRDN(r)->ToString();
    } else if (k == "IPAddress") {
      // GetValue gives an address as hex octets, such as "c0 a8 00 01", which becomes 192.168.0.1.
      const TBytes b = testutil::Hex(g->GetValue());
      char buf[8];
      t = "IP Address:";
      if (b.size() == 4) {
        for (size_t j = 0; j < 4; ++j) t += (j ? "." : "") + std::to_string(b[j]);
      } else {
        // Two octets make one group, printed without leading zeros and without shortening runs of
        // zero groups: 20 01 0d b8 00 00 starts as 2001:DB8:0.
        for (size_t j = 0; j + 1 < b.size(); j += 2) {
          // The shift binds tighter than the bitwise or, so 0d b8 gives 0x0D00 | 0xB8 = 0xDB8.
          std::snprintf(buf, sizeof buf, "%X", unsigned(b[j]) << 8 | b[j + 1]);
          t += (j ? ":" : "") + std::string(buf);
        }
      }
    } else t = k + ":" + g->GetValue();
    out += (out.empty() ? "" : ", ") + t;
  }
  return out;
}

std::string OpenSslSanReduced(const std::string& s) {
  // Other names are compared by kind only.
  std::string out;
  std::stringstream ss(s);
  std::string item;
  size_t p = 0;
  // The condition includes p == s.size(), so an empty text passes through once, gives one empty
  // item and comes out empty. The loop ends at the break after the last item.
  while (p <= s.size()) {
    size_t q = s.find(", ", p);
    item = s.substr(p, q == std::string::npos ? std::string::npos : q - p);
    // Cuts the entry down to what SanLikeOpenSsl writes for an other name.
    if (item.rfind("othername:", 0) == 0) item = "othername:";
    out += (out.empty() ? "" : ", ") + item;
    if (q == std::string::npos) break;
    p = q + 2;
  }
  return out;
}

std::string KeyUsageLikeOpenSsl(TScKeyUsageFlags f) {
  // The position in this table is the bit number in the flags, so the order must not change.
  // Example: bits 0 and 2 give "Digital Signature, Key Encipherment".
  static const char* const names[] = {"Digital Signature", "Non Repudiation", "Key Encipherment",
                                      "Data Encipherment", "Key Agreement",   "Certificate Sign",
                                      "CRL Sign",          "Encipher Only",   "Decipher Only"};
  std::string out;
  for (int i = 0; i < 9; ++i)
    if (f & (1u << i)) out += (out.empty() ? "" : ", ") + std::string(names[i]);
  return out;
}

// Compares one certificate with openssl's reading; returns the differences.
std::string Compare(const TScCertificate& c, const TReading& r) {
  // Collects the differences instead of stopping at the first, so one run shows what is wrong with
  // a certificate. An empty result means that the two readings agree.
  std::ostringstream d;
  if (FlatValues(c.GetSubjectName()) != r.Subject) d << "subject differs: " << c.GetSubjectName().ToString() << "\n";
  if (FlatValues(c.GetIssuerName()) != r.Issuer) d << "issuer differs: " << c.GetIssuerName().ToString() << "\n";
  if (SerialLikeOpenSsl(c.GetSerialNumber()) != r.Serial) d << "serial " << c.GetSerialNumber() << " vs " << r.Serial << "\n";
  // A date that OpenSslDate cannot read becomes -1 and is reported as a difference below.
  const TDateTime nb = OpenSslDate(r.NotBefore), na = OpenSslDate(r.NotAfter);
  // Dates are counted in days, so 1e-8 is just under a millisecond. The certificate dates are
  // whole seconds, so this absorbs rounding without hiding a wrong second.
  if (std::abs(c.GetNotBeforeUtc() - nb) > 1e-8 || std::abs(c.GetNotAfterUtc() - na) > 1e-8)
    d << "dates differ: " << r.NotBefore << " / " << r.NotAfter << "\n";
  // The local getters must give the UTC time moved by the zone's offset. In a zone without an
  // offset this would hold even if nothing were converted, hence ZonePin.
  if (std::abs(c.GetNotBefore() - UtcToLocalDateTime(nb)) > 1e-8 ||
      std::abs(c.GetNotAfter() - UtcToLocalDateTime(na)) > 1e-8)
    d << "local dates differ\n";
  // Only the letter case is evened out, so the separators between the octets have to match as
  // well.
  if (Upper(c.GetFingerprint(htSHA2_256)) != r.Fingerprint) d << "fingerprint differs\n";
  const TScExtensions& e = c.GetExtensions();
  auto* san = e.FindByClass<TScCertSubjectAlternativeNameExtension>();
  const std::string sanText = san ? SanLikeOpenSsl(*san->GeneralNames()) : "";
  // Attribute short names differ in case only (STREET, street).
  if (Upper(sanText) != Upper(OpenSslSanReduced(r.SAN))) d << "SAN: " << sanText << " vs " << r.SAN << "\n";
  auto* bc = e.FindByClass<TScCertBasicConstraintsExtension>();
  std::string bcText;
  // The path length is written only when the extension has one, as "CA:TRUE, pathlen:0" differs in
  // meaning from a plain "CA:TRUE".
  if (bc) bcText = std::string(bc->CA() ? "CA:TRUE" : "CA:FALSE") + (bc->HasPathLength() ? ", pathlen:" + std::to_string(bc->PathLength()) : "");
  if (bcText != r.BasicConstraints) d << "basic constraints: " << bcText << " vs " << r.BasicConstraints << "\n";
  auto* ku = e.FindByClass<TScCertKeyUsageExtension>();
  const std::string kuText = ku ? KeyUsageLikeOpenSsl(ku->KeyUsage()) : "";
  if (kuText != r.KeyUsage) d << "key usage: " << kuText << " vs " << r.KeyUsage << "\n";
  auto* eku = e.FindByClass<TScCertExtendedKeyUsageExtension>();
  // Usages are compared by number, not by name: three of them are separated by two commas, and 2 +
  // 1 = 3. An empty reading must not count as one.
  const size_t ekuCount = r.EKU.empty() ? 0 : size_t(std::count(r.EKU.begin(), r.EKU.end(), ',')) + 1;
  if ((eku ? size_t(eku->Usages().Count()) : 0) != ekuCount) d << "EKU: " << (eku ? eku->ToString() : "") << " vs " << r.EKU << "\n";
  // The rest of the certificate decodes without error.
  (void)c.GetSignatureAlgorithm().Algorithm().GetFriendlyName();
  return d.str();
}

#ifdef _WIN32
// The Windows zone cannot be changed by a test; the conversion is compared
// with the same service.
struct ZonePin {
  // Does nothing, but lets tests declare a ZonePin in the same way on both platforms.
  ZonePin() {}
  ~ZonePin() {}
};
#else
// Local time is pinned to a zone east of UTC with daylight saving, so the
// conversion is exercised rather than the identity.
class ZonePin {
 public:
  // The old value is copied into FOld before setenv runs, since that call may invalidate the
  // pointer getenv returned.
  ZonePin() {
    const char* old = std::getenv("TZ");
    FHad = old != nullptr;
    if (old) FOld = old;
    setenv("TZ", "Europe/Berlin", 1);
    // Makes the C library take up the changed variable; the destructor does the same after
    // restoring it.
    tzset();
  }
  ~ZonePin() {
    // An unset TZ and an empty one mean different things, so FHad records whether the variable
    // existed at all.
    if (FHad) setenv("TZ", FOld.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  bool FHad = false;
  std::string FOld;
};

#endif

#ifndef _WIN32
// Gives the command's standard output. If the command cannot be started the result is empty, and
// the caller notices it by the number of readings.
std::string RunText(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// These options and the prefixes in ParseReadings belong together. sep_multiline puts the name
// parts on indented lines of their own, sname gives the short attribute names, and -esc_msb leaves
// UTF-8 octets as they are.
const char* OpenSslArgs =
    " -noout -nameopt sep_multiline,utf8,-esc_msb,sname -subject -issuer -serial -dates -fingerprint -sha256"
    " -ext subjectAltName,basicConstraints,keyUsage,extendedKeyUsage 2>/dev/null";

TEST(ScCertificateGolden, EveryRootOfTheSystemBundleReadsAsOpensslReadsIt) {
  const std::string bundle = "/etc/ssl/certs/ca-certificates.crt";
  if (!fs::exists(bundle)) GTEST_SKIP() << "no system bundle";
  // Stays until the end of the test, so the local dates in Compare are read while the zone is
  // pinned.
  ZonePin zone;
  // Every certificate of the bundle, loaded one after another from the PEM stream.
  std::ifstream in(bundle, std::ios::binary);
  std::vector<std::unique_ptr<TScCertificate>> certs;
  // Each load takes one block and leaves the stream behind it, so the loop walks through the
  // bundle. It ends at the end of the file or at the error for the tail.
  while (in.peek() != EOF) {
    auto c = std::make_unique<TScCertificate>();
    try {
      c->LoadFromStream(in);
    } catch (const EScError& e) {
      // Only the tail after the last block (blank lines) is no certificate.
      EXPECT_EQ(e.ErrorCode(), seWrongCertContext);
      break;
    }
    certs.push_back(std::move(c));
  }
  // With no certificates the comparisons below would pass without checking anything.
  ASSERT_FALSE(certs.empty());
  // One shell run for the whole bundle.
  const fs::path dir = fs::temp_directory_path() / ("lorimand-x509-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (size_t i = 0; i < certs.size(); ++i) {
    char name[32];
    // The index is the file name and later the key of the reading. The same format is used again
    // in the comparison loop, so both have to change together.
    std::snprintf(name, sizeof name, "%04zu.der", i);
    std::ofstream((dir / name).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(certs[i]->GetRawData().data()), std::streamsize(certs[i]->GetRawData().size()));
  }
  // The shell prints the "#file" line before openssl runs, so a certificate openssl cannot read
  // still gets an entry, which then shows up as differences.
  std::istringstream readings(RunText("cd '" + dir.string() + "' && for f in *.der; do echo \"#file $f\"; openssl x509 -inform DER -in \"$f\"" + OpenSslArgs + "; done"));
  // Removed before the assertions, because a failed ASSERT leaves the function at once and would
  // leave the directory behind.
  fs::remove_all(dir);
  const auto golden = ParseReadings(readings);
  // Without a reading for each certificate, golden.at below would throw.
  ASSERT_EQ(golden.size(), certs.size());
  for (size_t i = 0; i < certs.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%04zu.der", i);
    EXPECT_EQ(Compare(*certs[i], golden.at(name)), "") << "root " << i << ": " << certs[i]->GetSubjectName().ToString();
  }
}
#endif

// The committed fixtures against the committed openssl reading (made together
// by scripts/gen/x509_fixtures.py), so this runs on every platform.
TEST(ScCertificateGolden, GeneratedFixturesReadAsOpensslReadsThem) {
  std::ifstream in(FixtureDir + "openssl.txt");
  const auto golden = ParseReadings(in);
  // A missing or cut-off openssl.txt would give few or no readings, and the loop would pass with
  // little or nothing checked.
  ASSERT_GE(golden.size(), 15u);
  for (const auto& [file, reading] : golden) {
    TScCertificate c;
    c.SetRawData(ReadFile(FixtureDir + file));
    EXPECT_EQ(Compare(c, reading), "") << file;
  }
}

// Where the count of unused bits of a certificate's signature BIT STRING stands: the
// third element of the outer SEQUENCE (RFC 5280 4.1).
size_t SignatureUnusedBitsAt(const std::vector<uint8_t>& der) {
  // The position of an element's content; its length into `length`.
  auto content = [&der](size_t at, size_t& length) {
    // Example: for 30 82 03 10 at position 0 the first length octet is 0x82, two more follow,
    // length becomes 0x0310 = 784 and the content starts at 4. Truncated data makes at() throw.
    size_t p = at + 1;
    const uint8_t first = der.at(p++);
    length = first;
    if (first & 0x80) {
      length = 0;
      for (int n = first & 0x7F; n > 0; --n) length = length << 8 | der.at(p++);
    }
    return p;
  };
  size_t length = 0;
  // Steps inside the outer SEQUENCE. Its length is not needed and is overwritten by the next call.
  size_t p = content(0, length);
  for (int skip = 0; skip < 2; ++skip) {  // TBSCertificate, signatureAlgorithm
    const size_t start = content(p, length);
    // The end of one element's content is the start of the next element.
    p = start + length;
  }
  // Confirms that the walk ended on a BIT STRING. The first content octet of that type is the
  // count of unused bits, so the position of the content is the answer.
  EXPECT_EQ(der.at(p), 0x03);
  return content(p, length);
}

// Takes the name without its extension. SetRawData raises when the file is missing, so a wrong
// name fails in the calling test.
std::unique_ptr<TScCertificate> Fixture(const std::string& name) {
  auto c = std::make_unique<TScCertificate>();
  c->SetRawData(ReadFile(FixtureDir + name + ".der"));
  return c;
}

TEST(ScCertificate, AlternativeNamesOfEveryKindInEncodingOrder) {
  auto c = Fixture("san_all_kinds");
  auto* san = c->GetExtensions().FindByClass<TScCertSubjectAlternativeNameExtension>();
  ASSERT_NE(san, nullptr);
  // The search tells the two classes apart: a subject alternative name is not returned when the
  // other class is asked for.
  EXPECT_EQ(c->GetExtensions().FindByClass<TScCertAlternativeNameExtension>(), nullptr);
  const TScGeneralNames& n = *san->GeneralNames();
  ASSERT_EQ(n.Count(), 9);
  // The order is part of the test, since entries are looked up by index. IP addresses come out as
  // hex octets, and an other name as its type identifier, an equals sign and the value.
  const std::pair<const char*, const char*> want[] = {
      {"DNSName", "www.example.com"},
      {"DNSName", "*.wild.example.com"},
      {"IPAddress", "c0 a8 00 01"},
      {"IPAddress", "20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01"},
      {"Rfc822Name", "admin@example.com"},
      {"URL", "https://example.com/path"},
      {"DirectoryName", "O=Dir Org; CN=Dir Name"},
      {"OtherName", "1.3.6.1.4.1.311.20.2.3=upn@example"},
      {"RegisteredID", "1.2.3.4.5"},
  };
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(n.GetItem(i)->GetName(), want[i].first) << i;
    EXPECT_EQ(n.GetItem(i)->GetValue(), want[i].second) << i;
  }
  EXPECT_EQ(n.GetItem(6)->ToString(), "Directory Address: O=Dir Org; CN=Dir Name");
  EXPECT_EQ(n.GetItem(0)->ToString(), "DNSName=www.example.com");
  // The attribute is stored as CN and asked for as "cn", so the lookup ignores case.
  EXPECT_EQ(n.GetItem(6)->DirectoryName().GetValue("cn"), "Dir Name");
  // The serial keeps its leading zero octet.
  EXPECT_EQ(c->GetSerialNumber(), "00C3A1B2C3D4E5F601");
  TScGeneralName upper;
  upper.SetName("DNSName");
  upper.SetValue("WWW.EXAMPLE.COM");
  // DNS names are equal regardless of case, and a name put together with the setters compares like
  // a decoded one.
  EXPECT_TRUE(upper.Equals(n.GetItem(0)));
}

TEST(ScCertificate, PoliciesIdentifiersDistributionPointsAccessAndUsages) {
  auto c = Fixture("policies_ids_dp_aia_eku");
  const TScExtensions& e = c->GetExtensions();
  auto* pol = e.FindByClass<TScCertPoliciesExtension>();
  ASSERT_NE(pol, nullptr);
  ASSERT_EQ(pol->Policies().Count(), 2);
  const TScPolicy* p = pol->Policies().GetPolicy(0);
  EXPECT_EQ(p->FPolicyIdentifier, "2.23.140.1.2.1");
  ASSERT_EQ(p->FQualifiers.size(), 2u);
  EXPECT_EQ(p->FQualifiers[0].CPSuri, "https://cps.example.com/cps");
  EXPECT_EQ(p->FQualifiers[1].Organization, "Example Org");
  EXPECT_EQ(p->FQualifiers[1].ExplicitText, "Explicit notice text");
  // The pair in brackets is the policy and the qualifier within it, both counted from one.
  EXPECT_NE(pol->ToString().find("[1,2]Policy Qualifier Info: \r\n"), std::string::npos);
  EXPECT_NE(pol->ToString().find("Organization=Example Org; Explicit Text=Explicit notice text"), std::string::npos);

  auto* ski = e.FindByClass<TScCertSubjectKeyIdExtension>();
  auto* aki = e.FindByClass<TScCertAuthorityKeyIdExtension>();
  ASSERT_TRUE(ski && aki);
  // Forty hex digits stand for a key identifier of 20 octets.
  EXPECT_EQ(ski->KeyIdentifier().size(), 40u);
  auto ca = Fixture("ca_root");
  // The identifier in the issued certificate has to equal the one the issuer carries for its own
  // key; this is how the two are matched.
  EXPECT_EQ(aki->KeyIdentifier(), ca->GetExtensions().FindByClass<TScCertSubjectKeyIdExtension>()->KeyIdentifier());
  EXPECT_EQ(aki->ToString(), "KeyID=" + aki->KeyIdentifier());

  auto* dp = e.FindByClass<TScCertCRLDistributionPointsExtension>();
  ASSERT_NE(dp, nullptr);
  ASSERT_EQ(dp->Points().Count(), 2);
  EXPECT_EQ(dp->Points().GetPoint(0)->FDistributionPointName.GetItem(0)->ToString(), "URL=http://crl.example.com/a.crl");
  // The reason codes are used as bit numbers, so several reasons fit into one value.
  EXPECT_EQ(dp->Points().GetPoint(1)->FReasons, (1u << crKeyCompromise) | (1u << crAACompromise));
  EXPECT_TRUE(dp->Points().GetPoint(1)->FCRLIssuer.HasDirectoryName(&ca->GetSubjectName()));
  // rfind with position 0 finds the text only at the very start, so this checks a prefix. The
  // second point follows its number without a name of its own.
  EXPECT_EQ(dp->ToString().rfind(
                "[1]CRL Distribution Point \r\nDistribution Point Name: \r\nURL=http://crl.example.com/a.crl; \r\n"
                "[2]CRL Distribution Point \r\n",
                0),
            0u);
  EXPECT_NE(dp->ToString().find("; \r\nCRL Reasons=Key Compromise, AA Compromise; \r\nCRL Issuer: \r\nDirectory Address: "),
            std::string::npos);

  auto* aia = e.FindByClass<TScCertAuthorityInfoAccessExtension>();
  ASSERT_NE(aia, nullptr);
  ASSERT_EQ(aia->AccessDescriptions().Count(), 2);
  // The identifier for OCSP. The second entry gives the address of the issuer's certificate.
  EXPECT_EQ(aia->AccessDescriptions().GetAccess(0)->FAccessMethod.GetValue(), "1.3.6.1.5.5.7.48.1");
  EXPECT_EQ(aia->AccessDescriptions().GetAccess(1)->FAccessLocation.GetValue(), "http://ca.example.com/ca.crt");

  auto* eku = e.FindByClass<TScCertExtendedKeyUsageExtension>();
  ASSERT_NE(eku, nullptr);
  EXPECT_EQ(eku->Usages().Count(), 3);
  // The identifier for TLS server authentication.
  EXPECT_NE(eku->ToString().find("(1.3.6.1.5.5.7.3.1)"), std::string::npos);
  auto* ku = e.FindByClass<TScCertKeyUsageExtension>();
  EXPECT_EQ(ku->ToString(), "Digital Signature, Key Encipherment");
  EXPECT_TRUE(ku->Critical());
  EXPECT_EQ(e.FindByClass<TScCertBasicConstraintsExtension>()->ToString(),
            "Subject Type=End Entity; Path Length Constraint=None");
  EXPECT_EQ(c->GetSubject(), "policies.example");
}

TEST(ScCertificate, CriticalUnknownExtensionAndTimestampList) {
  // The timestamps below are given in local time, so the zone is pinned to one with an offset.
  ZonePin zone;
  auto c = Fixture("critical_unknown_sct");
  const TScExtensions& e = c->GetExtensions();
  ASSERT_EQ(e.Count(), 2);
  const TScCertificateExtension& first = *e.GetExtension(0);
  // Taken through a reference, typeid gives the object's real class. It must be exactly the base
  // class, which means that no special decoder claimed the extension.
  EXPECT_EQ(typeid(first), typeid(TScCertificateExtension));
  EXPECT_TRUE(e.GetExtension(0)->Critical());
  // An unknown extension is shown as its undecoded value in hex.
  EXPECT_EQ(e.GetExtension(0)->ToString(), "0403616263");
  auto* sct = e.FindByClass<TScCertSignedCertificateTimestampListExtension>();
  ASSERT_NE(sct, nullptr);
  ASSERT_EQ(sct->Timestamps().Count(), 2);
  const TScSignedCertificateTimestamp* t = sct->Timestamps().GetTimestamp(0);
  EXPECT_EQ(t->FVersion, 0);
  EXPECT_EQ(t->FLogID.size(), 32u);
  EXPECT_EQ(t->FHashAlgorithm, htSHA2_256);
  EXPECT_EQ(t->FSignatureAlgorithm, kaEC);
  EXPECT_EQ(t->FSignature.size(), 8u);
  // Milliseconds since 1970 are turned into days, and 25569 is the day number of 1 January 1970:
  // about 19675.9259 + 25569 = 45244.9259, plus the zone offset. The tolerance of 1e-9 days is
  // below a tenth of a millisecond, so the 123 ms count too.
  EXPECT_NEAR(t->FTimestamp, 1700000000123.0 / 86400000.0 + 25569.0 + GetTimeZoneOffset(), 1e-9);
  // A timestamp of zero, which is the start of 1970 itself.
  EXPECT_NEAR(sct->Timestamps().GetTimestamp(1)->FTimestamp, 25569.0 + GetTimeZoneOffset(), 1e-9);
  EXPECT_EQ(t->ToString().substr(0, 4), "v1\r\n");
}

TEST(ScCertificate, SignatureAlgorithmsAndKeyKinds) {
  const std::pair<const char*, const char*> cases[] = {
      {"rsa_pss", "1.2.840.113549.1.1.10"}, {"ed25519_self", "1.3.101.112"},
      {"dsa_self", "2.16.840.1.101.3.4.3.2"}, {"ecdsa_p384", "1.2.840.113549.1.1.13"},
      {"sha1_self", "1.2.840.113549.1.1.5"},  {"md5_self", "1.2.840.113549.1.1.4"},
  };
  for (const auto& [file, oid] : cases) {
    auto c = Fixture(file);
    EXPECT_EQ(c->GetSignatureAlgorithm().Algorithm().GetValue(), oid) << file;
  }
  auto pss = Fixture("rsa_pss");
  EXPECT_EQ(pss->GetSignatureAlgorithm().GetPSSParams().HashAlgorithm, htSHA2_256);
  EXPECT_EQ(pss->GetSignatureAlgorithm().GetPSSParams().SaltLength, 32);
  EXPECT_EQ(Fixture("md5_self")->GetSignatureAlgorithm().GetHashAlgorithm(), htMD5);
  EXPECT_EQ(Fixture("ed25519_self")->GetPublicKeyAlgorithm(), "1.3.101.112");
  // An Ed25519 public key is 32 plain octets with no structure around them.
  EXPECT_EQ(Fixture("ed25519_self")->GetPublicKeyBits().size(), 32u);
  // The parameters are kept as complete DER with tag and length: 06 05 and then the identifier of
  // the P-384 curve.
  EXPECT_EQ(Fixture("ecdsa_p384")->GetPublicKeyParameters(), testutil::Hex("06052b81040022"));
}

TEST(ScCertificate, KeysSelfSignedStateAndSignatureChecks) {
  // The last two are issued by another certificate, so they must not count as self-signed although
  // their data is sound.
  const std::pair<const char*, bool> selfSigned[] = {
      {"ca_root", true}, {"ed25519_self", true}, {"md5_self", true},
      {"sha1_self", true}, {"rsa_pss", false},     {"san_all_kinds", false},
  };
  for (const auto& [file, want] : selfSigned) EXPECT_EQ(Fixture(file)->GetSelfSigned(), want) << file;
  auto ca = Fixture("ca_root");
  // The RSA root is the issuer of all four, whatever kind of key the certificate itself holds.
  for (const char* file : {"rsa_pss", "ecdsa_p384", "policies_ids_dp_aia_eku", "dates_2050"})
    EXPECT_TRUE(Fixture(file)->VerifySignedBy(*ca)) << file;
  // Another key does not verify, so a certificate naming itself as issuer but
  // signed elsewhere is no self-signed one.
  EXPECT_FALSE(Fixture("rsa_pss")->VerifySignedBy(*Fixture("md5_self")));

  // The signature BIT STRING claiming unused bits: the same signature octets, but no
  // signature (`openssl verify` refuses it too: "invalid bit string bits left"), for
  // the issuer's check and for the self-signed state alike.
  for (const char* file : {"ecdsa_p384", "rsa_pss", "ca_root"}) {
    SCOPED_TRACE(file);
    std::vector<uint8_t> der = ReadFile(FixtureDir + file + ".der");
    const size_t at = SignatureUnusedBitsAt(der);
    // The count must be 0 beforehand, or the changes below would not be the cause of the refusal.
    ASSERT_EQ(der.at(at), 0);
    // The smallest and the largest count other than zero that a BIT STRING may have.
    for (uint8_t unused : {1, 7}) {
      der[at] = unused;
      TScCertificate c;
      c.SetRawData(der);
      // The octets of the signature are still the same, so the two refusals below come from the
      // count alone.
      EXPECT_EQ(c.GetSignatureValue(), Fixture(file)->GetSignatureValue());
      EXPECT_FALSE(c.VerifySignedBy(*ca));
      // This matters most for ca_root, which counts as self-signed in the table above when its
      // count is zero.
      EXPECT_FALSE(c.GetSelfSigned());
    }
  }
  EXPECT_EQ(ca->GetKey().GetBitCount(), 2048);
  EXPECT_EQ(Fixture("ecdsa_p384")->GetKey().GetBitCount(), 384);
  // Ed25519 has no algorithm value of its own here and is reported as kaEC.
  EXPECT_EQ(Fixture("ed25519_self")->GetKey().GetAlgorithm(), kaEC);
}

// A certificate whose key is an RSASSA-PSS key: the key reads as RSA, and its own
// PSS signature verifies with it.
TEST(ScCertificate, RsaPssPublicKeyReadsAsRsa) {
  auto c = Fixture("rsa_pss_key_self");
  // The key itself is marked with the RSASSA-PSS identifier, not just the signature, so it has to
  // be mapped to kaRSA.
  EXPECT_EQ(c->GetPublicKeyAlgorithm(), "1.2.840.113549.1.1.10");
  EXPECT_EQ(c->GetKey().GetAlgorithm(), kaRSA);
  EXPECT_EQ(c->GetKey().GetBitCount(), 2048);
  EXPECT_TRUE(c->GetSelfSigned());
}

TEST(ScCertificate, DatesAfter2049AreGeneralizedTime) {
  auto c = Fixture("dates_2050");
  // The last second that a two-digit UTCTime year can express; the end date is past it and needs
  // the four-digit form.
  EXPECT_DOUBLE_EQ(c->GetNotBeforeUtc(), EncodeDateTime(2049, 12, 31, 23, 59, 59, 0));
  EXPECT_DOUBLE_EQ(c->GetNotAfterUtc(), EncodeDateTime(2099, 6, 30, 0, 0, 1, 0));
}

TEST(ScCertificate, DisplayNamePicksCommonNameUnitOrganizationEmailOrFirst) {
  // The subject holds an organization and a country, and the organization is preferred.
  EXPECT_EQ(Fixture("subject_o_c")->GetSubject(), "Only Org");
  EXPECT_EQ(Fixture("subject_c_email")->GetSubject(), "who@example.org");
  EXPECT_EQ(Fixture("subject_empty_san")->GetSubject(), "");
  EXPECT_EQ(Fixture("subject_empty_san")->GetSubjectName().ToString(), "");
  auto multi = Fixture("subject_multivalued");
  // The unit comes first in the encoding, yet the common name is shown: preference goes by kind,
  // not by position.
  EXPECT_EQ(multi->GetSubject(), "multi a");
  EXPECT_EQ(multi->GetSubjectName().IndexOf("CN"), 1);  // encoded as {OU + CN}
  // Attributes can be asked for by identifier as well as by short name; this one is the country.
  EXPECT_EQ(multi->GetSubjectName().GetValue("2.5.4.6"), "NL");
  EXPECT_EQ(ErrorOf([&] { multi->GetSubjectName().GetValue("L"); }), seDistinguishedNameNotFound);
  // An index past the end raises. Only the base class std::exception is required, not a certain
  // error code.
  EXPECT_THROW(multi->GetSubjectName().GetValueByIndex(3), std::exception);
  // The values come out as UTF-8, also where the certificate stores them in another string type.
  EXPECT_EQ(Fixture("subject_utf8_bmp")->GetSubjectName().GetValue("O"), "Müller & Söhne");
  EXPECT_EQ(Fixture("ca_root")->GetIssuer(), "Lorimand Test Root");
}

TEST(ScDistinguishedName, EqualityIsExactAndEncodingRoundTrips) {
  auto a = Fixture("ca_root");
  auto b = Fixture("policies_ids_dp_aia_eku");
  // The issuer name in an issued certificate equals the subject of its issuer, which is what chain
  // building compares.
  EXPECT_TRUE(a->GetSubjectName().Equals(&b->GetIssuerName()));
  EXPECT_FALSE(a->GetSubjectName().Equals(&b->GetSubjectName()));
  EXPECT_FALSE(a->GetSubjectName().Equals(nullptr));
  // Encoding gives back the DER of the certificate's own name.
  const TBytes enc = a->GetSubjectName().Encode();
  TScDistinguishedName d;
  d.Decode(enc, 0, int32_t(enc.size()));
  EXPECT_TRUE(d.Equals(&a->GetSubjectName()));
  const TBytes raw = a->GetRawData();
  // The encoded name must occur in the certificate octet for octet, so string types and order
  // survive decoding and encoding.
  EXPECT_NE(std::search(raw.begin(), raw.end(), enc.begin(), enc.end()), raw.end());
  // Bytes that do not parse leave the name as it was.
  const TBytes junk = {0x30, 0x05, 0x01};
  d.Decode(junk, 0, int32_t(junk.size()));
  EXPECT_EQ(d.Count(), 3);
  // The same letters in another string type differ.
  TScRelativeDistinguishedName r1, r2;
  r1.Attributes().Add(std::make_unique<TScASN1Attribute>("2.5.4.3", TBytes{'a'}, dtPrintableString));
  r2.Attributes().Add(std::make_unique<TScASN1Attribute>("2.5.4.3", TBytes{'a'}, dtUTF8String));
  EXPECT_FALSE(r1.Equals(&r2));
  EXPECT_EQ(r1.ToString(), "CN=a");
}

TEST(ScCertificate, TrailingBytesKeepTheTrueFingerprintAndEquality) {
  auto c = Fixture("ca_root");
  TBytes withTail = c->GetRawData();
  // These octets stand after the end of the outer SEQUENCE, whose own length does not cover them.
  withTail.insert(withTail.end(), {0x00, 0x01, 0x02, 0xFF});
  TScCertificate t;
  t.SetRawData(withTail);
  // SetRawData keeps just the certificate itself. Had the tail stayed, the fingerprint and the
  // comparison below would change with it.
  EXPECT_EQ(t.GetRawData(), c->GetRawData());
  EXPECT_EQ(t.GetFingerprint(htSHA2_256), c->GetFingerprint(htSHA2_256));
  EXPECT_TRUE(t.Equals(c.get()));
  // A SHA-256 digest has 32 octets: 64 hex digits and 31 separators make 95 characters.
  EXPECT_EQ(t.GetFingerprint(htSHA2_256).size(), 95u);
}

// A certificate whose key usage value is an INTEGER instead of a BIT STRING.
TBytes WithMalformedExtension() {
  TBytes der = ReadFile(FixtureDir + "ca_root.der");
  // The start of the key usage extension: its identifier, the critical flag set to true, and the
  // tag of the OCTET STRING that wraps the value.
  const TBytes ku = testutil::Hex("0603551d0f0101ff04");
  auto it = std::search(der.begin(), der.end(), ku.begin(), ku.end());
  // The octet to change is two past the pattern, so the data must reach at least that far. Empty
  // bytes tell the caller that the fixture does not have the expected form.
  if (it == der.end() || der.end() - it < long(ku.size()) + 2) return {};
  uint8_t& tag = *(it + long(ku.size()) + 1);  // after the OCTET STRING's length
  if (tag != 0x03) return {};
  // One octet changes and no length does, so the certificate still parses around the broken value.
  tag = 0x02;
  return der;
}

TEST(ScCertificate, MalformedExtensionRaisesOnEveryCall) {
  const TBytes der = WithMalformedExtension();
  ASSERT_FALSE(der.empty());
  TScCertificate c;
  // The broken extension is not noticed here; extensions are decoded when they are asked for.
  c.SetRawData(der);
  // Repeated because a failed decoding must not be remembered as finished, which would make a
  // later call return an incomplete list.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ErrorOf([&] { c.GetExtensions(); }), seWrongExtensionData) << i;
  // The other members are unaffected.
  EXPECT_EQ(c.GetSubject(), "Lorimand Test Root");
}

TEST(ScCertificate, PemStreamsHoldSeveralCertificates) {
  auto a = Fixture("ca_root");
  auto b = Fixture("rsa_pss");
  std::ostringstream pem;
  // Text ahead of the first BEGIN line has to be skipped by the loader.
  pem << "some text first\n";
  a->SaveToStream(pem, cePEM);
  b->SaveToStream(pem, cePEM);
  std::string text = pem.str();
  // The trusted-certificate label loads too.
  std::ostringstream trusted;
  a->SaveToStream(trusted, cePEM);
  std::string t = trusted.str();
  // The 11 is the length of "CERTIFICATE", so the marker word and the label after it are replaced
  // together, once in the BEGIN line and once in the END line.
  for (const char* m : {"BEGIN ", "END "}) t.replace(t.find(m), std::strlen(m) + 11, std::string(m) + "TRUSTED CERTIFICATE");
  std::istringstream in(text + t);
  TScCertificate x, y, z;
  // Three loads from one stream: each must stop right behind its own END line, or the next
  // certificate would be lost.
  x.LoadFromStream(in);
  EXPECT_TRUE(x.Equals(a.get()));
  y.LoadFromStream(in);
  EXPECT_TRUE(y.Equals(b.get()));
  z.LoadFromStream(in);
  EXPECT_TRUE(z.Equals(a.get()));
  // DER round trip and failures.
  std::ostringstream der;
  a->SaveToStream(der, ceDER);
  EXPECT_EQ(der.str(), std::string(a->GetRawData().begin(), a->GetRawData().end()));
  std::istringstream noEnd("-----BEGIN CERTIFICATE-----\nMIIB\n");
  // A BEGIN line without its END line has a code of its own, different from the one for a wrong
  // label.
  EXPECT_EQ(ErrorOf([&] { TScCertificate().LoadFromStream(noEnd); }), seUnexpectedEndStorageContent);
  std::istringstream pkcs7("-----BEGIN PKCS7-----\nMIIB\n-----END PKCS7-----\n");
  TScCertificate bad;
  EXPECT_EQ(ErrorOf([&] { bad.LoadFromStream(pkcs7); }), seWrongCertContext);
  // A refused load leaves the certificate without data.
  EXPECT_FALSE(bad.Ready());
  EXPECT_EQ(ErrorOf([&] { bad.GetSubject(); }), seStorageNoSet);
  std::ostringstream sink;
  // Saving reports the lacking data with another code than reading a member does.
  EXPECT_EQ(ErrorOf([&] { bad.SaveToStream(sink, cePEM); }), seCertificateNotReady);
  EXPECT_EQ(ErrorOf([&] { bad.SetRawData({}); }), seWrongCertContext);
}

TEST(ScCertificate, NewDataReplacesEveryMember) {
  TScCertificate c;
  c.SetRawData(ReadFile(FixtureDir + "ca_root.der"));
  // The members are read before the data is replaced, so anything remembered from the first
  // certificate would show up in the checks after the second SetRawData.
  EXPECT_EQ(c.GetSubject(), "Lorimand Test Root");
  EXPECT_EQ(c.GetExtensions().Count(), 3);
  c.SetRawData(ReadFile(FixtureDir + "san_all_kinds.der"));
  EXPECT_EQ(c.GetSubject(), "all-names.example");
  EXPECT_EQ(c.GetExtensions().Count(), 1);
  TScCertificate d;
  // AssignData takes over the data, and with no private key on either side the two are equal.
  d.AssignData(c);
  EXPECT_TRUE(d.Equals(&c));
}

}  // namespace
}  // namespace lorimand
