// The events of one nativeflash run, typed, and their JSON Lines form (--json): one object per line, its
// "type" first. The reports take these events (RunReport.h); the writer of --json encodes them and the
// parent of several ECUs decodes its children's lines with the same functions, so that every key is named
// once, here (JsonLines.cpp), and a new field is one member and one key. The README's table of types and
// fields says what each means.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "AppLogger.h"
#include "ProgressTracker.h"

namespace Cli {

// "start": the file is checked, the port known.
struct StartEvent {
  std::string file;
  std::string port;
  std::size_t segments = 0;
  std::uint64_t bytes = 0;
  std::string sha256;  // empty when the file could not be read for it
};

// "waiting": --wait, when the wait starts and after each failed try.
struct WaitEvent {
  std::string port;
  std::chrono::milliseconds left{0};
  unsigned tries = 0;  // tries of the start so far
  std::string reason;  // the library's reason for the last failed try
};

// "waited": --wait, when the wait ends.
struct WaitEndEvent {
  std::string port;
  bool connected = false;
  unsigned tries = 0;
  std::chrono::milliseconds left{0};
  double seconds = 0;  // since the wait started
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

// "result": last, once per ECU.
struct ResultEvent {
  std::string job = "flash";  // the kind: "flash", "verify-only", "if-changed"
  // The job's outcome ("flashed", "already-on-ecu", "equal", "different", "verify-differs", ...); empty
  // where the run ended before the job (bad usage, a simulator that could not start).
  std::string outcome;
  int exitCode = 1;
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
  std::string version;                      // nativeflash's, "0.1.0"
  std::string time;                         // when the run ended, UTC: "2025-01-31T13:05:11.042Z"

  bool Ok() const { return exitCode == 0; }
  // Every compared byte checked strongly: an additive checksum alone is "checked", not verified.
  bool Verified() const { return verify.has_value() && Ok() && verify->strength == "strong"; }
};

// "summary": last, once, of a run over several ECUs.
struct SummaryEvent {
  int exitCode = 1;
  std::string job = "flash";  // the kind, as in each result
  std::size_t ecus = 0;
  std::size_t succeeded = 0;  // ECUs whose job succeeded
  std::size_t flashed = 0;  // of them, those programmed (the others held the file already, or were compared)
  std::string file;
};

// "log": an AppLogger entry; nativeflash's own lines have operation and source "nativeflash".
// "progress": a ProgressSnapshot (its time left is not carried; a decoded one has it from the rate).
using Event = std::variant<StartEvent, Core::Utils::AppLogger::LogEntry, ProgressSnapshot, WaitEvent,
                           WaitEndEvent, ResultEvent, SummaryEvent>;

namespace JsonLines {

// With several ECUs every event of an ECU names it: `ecu` 1 to N, and its port.
struct Tag {
  std::size_t ecu = 0;  // 0: no tag
  std::string port;
};

// "start", "log", "progress", "waiting", "waited", "result", "summary".
std::string_view TypeOf(const Event& event);

// One line, without its newline; text that is not UTF-8 (a file name) is replaced, never thrown about.
std::string Encode(const Event& event, const Tag& tag = {});

struct Decoded {
  Event event;
  Tag tag;
};
// The event of one line; nullopt for a line that is no object of a known type.
std::optional<Decoded> Decode(std::string_view line);

// "2025-01-31T13:05:11.042Z".
std::string UtcTimestamp(std::chrono::system_clock::time_point time);

}  // namespace JsonLines
}  // namespace Cli
