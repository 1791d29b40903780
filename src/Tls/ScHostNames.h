#pragma once

// The one host-name rule of the program: the TLS client's server-certificate check
// and the monitor's host status both decide through these functions, so the client's
// name flag and a host's "mismatch" status can never disagree.
//
// RFC 6125 6.4: names compare without regard to ASCII case, a final "." does not
// count; a wildcard is only a whole left-most "*" label followed by at least two
// labels, and it covers exactly one non-empty label (6.4.3 lets a client refuse the
// partial-label forms such as "w*", and this program does). A "*" anywhere else is an
// ordinary character. An IP-address host matches only the iPAddress names (6.2.1).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

// The one address-literal rule of the TLS library (host names, server names, SOCKS
// requests, the socket's address family, iPAddress names). The bytes of an address text:
// IPv4 as four dotted decimal numbers without leading zeros (RFC 3986 3.2.2; "010" reads
// as octal to some parsers, and the short, octal and hexadecimal forms of inet_aton are
// no literals), or IPv6 in the text forms of RFC 4291 2.2 ("::", an embedded dotted IPv4
// tail), also in brackets as in URLs. With Zone, an IPv6 literal may end in a zone
// ("fe80::1%eth0", RFC 4007 11.2; "%25" inside brackets, RFC 6874), which Zone receives;
// without it such text is no address. Spaces and control characters around the text are
// ignored. False (and bytes unspecified) otherwise.
bool ParseIPAddress(std::string_view text, std::vector<uint8_t>& bytes, std::string* zone = nullptr);

// The bytes of an iPAddress general name as the certificate model writes it: pairs of
// hexadecimal digits separated by single spaces ("7F 00 00 01"). False for anything else.
bool ParseIPAddressName(std::string_view hexText, std::vector<uint8_t>& bytes);

// Letters, digits, "-", "_", "." and "*" only: what a DNS name or pattern is made of.
bool LooksLikeDnsName(std::string_view text);

// One DNS name pattern against one host name (see the rule above). Never raises.
bool MatchHostPattern(std::string_view pattern, std::string_view host);

// The names of a certificate that take part in the host-name check.
struct TScCertificateNames {
  std::vector<std::string> DNSNames;                // dNSName alternative names
  std::vector<std::vector<uint8_t>> IPAddresses;    // iPAddress alternative names (4 or 16 bytes)
  std::string CommonName;                           // the subject's common name, empty when none
};

// Whether the certificate is valid for the host. An address host matches the
// iPAddress names only (never a DNS name or the common name). A DNS host matches the
// dNSName names; the common name stands in only when there is no dNSName that looks
// like a DNS name. An empty host matches nothing.
bool MatchCertificateNames(const TScCertificateNames& names, std::string_view host);

}  // namespace lorimand
