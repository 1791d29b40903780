// Host-list import over untrusted file bytes: the whole file goes through the import
// into a recording host list. Every host added must have a usable address (non-empty,
// valid UTF-8, no line break, not starting or ending with a blank or control byte) and
// a port in 1..65535; each line is accounted for exactly once; a host written back as
// "address, port" reads as the same host; whole numbers agree with a plain reading.
// Links: Reporting

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Reporting/Reporting.FileActions.h"

using namespace lorimand;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t need;
    char32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= need) return false;
    for (size_t k = 1; k <= need; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += need + 1;
  }
  return true;
}

class TRecordingHosts : public THostListService {
 public:
  struct THost {
    std::string Address;
    int32_t Port;
  };
  std::vector<THost> Hosts;
  int CheckNowCalls = 0;
  int OtherCalls = 0;

  void AddHost(const std::string& address, int32_t port, const std::string& displayName) override {
    Check(displayName.empty());
    Hosts.push_back({address, port});
  }
  void CheckNow() override { ++CheckNowCalls; }
  void StopChecking() override { ++OtherCalls; }
  void StartChecking() override { ++OtherCalls; }
  void LoadHosts() override { ++OtherCalls; }
};

bool Blank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Decimal text with an optional sign, read with the standard library; compared only
// where the text is that simple.
void CheckWholeNumber(std::string_view text) {
  const std::optional<int32_t> parsed = ParseWholeNumber32(text);
  if (parsed) {
    // Whatever parses prints in decimal and reads back as itself.
    Check(ParseWholeNumber32(std::to_string(*parsed)) == parsed);
  }
  std::string_view digits = text;
  while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 30) return;
  for (char c : digits)
    if (c < '0' || c > '9') return;
  int64_t value = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (r.ec != std::errc()) {
    Check(!parsed);  // beyond 64 bits is beyond 32 bits
    return;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX)
    Check(!parsed);
  else
    Check(parsed && *parsed == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);

  const std::vector<std::string> lines = SplitImportText(bytes);
  for (const std::string& line : lines) {
    Check(ValidUtf8(line));
    Check(line.find_first_of("\r\n") == std::string::npos);
  }

  TRecordingHosts hosts;
  int refreshes = 0;
  const THostImportResult result = ImportHosts(bytes, hosts, [&] { ++refreshes; });
  Check(refreshes == 1 && hosts.CheckNowCalls == 1 && hosts.OtherCalls == 0);
  Check(result.Added == static_cast<int32_t>(hosts.Hosts.size()));

  size_t host = 0, rejected = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const THostImportLine parsed = ParseHostImportLine(lines[i]);
    switch (parsed.Kind) {
      case THostLineKind::Skip:
        Check(parsed.Address.empty());
        break;
      case THostLineKind::Invalid: {
        Check(!parsed.Reason.empty());
        Check(rejected < result.Rejected.size());
        const std::string prefix = "line " + std::to_string(i + 1) + ": ";
        Check(result.Rejected[rejected].compare(0, prefix.size(), prefix) == 0);
        ++rejected;
        break;
      }
      case THostLineKind::Host: {
        Check(host < hosts.Hosts.size());
        const auto& added = hosts.Hosts[host++];
        Check(added.Address == parsed.Address && added.Port == parsed.Port);
        const std::string& a = parsed.Address;
        Check(!a.empty() && !Blank(a.front()) && !Blank(a.back()));
        Check(a.find_first_of("\r\n") == std::string::npos);
        Check(ValidUtf8(a));
        Check(parsed.Port >= 1 && parsed.Port <= 65535);
        // Written back in the comma form, the host reads as itself, unless the address
        // holds a comma, starts a comment or is wrapped in brackets itself.
        if (a.find(',') == std::string::npos && a.front() != '#' && !(a.front() == '[' && a.back() == ']')) {
          const THostImportLine again = ParseHostImportLine(a + ", " + std::to_string(parsed.Port));
          Check(again.Kind == THostLineKind::Host && again.Address == a && again.Port == parsed.Port);
        }
        break;
      }
    }
  }
  Check(host == hosts.Hosts.size() && rejected == result.Rejected.size());

  // The port texts of the first lines, as the import reads them.
  for (size_t i = 0; i < lines.size() && i < 64; ++i) {
    const std::string& line = lines[i];
    const size_t sep = line.find_last_of(",:");
    CheckWholeNumber(sep == std::string::npos ? std::string_view(line) : std::string_view(line).substr(sep + 1));
  }
  return 0;
}
