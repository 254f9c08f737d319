// What a run over several ECUs knows of each one, from its child's events, and how it is shown: one
// line per ECU (port, phase, percent, bytes, rate, or its failure reason), a compact form when the terminal
// has fewer rows than there are ECUs, and the table at the end (port, result, verified how, bytes, time,
// reason).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "JsonLines.h"

namespace Cli {

struct EcuStatus {
  // The port; for a simulated ECU "#N PORT" ("#N" until its port is known), N as --sim-fault N: counts.
  std::string label;
  std::string port;
  std::uint32_t number = 0;        // N of a simulated ECU, 0 for a port
  std::string phase = "starting";  // starting, waiting, erasing, programming, verifying, closing, done
  int percent = 0;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  std::optional<std::uint64_t> bytesPerSecond;
  std::optional<double> waitLeft;  // seconds, while waiting
  unsigned tries = 0;
  bool finished = false;  // the result arrived, or the child ended without one
  bool ok = false;
  int exitCode = -1;
  std::string verified = "-";  // "CRC_32 checksum", "read back", "not verified", "-"
  std::string outcome;  // the job's ("flashed", "equal", "already-on-ecu", "different", ...), once known
  std::uint64_t bytes = 0;
  double seconds = 0;
  std::string reason;  // the failure line, once failed
};

// Takes one event of the ECU's child into its status.
void ApplyEvent(EcuStatus& status, const Event& event);
// The child ended: without a result event it failed, and `why` says how it ended.
void ChildEnded(EcuStatus& status, const std::string& why);

// "/dev/pts/5  programming  63%  12.6/20.0 KiB  11.2 KiB/s", "/dev/pts/6  failed: ...", at most width - 1
// columns; labels padded to `labelWidth`.
std::string RenderEcuLine(const EcuStatus& status, std::size_t labelWidth, std::size_t width);
// The status block: a line per ECU, or, when they do not fit in `rows` - 1 rows, the compact form (several
// ECUs per line: "pts/5 63%", "pts/6 ok", "pts/7 FAILED") with a first line counting them.
std::vector<std::string> RenderFleet(const std::vector<EcuStatus>& ecus, std::size_t width, std::size_t rows);
// The final table, header first.
std::vector<std::string> RenderTable(const std::vector<EcuStatus>& ecus);
// The result column's word: "flashed", "equal" (--verify-only), "already there" (--if-changed), "DIFFERENT",
// "FAILED".
std::string ResultWord(const EcuStatus& ecu);

}  // namespace Cli
