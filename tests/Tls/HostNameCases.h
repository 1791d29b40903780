#pragma once

// The host-name rule's cases, shared by the TLS client's tests (tests/Tls) and the
// monitoring core's tests (tests/Core): both sides call the same rule, and these rows
// pin it down (RFC 6125 6.4: whole left-most "*" label only, two labels or more after
// it, exactly one non-empty label covered; IPv4 dotted decimal without leading zeros;
// the IPv6 text forms of RFC 4291 2.2).

#include <cstdint>
#include <vector>

namespace lorimand::hostnames {

struct TPatternCase {
  const char* pattern;
  const char* host;
  bool match;
};

inline const TPatternCase PatternCases[] = {
    // Equal names, ASCII case, spaces around, a final dot.
    {"example.com", "example.com", true},
    {"Example.COM", "example.com", true},
    {"www.example.test", "WWW.Example.TEST", true},
    {"example.com ", "EXAMPLE.com", true},
    {"example.com.", "example.com", true},
    {"www.example.test", "www.example.test.", true},
    {"www.example.tes", "www.example.test", false},
    // The whole left-most "*" label covers exactly one non-empty label.
    {"*.example.com", "www.example.com", true},
    {"*.example.com", "WWW.Example.Com", true},
    {"*.example.com ", "www.example.com", true},
    {"*.example.com", "example.com", false},
    {"*.example.com", "a.b.example.com", false},
    {"*.example.com", ".example.com", false},
    {"*.example.com", "wwwexample.com", false},
    {"*.example.test", "xn--bcher-kva.example.test", true},
    // At least two labels after the star, no empty one, no second star.
    {"*.com", "example.com", false},
    {"*.", "a.", false},
    {"*", "example", false},
    {"*.example..com", "a.example..com", false},
    {"*.*.example.com", "a.b.example.com", false},
    {"www.*.com", "www.example.com", false},
    {"**.example.test", "www.example.test", false},
    // Partial-label wildcards are refused (RFC 6125 6.4.3 lets a client refuse them);
    // the star is then an ordinary character.
    {"w*.example.com", "www.example.com", false},
    {"w*.example.test", "w.example.test", false},
    {"*w.example.test", "www.example.test", false},
    {"xn--*.example.test", "xn--bcher-kva.example.test", false},
    {"w*.example.com", "w*.example.com", true},
    // "?" and "[" are ordinary characters.
    {"w?w.example.test", "www.example.test", false},
    {"w?w.example.test", "w?w.example.test", true},
    {"[ab].example.test", "a.example.test", false},
    {"[ab].example.test", "[ab].example.test", true},
    {"[", "www.example.test", false},
    // A wildcard never stands for part of an address.
    {"*.0.2.1", "192.0.2.1", false},
    // Empty texts match nothing.
    {"", "", false},
    {"", "www.example.test", false},
    {"*.example.test", "", false},
};

struct TAddressCase {
  const char* text;
  std::vector<uint8_t> bytes;  // empty: not an address
};

inline const TAddressCase AddressCases[] = {
    {"127.0.0.1", {127, 0, 0, 1}},
    {"192.0.2.255", {192, 0, 2, 255}},
    {" 192.0.2.1 ", {192, 0, 2, 1}},
    {"0.0.0.0", {0, 0, 0, 0}},
    {"::", std::vector<uint8_t>(16, 0)},
    {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"[2001:db8::8:800:200c:417a]",
     {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0x08, 0x08, 0x00, 0x20, 0x0c, 0x41, 0x7a}},
    {"2001:DB8:0:0:0:0:0:1", {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {"::ffff:192.0.2.1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1}},
    {"1:2:3:4:5:6:7::", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
    // Not addresses.
    {"256.0.0.1", {}},
    {"1.2.3", {}},
    {"1.2.3.4.5", {}},
    {"01.2.3.4", {}},
    {"1.2.3.04", {}},
    {"1..2.3", {}},
    {"example.com", {}},
    {"www.example.test", {}},
    {":::", {}},
    {"1::2::3", {}},
    {"12345::", {}},
    {"1:2:3:4:5:6:7:8:9", {}},
    {":1:2:3:4:5:6:7", {}},
    {"1:2:3:4:5:6:7:", {}},
    {"1:", {}},
    {"g::1", {}},
    {"::ffff:01.2.3.4", {}},
    {"[]", {}},
    {"", {}},
    // The inet_aton forms are no literals (short, hexadecimal, octal, one number).
    {"127.1", {}},
    {"0x7f.0.0.1", {}},
    {"0177.0.0.1", {}},
    {"2130706433", {}},
    {"[192.0.2.1]", {}},
    // A zone only where the caller takes one (ZoneCases).
    {"fe80::1%eth0", {}},
};

// IPv6 literals with a zone (RFC 4007 11.2, RFC 6874): the zone text, or nullptr for no
// address.
struct TZoneCase {
  const char* text;
  const char* zone;
};
inline const TZoneCase ZoneCases[] = {
    {"fe80::1%eth0", "eth0"},
    {"[fe80::1%25eth0]", "eth0"},
    {"fe80::1%3", "3"},
    {"::1", ""},
    {"192.0.2.1", ""},
    {"fe80::1%", nullptr},
    {"fe80::1%et h0", nullptr},
    {"192.0.2.1%eth0", nullptr},
    {"example.test%eth0", nullptr},
};

}  // namespace lorimand::hostnames
