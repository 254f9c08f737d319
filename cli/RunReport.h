// What one flash run tells its user, event by event, and its two forms: for a person (lines, the progress
// bar, the waiting line, the failure line on standard error) and for programs (--json: one JSON object per
// event on standard output, nothing on standard error). FlashRun calls it; it decides what is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "AppLogger.h"
#include "Console.h"
#include "Options.h"
#include "ProgressTracker.h"

namespace Cli {

struct StartEvent {
  std::string file;
  std::string port;
  std::size_t segments = 0;
  std::uint64_t bytes = 0;
  std::string sha256;  // empty when the file could not be read for it
};

struct WaitEvent {
  std::string port;
  std::chrono::milliseconds left{0};
  unsigned tries = 0;  // tries of the start so far
  std::string reason;  // the library's reason for the last failed try
};

// What failed, as the failure line says it: `line` is the whole line (without "nativeflash: "), `reason`
// the library's part of it, `kind` one word for programs: usage, file, simulator, connect, wait, flash,
// verify, end, memory, interrupted, stopped; `category` the library's failure category ("port-not-found",
// BltErrorCategoryName), empty where the library reported none.
struct Failure {
  std::string kind;
  std::string line;
  std::string reason;
  std::string category;
};

struct VerifySummary {
  std::string method;    // "checksum", "read back", "checksum and read back", or "none" (--verify-skip all)
  std::string checksum;  // "CRC_32", ...; empty without one
  std::uint64_t checksummedBytes = 0;
  std::uint64_t readBackBytes = 0;
  std::uint64_t skippedBytes = 0;  // left out by --verify-skip
  double seconds = 0;
  std::string mode;      // "strong", "checksum", "readback"
  std::string strength;  // "strong", "weak" (an additive checksum alone), "none"
};

// The first byte where the ECU's memory differs from the file.
struct Difference {
  std::uint32_t address = 0;
  std::uint8_t expected = 0;  // the file's byte
  std::uint8_t read = 0;      // the ECU's
};

// --if-changed: what the comparison before the flash found.
struct PrecheckSummary {
  bool equal = false;   // the ECU held the file: nothing was flashed
  std::string finding;  // why not ("the ECU's memory differs from the image", ...); empty when equal
  std::string reason;   // the library's part of it
};

struct ResultEvent {
  std::string job = "flash";  // the kind: "flash", "verify-only", "if-changed"
  // The job's outcome ("flashed", "already-on-ecu", "equal", "different", "verify-differs", ...); empty
  // where the run ended before the job (bad usage, a simulator that could not start).
  std::string outcome;
  int exitCode = kExitFailed;
  std::string file;
  std::string port;
  std::string sha256;
  std::uint64_t bytes = 0;              // the file's payload, once known
  double seconds = 0;                   // the whole run
  std::optional<VerifySummary> verify;  // absent: not verified (--no-verify, or it stopped before)
  std::optional<Failure> failure;
  std::optional<unsigned> tries;            // with --wait: the tries of the start
  std::optional<Difference> difference;     // a verify that found the ECU's memory different
  std::optional<PrecheckSummary> precheck;  // --if-changed, once the comparison ended
};

class RunReport {
 public:
  using Clock = ProgressTracker::Clock;
  virtual ~RunReport() = default;

  virtual void Start(const StartEvent& event) = 0;
  // A log entry of the component or of nativeflash, to be shown at the run's verbosity.
  virtual void Entry(const Core::Utils::AppLogger::LogEntry& entry) = 0;
  virtual void Progress(const ProgressSnapshot& snapshot, Clock::time_point now) = 0;
  virtual void EndProgress(bool completed) = 0;
  virtual void WaitStarted(const WaitEvent& event) = 0;
  // Between tries, and about once a second while the device is missing.
  virtual void WaitGoesOn(const WaitEvent& event) = 0;
  virtual void WaitEnded(const WaitEvent& event, bool connected) = 0;
  // `count` tries after the one shown failed the same way; their log entries were not shown.
  virtual void SameFailures(unsigned count) = 0;
  // A line of nativeflash's own ("flashed ...", "verified: ...").
  virtual void Say(const std::string& line) = 0;
  virtual void Warn(const std::string& line) = 0;
  virtual void Fail(const Failure& failure) = 0;
  virtual void Result(const ResultEvent& event) = 0;
};

// "(17 more tries failed the same way)".
std::string SameFailuresText(unsigned count);
// "waiting for the bootloader on /dev/ttyUSB0: reset or power the ECU (12 s left)".
std::string WaitingText(const WaitEvent& event);

std::unique_ptr<RunReport> MakeHumanReport(Console& console, Verbosity verbosity);
std::unique_ptr<RunReport> MakeJsonReport(Console& console, Verbosity verbosity);

}  // namespace Cli
