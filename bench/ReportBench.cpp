// Saving the host list as a report: 10 000 hosts in each format, written to memory.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Core/Common.Types.h"
#include "Core/Core.Snapshot.h"
#include "Reporting/Reporting.FileActions.h"

namespace {

using namespace lorimand;

// Times HostReportBytes in five formats by two routes. BM_HostReport hands it rows that MakeRows
// built beforehand, so the writer alone is timed; BM_HostReportFromSnapshots turns the snapshots
// of MakeSnapshots into titles and rows inside the timed loop. Both build their 10 000 hosts once
// before the loop, and the registrations at the end pass each format to both. The titles here
// serve the first route; the second asks HostReportTitles for its own.
const std::vector<std::string> kTitles = {"Name", "Host", "Grade", "Expires", "Status"};

// A row follows from its index alone, so every run writes the same report.
std::vector<THostReportRow> MakeRows(int count) {
  std::vector<THostReportRow> rows;
  rows.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    // Every seventh name holds quotes, angle brackets and an ampersand, so that escaping is part
    // of the work. Row 11 gets the non-ASCII status, but row 55 gets "Expiring Soon", as the test
    // for 5 comes first. The non-ASCII literal is split in two because the "e" after \x9F would
    // otherwise be read as one more hexadecimal digit.
    rows.push_back({i % 7 == 0 ? "Server \"" + n + "\" <prod> & co" : "host-" + n + ".example.com",
                    i % 3 == 0 ? "host-" + n + ".example.com:8443" : "host-" + n + ".example.com",
                    std::string(1, "ABCDF-"[i % 6]), std::to_string(i % 400) + " days  15 Mar 2027",
                    i % 5 == 0 ? "Expiring Soon" : (i % 11 == 0 ? "Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1" : "OK")});
  }
  return rows;
}

void BM_HostReport(benchmark::State& state, TReportFormat format) {
  const auto rows = MakeRows(10000);
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string report = HostReportBytes(format, kTitles, rows, ",");
    bytes = report.size();
    benchmark::DoNotOptimize(report.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// The whole save path from the host manager's snapshots: translated titles, expiry
// and status texts, then the writer.
THostSnapshotList MakeSnapshots(int count) {
  THostSnapshotList list;
  const TDateTime now = Now();
  for (int i = 0; i < count; ++i) {
    auto s = std::make_unique<THostSnapshot>();
    s->ID = i + 1;
    s->Address = "host-" + std::to_string(i) + ".example.com";
    s->DisplayName = i % 2 ? "Server " + std::to_string(i) : "";
    s->Port = i % 3 == 0 ? 8443 : 443;
    s->Grade = "ABCDF-"[i % 6];
    s->Status = static_cast<TCertStatus>(i % 9);
    // Zero for every tenth host; the others lie between 29 days ago and 369 days ahead: i = 1
    // gives now - 29, i = 399 gives now + 369.
    s->NotAfter = i % 10 == 0 ? 0 : now + (i % 400) - 30;
    list.push_back(std::move(s));
  }
  return list;
}

void BM_HostReportFromSnapshots(benchmark::State& state, TReportFormat format) {
  const auto snapshots = MakeSnapshots(10000);
  for (auto _ : state) {
    const std::string report = HostReportBytes(format, HostReportTitles(), HostReportRows(snapshots), ",");
    benchmark::DoNotOptimize(report.data());
  }
}

BENCHMARK_CAPTURE(BM_HostReportFromSnapshots, HTML, TReportFormat::HTML)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostReportFromSnapshots, CSV, TReportFormat::CSV)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostReportFromSnapshots, Text, TReportFormat::Text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostReportFromSnapshots, XML, TReportFormat::XML)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostReportFromSnapshots, JSON, TReportFormat::JSON)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(BM_HostReport, HTML, TReportFormat::HTML)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostReport, CSV, TReportFormat::CSV)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostReport, Text, TReportFormat::Text)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostReport, XML, TReportFormat::XML)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostReport, JSON, TReportFormat::JSON)->Unit(benchmark::kMillisecond);

}  // namespace
