/*
 * Turns the command line into Options, or into an exit code with text to print. CLI11 handles the
 * syntax, the ranges and the rules between options, writing into a local Options and a few helper
 * variables. What it isn't asked to check follows once parsing has succeeded: that there is a
 * target, that names are valid UTF-8, and that the fault texts can be parsed. ParseResult::options
 * is set only when all of this passes.
 */
#include "Options.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "Utf.h"

namespace Cli {
namespace {

constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  flashed (with --simulate: and the simulated ECU's memory equals the file)\n"
    "  1  the flash failed: no connection, a missing or corrupt file, an erase or program error,\n"
    "     a memory mismatch, or an interrupt (Ctrl-C, SIGTERM; the session is closed first)\n"
    "  2  bad usage or arguments\n";

// Paths and device names are taken as UTF-8; bytes that are not would reach the library as U+FFFD.
bool IsUtf8(const std::string& text) {
  // Invalid bytes come back from the round trip as U+FFFD, so the text no longer equals the
  // original.
  return Core::ToUtf8(Core::ToUtf16(text)) == text;
}

// Leaves `options` empty, which tells the caller that there is nothing to run.
ParseResult UsageError(const std::string& message) {
  ParseResult result;
  result.exitCode = kExitUsage;
  result.err = message + "\nRun with --help for more information.\n";
  return result;
}

}  // namespace

ParseResult ParseOptions(int argc, const char* const* argv) {
  Options options;
  bool quiet = false;
  bool verbose = false;
  std::vector<std::string> faultTexts;

  CLI::App app{"Flashes an S-record firmware file into an ECU through its XCP 1.0 bootloader over RS-232.",
               "nativeflash"};
  app.set_version_flag("--version", std::string("nativeflash ") + NF_VERSION);
  app.add_option("FIRMWARE", options.firmware, "S-record firmware file (S1/S2/S3 records)")
      ->type_name("FILE")
      ->required();
  CLI::Option* port = app.add_option("-p,--port", options.port, "serial device of the ECU, e.g. /dev/ttyUSB0")
                          ->type_name("DEVICE");
  CLI::Option* simulate = app.add_flag("-s,--simulate", options.simulate,
                                       "flash onto a simulated ECU in this process (no hardware)");
  // Rejects the two together; that one of them is present is checked after parsing.
  port->excludes(simulate);
  CLI::Option* quietFlag = app.add_flag("-q,--quiet", quiet, "print nothing but a failure");
  CLI::Option* verboseFlag = app.add_flag("-v,--verbose", verbose, "print Debug log entries too");
  quietFlag->excludes(verboseFlag);
  app.add_option("--log", options.logFile, "append every log entry, with a timestamp, to FILE")
      ->type_name("FILE");
  // The help shows 115200, the value Options starts with, as the default. Giving the option
  // without --simulate is a usage error, as for the other --sim options.
  app.add_option("--sim-baud", options.simBaud,
                 "line rate the simulated ECU paces its bytes at, in bit/s; 0: as fast as it can")
      ->type_name("BAUD")
      ->capture_default_str()
      ->check(CLI::Range(0u, 4000000u))
      ->needs(simulate);
  app.add_option("--sim-answer-latency-ms", options.simAnswerLatencyMs,
                 "hold every answer of the simulated ECU back by MS milliseconds, as a USB-serial adapter's "
                 "latency timer does (16 by default for FTDI chips)")
      ->type_name("MS")
      ->check(CLI::Range(0u, 60000u))
      ->needs(simulate);
  app.add_option("--sim-fault", faultTexts,
                 "a fault for the simulated ECU to inject (repeatable; syntax below)")
      ->type_name("FAULT")
      ->needs(simulate);
  app.footer(std::string(kExitStatusHelp) + "\nFaults of --sim-fault:\n" +
             std::string(Sim::FaultSyntaxHelp()));

  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    ParseResult result;
    // exit() writes help and version text to `out` and returns 0; errors go to `err` with CLI11's
    // own codes, such as 106 for a missing FIRMWARE, which all become 2 here.
    const int code = app.exit(e, out, err);
    result.exitCode = code == 0 ? kExitFlashed : kExitUsage;
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  if (!options.port && !options.simulate) {
    return UsageError("Either --port DEVICE or --simulate is required");
  }
  if (!IsUtf8(options.firmware)) {
    return UsageError("FIRMWARE: the path is not valid UTF-8");
  }
  if (options.port && !IsUtf8(*options.port)) {
    return UsageError("--port: the device name is not valid UTF-8");
  }
  // Faults keep their command-line order, and the first one that can't be parsed ends the run with
  // its text quoted.
  for (const std::string& text : faultTexts) {
    std::string error;
    std::optional<Sim::Fault> fault = Sim::ParseFault(text, error);
    if (!fault) {
      return UsageError("--sim-fault " + text + ": " + error);
    }
    options.simFaults.push_back(*fault);
  }
  // At most one of the two flags is set, since they exclude each other.
  options.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;

  ParseResult result;
  result.options = std::move(options);
  return result;
}

}  // namespace Cli
