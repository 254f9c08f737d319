// The command line of nativeflash: what the user asked for, or why the arguments cannot be used.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "JobOptions.h"
#include "SimConfig.h"

namespace Cli {

// Exit statuses of nativeflash.
inline constexpr int kExitFlashed = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

enum class Verbosity { Quiet, Normal, Verbose };

// The environment variable that adds --verify-skip ranges: "ADDR:LEN[,ADDR:LEN...]".
inline constexpr const char* kVerifySkipVariable = "NATIVEFLASH_VERIFY_SKIP";
// The environment variable that names the key library when --seed-key does not.
inline constexpr const char* kSeedKeyVariable = "NATIVEFLASH_SEED_KEY";

// Bytes that verify leaves out (a checksum the bootloader writes itself): `length` bytes from `address`.
struct SkipRange {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  bool operator==(const SkipRange&) const = default;
};

// "ADDR:LEN" (decimal or 0x-prefixed hexadecimal, LEN at least 1, the range inside 32 bits); nullopt and the
// reason in `error` otherwise.
std::optional<SkipRange> ParseSkipRange(std::string_view text, std::string& error);

// The most ECUs one nativeflash flashes at once (ports, or simulated ECUs).
inline constexpr std::uint32_t kMaxEcus = 32;

// A --sim-fault: "[ECU:]FAULT"; `ecu` 0 means every simulated ECU, 1 to N the N-th.
struct SimFault {
  std::uint32_t ecu = 0;
  std::string text;  // FAULT without the ECU number, as ecusim and a child nativeflash take it
  Sim::Fault fault;
};

struct Options {
  std::string firmware;            // S-record file, as given (UTF-8)
  std::vector<std::string> ports;  // serial devices, one ECU each; empty with --simulate
  bool simulate = false;
  std::uint32_t simulateCount = 1;  // --simulate=N: that many simulated ECUs
  Verbosity verbosity = Verbosity::Normal;
  std::optional<std::string> logFile;
  bool json = false;                              // JSON Lines on standard output
  std::optional<std::chrono::milliseconds> wait;  // --wait: how long to try the start again
  std::uint32_t simBaud = 115200;                 // pacing of the simulated ECU; 0 answers as fast as it can
  std::chrono::milliseconds simBootDelay{0};      // the simulated ECU answers nothing for this long
  // The simulated ECU's answers held back by this many milliseconds, as by a USB-serial adapter.
  std::uint32_t simAnswerLatencyMs = 0;
  std::vector<SimFault> simFaults;
  std::optional<Sim::ChecksumType> simChecksum;  // the simulated ECU's BUILD_CHECKSUM; None: not offered
  bool simUpload = true;                         // false: UPLOAD answered CMD_UNKNOWN
  bool simRefuseReadsWhileProgramming = false;   // UPLOAD and BUILD_CHECKSUM answered ERR_PGM_ACTIVE
  std::optional<std::uint32_t> simSignatureAt;   // the bootloader's own word written when programming ends
  // --verify MODE: strong by default; None with --no-verify (or --verify none).
  FlashJob::VerifyMode verifyMode = FlashJob::VerifyMode::Strong;
  std::vector<SkipRange> verifySkips;  // --verify-skip, then the environment's, in that order
  // --verify-only (compare, nothing erased or programmed), --if-changed (compare first; flash what differs).
  FlashJob::JobKind kind = FlashJob::JobKind::Flash;
  std::optional<std::string> traceFile;  // --trace: every XCP packet of the session, one line each
  // The key library for an ECU whose programming is locked: --seed-key, else the environment's.
  std::optional<std::string> seedKey;
  std::optional<std::string> simMemory;       // the simulated ECU's flash holds this S-record file at first
  std::optional<std::string> simCommandLog;   // the simulated ECU writes every command it receives here
  std::optional<std::string> simProtectText;  // --sim-protect as given (for a fleet's children)
  std::optional<Sim::Protection> simProtect;  // the simulated ECU locks programming by seed and key
};

// Whether the run verifies: any mode but none.
inline bool Verifies(const Options& options) {
  return options.verifyMode != FlashJob::VerifyMode::None;
}

struct ParseResult {
  std::optional<Options> options;  // set when the flash is to run
  int exitCode = kExitFlashed;     // otherwise: 0 after --help/--version, 2 after bad usage
  std::string out;                 // text for standard output (help, version)
  std::string err;                 // text for standard error (the usage error)
};

// `verifySkipEnvironment`, `seedKeyEnvironment`: the values of kVerifySkipVariable and kSeedKeyVariable, or
// null when they are not set.
ParseResult ParseOptions(int argc, const char* const* argv, const char* verifySkipEnvironment = nullptr,
                         const char* seedKeyEnvironment = nullptr);

// The number of ECUs the run flashes: one per port, or --simulate's count.
std::size_t EcuCount(const Options& options);

// The faults of the `ecu`-th simulated ECU (1-based): those for every ECU and those for that one.
std::vector<SimFault> FaultsOf(const Options& options, std::uint32_t ecu);

}  // namespace Cli
