#pragma once
// The page the detail panel shows on its History tab for a host with a long
// history, as the program builds it: the style sheet of the default scheme
// ("Citrus", white text on grey), the header of a pending host named "History" at
// history.example.com, the two tabs with History active and one table row per
// record, newest first. The benchmarks of parsing, styling, layout, input, the HTML
// view and the detail panel take it from here, so they measure the same page, the
// one a user sees (the paint benchmark keeps a simpler page of its own, so its
// figures stay comparable with earlier ones). A GUI test checks that
// the detail panel builds exactly this text from the records below.
//
// The records are fixed (dates included), so the page is the same on every run.

#include <cstdio>
#include <string>

#include "Core/Common.Types.h"

namespace lorimand::bench {

// The host the page is about.
inline constexpr const char* kHistoryHostAddress = "history.example.com";
inline constexpr const char* kHistoryHostName = "History";

// Record i of the host's history in the order it was saved (0 the oldest): one check
// a day from 8 November 2022, 10:00 local time, alternating grades and statuses.
struct THistoryBenchRecord {
  TDateTime Seen = 0;
  TCertStatus Status = csOK;
  TGrade Grade = 'A';
};
inline THistoryBenchRecord HistoryBenchRecord(int i) {
  constexpr TDateTime kFirst = 44873.0 + 10.0 / 24;  // 2022-11-08 10:00
  return THistoryBenchRecord{kFirst + i, i % 5 ? csOK : csExpiring, "ABCDF"[i % 5]};
}

// "8 Nov 2022 10:00", as the detail panel writes its dates.
inline std::string HistoryBenchDate(TDateTime value) {
  TDateParts parts;
  const std::string day = FormatDayMonthYear(value);
  if (day.empty() || !TryDecodeDateTime(value, parts)) return {};
  char time[8];
  std::snprintf(time, sizeof time, "%02d:%02d", static_cast<int>(parts.Hour), static_cast<int>(parts.Minute));
  return day + " " + time;
}

// The page with `rows` records in the default scheme (Citrus, its texts made
// readable), each saved once: first and last seen are the same, so the "Last seen"
// cell is empty, and the count is 1. Row N has the identifier "hist-N"; its cells are
// grade, status, subject, first seen, last seen, checks.
inline std::string HistoryPage(int rows) {
  std::string page =
      "<html><head><style>body { font-family: system-ui, sans-serif; font-size: 14px; margin: 0; padding: 0; "
      "background: #808080; color: #FFFFFF; }.header { padding: 6px 8px; display: flex; align-items: center; "
      "gap: 6px; border-bottom: 1px solid #666666; }.dot { width: 10px; height: 10px; border-radius: 50%; display: "
      "inline-block; vertical-align: middle; }.hostname { font-weight: bold; vertical-align: middle; }.grade "
      "{ border-radius: 4px; padding: 2px 8px; color: white; font-weight: bold; font-size: 14px; }.explanation "
      "{ color: #171717; font-size: 11px; margin-left: auto; }.tabs { display: flex; border-bottom: 1px solid "
      "#666666; }.tab { padding: 6px 16px; cursor: pointer; color: #171717; }.tab.active { border-bottom: 2px "
      "solid #00192D; color: #00192D; font-weight: bold; }.tab:hover { background: #949494; color: #2D2D2D; "
      "}.tab.active:hover { color: #002F53; }.fields { width: 100%; border-collapse: collapse; margin-top: "
      "4px; font-size: 13px; }.fields td { padding: 3px 8px; vertical-align: top; }.fields td.label { font-weight: "
      "bold; width: 120px; }.section-head { font-weight: bold; color: #000080; padding: 10px 8px 4px 8px; }.error-head "
      "{ font-weight: bold; color: #2E0D0D; padding: 10px 8px 4px 8px; }.error-text { color: #2E0D0D; padding: "
      "2px 8px; }.history { width: 100%; border-collapse: collapse; margin-top: 4px; font-size: 13px; }.history "
      "th { padding: 4px 8px; text-align: left; font-weight: bold; border-bottom: 1px solid #666666; }.history "
      "td { padding: 3px 8px; vertical-align: top; }.history tr:hover { background: #949494; color: #FFFFFF; "
      "}.grade-cell { white-space: nowrap; }.date-cell { color: #171717; }.history tr:hover .date-cell { color: "
      "#2D2D2D; }.no-host { text-align: center; padding: 40px 20px; color: #171717; }.detail-card { border: "
      "1px solid #666666; border-radius: 6px; background: #949494; color: #FFFFFF; padding: 6px 10px; margin: "
      "4px 8px 4px 28px; position: relative; }.detail-card .fields td.label { width: 100px; }</style></head><body><div "
      "class=\"header\"><span class=\"hostname\"><span class=\"dot\" style=\"background: #8C8C8C;\"></span> ";
  page += std::string(kHistoryHostName) + " (" + kHistoryHostAddress + ")</span></div>";
  page +=
      "<div class=\"tabs\"><div id=\"tab-cert\" class=\"tab\">Certificate</div><div id=\"tab-history\" class=\"tab "
      "active\">History</div></div><table class=\"history\"><tr><th>Grade</th><th>Status</th><th>Subject</th>"
      "<th>First seen</th><th>Last seen</th><th>Checks</th></tr>";
  page.reserve(page.size() + static_cast<size_t>(rows) * 330);
  for (int n = 0; n < rows; ++n) {
    const THistoryBenchRecord r = HistoryBenchRecord(rows - 1 - n);  // newest first
    const TColor c = GradeToColor(r.Grade);
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%02X%02X%02X", static_cast<unsigned>(ColorRed(c)),
                  static_cast<unsigned>(ColorGreen(c)), static_cast<unsigned>(ColorBlue(c)));
    page += "<tr id=\"hist-" + std::to_string(n) +
            "\" style=\"cursor: pointer;\"><td class=\"grade-cell\"><span class=\"dot\" style=\"background: " + colour +
            ";\"></span> " + std::string(1, r.Grade) + "</td><td>" + CertStatusToText(r.Status) + "</td><td>" +
            kHistoryHostAddress + "</td><td class=\"date-cell\">" + HistoryBenchDate(r.Seen) +
            "</td><td class=\"date-cell\"></td><td style=\"text-align: right;\">1</td></tr>";
  }
  return page + "</table></body></html>";
}

}  // namespace lorimand::bench
