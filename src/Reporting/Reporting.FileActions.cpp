/*
 * Moves hosts, reports and whole configurations between files and the running program. A host list
 * is read into memory, split into UTF-8 lines and parsed line by line; usable hosts go to the host
 * service and the others are returned with their line numbers. A report is built completely in
 * memory by the writer of the chosen format before its file is opened. Configuration export copies
 * the database to a temporary file and then renames it, while import stops checking, restores the
 * database, reloads settings and hosts and starts checking again, even after a failure.
 */
#include "Reporting/Reporting.FileActions.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Core/Common.Lang.h"
#include "Core/Core.Host.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Reporting/Reporting.CSV.h"
#include "Reporting/Reporting.HTML.h"
#include "Reporting/Reporting.JSON.h"
#include "Reporting/Reporting.TXT.h"
#include "Reporting/Reporting.XML.h"

namespace lorimand {

namespace {

// Import files larger than this are refused rather than read into memory.
constexpr size_t kMaxImportFileBytes = 64u * 1024u * 1024u;

// The cast matters where char is signed: bytes of non-ASCII characters would be negative, count as
// blanks and be cut off the ends of a name.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 0x20; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsTrimmed(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsTrimmed(s.back())) s.remove_suffix(1);
  return s;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base in use, so the caller's single test against the base rejects both foreign
  // characters and digits too high for the base.
  return 99;
}

std::filesystem::path PathFromUtf8(const std::string& fileName) {
  // A path built from char8_t text is read as UTF-8 on every platform; plain char text would be
  // read in the system's narrow encoding.
  std::u8string u8(fileName.begin(), fileName.end());
  return std::filesystem::path(u8);
}

THostImportLine Invalid(std::string reason) {
  THostImportLine r;
  r.Kind = THostLineKind::Invalid;
  r.Reason = std::move(reason);
  return r;
}

// Every accepted line form ends here. The parser sets no port range, so a value such as -5 gets
// this far and is left to NewHostProblem.
THostImportLine Finish(std::string_view host, int32_t port) {
  if (host.empty()) return Invalid(Translate("no host name"));
  // The rules the host manager applies to every host it adds.
  if (std::string problem = NewHostProblem(host, port, {}); !problem.empty()) return Invalid(problem);
  THostImportLine r;
  r.Kind = THostLineKind::Host;
  r.Address = std::string(host);
  r.Port = port;
  return r;
}

// "[address]" as the address between the brackets; any other text unchanged.
std::string_view StripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return Trim(host.substr(1, host.size() - 2));
  return host;
}

}  // namespace

// Accepts leading blanks, a sign, then an optional base prefix: "$1BB" and "0x1BB" give 443, "&17"
// gives 15 and "-%101" gives -5. Anything after the digits, even a blank, makes the whole text
// invalid.
std::optional<int32_t> ParseWholeNumber32(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < text.size()) {
    const char c = text[i];
    if (c == '$' || c == 'x' || c == 'X') {
      base = 16;
      ++i;
    } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      base = 16;
      i += 2;
    } else if (c == '%') {
      base = 2;
      ++i;
    } else if (c == '&') {
      base = 8;
      ++i;
    }
  }
  // Nothing is left for an empty text, a lone sign or a bare prefix such as "0x".
  if (i >= text.size()) return std::nullopt;
  // The magnitude may reach 2^31 for a negative number.
  constexpr uint64_t kLimit = uint64_t{1} << 31;
  uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i]);
    if (d >= base) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // Testing after each digit keeps the value at or below 2^31, so the next multiplication by at
    // most 16 cannot overflow 64 bits, however long the text is.
    if (value > kLimit) return std::nullopt;
  }
  // Negated in 64 bits because 2^31 itself does not fit an int32_t, while -2^31 does.
  if (negative) return static_cast<int32_t>(-static_cast<int64_t>(value));
  if (value == kLimit) return std::nullopt;
  return static_cast<int32_t>(value);
}

// The forms are tried in a fixed order: comma, brackets, then colon. The comma comes first because
// it separates the port even from an IPv6 address without brackets: "2001:db8::1, 8443" gives port
// 8443.
THostImportLine ParseHostImportLine(std::string_view rawLine) {
  const std::string_view line = Trim(rawLine);
  if (line.empty() || line.front() == '#') return {};

  const size_t comma = line.find(',');
  if (comma != std::string_view::npos) {
    const std::string_view host = StripBrackets(Trim(line.substr(0, comma)));
    const auto port = ParseWholeNumber32(Trim(line.substr(comma + 1)));
    // After a comma, a missing or unreadable port means 443; the line is not rejected for it.
    return Finish(host, port.value_or(443));
  }

  if (line.front() == '[') {
    const size_t close = line.find(']');
    if (close == std::string_view::npos) return Invalid(Translate("\"[\" without \"]\""));
    const std::string_view host = Trim(line.substr(1, close - 1));
    // Not trimmed, so the colon must follow the bracket directly: "[::1]:8443" is accepted, "[::1]
    // :8443" is not.
    const std::string_view rest = line.substr(close + 1);
    if (rest.empty()) return Finish(host, 443);
    if (rest.front() == ':') {
      if (const auto port = ParseWholeNumber32(rest.substr(1))) return Finish(host, *port);
    }
    return Invalid(Translate("\"]\" is not followed by a colon and a port number"));
  }

  const size_t colon = line.rfind(':');
  if (colon == std::string_view::npos) return Finish(line, 443);
  if (line.find(':') != colon) return Finish(line, 443);  // a bare IPv6 address
  if (const auto port = ParseWholeNumber32(line.substr(colon + 1))) return Finish(Trim(line.substr(0, colon)), *port);
  // The text after the single colon is no number, so the whole line, colon included, is judged as
  // a host name.
  return Finish(line, 443);
}

// The byte-order mark selects the decoding, and without one the bytes are taken as UTF-8. Either
// way the lines come out as well-formed UTF-8.
std::vector<std::string> SplitImportText(std::span<const uint8_t> bytes) {
  std::string text;
  if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    const bool bigEndian = bytes[0] == 0xFE;
    text.reserve(bytes.size());
    auto unit = [&](size_t i) -> char32_t {
      return bigEndian ? static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1])
                       : static_cast<char32_t>(bytes[i] | (bytes[i + 1] << 8));
    };
    size_t i = 2;
    for (; i + 1 < bytes.size(); i += 2) {
      char32_t u = unit(i);
      // The second test makes sure that a complete low unit follows. After FF FE, the bytes 3D D8
      // 00 DE give D83D and DE00, which join to U+1F600.
      if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
        const char32_t low = unit(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          AppendUtf8(text, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          // Skips the low surrogate; the loop's own step skips the high one.
          i += 2;
          continue;
        }
      }
      AppendUtf8(text, u);  // a lone surrogate becomes U+FFFD
    }
    if (i < bytes.size()) AppendUtf8(text, 0xFFFD);  // an odd last byte
  } else {
    std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (raw.size() >= 3 && raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
    text = SanitizeReportUtf8(raw);
  }

  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.emplace_back(text, start, i - start);
      // CR LF counts as one line end, a lone CR or LF as one too. Empty lines are kept, because
      // ImportHosts derives the reported line numbers from the positions in this list.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // The last line may lack a line end; a text that ends with one gets no extra empty line.
  if (start < text.size()) lines.emplace_back(text, start);
  return lines;
}

THostImportResult ImportHosts(std::span<const uint8_t> bytes, THostListService& hosts,
                              const std::function<void()>& refreshViews) {
  THostImportResult result;
  const auto lines = SplitImportText(bytes);
  for (size_t i = 0; i < lines.size(); ++i) {
    const THostImportLine parsed = ParseHostImportLine(lines[i]);
    if (parsed.Kind == THostLineKind::Host) {
      hosts.AddHost(parsed.Address, parsed.Port, std::string());
      ++result.Added;
    } else if (parsed.Kind == THostLineKind::Invalid) {
      // A rejected line does not stop the import. Numbers start at 1, as in a text editor.
      result.Rejected.push_back(Format(Translate("line %d: %s"), i + 1, parsed.Reason));
    }
  }
  // The views are refreshed before the check is requested, so the refresh does not wait for it.
  if (refreshViews) refreshViews();
  hosts.CheckNow();
  return result;
}

THostImportResult ImportHostsFromFile(const std::string& fileName, THostListService& hosts,
                                      const std::function<void()>& refreshViews) {
  // A file that cannot be read or is too large raises here, before any host is added.
  const auto bytes = ReadWholeFile(fileName, kMaxImportFileBytes);
  return ImportHosts(bytes, hosts, refreshViews);
}

// ---------------------------------------------------------------------------

TReportFormat ReportFormatFromFilterIndex(int32_t filterIndex) {
  // Filter indexes count from 1, as in the Windows file dialogs. Index 1 and every value without a
  // case give HTML.
  switch (filterIndex) {
    case 2:
      return TReportFormat::CSV;
    case 3:
      return TReportFormat::Text;
    case 4:
      return TReportFormat::XML;
    case 5:
      return TReportFormat::JSON;
    default:
      return TReportFormat::HTML;
  }
}

std::unique_ptr<TReportWriter> CreateReportWriter(TReportFormat format, std::ostream& stream,
                                                  const std::string& csvSeparator) {
  switch (format) {
    case TReportFormat::CSV:
      if (csvSeparator.empty()) return std::make_unique<TCSVReportWriter>(stream);
      return std::make_unique<TCSVReportWriter>(stream, csvSeparator);
    case TReportFormat::Text:
      return std::make_unique<TTextReportWriter>(stream);
    case TReportFormat::XML:
      return std::make_unique<TXMLReportWriter>(stream);
    case TReportFormat::JSON:
      return std::make_unique<TJSONReportWriter>(stream);
    case TReportFormat::HTML:
      break;
  }
  return std::make_unique<THTMLReportWriter>(stream, std::string(kReportProductName));
}

void WriteHostReport(TReportWriter& writer, const std::vector<std::string>& titles,
                     const std::vector<THostReportRow>& rows) {
  writer.BeginTable(std::string(kHostReportTableId), std::string(kReportProductName));
  writer.WriteHeader(titles);
  // Values are matched to titles by position alone, so this order has to stay the same as in
  // HostReportTitles.
  for (const auto& row : rows) {
    writer.BeginRecord();
    writer.WriteValue(row.Name);
    writer.WriteValue(row.Host);
    writer.WriteValue(row.Grade);
    writer.WriteValue(row.Expires);
    writer.WriteValue(row.Status);
    writer.EndRecord();
  }
  writer.EndTable();
  writer.Finish();
}

std::string HostReportBytes(TReportFormat format, const std::vector<std::string>& titles,
                            const std::vector<THostReportRow>& rows, const std::string& csvSeparator) {
  std::ostringstream stream(std::ios::binary);
  {
    // The inner block destroys the writer before the text is taken from the stream, so nothing can
    // be written after that.
    auto writer = CreateReportWriter(format, stream, csvSeparator);
    WriteHostReport(*writer, titles, rows);
  }
  return std::move(stream).str();
}

void SaveHostReport(const std::string& fileName, TReportFormat format, const std::vector<std::string>& titles,
                    const std::vector<THostReportRow>& rows) {
  // The report is complete before WriteWholeFile empties the target, so a failure while building
  // it leaves an existing file untouched.
  WriteWholeFile(fileName, HostReportBytes(format, titles, rows));
}

// ---------------------------------------------------------------------------

std::vector<std::string> HostReportTitles() {
  return {Translate("Name"), Translate("Host"), Translate("Grade"), Translate("Expires"), Translate("Status")};
}

THostReportRow HostReportRowFor(const THostSnapshot& snapshot) {
  // A zero character would otherwise end up inside the report text.
  const TGrade grade = snapshot.Grade == '\0' ? NoGrade : snapshot.Grade;
  return {snapshot.GetDisplayName(), snapshot.GetHostAndPort(), std::string(1, grade), snapshot.GetExpiryText(),
          CertStatusToText(snapshot.Status)};
}

std::vector<THostReportRow> HostReportRows(const THostSnapshotList& snapshots) {
  std::vector<THostReportRow> rows;
  rows.reserve(snapshots.size());
  for (const auto& s : snapshots)
    if (s) rows.push_back(HostReportRowFor(*s));
  return rows;
}

void SaveHostReport(const std::string& fileName, int32_t filterIndex, const THostSnapshotList& snapshots) {
  SaveHostReport(fileName, ReportFormatFromFilterIndex(filterIndex), HostReportTitles(), HostReportRows(snapshots));
}

// ---------------------------------------------------------------------------

namespace {

// True when both names lead to one existing file.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  // Compares the files themselves, not the names, so another spelling or a link is recognised. An
  // error, such as a target that does not exist yet, counts as different.
  const bool same = std::filesystem::equivalent(PathFromUtf8(a), PathFromUtf8(b), ec);
  return !ec && same;
}

}  // namespace

void ExportConfiguration(TSQLiteDBEx& db, const std::string& fileName, bool overwrite) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(PathFromUtf8(fileName), ec);
  // Tested before the overwrite flag, so that permission to overwrite never extends to the open
  // database.
  if (SameFile(fileName, db.FileName()))
    throw ELorimandError(Translate("The configuration cannot be exported onto the database in use."));
  if (exists && !overwrite) throw ELorimandError(Format(Translate("The file \"%s\" already exists."), fileName));
  // The copy is made beside the target and put in its place only when complete, so
  // a failed export leaves an existing file as it was.
  const std::filesystem::path target = PathFromUtf8(fileName);
  std::filesystem::path partial = target;
  // The suffix is added to the full name, "a.db" becoming "a.db.lorimand-export.tmp". Staying in
  // the same directory lets the rename replace the target without copying. The next line clears a
  // leftover of an earlier export.
  partial += ".lorimand-export.tmp";
  std::filesystem::remove(partial, ec);
  const std::u8string partialName = partial.u8string();
  try {
    {
      // The lock covers the copy only and is released before the file operations that follow.
      TSQLiteLock lock(db);
      db.BackupTo(std::string(partialName.begin(), partialName.end()), true);
    }
    // A rollback journal or write-ahead log left beside the file being replaced
    // belongs to the old file: SQLite would apply it to the new one when the copy is
    // read (and an import would refuse the copy or roll its pages back).
    for (const char* suffix : {"-journal", "-wal"}) {
      std::filesystem::path log = target;
      log += suffix;
      // A log that does not exist is no error here; ec is set only when an existing one could not
      // be removed.
      std::filesystem::remove(log, ec);
      if (ec) {
        std::filesystem::remove(partial, ec);
        throw ELorimandError(Format(
            Translate("The configuration could not be written to \"%s\": the old log \"%s\" beside it cannot be removed."),
            fileName, fileName + suffix));
      }
    }
    std::filesystem::rename(partial, target);
  } catch (const std::filesystem::filesystem_error& e) {
    // The error-code form of remove does not throw a file system error, so a failed cleanup cannot
    // hide the reason for the failure.
    std::filesystem::remove(partial, ec);
    throw ELorimandError(Format(Translate("The configuration could not be written to \"%s\": %s"), fileName, e.what()));
  } catch (...) {
    std::filesystem::remove(partial, ec);
    throw;
  }
}

void ExportConfiguration(const std::string& fileName, bool overwrite) {
  ExportConfiguration(Storage(), fileName, overwrite);
}

void ImportConfiguration(TSQLiteDBEx& db, TSettingsManager& settings, THostListService& hosts,
                         const std::string& fileName, const std::function<void()>& afterReload) {
  hosts.StopChecking();
  // The first failure is held back until hosts are reloaded and checking runs again, then raised.
  // Raising it at once would leave checking stopped.
  std::exception_ptr failure;
  try {
    if (SameFile(fileName, db.FileName()))
      throw ELorimandError(Translate("The chosen file is the database in use; nothing was imported."));
    {
      TSQLiteLock lock(db);
      db.RestoreFrom(fileName);
    }
    // The settings in memory follow the imported ones, so that the next save keeps
    // them; the interface language is left to the restart the application offers.
    settings.Load(TLanguageOnLoad::Keep);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    // Runs after a failed restore as well, so that the host list follows whatever the database now
    // holds.
    hosts.LoadHosts();
  } catch (...) {
    // An earlier failure is kept, since it is the more likely cause of this one.
    if (!failure) failure = std::current_exception();
  }
  hosts.StartChecking();
  if (afterReload) afterReload();
  if (failure) std::rethrow_exception(failure);
}

void ImportConfiguration(const std::string& fileName, THostListService& hosts,
                         const std::function<void()>& afterReload) {
  ImportConfiguration(Storage(), Settings(), hosts, fileName, afterReload);
}

// ---------------------------------------------------------------------------

std::vector<uint8_t> ReadWholeFile(const std::string& fileName, size_t maxBytes) {
  std::ifstream in(PathFromUtf8(fileName), std::ios::binary);
  if (!in) throw ELorimandError(Format(Translate("Cannot open file \"%s\"."), fileName));
  std::vector<uint8_t> bytes;
  char buffer[65536];
  // The last, short read puts the stream in a failed state, but its bytes are still counted and
  // appended before the loop ends: 70000 bytes arrive as 65536 and 4464.
  while (in) {
    in.read(buffer, sizeof buffer);
    const auto got = static_cast<size_t>(in.gcount());
    // Tested before appending, so the vector never exceeds the limit; a file of exactly maxBytes
    // is accepted.
    if (bytes.size() + got > maxBytes) throw ELorimandError(Format(Translate("The file \"%s\" is too large."), fileName));
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  // Only bad() signals a read error here, because reaching the end normally sets the fail state
  // too.
  if (in.bad()) throw ELorimandError(Format(Translate("Cannot read file \"%s\"."), fileName));
  return bytes;
}

void WriteWholeFile(const std::string& fileName, std::string_view bytes) {
  // Opening empties an existing file at once, so its old content is gone even if the write then
  // fails.
  std::ofstream out(PathFromUtf8(fileName), std::ios::binary | std::ios::trunc);
  if (!out) throw ELorimandError(Format(Translate("Cannot create file \"%s\"."), fileName));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so an error such as a full disk may appear only now; the
  // test has to come after it.
  out.close();
  if (!out) throw ELorimandError(Format(Translate("Cannot write file \"%s\"."), fileName));
}

}  // namespace lorimand
