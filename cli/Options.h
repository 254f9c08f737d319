// The command line of nativeflash: what the user asked for, or why the arguments cannot be used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "EcuSimulator.h"

namespace Cli {

// Exit statuses of nativeflash.
inline constexpr int kExitFlashed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

enum class Verbosity { Quiet, Normal, Verbose };

struct Options {
  std::string firmware;             // S-record file, as given (UTF-8)
  std::optional<std::string> port;  // serial device; absent with --simulate
  bool simulate = false;
  Verbosity verbosity = Verbosity::Normal;
  std::optional<std::string> logFile;
  std::uint32_t simBaud = 115200;  // pacing of the simulated ECU; 0 answers as fast as it can
  // The simulated ECU's answers held back by this many milliseconds, as by a USB-serial adapter.
  std::uint32_t simAnswerLatencyMs = 0;
  std::vector<Sim::Fault> simFaults;
};

struct ParseResult {
  std::optional<Options> options;  // set when the flash is to run
  int exitCode = kExitFlashed;     // otherwise: 0 after --help/--version, 2 after bad usage
  std::string out;                 // text for standard output (help, version)
  std::string err;                 // text for standard error (the usage error)
};

ParseResult ParseOptions(int argc, const char* const* argv);

}  // namespace Cli
