/*
 * Turns address texts into bytes and decides whether a certificate's names cover a host.
 * MatchCertificateNames first tries the host as an address literal: an address is compared byte
 * for byte with the address names, and any other host goes through MatchHostPattern, which
 * normalizes both sides before comparing them. The two address parsers fill fixed buffers, and
 * ParseIPAddress copies a buffer to the caller only after the whole text has parsed. The functions
 * keep no state between calls and report bad input by returning false.
 */
#include "Tls/ScHostNames.h"

#include <algorithm>

#include "Crypto/ScFunctions.h"

namespace lorimand {

namespace {

// Both sides of a comparison must pass through here, or "Example.COM." and "example.com" would
// differ. Only one final dot is removed, and a text that is just "." stays as it is.
std::string NormalizeName(std::string_view s) {
  std::string out = AsciiLowerCase(TrimBlanks(s));
  // An absolute name ("example.com.") is the same name.
  if (out.size() > 1 && out.back() == '.') out.pop_back();
  return out;
}

// Reads four decimal numbers from left to right and needs the text to end right after the fourth,
// so "1.2.3" and "1.2.3.4.5" both fail. On failure the first bytes of out may already be written.
bool ParseIPv4(std::string_view text, uint8_t out[4]) {
  int part = 0;
  size_t i = 0;
  while (part < 4) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
    int value = 0, digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      // Tested at each digit, so value cannot overflow however long the run of digits is: "256"
      // stops at its third digit and "0001" at its fourth.
      if (++digits > 3 || value > 255) return false;
      ++i;
    }
    // No leading zeros: "010" is ambiguous (octal to some readers).
    if (digits > 1 && text[i - digits] == '0') return false;
    out[part++] = static_cast<uint8_t>(value);
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

// RFC 4291 2.2: eight groups of one to four hex digits, one "::" for a run of zero
// groups, and an optional dotted IPv4 address as the last 32 bits.
bool ParseIPv6(std::string_view text, uint8_t out[16]) {
  // Groups before the "::" collect in head and those after it in tail, because the length of the
  // zero run is known only once the text has ended. Without a "::" everything lands in head.
  uint16_t head[8], tail[8];
  int nHead = 0, nTail = 0;
  bool gap = false;
  size_t i = 0;
  if (text.size() >= 2 && text[0] == ':' && text[1] == ':') {
    gap = true;
    i = 2;
  } else if (!text.empty() && text[0] == ':') {
    return false;
  }
  while (i < text.size()) {
    // An embedded IPv4 address ends the text.
    size_t end = text.find(':', i);
    std::string_view group = text.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      uint8_t v4[4];
      if (!ParseIPv4(group, v4)) return false;
      uint16_t* dst = gap ? tail : head;
      int& n = gap ? nTail : nHead;
      if (n + 2 > 8) return false;
      dst[n++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
      dst[n++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
      i = text.size();
      break;
    }
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (char c : group) {
      int h = HexDigitValue(c);
      if (h < 0) return false;
      value = value * 16 + static_cast<unsigned>(h);
    }
    uint16_t* dst = gap ? tail : head;
    int& n = gap ? nTail : nHead;
    if (n >= 8) return false;
    dst[n++] = static_cast<uint16_t>(value);
    if (end == std::string_view::npos) {
      i = text.size();
      break;
    }
    i = end + 1;
    if (i < text.size() && text[i] == ':') {
      // A second "::" is refused because the zeros could then be divided between the two runs in
      // more than one way.
      if (gap) return false;
      gap = true;
      ++i;
    } else if (i == text.size()) {
      return false;  // a single trailing colon
    }
  }
  int total = nHead + nTail;
  // A "::" has to stand for at least one group, so seven written groups are the most beside it;
  // without one, exactly eight are needed.
  if (gap ? total > 7 : total != 8) return false;
  uint16_t words[8] = {};
  for (int k = 0; k < nHead; ++k) words[k] = head[k];
  // The tail is aligned to the end and the untouched middle stays zero: "fe80::1" gives words[0] =
  // 0xfe80 and words[7] = 1.
  for (int k = 0; k < nTail; ++k) words[8 - nTail + k] = tail[k];
  for (int k = 0; k < 8; ++k) {
    out[2 * k] = static_cast<uint8_t>(words[k] >> 8);
    out[2 * k + 1] = static_cast<uint8_t>(words[k] & 0xFF);
  }
  return true;
}

}  // namespace

bool ParseIPAddress(std::string_view text, std::vector<uint8_t>& bytes, std::string* zone) {
  text = TrimBlanks(text);
  // "[::1]" as written in URLs.
  const bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
  if (bracketed) text = text.substr(1, text.size() - 2);
  uint8_t buf[16];
  if (!bracketed && ParseIPv4(text, buf)) {
    bytes.assign(buf, buf + 4);
    if (zone != nullptr) zone->clear();
    return true;
  }
  if (text.find(':') == std::string_view::npos) return false;
  std::string_view scope;
  if (const size_t percent = text.find('%'); percent != std::string_view::npos) {
    // RFC 4007 11.2: a zone after "%" ("%25" inside brackets, RFC 6874 2).
    if (zone == nullptr) return false;
    scope = text.substr(percent + 1);
    // Inside brackets the percent sign is itself written as "%25", so "[fe80::1%25eth0]" yields
    // the zone "eth0". The emptiness test comes after this removal, so "%25" with nothing behind
    // it is refused.
    if (bracketed && scope.substr(0, 2) == "25") scope.remove_prefix(2);
    const bool valid = !scope.empty() && std::all_of(scope.begin(), scope.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
             c == '_' || c == '~';
    });
    if (!valid) return false;
    text = text.substr(0, percent);
  }
  if (!ParseIPv6(text, buf)) return false;
  bytes.assign(buf, buf + 16);
  // Without a "%" the scope is empty, so a zone left in the caller's string by an earlier call is
  // cleared.
  if (zone != nullptr) zone->assign(scope);
  return true;
}

bool ParseIPAddressName(std::string_view text, std::vector<uint8_t>& bytes) {
  bytes.clear();
  size_t i = 0;
  while (i < text.size()) {
    if (i + 2 > text.size()) return false;
    int hi = HexDigitValue(text[i]), lo = HexDigitValue(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    i += 2;
    if (i < text.size()) {
      if (text[i] != ' ') return false;
      ++i;
      // A space must be followed by another pair, so "7F 00 " fails. The number of bytes is not
      // checked here.
      if (i == text.size()) return false;
    }
  }
  return !bytes.empty();
}

bool LooksLikeDnsName(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == '.' || c == '*';
    if (!ok) return false;
  }
  return true;
}

bool MatchHostPattern(std::string_view pattern, std::string_view host) {
  std::string p = NormalizeName(pattern);
  std::string h = NormalizeName(host);
  if (p.empty() || h.empty()) return false;
  if (p == h) return true;
  // RFC 6125 6.4.3: only a whole left-most "*" label is a wildcard.
  if (p.size() <= 2 || p.compare(0, 2, "*.") != 0) return false;
  // The domain after the wildcard: at least two non-empty labels, no further "*".
  std::string_view domain = std::string_view(p).substr(2);
  if (domain.find('*') != std::string_view::npos) return false;
  size_t labels = 0, start = 0;
  while (true) {
    size_t dot = domain.find('.', start);
    std::string_view label = domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty()) return false;
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "*.com" leaves the single label "com" and is refused, while "*.example.com" leaves two and
  // goes on.
  if (labels < 2) return false;
  // A wildcard never stands for part of an address.
  std::vector<uint8_t> ip;
  if (ParseIPAddress(h, ip)) return false;
  size_t hostDot = h.find('.');
  if (hostDot == std::string::npos || hostDot == 0) return false;  // one non-empty label
  return std::string_view(h).substr(hostDot + 1) == domain;
}

bool MatchCertificateNames(const TScCertificateNames& names, std::string_view host) {
  std::vector<uint8_t> hostIP;
  if (ParseIPAddress(host, hostIP)) {
    // RFC 6125 6.2.1: an address matches the address names only.
    for (const auto& ip : names.IPAddresses)
      if (ip == hostIP) return true;
    return false;
  }
  bool hasDnsName = false;
  for (const std::string& raw : names.DNSNames) {
    std::string_view name = TrimBlanks(raw);
    std::vector<uint8_t> ip;
    // An address written as a DNS name is skipped before hasDnsName is set, so a certificate with
    // only such entries still falls back to its common name.
    if (ParseIPAddress(name, ip) || !LooksLikeDnsName(name)) continue;
    hasDnsName = true;
    if (MatchHostPattern(name, host)) return true;
  }
  if (hasDnsName) return false;
  // RFC 6125 6.4.4: without DNS names the common name stands in.
  std::string_view cn = TrimBlanks(names.CommonName);
  if (cn.empty() || !LooksLikeDnsName(cn)) return false;
  return MatchHostPattern(cn, host);
}

}  // namespace lorimand
