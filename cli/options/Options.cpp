#include "Options.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Device.h"
#include "FaultText.h"
#include "HexText.h"
#include "Interrupt.h"
#include "ProtectionText.h"
#include "Utf.h"
#include "VersionText.h"

namespace Cli {
namespace {

// The interrupts by this system's names (Interrupt.h).
std::string ExitStatusHelp() {
  return std::string(
             "Exit status:\n"
             "  0  flashed and verified, or flashed with --no-verify, or checked only as --verify checksum\n"
             "     allows; --verify-only: equal; --if-changed: flashed, or on the ECU already (with\n"
             "     --simulate: and the simulated ECU's memory equals the file)\n"
             "  1  the flash failed: no connection, a missing or corrupt file, an erase or program error,\n"
             "     a verify that found a difference or could not be done, the end of programming refused,\n"
             "     a memory mismatch; --verify-only: different, or cannot be verified; or an interrupt (") +
         Interrupt::kInterruptNames + "; the session is closed first)\n" + "  2  bad usage or arguments\n";
}

// The opens of --wait by this system's lines (Device.h).
std::string SeveralHelp() {
  return std::string(
             "Several ECUs: give --port once per ECU, or --simulate=N (N from 1 to 32); each ECU is flashed\n"
             "by a nativeflash of its own, all at once. A fault for one simulated ECU: --sim-fault N:FAULT\n"
             "(N from 1); a FAULT without N goes to every one. The exit status is 0 only when all flashed.\n"
             "--wait SECONDS: until then, try the start again and again (the device may be missing at "
             "first);\n"
             "reset or power the ECU meanwhile. ") +
         kReopenHelp + "\n";
}

constexpr const char* kVerifyHelp =
    "Verify: after programming, every byte of the file is compared with the ECU's memory. --verify\n"
    "strong (the default): by the ECU's CRC where it offers one, else by reading back (about as long as\n"
    "programming took); an additive checksum (ADD_11 ... ADD_44) misses errors that cancel, so it is\n"
    "read back too, and where the ECU cannot be read back it cannot be verified. checksum: any checksum\n"
    "the ECU offers, additive ones too (fast, weak). readback: every byte read back. none (--no-verify):\n"
    "no verify. Bootloaders that write a checksum of their own into the application when programming\n"
    "ends differ there the same way on every flash: leave such bytes out with --verify-skip ADDR:LEN\n"
    "(repeatable) or NATIVEFLASH_VERIFY_SKIP=ADDR:LEN[,ADDR:LEN], for such a word only.\n"
    "--verify-only compares the ECU's memory with the file in the verify mode and changes nothing\n"
    "(exit 0 equal, 1 different or cannot be verified); --if-changed compares first, strongly, and\n"
    "flashes only when the ECU does not hold the file already. Both end the session without a reset:\n"
    "an ECU whose file was not flashed stays in its bootloader.\n";

constexpr const char* kSeedKeyHelp =
    "Seed and key: an ECU that locks programming is unlocked with the key that its maker's key\n"
    "library computes from the ECU's seed (the ASAM interface: XCP_GetAvailablePrivileges,\n"
    "XCP_ComputeKeyFromSeed). Give its path with --seed-key LIBRARY or NATIVEFLASH_SEED_KEY; it is\n"
    "loaded by that path, never searched for. A key the ECU refuses is sent once and never again.\n";

using Common::ParseNumber;

// Paths and device names are taken as UTF-8; bytes that are not would reach the library as U+FFFD.
bool IsUtf8(const std::string& text) {
  return Core::ToUtf8(Core::ToUtf16(text)) == text;
}

ParseResult UsageError(const std::string& message) {
  ParseResult result;
  result.exitCode = kExitUsage;
  result.err = "nativeflash: " + message + "\nRun with --help for more information.\n";
  return result;
}

// "12.5", "86400", "4000000": a bound as a person writes it.
std::string BoundText(double bound) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", bound);
  return text;
}

// A number from `low` to `high`: "-1 is not in 0..86400", "nan is not in 0..86400" (NaN compares false both
// ways), "long is not a number". The option's own conversion comes after (a fraction for a count fails
// there).
CLI::Validator Between(double low, double high) {
  const std::string range = BoundText(low) + ".." + BoundText(high);
  return CLI::Validator(
      [low, high, range](const std::string& text) {
        if (text.empty()) {
          return std::string();  // an option whose value may be left out (--simulate)
        }
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size()) {
          return text + " is not a number";
        }
        return value >= low && value <= high ? std::string() : text + " is not in " + range;
      },
      range);
}

// The ranges of NATIVEFLASH_VERIFY_SKIP, "ADDR:LEN[,ADDR:LEN...]"; empty is none.
std::optional<std::vector<SkipRange>> ParseSkipList(std::string_view text, std::string& error) {
  std::vector<SkipRange> ranges;
  if (text.empty()) {
    return ranges;
  }
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::optional<SkipRange> range = ParseSkipRange(text.substr(0, comma), error);
    if (!range) {
      return std::nullopt;
    }
    ranges.push_back(*range);
    if (comma == std::string_view::npos) {
      return ranges;
    }
    text.remove_prefix(comma + 1);
  }
}

// "[ECU:]FAULT": a leading decimal number and a colon name the simulated ECU (no fault kind is a number).
std::optional<SimFault> ParseSimFault(const std::string& text, std::uint32_t ecus, std::string& error) {
  SimFault result;
  std::string_view fault = text;
  const std::size_t colon = fault.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      fault.substr(0, colon).find_first_not_of("0123456789") == std::string_view::npos) {
    const std::optional<std::uint32_t> ecu = ParseNumber(fault.substr(0, colon));
    if (!ecu || *ecu == 0 || *ecu > ecus) {
      error = "ECU " + std::string(fault.substr(0, colon)) + " is not one of the " + std::to_string(ecus) +
              " simulated ECUs (1 to " + std::to_string(ecus) + ")";
      return std::nullopt;
    }
    result.ecu = *ecu;
    fault.remove_prefix(colon + 1);
  }
  result.text = std::string(fault);
  std::optional<Sim::Fault> parsed = Sim::ParseFault(fault, error);
  if (!parsed) {
    return std::nullopt;
  }
  result.fault = *parsed;
  return result;
}

// What the command line gives beside Options' own fields: the texts and switches that the steps after the
// parse check and turn into options, and the two environment variables.
struct Given {
  CLI::Option* simulate = nullptr;
  bool quiet = false;
  bool verbose = false;
  bool noVerify = false;
  std::optional<std::string> verifyText;
  std::vector<std::string> faultTexts;
  std::vector<std::string> skipTexts;
  std::optional<std::string> checksumText;
  std::optional<std::string> signatureText;
  bool noUpload = false;
  std::optional<std::uint32_t> simulateCount;
  std::optional<double> waitSeconds;
  std::uint32_t bootDelayMs = 0;
  bool verifyOnly = false;
  bool ifChanged = false;
  const char* verifySkipEnvironment = nullptr;
  const char* seedKeyEnvironment = nullptr;
};

// What to flash and where: the file, the ports or the simulated ECUs. Returns --simulate, which the
// simulator's options need.
CLI::Option* AddTargetOptions(CLI::App& app, Options& options, Given& given) {
  app.add_option("FIRMWARE", options.firmware, "S-record firmware file (S1/S2/S3 records)")
      ->type_name("FILE")
      ->required();
  CLI::Option* port = app.add_option("-p,--port", options.ports,
                                     std::string(kPortHelp) + "; repeatable, one ECU each, flashed at once")
                          ->type_name("DEVICE")
                          ->allow_extra_args(false);
  // expected(0, 1): "--simulate", "--simulate=8" and "--simulate 8 FILE"; a value that is no number (the
  // file in "--simulate FILE") is left for FIRMWARE.
  CLI::Option* simulate =
      app.add_option("-s,--simulate", given.simulateCount,
                     "flash onto a simulated ECU in this process (no hardware); =N: N of them, 1 to 32, "
                     "each in a nativeflash of its own")
          ->type_name("[N]")
          ->expected(0, 1)
          ->check(Between(1, kMaxEcus));
  port->excludes(simulate);
  return simulate;
}

// What the run shows and where: the console's verbosity, the log file, JSON Lines.
void AddOutputOptions(CLI::App& app, Options& options, Given& given) {
  CLI::Option* quietFlag = app.add_flag("-q,--quiet", given.quiet, "print nothing but a failure");
  CLI::Option* verboseFlag = app.add_flag("-v,--verbose", given.verbose, "print Debug log entries too");
  quietFlag->excludes(verboseFlag);
  app.add_option("--log", options.logFile,
                 "append every log entry, with a timestamp (and the port, with several), to FILE")
      ->type_name("FILE");
  app.add_flag("--json", options.json,
               "write JSON Lines to standard output instead of the progress and the plain lines");
}

// How the job runs: the wait for the bootloader, the verify and the job's kind, the trace, the key library.
void AddJobOptions(CLI::App& app, Options& options, Given& given) {
  app.add_option("--wait", given.waitSeconds,
                 "try the start again and again for up to SECONDS, waiting for the device and the "
                 "bootloader (reset or power the ECU meanwhile)")
      ->type_name("SECONDS")
      ->check(Between(0, 86400));
  CLI::Option* noVerifyFlag = app.add_flag("--no-verify", given.noVerify,
                                           "do not compare the ECU's memory with the file after programming "
                                           "(--verify none)");
  app.add_option("--verify", given.verifyText,
                 "how to compare the ECU's memory with the file: strong (default), checksum, readback, none")
      ->type_name("MODE")
      ->check(CLI::IsMember({"strong", "checksum", "readback", "none"}))
      ->excludes(noVerifyFlag);
  app.add_option(
         "--verify-skip", given.skipTexts,
         "leave LEN bytes at ADDR out of verify (repeatable; also " + std::string(kVerifySkipVariable) + ")")
      ->type_name("ADDR:LEN")
      ->allow_extra_args(false)
      ->excludes(noVerifyFlag);
  CLI::Option* verifyOnlyFlag =
      app.add_flag("--verify-only", given.verifyOnly,
                   "compare the ECU's memory with the file, erasing and programming nothing (exit 0 equal, 1 "
                   "different)")
          ->excludes(noVerifyFlag);
  app.add_flag("--if-changed", given.ifChanged,
               "compare first, strongly; flash only when the ECU does not hold the file already")
      ->excludes(verifyOnlyFlag);
  app.add_option("--trace", options.traceFile,
                 "write every XCP packet, both ways, to FILE: one line each, with its time and fields")
      ->type_name("FILE");
  app.add_option("--seed-key", options.seedKey,
                 "the ECU maker's key library (its path) that unlocks a protected ECU (also " +
                     std::string(kSeedKeyVariable) + ")")
      ->type_name("LIBRARY");
}

// The simulated ECU's behaviour; each needs --simulate.
void AddSimulatorOptions(CLI::App& app, Options& options, Given& given) {
  CLI::Option* simulate = given.simulate;
  app.add_option("--sim-baud", options.simBaud,
                 "line rate the simulated ECU paces its bytes at, in bit/s; 0: as fast as it can")
      ->type_name("BAUD")
      ->capture_default_str()
      ->check(Between(0, 4000000))
      ->needs(simulate);
  app.add_option("--sim-answer-latency-ms", options.simAnswerLatencyMs,
                 "hold every answer of the simulated ECU back by MS milliseconds, as a USB-serial adapter's "
                 "latency timer does (16 by default for FTDI chips)")
      ->type_name("MS")
      ->check(Between(0, 60000))
      ->needs(simulate);
  app.add_option("--sim-boot-delay", given.bootDelayMs,
                 "the simulated ECU answers nothing for its first MS milliseconds (an ECU being reset)")
      ->type_name("MS")
      ->check(Between(0, 3600000))
      ->needs(simulate);
  app.add_option("--sim-fault", given.faultTexts,
                 "a fault for the simulated ECU to inject, N: for the N-th only (repeatable; syntax below)")
      ->type_name("[N:]FAULT")
      ->allow_extra_args(false)
      ->needs(simulate);
  app.add_option("--sim-checksum", given.checksumText,
                 "the simulated ECU's BUILD_CHECKSUM type: CRC_32 (default), ADD_11 ... ADD_44, CRC_16, "
                 "CRC_16_CITT, USER_DEFINED, a code, or none")
      ->type_name("TYPE|none")
      ->needs(simulate);
  app.add_flag("--sim-no-upload", given.noUpload, "the simulated ECU answers UPLOAD with CMD_UNKNOWN")
      ->needs(simulate);
  app.add_flag("--sim-refuse-reads-while-programming", options.simRefuseReadsWhileProgramming,
               "the simulated ECU answers UPLOAD and BUILD_CHECKSUM with ERR_PGM_ACTIVE while programming")
      ->needs(simulate);
  app.add_option("--sim-signature-at", given.signatureText,
                 "the simulated bootloader writes a 32-bit mark of its own at ADDR when programming ends")
      ->type_name("ADDR")
      ->needs(simulate);
  app.add_option("--sim-memory", options.simMemory,
                 "the simulated ECU's flash holds the data of this S-record file at first, as if flashed "
                 "before")
      ->type_name("FILE")
      ->needs(simulate);
  app.add_option("--sim-command-log", options.simCommandLog,
                 "the simulated ECU writes one line per command it receives to FILE")
      ->type_name("FILE")
      ->needs(simulate);
  app.add_option("--sim-protect", options.simProtectText,
                 "the simulated ECU locks programming by seed and key (syntax below)")
      ->type_name("ALGORITHM")
      ->needs(simulate);
}

// The text after the options in --help.
std::string HelpFooter() {
  return ExitStatusHelp() + "\n" + SeveralHelp() + "\n" + kVerifyHelp + "\n" + kSeedKeyHelp +
         "\nFaults of --sim-fault:\n" + std::string(Sim::FaultSyntaxHelp()) +
         "\nProtections of --sim-protect:\n" + std::string(Sim::ProtectionSyntaxHelp());
}

// The arguments as CLI11 takes them: in reverse, without the program's name. CLI11 gives a bare --simulate
// the next argument when more arguments than positional slots follow ("--simulate a.srec b.srec"); a count
// is digits only, so anything else after it is not its value.
std::vector<std::string> ParserArguments(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = argc - 1; i > 0; --i) {
    args.emplace_back(argv[i]);
  }
  for (std::size_t i = args.size(); i-- > 1;) {
    const std::string& next = args[i - 1];
    if ((args[i] == "-s" || args[i] == "--simulate") && !next.empty() && next[0] != '-' &&
        next.find_first_not_of("0123456789") != std::string::npos) {
      args[i] = "--simulate=1";
    }
    if (args[i] == "--") {
      break;
    }
  }
  return args;
}

// The steps after the parse, in this order (the first usage error wins). Each takes what the command line
// gave into the options and says what cannot be used, or nothing.
using Step = std::optional<std::string> (*)(const Given& given, Options& options);

// The ECUs: ports or simulated ones, at most kMaxEcus, each port once, the names in UTF-8.
std::optional<std::string> TakeEcus(const Given& given, Options& options) {
  options.simulate = given.simulate->count() > 0;
  options.simulateCount = given.simulateCount.value_or(1);
  if (options.ports.empty() && !options.simulate) {
    return "Either --port DEVICE or --simulate is required";
  }
  if (options.ports.size() > kMaxEcus) {
    return "--port: at most " + std::to_string(kMaxEcus) + " ports at once";
  }
  if (!IsUtf8(options.firmware)) {
    return "FIRMWARE: the path is not valid UTF-8";
  }
  for (std::size_t i = 0; i < options.ports.size(); ++i) {
    if (!IsUtf8(options.ports[i])) {
      return "--port: the device name is not valid UTF-8";
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (options.ports[j] == options.ports[i]) {
        return "--port " + options.ports[i] + " is given twice";
      }
    }
  }
  return std::nullopt;
}

// --wait and --sim-boot-delay as durations.
std::optional<std::string> TakeDurations(const Given& given, Options& options) {
  if (given.waitSeconds) {
    options.wait = std::chrono::milliseconds(static_cast<std::int64_t>(*given.waitSeconds * 1000.0 + 0.5));
  }
  options.simBootDelay = std::chrono::milliseconds(given.bootDelayMs);
  return std::nullopt;
}

// The simulated ECU's faults, checksum type, signature and upload.
std::optional<std::string> TakeSimulatedEcu(const Given& given, Options& options) {
  for (const std::string& text : given.faultTexts) {
    std::string error;
    std::optional<SimFault> fault = ParseSimFault(text, options.simulateCount, error);
    if (!fault) {
      return "--sim-fault " + text + ": " + error;
    }
    options.simFaults.push_back(std::move(*fault));
  }
  if (given.checksumText) {
    std::string error;
    options.simChecksum = Sim::ParseChecksumType(*given.checksumText, error);
    if (!options.simChecksum) {
      return "--sim-checksum " + *given.checksumText + ": " + error;
    }
  }
  if (given.signatureText) {
    options.simSignatureAt = ParseNumber(*given.signatureText);
    if (!options.simSignatureAt) {
      return "--sim-signature-at " + *given.signatureText + ": not a 32-bit address";
    }
  }
  options.simUpload = !given.noUpload;
  return std::nullopt;
}

// The verify: the skipped ranges (options, then the environment's), the mode, and the job's kind.
std::optional<std::string> TakeVerify(const Given& given, Options& options) {
  for (const std::string& text : given.skipTexts) {
    std::string error;
    const std::optional<SkipRange> range = ParseSkipRange(text, error);
    if (!range) {
      return "--verify-skip " + error;
    }
    options.verifySkips.push_back(*range);
  }
  if (given.verifySkipEnvironment != nullptr) {
    std::string error;
    const std::optional<std::vector<SkipRange>> ranges = ParseSkipList(given.verifySkipEnvironment, error);
    if (!ranges) {
      return std::string(kVerifySkipVariable) + ": " + error;
    }
    options.verifySkips.insert(options.verifySkips.end(), ranges->begin(), ranges->end());
  }
  if (given.verifyText) {
    options.verifyMode = *FlashJob::VerifyModeNamed(*given.verifyText);
  }
  if (given.noVerify) {
    options.verifyMode = FlashJob::VerifyMode::None;
  }
  if (options.verifyMode == FlashJob::VerifyMode::None && !given.skipTexts.empty()) {
    return "--verify-skip needs a verify (--verify none leaves it nothing to do)";
  }
  if (given.verifyOnly && options.verifyMode == FlashJob::VerifyMode::None) {
    return "--verify-only needs a verify mode: --verify none leaves it nothing to do";
  }
  options.kind = given.verifyOnly  ? FlashJob::JobKind::VerifyOnly
                 : given.ifChanged ? FlashJob::JobKind::IfChanged
                                   : FlashJob::JobKind::Flash;
  return std::nullopt;
}

// The files of one ECU only (the trace, the command log) with one ECU only; every path given in UTF-8, not
// empty; the key library from the environment where --seed-key names none.
std::optional<std::string> TakeFiles(const Given& given, Options& options) {
  if (EcuCount(options) > 1 && options.traceFile) {
    return "--trace " + *options.traceFile + ": one trace file takes the packets of one ECU only";
  }
  if (EcuCount(options) > 1 && options.simCommandLog) {
    return "--sim-command-log " + *options.simCommandLog +
           ": one command log takes the commands of one simulated ECU only";
  }
  for (const auto& [name, path] :
       {std::pair{"--seed-key", &options.seedKey}, std::pair{"--trace", &options.traceFile},
        std::pair{"--sim-memory", &options.simMemory},
        std::pair{"--sim-command-log", &options.simCommandLog}}) {
    if (*path && (path->value().empty() || !IsUtf8(**path))) {
      return std::string(name) + ": the path is empty or not valid UTF-8";
    }
  }
  if (!options.seedKey && given.seedKeyEnvironment != nullptr && *given.seedKeyEnvironment != '\0') {
    if (!IsUtf8(given.seedKeyEnvironment)) {
      return std::string(kSeedKeyVariable) + ": the path is not valid UTF-8";
    }
    options.seedKey = given.seedKeyEnvironment;
  }
  return std::nullopt;
}

// The simulated ECU's protection.
std::optional<std::string> TakeProtection(const Given&, Options& options) {
  if (options.simProtectText) {
    std::string error;
    options.simProtect = Sim::ParseProtection(*options.simProtectText, error);
    if (!options.simProtect) {
      return "--sim-protect " + *options.simProtectText + ": " + error;
    }
  }
  return std::nullopt;
}

// What the console prints.
std::optional<std::string> TakeVerbosity(const Given& given, Options& options) {
  options.verbosity = given.quiet ? Verbosity::Quiet : given.verbose ? Verbosity::Verbose : Verbosity::Normal;
  return std::nullopt;
}

constexpr Step kSteps[] = {TakeEcus,  TakeDurations,  TakeSimulatedEcu, TakeVerify,
                           TakeFiles, TakeProtection, TakeVerbosity};

}  // namespace

std::size_t EcuCount(const Options& options) {
  return options.simulate ? options.simulateCount : options.ports.size();
}

std::vector<SimFault> FaultsOf(const Options& options, std::uint32_t ecu) {
  std::vector<SimFault> faults;
  for (const SimFault& fault : options.simFaults) {
    if (fault.ecu == 0 || fault.ecu == ecu) {
      faults.push_back(fault);
    }
  }
  return faults;
}

std::optional<SkipRange> ParseSkipRange(std::string_view text, std::string& error) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = "'" + std::string(text) + "' is not ADDR:LEN";
    return std::nullopt;
  }
  const std::optional<std::uint32_t> address = ParseNumber(text.substr(0, colon));
  if (!address) {
    error = "'" + std::string(text) + "': the address is not a 32-bit number";
    return std::nullopt;
  }
  const std::optional<std::uint32_t> length = ParseNumber(text.substr(colon + 1));
  if (!length || *length == 0) {
    error = "'" + std::string(text) + "': the length is not a number from 1 on";
    return std::nullopt;
  }
  if (*length - 1 > 0xFFFFFFFFu - *address) {
    error = "'" + std::string(text) + "': the range passes 0xFFFFFFFF";
    return std::nullopt;
  }
  return SkipRange{*address, *length};
}

ParseResult ParseOptions(int argc, const char* const* argv, const char* verifySkipEnvironment,
                         const char* seedKeyEnvironment) {
  Options options;
  Given given;
  given.verifySkipEnvironment = verifySkipEnvironment;
  given.seedKeyEnvironment = seedKeyEnvironment;

  CLI::App app{"Flashes an S-record firmware file into an ECU through its XCP 1.0 bootloader over RS-232.",
               "nativeflash"};
  app.set_version_flag(
      "--version", [] { return VersionText(); },
      "print the version, the commit and build type, the interface versions, and exit");
  given.simulate = AddTargetOptions(app, options, given);
  AddOutputOptions(app, options, given);
  AddJobOptions(app, options, given);
  AddSimulatorOptions(app, options, given);
  app.footer(HelpFooter());

  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(ParserArguments(argc, argv));
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) {
      return UsageError(e.what());
    }
    ParseResult result;  // --help, --version
    app.exit(e, out, err);
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  for (const Step step : kSteps) {
    if (const std::optional<std::string> error = step(given, options)) {
      return UsageError(*error);
    }
  }
  ParseResult result;
  result.options = std::move(options);
  return result;
}

}  // namespace Cli
