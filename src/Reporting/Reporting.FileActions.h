#pragma once

// What the main window's file actions do, without their dialogs: importing hosts
// from a text or CSV file, saving the host list as a report, and exporting and
// importing the configuration.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Core.HostListService.h"
#include "Core/Core.Snapshot.h"
#include "Core/General.SQLiteDB.h"
#include "Reporting/Reporting.Base.h"

namespace lorimand {

class TSettingsManager;

// ---------------------------------------------------------------------------
// Host import
// ---------------------------------------------------------------------------

// A whole number: any spaces or tabs, an optional "+" or "-", then one or more
// digits of one base: decimal without prefix, hexadecimal after "$", "x", "X",
// "0x" or "0X", binary after "%", octal after "&"; nothing after the digits.
// Empty when the text is no such number or the value does not fit 32 signed bits.
std::optional<int32_t> ParseWholeNumber32(std::string_view text);

enum class THostLineKind : uint8_t {
  Skip,     // empty, or a comment beginning with "#"
  Host,     // Address and Port hold a host to add
  Invalid,  // a line that names no usable host; Reason says why
};

struct THostImportLine {
  THostLineKind Kind = THostLineKind::Skip;
  std::string Address;
  int32_t Port = 443;
  std::string Reason;
};

// One line of an import file. The line is trimmed of spaces and control characters;
// "host, port" splits at the first comma (a port that is no number stays 443);
// "[address]:port" and "[address]" take the address between the brackets; a line
// with more than one colon otherwise is a bare IPv6 address on port 443; "host:port"
// splits at the colon when the port is a number, else the whole line is the host.
// A port outside 1..65535 or a host that HostAddressProblem refuses (empty,
// too long, holding a space or a control character) makes the line Invalid.
THostImportLine ParseHostImportLine(std::string_view line);

// The lines of an import file's bytes: a byte-order mark selects UTF-8, UTF-16LE or
// UTF-16BE, no mark means UTF-8; ill-formed sequences become U+FFFD; lines end at
// CR LF, LF or CR.
std::vector<std::string> SplitImportText(std::span<const uint8_t> bytes);

struct THostImportResult {
  int32_t Added = 0;
  // "line N: reason" for every line that named no usable host.
  std::vector<std::string> Rejected;
};

// Adds the hosts of an import file's bytes in order, then refreshes the views and
// starts a check pass. An exception from AddHost ends the import: the hosts added
// before it stay, the views are not refreshed.
THostImportResult ImportHosts(std::span<const uint8_t> bytes, THostListService& hosts,
                              const std::function<void()>& refreshViews);
// The same for a file (UTF-8 name); an unreadable file raises ELorimandError and
// adds nothing.
THostImportResult ImportHostsFromFile(const std::string& fileName, THostListService& hosts,
                                      const std::function<void()>& refreshViews);

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------

enum class TReportFormat : uint8_t { HTML, CSV, Text, XML, JSON };

// The format of the save dialog's selected filter (1-based): 2 CSV, 3 text, 4 XML,
// 5 JSON, anything else HTML. The file name's extension plays no part.
TReportFormat ReportFormatFromFilterIndex(int32_t filterIndex);

// The identifier of the host table and the caption and title of every report.
inline constexpr std::string_view kHostReportTableId = "certificates";
inline constexpr std::string_view kReportProductName = "Lorimand";

// A writer of the format over a stream; the HTML page is titled kReportProductName.
// The CSV writer uses the given separator, or the regional one when it is empty.
std::unique_ptr<TReportWriter> CreateReportWriter(TReportFormat format, std::ostream& stream,
                                                  const std::string& csvSeparator = {});

// One row of the host table: display name, address (and port), grade, expiry
// text and status text.
struct THostReportRow {
  std::string Name;
  std::string Host;
  std::string Grade;
  std::string Expires;
  std::string Status;
};

// Writes the host table (one table, the given column titles, one record per row)
// and finishes the document.
void WriteHostReport(TReportWriter& writer, const std::vector<std::string>& titles,
                     const std::vector<THostReportRow>& rows);
// The whole report file's bytes.
std::string HostReportBytes(TReportFormat format, const std::vector<std::string>& titles,
                            const std::vector<THostReportRow>& rows, const std::string& csvSeparator = {});

// Creates or replaces the file with the report. The report is composed in memory
// first, so a failure while writing it leaves an existing file untouched.
void SaveHostReport(const std::string& fileName, TReportFormat format, const std::vector<std::string>& titles,
                    const std::vector<THostReportRow>& rows);

// ---------------------------------------------------------------------------
// The host table of the monitoring core
// ---------------------------------------------------------------------------

// The translated column titles: Name, Host, Grade, Expires, Status.
std::vector<std::string> HostReportTitles();
// The row of one host: display name, address with port, grade ("-" for none),
// expiry text and translated status.
THostReportRow HostReportRowFor(const THostSnapshot& snapshot);
std::vector<THostReportRow> HostReportRows(const THostSnapshotList& snapshots);
// Saves the host list in the format of the save dialog's filter (1-based), with the
// column titles of the current language.
void SaveHostReport(const std::string& fileName, int32_t filterIndex, const THostSnapshotList& snapshots);

// ---------------------------------------------------------------------------
// Configuration transfer
// ---------------------------------------------------------------------------

// Copies the live database into the file (online backup, then VACUUM) under the
// database lock. An existing file is replaced only when overwrite is set (the save
// dialog asks first); otherwise, and for the database file itself, ELorimandError is
// raised and nothing is written. A database failure raises ESQLiteException. A
// rollback journal or write-ahead log left beside the file ("-journal", "-wal")
// belongs to the file replaced and is removed with it.
void ExportConfiguration(TSQLiteDBEx& db, const std::string& fileName, bool overwrite);
// The same for the program's database (Storage()).
void ExportConfiguration(const std::string& fileName, bool overwrite);

// Replaces the live database with a copy exported before: stops checking, restores
// under the database lock, all or nothing (TSQLiteDB::RestoreFrom: the file is
// copied with the logs beside it and checked whole on a read-only copy; a refused
// file raises ERestoreRejected naming the failed check, or the log that cannot
// belong to the file, and leaves the live file byte for byte as it was), reloads
// the settings from the restored database, then in every case reloads the hosts,
// starts checking again and calls afterReload (clear the alert memory, refresh the
// views). A failure is raised after that, with its message. The interface language
// does not change live: when the imported LANGUAGE names another one,
// settings.LanguageChangePending() is true and the application offers the restart
// its language menu uses.
void ImportConfiguration(TSQLiteDBEx& db, TSettingsManager& settings, THostListService& hosts,
                         const std::string& fileName, const std::function<void()>& afterReload);
// The same for the program's database and settings (Storage(), Settings()).
void ImportConfiguration(const std::string& fileName, THostListService& hosts,
                         const std::function<void()>& afterReload);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// A file's whole contents (UTF-8 name); raises ELorimandError when it cannot be read
// or is larger than maxBytes.
std::vector<uint8_t> ReadWholeFile(const std::string& fileName, size_t maxBytes);
// Creates or replaces a file with the bytes; raises ELorimandError on failure.
void WriteWholeFile(const std::string& fileName, std::string_view bytes);

}  // namespace lorimand
