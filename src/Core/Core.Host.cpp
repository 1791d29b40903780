/*
 * Holds the rules for a host's fields and the reading of host texts that the resolver takes for
 * numbers. A rule returns its reason as translated text, empty meaning that the value passes, and
 * the combined rules stop at the first reason. NumericHostProblem turns the number
 * ReadResolverNumber found back into dotted form and accepts the text only if both are the same.
 */
#include "Core/Core.Host.h"

#include <atomic>

#include "Core/Common.Lang.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

// Assigns a fresh record, so a field added later is reset to its initial value without a change
// here.
void ResetCertificateInfo(TCertificateInfo& info) { info = TCertificateInfo{}; }

namespace {
// Atomic, so hosts made on several threads get different numbers. It is incremented before use, so
// the first host gets 1 and 0 stays free for "no instance".
std::atomic<uint64_t> gLastHostInstance{0};
}  // namespace

THost::THost() : CreatedAt(Now()), Instance(++gLastHostInstance) {}

int32_t THost::DaysLeft() const { return CalcDaysLeft(Certificate.NotAfter, Now()); }

std::string HostAddressProblem(std::string_view address) {
  if (address.empty()) return Translate("the address is empty");
  // The length is tested before the scans below, so they run over a bounded text.
  if (address.size() > MaxHostAddressBytes)
    return Format(Translate("the address is %d bytes long (at most %d)"), address.size(), MaxHostAddressBytes);
  if (!IsValidUtf8(address)) return Translate("the address is not UTF-8 text");
  if (address.find(' ') != std::string_view::npos || HasControlCharacter(address))
    return Translate("the address holds a space or a control character");
  return {};
}

// Takes 64 bits so that a stored number is judged whole: 4294967739 cut to 32 bits would pass as
// 443.
std::string HostPortProblem(int64_t port) {
  if (port < 1 || port > 65535) return Format(Translate("port %d is outside 1 to 65535"), port);
  return {};
}

// An empty name passes, and so do spaces, unlike in an address.
std::string DisplayNameProblem(std::string_view displayName) {
  if (displayName.size() > MaxDisplayNameBytes)
    return Format(Translate("the display name is %d bytes long (at most %d)"), displayName.size(),
                  MaxDisplayNameBytes);
  if (!IsValidUtf8(displayName)) return Translate("the display name is not UTF-8 text");
  if (HasControlCharacter(displayName)) return Translate("the display name holds a control character");
  return {};
}

std::string HostFieldsProblem(std::string_view address, int64_t port, std::string_view displayName) {
  std::string problem = HostAddressProblem(address);
  if (problem.empty()) problem = HostPortProblem(port);
  if (problem.empty()) problem = DisplayNameProblem(displayName);
  return problem;
}

// Letters that are no digits end the reading at once, while a number that is too large or
// malformed only clears inRange, because a later part may still make the text a name: "08.x" is
// NotANumber, "08.1" OutOfRange. The address stays 0 unless the result is Address.
TResolverNumber ReadResolverNumber(std::string_view text, uint32_t& address) {
  address = 0;
  if (text.empty()) return TResolverNumber::NotANumber;
  // Split into parts; every part must be a number token, or the text is a name.
  uint64_t values[4] = {};
  size_t parts = 0;
  bool inRange = true;
  size_t i = 0;
  for (;;) {
    if (parts == 4) return TResolverNumber::NotANumber;  // a fifth part: a name
    const size_t start = i;
    while (i < text.size() && text[i] != '.') ++i;
    std::string_view part = text.substr(start, i - start);
    // "1..2" ends here, and so does "1." with its trailing dot.
    if (part.empty()) return TResolverNumber::NotANumber;
    int base = 10;
    std::string_view digits = part;
    // The length test keeps a lone "0" decimal, and 0x is looked for before the leading 0 that
    // means octal.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
      base = 16;
      digits = part.substr(2);
    } else if (part.size() >= 2 && part[0] == '0') {
      base = 8;
      digits = part.substr(1);
    }
    uint64_t value = 0;
    for (char c : digits) {
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return TResolverNumber::NotANumber;  // a letter: a name
      if (d >= base) inRange = false;       // "08": no octal number
      // Stops growing once past 32 bits: the product cannot overflow 64 bits, and the value stays
      // too large for the range checks below.
      if (value <= 0xFFFFFFFFull) value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    if (base == 16 && digits.empty()) inRange = false;  // "0x" without digits
    values[parts++] = value;
    if (i == text.size()) break;
    ++i;  // the dot
  }
  // The last part fills the bytes the others leave.
  const int lastBits = 32 - 8 * static_cast<int>(parts - 1);
  for (size_t k = 0; k + 1 < parts; ++k)
    if (values[k] > 0xFF) inRange = false;
  // Two parts leave 24 bits for the last one: "1.16777215" passes and "1.16777216" does not.
  if (values[parts - 1] > (lastBits == 32 ? 0xFFFFFFFFull : (1ull << lastBits) - 1)) inRange = false;
  if (!inRange) return TResolverNumber::OutOfRange;
  uint64_t a = 0;
  // Part k goes into byte k from the top. "127.1" gives 0x7F000000 here, and the last part makes
  // it 0x7F000001.
  for (size_t k = 0; k + 1 < parts; ++k) a |= values[k] << (24 - 8 * k);
  a |= values[parts - 1];
  address = static_cast<uint32_t>(a);
  return TResolverNumber::Address;
}

std::string NumericHostProblem(std::string_view address) {
  uint32_t value = 0;
  switch (ReadResolverNumber(address, value)) {
    case TResolverNumber::NotANumber: return {};
    case TResolverNumber::OutOfRange: return Format(Translate("%s is written as a number but is no address"), address);
    case TResolverNumber::Address: break;
  }
  const std::string dotted = std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
                             std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
  if (dotted == address) return {};
  return Format(Translate("%s is read as the address %s; enter the address in that form"), address, dotted);
}

std::string NewHostProblem(std::string_view address, int64_t port, std::string_view displayName) {
  std::string problem = HostFieldsProblem(address, port, displayName);
  if (problem.empty()) problem = NumericHostProblem(address);
  return problem;
}

}  // namespace lorimand
