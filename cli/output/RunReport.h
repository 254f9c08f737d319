// What one flash run tells its user, event by event (the events are JsonLines.h's), and its two forms: for a
// person (lines, the progress bar, the waiting line, the failure line on standard error) and for programs
// (--json: one JSON object per event on standard output, nothing on standard error). FlashRun calls it for
// one ECU; a run over several ECUs calls one per ECU with what that ECU's nativeflash told (FleetReport.h).
// It decides what is shown.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "AppLogger.h"
#include "Console.h"
#include "JsonLines.h"
#include "Options.h"
#include "ProgressTracker.h"

namespace Cli {

class RunReport {
 public:
  using Clock = ProgressTracker::Clock;
  virtual ~RunReport() = default;

  virtual void Start(const StartEvent& event) = 0;
  // A log entry of the component, to be shown at the run's verbosity.
  virtual void Entry(const Core::Utils::AppLogger::LogEntry& entry) = 0;
  virtual void Progress(const ProgressSnapshot& snapshot, Clock::time_point now) = 0;
  virtual void EndProgress(bool completed) = 0;
  virtual void WaitStarted(const WaitEvent& event) = 0;
  // Between tries, and about once a second while the device is missing.
  virtual void WaitGoesOn(const WaitEvent& event) = 0;
  virtual void WaitEnded(const WaitEndEvent& event) = 0;
  // `count` tries after the one shown failed the same way; their log entries were not shown.
  virtual void SameFailures(unsigned count) = 0;
  // A line of nativeflash's own ("flashed ...", "verified: ...").
  virtual void Say(const std::string& line) = 0;
  virtual void Warn(const std::string& line) = 0;
  // A note of nativeflash's own that may come from another thread while the run goes on (what an interrupted
  // flash waits for, a log file that cannot be written): it touches nothing but the console.
  virtual void Note(const std::string& line) = 0;
  virtual void Fail(const Failure& failure) = 0;
  virtual void Result(const ResultEvent& event) = 0;
};

// "(17 more tries failed the same way)".
std::string SameFailuresText(unsigned count);
// "waiting for the bootloader on /dev/ttyUSB0: reset or power the ECU (12 s left)".
std::string WaitingText(const WaitEvent& event);
// "waiting for the bootloader on /dev/ttyUSB0: connected after 3 tries in 4.2 s".
std::string WaitEndText(const WaitEndEvent& event);

// What comes before each line of one ECU among several ("#2 /dev/pts/5: "); empty for a run of one.
using LinePrefix = std::function<std::string()>;

std::unique_ptr<RunReport> MakeHumanReport(Console& console, Verbosity verbosity, LinePrefix prefix = {});
// `tag`: with several ECUs, the ECU that every event names.
std::unique_ptr<RunReport> MakeJsonReport(Console& console, Verbosity verbosity,
                                          std::function<JsonLines::Tag()> tag = {});

}  // namespace Cli
