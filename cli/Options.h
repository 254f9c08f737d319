// The command line of nativeflash: what the user asked for, or why the arguments cannot be used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EcuSimulator.h"

namespace Cli {

// Exit statuses of nativeflash.
inline constexpr int kExitFlashed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

enum class Verbosity { Quiet, Normal, Verbose };

// The environment variable that adds --verify-skip ranges: "ADDR:LEN[,ADDR:LEN...]".
inline constexpr const char* kVerifySkipVariable = "NATIVEFLASH_VERIFY_SKIP";

// Bytes that verify leaves out (a checksum the bootloader writes itself): `length` bytes from `address`.
struct SkipRange {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  bool operator==(const SkipRange&) const = default;
};

// "ADDR:LEN" (decimal or 0x-prefixed hexadecimal, LEN at least 1, the range inside 32 bits); nullopt and the
// reason in `error` otherwise.
std::optional<SkipRange> ParseSkipRange(std::string_view text, std::string& error);

struct Options {
  std::string firmware;             // S-record file, as given (UTF-8)
  std::optional<std::string> port;  // serial device; absent with --simulate
  bool simulate = false;
  Verbosity verbosity = Verbosity::Normal;
  std::optional<std::string> logFile;
  std::uint32_t simBaud = 115200;  // pacing of the simulated ECU; 0 answers as fast as it can
  std::vector<Sim::Fault> simFaults;
  std::optional<Sim::ChecksumType> simChecksum;  // the simulated ECU's BUILD_CHECKSUM; None: not offered
  bool simUpload = true;                         // false: UPLOAD answered CMD_UNKNOWN
  bool simRefuseReadsWhileProgramming = false;   // UPLOAD and BUILD_CHECKSUM answered ERR_PGM_ACTIVE
  std::optional<std::uint32_t> simSignatureAt;   // the bootloader's own word written when programming ends
  bool verify = true;                            // false with --no-verify
  std::vector<SkipRange> verifySkips;            // --verify-skip, then the environment's, in that order
};

struct ParseResult {
  std::optional<Options> options;  // set when the flash is to run
  int exitCode = kExitFlashed;     // otherwise: 0 after --help/--version, 2 after bad usage
  std::string out;                 // text for standard output (help, version)
  std::string err;                 // text for standard error (the usage error)
};

// `verifySkipEnvironment`: the value of kVerifySkipVariable, or null when it is not set.
ParseResult ParseOptions(int argc, const char* const* argv, const char* verifySkipEnvironment = nullptr);

}  // namespace Cli
