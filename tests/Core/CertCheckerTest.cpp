/*
 * Exercises the certificate check from its pure rules up to a whole check. The early tests feed
 * hand-made certificate records to the grading, status and host-name functions, the middle ones
 * read real fixture certificates into such records, and the last ones run TCertChecker over a
 * scripted connection or a real loopback socket. The layers build on each other: a check reads the
 * certificate and chain, keeps the verify flags, and derives its status from date, flags and host
 * name. The message language set through Lang() is shared by the tests, so a test that compares
 * texts sets English first and one that switches to German switches back.
 */
#include "Core/Core.CertChecker.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

#include "CheckTestSupport.h"
#include "Core/Common.Lang.h"
#include "CoreTestSupport.h"
#include "../Tls/HostNameCases.h"
#include "Tls/ScSSLClient.h"
#include "Tls/ScVio.h"

namespace lorimand {
namespace {

using test::FakeFactory;
using test::LoadFixtureCert;
using test::TFakeHandshake;

// The half puts the instant in the middle of a day, so an hour earlier, about 46000.458, is still
// the same whole day. The expiry rows can thus show that the time counts and not just the date.
constexpr TDateTime Day0 = 46000.5;  // a fixed "now" for the status rules

// The defaults describe a certificate without any weakness, at the smallest RSA size that still
// passes (2048 bits), so a row that gives only the TLS version is graded by that version. The
// dates stay unset, because the grading functions take the days left as an argument of their own.
TCertificateInfo Cert(const char* tls, const char* keyAlg = "RSA", int32_t keySize = 2048,
                      const char* sig = "sha256RSA", bool selfSigned = false) {
  TCertificateInfo c;
  c.TLSVersion = tls;
  c.KeyAlgorithm = keyAlg;
  c.KeySize = keySize;
  c.SignatureAlgorithm = sig;
  c.IsSelfSigned = selfSigned;
  return c;
}

// ---------------------------------------------------------------------------
// Grading

TEST(Grading, Table) {
  // The protocol sets the starting grade, caps follow, and the expiry steps come last. "Weak key
  // then 20 days" fixes that order: A is capped to C and one step gives D, whereas stepping first
  // would end at C. Caps do not add up: self-signed (B) with a weak key (C) gives C. There is no
  // E, so one step below D is F.
  struct Case {
    const char* name;
    TCertificateInfo cert;
    TCertStatus status;
    // The penalty follows this number and not the status: 30 days with csExpiring keeps its A.
    // Below 7 the grade is F, from 7 to 13 it drops two steps, from 14 to 29 one. The value -1
    // stands for an unknown expiry date and must not fall into the "below 7" range.
    int32_t days;
    // NoGrade is for a host without a judged certificate: unreachable, TLS error, pending or
    // checking. Expired, chain error and mismatch are judged, and give F whatever the protocol or
    // the days say.
    TGrade grade;
  } cases[] = {
      {"TLS 1.3 strong, 200 days", Cert("TLS 1.3"), csOK, 200, 'A'},
      {"TLS 1.2 strong", Cert("TLS 1.2"), csOK, 200, 'B'},
      {"TLS 1.1", Cert("TLS 1.1"), csOK, 200, 'C'},
      {"TLS 1.0", Cert("TLS 1.0"), csOK, 200, 'D'},
      {"SSL 3.0 strong, many days", Cert("SSL 3.0"), csOK, 2000, 'F'},
      {"no version", Cert(""), csOK, 200, 'F'},
      {"TLS 1.2, 20 days", Cert("TLS 1.2"), csExpiring, 20, 'C'},
      {"TLS 1.3 self-signed RSA 1024", Cert("TLS 1.3", "RSA", 1024, "sha256RSA", true), csOK, 200, 'C'},
      {"TLS 1.0, 20 days", Cert("TLS 1.0"), csExpiring, 20, 'F'},
      {"TLS 1.2, 5 days: forced F", Cert("TLS 1.2"), csExpiring, 5, 'F'},
      {"TLS 1.3, 0 days", Cert("TLS 1.3"), csExpiring, 0, 'F'},
      {"TLS 1.3, 6 days", Cert("TLS 1.3"), csExpiring, 6, 'F'},
      {"TLS 1.3, 7 days: two steps", Cert("TLS 1.3"), csExpiring, 7, 'C'},
      {"TLS 1.3, 13 days", Cert("TLS 1.3"), csExpiring, 13, 'C'},
      {"TLS 1.3, 14 days: one step", Cert("TLS 1.3"), csExpiring, 14, 'B'},
      {"TLS 1.3, 29 days", Cert("TLS 1.3"), csExpiring, 29, 'B'},
      {"TLS 1.3, 30 days", Cert("TLS 1.3"), csExpiring, 30, 'A'},
      {"TLS 1.3, no expiry date (-1)", Cert("TLS 1.3"), csOK, -1, 'A'},
      {"TLS 1.1, 10 days: C two down is F", Cert("TLS 1.1"), csExpiring, 10, 'F'},
      {"self-signed caps at B", Cert("TLS 1.3", "RSA", 4096, "sha256RSA", true), csOK, 200, 'B'},
      {"self-signed on TLS 1.1 stays C", Cert("TLS 1.1", "RSA", 4096, "sha256RSA", true), csOK, 200, 'C'},
      {"EC 224 weak", Cert("TLS 1.3", "EC", 224, "sha256ECDSA"), csOK, 200, 'C'},
      {"EC 256 strong", Cert("TLS 1.3", "EC", 256, "sha256ECDSA"), csOK, 200, 'A'},
      {"DSA always weak", Cert("TLS 1.2", "DSA", 3072, "sha256DSA"), csOK, 200, 'C'},
      {"sha1 signature", Cert("TLS 1.3", "RSA", 2048, "sha1RSA"), csOK, 200, 'C'},
      {"weak key then 20 days", Cert("TLS 1.3", "RSA", 1024), csExpiring, 20, 'D'},
      {"expired", Cert("TLS 1.3"), csExpired, -3, 'F'},
      {"chain error", Cert("TLS 1.3"), csChainError, 200, 'F'},
      {"mismatch", Cert("TLS 1.3"), csMismatch, 200, 'F'},
      {"unreachable", Cert("TLS 1.3"), csUnreachable, 200, NoGrade},
      {"TLS error", Cert("TLS 1.3"), csTLSError, 200, NoGrade},
      {"pending", Cert("TLS 1.3"), csPending, 200, NoGrade},
      {"checking", Cert("TLS 1.3"), csChecking, 200, NoGrade},
  };
  for (const auto& c : cases) EXPECT_EQ(CalculateGrade(c.cert, c.status, c.days), c.grade) << c.name;
}

// LowerGrade stops at F however many steps are asked for, so INT32_MAX must not overflow on the
// way. A character outside the scale, such as '-', comes back as F even with 0 steps. WorstGrade
// has to pick the lower grade whichever side it is on, hence a pair in each order.
TEST(Grading, StepsCapsAndWeakness) {
  EXPECT_EQ(LowerGrade('A', 1), 'B');
  EXPECT_EQ(LowerGrade('B', 2), 'D');
  EXPECT_EQ(LowerGrade('C', 2), 'F');
  EXPECT_EQ(LowerGrade('D', 1), 'F');
  EXPECT_EQ(LowerGrade('F', 0), 'F');
  EXPECT_EQ(LowerGrade('-', 0), 'F');
  EXPECT_EQ(LowerGrade('A', INT32_MAX), 'F');
  EXPECT_EQ(LowerGrade('D', INT32_MIN), 'F');
  EXPECT_EQ(WorstGrade('A', 'B'), 'B');
  EXPECT_EQ(WorstGrade('D', 'B'), 'D');

  for (const char* weak : {"sha1RSA", "sha1ECDSA", "md5RSA", "MD2RSA", "md4RSA"})
    EXPECT_TRUE(HasWeakSignature(Cert("TLS 1.3", "RSA", 2048, weak))) << weak;
  // An empty signature name is unknown rather than weak, so a certificate whose algorithm could
  // not be named keeps its grade.
  for (const char* strong : {"sha256RSA", "RSASSA-PSS", "sha384ECDSA", ""})
    EXPECT_FALSE(HasWeakSignature(Cert("TLS 1.3", "RSA", 2048, strong))) << strong;

  // The limits are 2048 bits for RSA and 256 for EC, and the limit itself passes. A size of 0
  // means unknown and is not held against RSA or EC, while DSA is weak at any size, even 0.
  // Algorithm names are compared by exact case: "rsa" with 512 bits matches no rule and is not
  // weak.
  struct KeyCase {
    const char* alg;
    int32_t bits;
    bool weak;
  } keys[] = {{"RSA", 2047, true},  {"RSA", 2048, false}, {"RSA", 1, true},  {"RSA", 0, false},
              {"EC", 255, true},    {"EC", 256, false},   {"EC", 0, false},  {"DSA", 0, true},
              {"DSA", 4096, true},  {"", 512, false},     {"rsa", 512, false}};
  for (const auto& k : keys)
    EXPECT_EQ(HasWeakKey(Cert("TLS 1.3", k.alg, k.bits)), k.weak) << k.alg << " " << k.bits;
}

TEST(Grading, ExplanationInEnglish) {
  Lang().SetLanguage("English");
  // The reasons are joined with "; " after the TLS version, which comes first for a graded
  // connection. A status that decides by itself gives one reason and leaves out the version, and
  // pending gives the bare grade without a colon. With -1 days no expiry reason appears.
  struct Case {
    TCertificateInfo cert;
    TCertStatus status;
    int32_t days;
    std::string text;
  } cases[] = {
      {Cert("TLS 1.3"), csOK, 200, "Grade A: TLS version: TLS 1.3"},
      {Cert("TLS 1.2"), csExpiring, 5, "Grade F: TLS version: TLS 1.2; Expires in 5 days (forced F)"},
      {Cert("TLS 1.3"), csExpiring, 10, "Grade C: TLS version: TLS 1.3; Expires in 10 days (-2 grade penalty)"},
      {Cert("TLS 1.3"), csExpiring, 20, "Grade B: TLS version: TLS 1.3; Expires in 20 days (-1 grade penalty)"},
      {Cert("TLS 1.3", "RSA", 1024, "sha1RSA", true), csOK, -1,
       "Grade C: TLS version: TLS 1.3; Self-signed certificate (capped at B); Weak key: RSA 1024-bit (capped at C); "
       "Weak signature: sha1RSA (capped at C)"},
      {Cert("TLS 1.3"), csTLSError, 200, "Grade -: TLS handshake failed"},
      {Cert("TLS 1.3"), csUnreachable, 200, "Grade -: Host is unreachable"},
      {Cert("TLS 1.3"), csExpired, -4, "Grade F: Certificate has expired"},
      {Cert("TLS 1.3"), csChainError, 90, "Grade F: Certificate chain validation failed"},
      {Cert("TLS 1.3"), csMismatch, 90, "Grade F: Hostname does not match certificate"},
      {Cert("TLS 1.3"), csPending, 90, "Grade -"},
  };
  for (const auto& c : cases) {
    // The grade is calculated here instead of being written in the row, so each row also proves
    // that the letter and the reasons given for it agree.
    TGrade g = CalculateGrade(c.cert, c.status, c.days);
    EXPECT_EQ(GetGradeExplanation(g, c.cert, c.status, c.days), c.text);
  }
}

// Compares no German wording, so a reworded translation does not break it: the English "Grade A"
// must be gone and the protocol name must still be there.
TEST(Grading, ExplanationIsTranslated) {
  Lang().SetLanguage("German");
  std::string text = GetGradeExplanation('A', Cert("TLS 1.3"), csOK, 200);
  // Switched back before the expectations, since the language outlives this test and later tests
  // compare English texts.
  Lang().SetLanguage("English");
  EXPECT_NE(text.find("TLS 1.3"), std::string::npos);
  EXPECT_EQ(text.find("Grade A"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Status

TEST(CertStatus, Rules) {
  // The default common name equals the host of most rows and the SANs stay empty, so the name
  // matches unless a row asks for another host. A row then differs from a good certificate in just
  // what its name says.
  auto cert = [](TDateTime notAfter, const char* cn = "host.example.test", const char* sans = "") {
    TCertificateInfo c;
    c.SubjectCN = cn;
    c.SANs = sans;
    c.NotAfter = notAfter;
    return c;
  };
  // Dates count in days, so an hour is 1/24. The row with 30 days and 23 hours has about 30.958
  // days left, which counts as 30 whole days and is still expiring; at 31 the status is OK.
  const TDateTime hour = 1.0 / 24;
  // Rows with two faults fix the order: expiry wins over a chain error, and a chain error over a
  // mismatch. An end date equal to now is not yet expired, and an end date of 0 means none is
  // known.
  struct Case {
    const char* name;
    TCertificateInfo cert;
    // A bit set in which just bits 10, 14 and 15 make a chain error. 0x3BFF is the
    // counter-example: it has every bit below 14 set except bit 10 (0x3FFF - 0x400) and must still
    // give OK.
    TCertVerifyErrors errors;
    const char* host;
    TCertStatus status;
  } cases[] = {
      {"expired an hour ago, chain broken too", cert(Day0 - hour), 0x4000, "host.example.test", csExpired},
      {"untrusted root", cert(Day0 + 200), 1u << 14, "host.example.test", csChainError},
      {"invalid signature", cert(Day0 + 200), 1u << 15, "host.example.test", csChainError},
      {"basic constraints", cert(Day0 + 200), 1u << 10, "host.example.test", csChainError},
      {"other flags do not count", cert(Day0 + 200), 0x3BFF, "host.example.test", csOK},
      {"chain error before mismatch", cert(Day0 + 200), 1u << 14, "other.example.test", csChainError},
      {"mismatch", cert(Day0 + 200), 0, "other.example.test", csMismatch},
      {"no end date", cert(0), 0, "host.example.test", csOK},
      {"30 days 23 hours", cert(Day0 + 30 + 23 * hour), 0, "host.example.test", csExpiring},
      {"exactly 31 days", cert(Day0 + 31), 0, "host.example.test", csOK},
      {"ends right now", cert(Day0), 0, "host.example.test", csExpiring},
  };
  for (const auto& c : cases) EXPECT_EQ(DetermineStatus(c.cert, c.errors, c.host, Day0), c.status) << c.name;
}

// ---------------------------------------------------------------------------
// Host names

// The host-name rule's shared table (the TLS client's tests run the same rows).
TEST(HostNames, Patterns) {
  for (const auto& c : hostnames::PatternCases)
    EXPECT_EQ(MatchHostPattern(c.pattern, c.host), c.match) << c.pattern << " / " << c.host;
}

TEST(HostNames, CertificateNames) {
  auto info = [](const char* cn, const char* sans) {
    TCertificateInfo c;
    c.SubjectCN = cn;
    c.SANs = sans;
    return c;
  };
  // One DNS name among the SANs is enough to rule out the common name; addresses and mail names
  // there do not. A host that is an address matches address SANs alone, compared by value, so two
  // spellings of one IPv6 address match. Neither the common name nor a wildcard can stand for an
  // address.
  struct Case {
    const char* name;
    TCertificateInfo cert;
    const char* host;
    bool match;
  } cases[] = {
      {"common name only", info("cn.example.test", ""), "cn.example.test", true},
      {"common name wildcard", info("*.example.test", ""), "a.example.test", true},
      {"SAN match", info("other", "a.example.test,b.example.test"), "b.example.test", true},
      {"CN ignored beside DNS names", info("cn.example.test", "a.example.test"), "cn.example.test", false},
      {"CN used when SANs hold no DNS name", info("cn.example.test", "192.0.2.1,user@example.test"),
       "cn.example.test", true},
      {"quoted item with spaces trimmed", info("", "\" a.example.test \""), "a.example.test", true},
      {"IPv4 SAN", info("", "a.example.test,192.0.2.1"), "192.0.2.1", true},
      {"IPv4 host never matches CN", info("192.0.2.1", ""), "192.0.2.1", false},
      {"IPv4 host never matches DNS SAN wildcard", info("", "*.2.1"), "192.0.2.1", false},
      {"IPv6 SAN in another spelling", info("", "2001:db8::1"), "2001:DB8:0:0:0:0:0:1", true},
      {"IPv6 host in brackets", info("", "2001:db8::1"), "[2001:db8::1]", true},
      {"other address", info("", "192.0.2.1"), "192.0.2.2", false},
      {"no names at all", info("", ""), "a.example.test", false},
      {"subject text stands in for a missing CN", info("O=Lorimand Tests; OU=x", ""), "O=Lorimand", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesHostName(c.cert, c.host), c.match) << c.name;
}

TEST(HostNames, IPAddressTexts) {
  for (const auto& c : hostnames::AddressCases) {
    std::vector<uint8_t> b;
    // A row with no bytes marks a text that is no address. The output is compared only after a
    // successful parse, so nothing is promised here about what a failed one leaves in it.
    EXPECT_EQ(ParseIPAddress(c.text, b), !c.bytes.empty()) << c.text;
    if (!c.bytes.empty()) {
      EXPECT_EQ(b, c.bytes) << c.text;
    }
  }
}

// The numbers the system's resolver reads as IPv4 addresses (inet_aton's forms)
// are refused as host texts unless they are four plain decimal numbers; every
// other text is a name and passes. "address" is what the resolver makes of it,
// "-" a text made of number parts that it refuses, "" a name.
struct TResolverNumberCase {
  const char* text;
  const char* address;
};
// Each part but the last fills one byte and the last fills the bytes that remain. In "1.2.65535"
// the last part covers two bytes and gives 255.255, so 65536 is one too many there. A leading 0
// means octal and 0x hexadecimal: "010" is 8, "08" has a digit that octal lacks, and "0x" has no
// digits at all.
const TResolverNumberCase ResolverNumberCases[] = {
    {"127.1", "127.0.0.1"},
    {"0x7f.1", "127.0.0.1"},
    {"0X7F.0.0.1", "127.0.0.1"},
    {"010.0.0.1", "8.0.0.1"},
    {"0177.0.0.1", "127.0.0.1"},
    {"127.000.0.1", "127.0.0.1"},
    {"2130706433", "127.0.0.1"},
    {"0x7f000001", "127.0.0.1"},
    {"017700000001", "127.0.0.1"},
    {"127.0.1", "127.0.0.1"},
    {"1.2.65535", "1.2.255.255"},
    {"1.16777215", "1.255.255.255"},
    {"0", "0.0.0.0"},
    {"00", "0.0.0.0"},
    {"4294967295", "255.255.255.255"},
    {"256.0.0.1", "-"},
    {"1.2.65536", "-"},
    {"4294967296", "-"},
    {"99999999999999999999999", "-"},
    {"08.0.0.1", "-"},
    {"0x.1", "-"},
    {"0x", "-"},
    // Plain addresses and names.
    {"127.0.0.1", "127.0.0.1"},
    {"192.0.2.255", "192.0.2.255"},
    {"0.0.0.0", "0.0.0.0"},
    {"1.2.3.4.5", ""},
    {"127.0.0.1.", ""},
    {".127.1", ""},
    {"1..2", ""},
    {"0x7g.1", ""},
    {"1e5", ""},
    {"www.example.test", ""},
    {"0x7f.example", ""},
    {"::1", ""},
    {"[2001:db8::1]", ""},
    {"", ""},
};

// Holds four readings of the same text together: the parser, the message for the user, the check
// made when a host is added and, outside Windows, the system's own resolver. If the parser read a
// form differently from the resolver, a check could reach another host than the text seems to
// name.
TEST(HostNames, NumbersTheResolverReads) {
  Lang().SetLanguage("English");
  for (const auto& c : ResolverNumberCases) {
    SCOPED_TRACE(c.text);
    uint32_t value = 0;
    const TResolverNumber kind = ReadResolverNumber(c.text, value);
    const std::string want = c.address;
    const std::string problem = NumericHostProblem(c.text);
    if (want.empty()) {
      EXPECT_EQ(kind, TResolverNumber::NotANumber);
      EXPECT_EQ(problem, "");
    } else if (want == "-") {
      EXPECT_EQ(kind, TResolverNumber::OutOfRange);
      EXPECT_EQ(problem, std::string(c.text) + " is written as a number but is no address");
    } else {
      // Fatal, because the number is meaningful only when the text was read as an address.
      ASSERT_EQ(kind, TResolverNumber::Address);
      // The first part of the address is in the highest byte: 2130706433 is 0x7F000001, which
      // prints as 127.0.0.1.
      const std::string dotted = std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
                                 std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
      EXPECT_EQ(dotted, want);
      EXPECT_EQ(problem, want == c.text ? std::string()
                                        : std::string(c.text) + " is read as the address " + want +
                                              "; enter the address in that form");
    }
    // The port is a valid one, so any problem reported comes from the host text. An empty text
    // counts as a name for the number parser, and has to be caught here with a message of its own.
    EXPECT_EQ(NewHostProblem(c.text, 443, ""), std::string(c.text).empty() ? "the address is empty" : problem);
#ifndef _WIN32
    // The system's resolver agrees: it reads the forms as the same address and
    // refuses the others as numbers.
    if (!std::string(c.text).empty() && std::string(c.text).find(':') == std::string::npos) {
      addrinfo hints{};
      hints.ai_family = AF_INET;
      // Keeps the resolver from asking a name server: a name fails at once instead of depending on
      // the network, which lets the branch below expect an error for names and refused numbers
      // alike.
      hints.ai_flags = AI_NUMERICHOST;
      addrinfo* found = nullptr;
      const int rc = getaddrinfo(c.text, nullptr, &hints, &found);
      if (kind == TResolverNumber::Address) {
        // Fatal, since on failure there is no result list and the next lines read the address from
        // it.
        ASSERT_EQ(rc, 0);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
        EXPECT_EQ(std::string(text), want);
      } else {
        EXPECT_NE(rc, 0);
      }
      if (found) freeaddrinfo(found);
    }
#endif
  }
}

// An item is quoted when it holds a space, a comma or a quote, and a quote inside is doubled. An
// empty item between others is written as nothing between two commas and must survive the way
// back.
TEST(HostNames, CommaText) {
  std::vector<std::string> items = {"a.example", "with space", "comma,inside", "quote\"d", "", "plain"};
  std::string text = JoinCommaText(items);
  EXPECT_EQ(text, "a.example,\"with space\",\"comma,inside\",\"quote\"\"d\",,plain");
  EXPECT_EQ(SplitCommaText(text), items);
  // Outside quotes a space separates items just as a comma does, which is why joining has to quote
  // "with space".
  EXPECT_EQ(SplitCommaText("a b,c"), (std::vector<std::string>{"a", "b", "c"}));
  // A missing closing quote is tolerated: the rest of the text becomes the item.
  EXPECT_EQ(SplitCommaText("\"unterminated"), (std::vector<std::string>{"unterminated"}));
  EXPECT_TRUE(SplitCommaText("").empty());
}

// ---------------------------------------------------------------------------
// Reading certificates (fixtures made by data/certs/make_certs.sh)

TEST(ReadCertificate, Fields) {
  // The same record is reused for each certificate below, so a field left over from the one before
  // would show up as a wrong value.
  TCertificateInfo info;
  ReadCertificateInfo(LoadFixtureCert("cn_only").get(), info);
  EXPECT_EQ(info.SubjectCN, "cn-only.example.test");
  EXPECT_EQ(info.KeyAlgorithm, "RSA");
  EXPECT_EQ(info.KeySize, 2048);
  EXPECT_EQ(info.SignatureAlgorithm, "sha256RSA");
  EXPECT_TRUE(info.IsSelfSigned);
  EXPECT_EQ(info.SANs, "");
  EXPECT_EQ(info.Fingerprint, test::FixtureFingerprint("cn_only"));
  // 32 bytes as two hex digits each make 64 characters, and the 31 separators between them bring
  // it to 95.
  EXPECT_EQ(info.Fingerprint.size(), 95u);
  EXPECT_GT(info.NotAfter, info.NotBefore);
  // The protocol belongs to the connection and not to the certificate, so reading leaves it empty;
  // the check fills it in after the handshake.
  EXPECT_TRUE(info.TLSVersion.empty());

  ReadCertificateInfo(LoadFixtureCert("p224").get(), info);
  EXPECT_EQ(info.KeyAlgorithm, "EC");
  EXPECT_EQ(info.KeySize, 224);
  EXPECT_TRUE(HasWeakKey(info));

  ReadCertificateInfo(LoadFixtureCert("rsa1024_sha1").get(), info);
  EXPECT_EQ(info.KeySize, 1024);
  EXPECT_EQ(info.SignatureAlgorithm, "sha1RSA");
  EXPECT_TRUE(HasWeakSignature(info));

  ReadCertificateInfo(LoadFixtureCert("leaf").get(), info);
  EXPECT_EQ(info.SerialNumber, "1234ABCD");
  EXPECT_FALSE(info.IsSelfSigned);
  EXPECT_EQ(info.Fingerprint, test::FixtureFingerprint("leaf"));

  // A null certificate clears the record instead of leaving the leaf's values in it. The end date
  // becomes 0, which the status rules take as no date.
  ReadCertificateInfo(nullptr, info);
  EXPECT_EQ(info.SubjectCN, "");
  EXPECT_EQ(info.NotAfter, 0);
}

TEST(ReadCertificate, NoCommonNameIsNoError) {
  auto cert = LoadFixtureCert("san_only");
  TCertificateInfo info;
  ASSERT_NO_THROW(ReadCertificateInfo(cert.get(), info));
  // Without a common name the field takes the whole subject text, so it is not empty and must not
  // be taken for a host name; the host-name table has a row for that.
  EXPECT_EQ(info.SubjectCN, cert->GetSubject());
  EXPECT_NE(info.SubjectCN.find("No Common Name"), std::string::npos);
  EXPECT_EQ(info.SANs, "*.san.example.test,san.example.test,192.0.2.7,2001:db8::1");
  EXPECT_TRUE(MatchesHostName(info, "www.san.example.test"));
  EXPECT_TRUE(MatchesHostName(info, "san.example.test"));
  EXPECT_TRUE(MatchesHostName(info, "192.0.2.7"));
  EXPECT_TRUE(MatchesHostName(info, "2001:db8:0::1"));
  // The wildcard covers a single label: "www" fits, "a.b" does not.
  EXPECT_FALSE(MatchesHostName(info, "a.b.san.example.test"));
  EXPECT_FALSE(MatchesHostName(info, "192.0.2.8"));
}

TEST(ReadCertificate, Chain) {
  auto leaf = LoadFixtureCert("leaf");
  auto ca = LoadFixtureCert("ca");
  TCertChain chain;
  // The order given is kept, the server's certificate first and its issuer after it. The call gets
  // plain pointers, so leaf and ca have to stay alive during it.
  ReadChain({leaf.get(), ca.get()}, chain);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].Subject, leaf->GetSubject());
  EXPECT_EQ(chain[0].Issuer, ca->GetSubject());
  EXPECT_FALSE(chain[0].IsSelfSigned);
  EXPECT_EQ(chain[0].SerialNumber, "1234ABCD");
  EXPECT_TRUE(chain[1].IsSelfSigned);
  EXPECT_EQ(chain[1].NotAfter, ca->GetNotAfter());
}

// ---------------------------------------------------------------------------
// The check over a stand-in connection

TEST(CertCheck, SuccessfulHandshake) {
  // Shared by the test and the connections made by the factory: the test sets what the server will
  // do, the connection plays it and records in Seen what the checker asked for.
  auto script = std::make_shared<TFakeHandshake>();
  script->Chain = {LoadFixtureCert("leaf"), LoadFixtureCert("ca")};
  script->Errors = 1u << 14;  // untrusted root: a private CA
  script->Protocol = spTls12;
  script->Cipher = caECDHE_RSA_AES_128_GCM_SHA256;
  TCertChecker checker(nullptr, false, FakeFactory(script));
  TCertCheckResult result;
  checker.Check(result, "leaf.example.test", 8443, 30000);

  EXPECT_EQ(script->Seen.HostName, "leaf.example.test");
  EXPECT_EQ(script->Seen.Port, 8443);
  // Milliseconds are cut down to whole seconds: 30000 gives 30, and the 4999 of the second check
  // gives 4, not 5.
  EXPECT_EQ(script->Seen.TimeoutSeconds, 30);
  EXPECT_EQ(script->Seen.Protocols, 0x1E);  // TLS 1.0 to 1.3
  EXPECT_EQ(script->Seen.ServerName, "leaf.example.test");
  EXPECT_EQ(script->ErrorsAfterHandler, 0) << "the handler clears the flags";
  EXPECT_EQ(script->Disconnects, 1);

  EXPECT_TRUE(result.HasCertificate);
  // The handler clears the flags on the connection, so the result has to keep them as they
  // arrived. The status comes from this kept value; taken from the cleared one, an untrusted root
  // would pass as OK.
  EXPECT_EQ(result.VerifyErrors, 1u << 14);
  EXPECT_EQ(result.Status, csChainError);
  EXPECT_EQ(result.ErrorMessage, "");
  EXPECT_EQ(result.Certificate.SubjectCN, "leaf.example.test");
  EXPECT_EQ(result.Certificate.TLSVersion, "TLS 1.2");
  EXPECT_EQ(result.Certificate.CipherSuite, "ECDHE_RSA_AES_128_GCM_SHA256");
  ASSERT_EQ(result.Chain.size(), 2u);
  EXPECT_EQ(checker.CapturedChain(), nullptr) << "the chain went to the result";

  // The same checker again, this time trusted: OK; the chain is the new one.
  script->Errors = 0;
  // One certificate instead of two, so a chain left over from the first check would show in the
  // size below.
  script->Chain = {LoadFixtureCert("leaf")};
  checker.Check(result, "leaf.example.test", 443, 4999);
  EXPECT_EQ(script->Seen.TimeoutSeconds, 4);
  EXPECT_EQ(result.Status, csOK);
  EXPECT_EQ(result.Chain.size(), 1u);
}

// Closing the connection of a completed check may fail (a server that reset it); the
// result stays the check's.
TEST(CertCheck, AFailingDisconnectKeepsTheResult) {
  auto script = std::make_shared<TFakeHandshake>();
  script->Chain = {LoadFixtureCert("leaf")};
  script->OnDisconnect = [] { throw SocketException("Connection reset by peer", 104); };
  TCertChecker checker(nullptr, false, FakeFactory(script));
  TCertCheckResult result;
  checker.Check(result, "leaf.example.test", 443, 30000);
  EXPECT_EQ(script->Disconnects, 1);
  EXPECT_EQ(result.Status, csOK);
  EXPECT_TRUE(result.HasCertificate);
  EXPECT_EQ(result.ErrorMessage, "");
}

TEST(CertCheck, AddressesAreNotSentAsServerNames) {
  auto script = std::make_shared<TFakeHandshake>();
  script->Chain = {LoadFixtureCert("san_only")};
  TCertChecker checker(nullptr, false, FakeFactory(script));
  TCertCheckResult result;
  checker.Check(result, "192.0.2.7", 443, 30000);
  EXPECT_EQ(script->Seen.ServerName, "");
  EXPECT_EQ(result.Status, csOK);
  checker.Check(result, "198.51.100.1", 443, 30000);
  EXPECT_EQ(result.Status, csMismatch);
}

TEST(CertCheck, Failures) {
  // An error from the TLS layer is a TLS error whatever its text says. For other errors the
  // wording decides, in any letter case: a refused connection, an unreachable network or a
  // time-out means unreachable, while an unknown host counts as a TLS error.
  struct Case {
    const char* name;
    std::function<void(TFakeHandshake&)> setup;
    TCertStatus status;
    // Null where the exact text is not fixed; the message must then merely not be empty.
    const char* message;
  } cases[] = {
      {"refused",
       [](TFakeHandshake& s) {
         s.OnConnect = [] { throw SocketException("Cannot connect to server on host 'x':\r\nConnection refused.", 111); };
       },
       csUnreachable, "Cannot connect to server on host 'x':\r\nConnection refused."},
      {"network unreachable",
       [](TFakeHandshake& s) { s.OnConnect = [] { throw ELorimandError("Network is UNREACHABLE"); }; },
       csUnreachable, "Network is UNREACHABLE"},
      {"read timeout",
       [](TFakeHandshake& s) { s.OnConnect = [] { throw ELorimandError("Read Timeout"); }; }, csUnreachable,
       "Read Timeout"},
      {"unknown host",
       [](TFakeHandshake& s) { s.OnConnect = [] { throw SocketException("Unknown host 'nowhere.invalid'."); }; },
       csTLSError, "Unknown host 'nowhere.invalid'."},
      {"TLS layer error even with a telling word",
       [](TFakeHandshake& s) {
         s.OnConnect = [] { throw EScError::CreateMsg("Cannot connect: handshake timeout"); };
       },
       csTLSError, "Cannot connect: handshake timeout"},
      {"no certificate", [](TFakeHandshake& s) { s.SendCertificate = false; }, csTLSError,
       "TLS handshake completed but no certificate received"},
      {"handshake fails after the event",
       [](TFakeHandshake& s) { s.AfterValidation = [] { throw EScError(seInvalidInputArgs); }; }, csTLSError,
       nullptr},
  };
  for (const auto& c : cases) {
    auto script = std::make_shared<TFakeHandshake>();
    script->Chain = {LoadFixtureCert("leaf"), LoadFixtureCert("ca")};
    c.setup(*script);
    TCertChecker checker(nullptr, false, FakeFactory(script));
    TCertCheckResult result;
    result.Chain.push_back({});  // a result is reset first
    checker.Check(result, "leaf.example.test", 443, 30000);
    EXPECT_EQ(result.Status, c.status) << c.name;
    // Matters most for the row that fails after the validation event: the certificate and chain
    // had already been handed over by then, and a failed handshake must not leave them in the
    // result.
    EXPECT_FALSE(result.HasCertificate) << c.name;
    EXPECT_TRUE(result.Chain.empty()) << c.name;
    EXPECT_FALSE(result.ErrorMessage.empty()) << c.name;
    if (c.message) {
      EXPECT_EQ(result.ErrorMessage, c.message) << c.name;
    }
  }
}

TEST(CertCheck, TheDefaultConnectionNeverRaises) {
  TCertChecker checker;
  TCertCheckResult result;
  // Port 1 on the loopback address: nothing listens there.
  EXPECT_NO_THROW(checker.Check(result, "127.0.0.1", 1, 5000));
  // Which of the two it is depends on how the system words the refusal, so both are accepted. What
  // counts is that the failure of a real socket ends up in the result and not as an exception.
  EXPECT_TRUE(result.Status == csUnreachable || result.Status == csTLSError);
  EXPECT_FALSE(result.ErrorMessage.empty());
}

// A host text the resolver reads as another address than it says is not checked:
// nothing is connected to and no server name is sent; the result names the
// address. Adding such a host is refused with the same words.
TEST(CertCheck, NumbersTheResolverReadsAreRefusedBeforeConnecting) {
  Lang().SetLanguage("English");
  auto script = std::make_shared<TFakeHandshake>();
  script->Chain = {LoadFixtureCert("san_only")};
  int connections = 0;
  script->OnConnect = [&connections] { ++connections; };
  TCertChecker checker(nullptr, false, FakeFactory(script));
  // The last text, "256.1", is the refused kind: its first part does not fit one byte, so its
  // message says that it is no address instead of naming one.
  for (const char* text : {"127.1", "0x7f.1", "010.0.0.1", "2130706433", "256.1"}) {
    TCertCheckResult result;
    checker.Check(result, text, 443, 30000);
    EXPECT_EQ(result.Status, csTLSError) << text;
    EXPECT_FALSE(result.HasCertificate) << text;
    EXPECT_EQ(result.ErrorMessage, "The host cannot be checked: " + NumericHostProblem(text) + ".") << text;
  }
  EXPECT_EQ(connections, 0);
  EXPECT_NE(NumericHostProblem("010.0.0.1").find("8.0.0.1"), std::string::npos);
  TCertCheckResult result;
  checker.Check(result, "192.0.2.7", 443, 30000);
  EXPECT_EQ(connections, 1);
  EXPECT_EQ(result.Status, csOK);
  // In another language the message is translated.
  Lang().SetLanguage("German");
  EXPECT_EQ(NumericHostProblem("127.1"),
            "127.1 wird als die Adresse 127.0.0.1 gelesen; geben Sie die Adresse in dieser Form ein");
  Lang().SetLanguage("English");
}

// A port that does not fit 16 bits must not be connected to as its low 16 bits
// (70000 would reach 4464): the client refuses it before any socket is made, and a
// check of such a host ends as a TLS error with that message.
TEST(CertCheck, PortsOutsideSixteenBitsAreRefusedBeforeConnecting) {
  const std::string wrongPort = EScError(seWrongPort).what();
  // Each value would turn into some 16-bit number if it were cut: 65536 becomes 0, -1 becomes
  // 65535, and -65535 becomes 1, an ordinary port. A test for zero or below after the cut would
  // therefore miss most of them.
  for (int32_t port : {0, -1, 65536, 70000, -65535}) {
    TScSSLClient client;
    client.SetHostName("127.0.0.1");
    client.SetPort(port);
    client.SetTimeout(5);
    try {
      client.Connect();
      ADD_FAILURE() << port << " was connected to";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seWrongPort) << port;
    }
    // No socket object exists, so the port was refused before anything could reach the network.
    EXPECT_EQ(client.SecureSocket(), nullptr) << port;

    TCertChecker checker;
    TCertCheckResult result;
    checker.Check(result, "127.0.0.1", port, 5000);
    EXPECT_EQ(result.Status, csTLSError) << port;
    EXPECT_EQ(result.ErrorMessage, wrongPort) << port;
  }
  // The ends of the range pass the port check and fail (or not) at the socket.
  for (int32_t port : {1, 65535}) {
    TScSSLClient client;
    client.SetHostName("127.0.0.1");
    client.SetPort(port);
    client.SetTimeout(5);
    // Whether something listens on these ports is up to the machine, so success and socket errors
    // both pass, and just the wrong-port error fails. Disconnecting is inside the block because it
    // may raise as well.
    try {
      client.Connect();
      client.Disconnect();
    } catch (const EScError& e) {
      EXPECT_NE(e.ErrorCode(), seWrongPort) << port;
    } catch (const std::exception&) {
    }
  }
}

}  // namespace
}  // namespace lorimand
