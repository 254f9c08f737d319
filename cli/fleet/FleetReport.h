// What a run over several ECUs tells its user: each ECU's events through a RunReport of its own, the same
// interface that one ECU's run tells through, and the parent's own lines, the status block and the end
// through the fleet's. Two forms, as for one ECU: for a person (FleetHumanReport.cpp: on a terminal a line
// per ECU redrawn in place with the warnings and failures above it, elsewhere every line of every ECU after
// its label; then a table and a count) and for programs (FleetJsonReport.cpp: every event tagged with its
// ECU, then a summary). FleetRun decides what happened; only the reports write to the console.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "Console.h"
#include "FleetStatus.h"
#include "JsonLines.h"
#include "Options.h"
#include "RunReport.h"

namespace Cli {

class FleetReport {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~FleetReport() = default;

  // The report of the `index`-th ECU (0-based), for what its nativeflash tells.
  virtual RunReport& Ecu(std::size_t index) = 0;
  // Bad usage found before any ECU is touched (exit 2): said on standard error, with --json too.
  virtual void Usage(const std::string& line) = 0;
  // The file cannot be flashed, so no ECU is touched: said once, and with --json as every ECU's result.
  virtual void Refused(const Failure& failure, const std::vector<ResultEvent>& results) = 0;
  // A line of the parent's own (the interrupt passed on to every ECU).
  virtual void Note(const std::string& line) = 0;
  // A line that the `index`-th ECU's nativeflash wrote to its standard error: a crash's words.
  virtual void ChildSaid(std::size_t index, const std::string& line) = 0;
  // The ECUs' statuses may have changed: a terminal's block is redrawn, at most every 100 ms.
  virtual void Update(Clock::time_point now) = 0;
  // The end: the table and the count, or the summary event.
  virtual void Finish(const SummaryEvent& summary, const std::string& verdict) = 0;
};

// The report of the run's form (--json or not); `ecus` are the statuses that FleetRun keeps, read when
// shown.
std::unique_ptr<FleetReport> MakeFleetReport(const Options& options, Console& console,
                                             const std::vector<EcuStatus>& ecus);
std::unique_ptr<FleetReport> MakeHumanFleetReport(Console& console, Verbosity verbosity,
                                                  const std::vector<EcuStatus>& ecus);
std::unique_ptr<FleetReport> MakeJsonFleetReport(Console& console, Verbosity verbosity,
                                                 const std::vector<EcuStatus>& ecus);

}  // namespace Cli
