#include "Options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <sstream>

#include "Utf.h"

namespace Cli {
namespace {

constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  flashed and verified, or flashed with --no-verify (with --simulate: and the simulated\n"
    "     ECU's memory equals the file)\n"
    "  1  the flash failed: no connection, a missing or corrupt file, an erase or program error,\n"
    "     a verify that found a difference or could not be done, the end of programming refused,\n"
    "     a memory mismatch, or an interrupt (Ctrl-C, SIGTERM, SIGHUP; the session is closed first)\n"
    "  2  bad usage or arguments\n";

constexpr const char* kVerifyHelp =
    "Verify: after programming, every byte of the file is compared with the ECU's memory (by the\n"
    "ECU's checksum where it offers one, else by reading back). Bootloaders that write a checksum of\n"
    "their own into the application when programming ends differ there on every flash: leave such\n"
    "bytes out with --verify-skip ADDR:LEN (repeatable) or NATIVEFLASH_VERIFY_SKIP=ADDR:LEN[,ADDR:LEN].\n";

// A decimal or 0x-prefixed hexadecimal number that fits in 32 bits.
std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Paths and device names are taken as UTF-8; bytes that are not would reach the library as U+FFFD.
bool IsUtf8(const std::string& text) {
  return Core::ToUtf8(Core::ToUtf16(text)) == text;
}

ParseResult UsageError(const std::string& message) {
  ParseResult result;
  result.exitCode = kExitUsage;
  result.err = message + "\nRun with --help for more information.\n";
  return result;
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

}  // namespace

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

ParseResult ParseOptions(int argc, const char* const* argv, const char* verifySkipEnvironment) {
  Options options;
  bool quiet = false;
  bool verbose = false;
  bool noVerify = false;
  std::vector<std::string> faultTexts;
  std::vector<std::string> skipTexts;
  std::optional<std::string> checksumText;
  std::optional<std::string> signatureText;
  bool noUpload = false;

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
  port->excludes(simulate);
  CLI::Option* quietFlag = app.add_flag("-q,--quiet", quiet, "print nothing but a failure");
  CLI::Option* verboseFlag = app.add_flag("-v,--verbose", verbose, "print Debug log entries too");
  quietFlag->excludes(verboseFlag);
  app.add_option("--log", options.logFile, "append every log entry, with a timestamp, to FILE")
      ->type_name("FILE");
  CLI::Option* noVerifyFlag = app.add_flag("--no-verify", noVerify,
                                           "do not compare the ECU's memory with the file after programming");
  app.add_option(
         "--verify-skip", skipTexts,
         "leave LEN bytes at ADDR out of verify (repeatable; also " + std::string(kVerifySkipVariable) + ")")
      ->type_name("ADDR:LEN")
      ->excludes(noVerifyFlag);
  app.add_option("--sim-baud", options.simBaud,
                 "line rate the simulated ECU paces its bytes at, in bit/s; 0: as fast as it can")
      ->type_name("BAUD")
      ->capture_default_str()
      ->check(CLI::Range(0u, 4000000u))
      ->needs(simulate);
  app.add_option("--sim-fault", faultTexts,
                 "a fault for the simulated ECU to inject (repeatable; syntax below)")
      ->type_name("FAULT")
      ->needs(simulate);
  app.add_option("--sim-checksum", checksumText,
                 "the simulated ECU's BUILD_CHECKSUM type: CRC_32 (default), ADD_11 ... ADD_44, CRC_16, "
                 "CRC_16_CITT, USER_DEFINED, a code, or none")
      ->type_name("TYPE|none")
      ->needs(simulate);
  app.add_flag("--sim-no-upload", noUpload, "the simulated ECU answers UPLOAD with CMD_UNKNOWN")
      ->needs(simulate);
  app.add_flag("--sim-refuse-reads-while-programming", options.simRefuseReadsWhileProgramming,
               "the simulated ECU answers UPLOAD and BUILD_CHECKSUM with ERR_PGM_ACTIVE while programming")
      ->needs(simulate);
  app.add_option("--sim-signature-at", signatureText,
                 "the simulated bootloader writes a 32-bit mark of its own at ADDR when programming ends")
      ->type_name("ADDR")
      ->needs(simulate);
  app.footer(std::string(kExitStatusHelp) + "\n" + kVerifyHelp + "\nFaults of --sim-fault:\n" +
             std::string(Sim::FaultSyntaxHelp()));

  std::ostringstream out;
  std::ostringstream err;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    ParseResult result;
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
  for (const std::string& text : faultTexts) {
    std::string error;
    std::optional<Sim::Fault> fault = Sim::ParseFault(text, error);
    if (!fault) {
      return UsageError("--sim-fault " + text + ": " + error);
    }
    options.simFaults.push_back(*fault);
  }
  if (checksumText) {
    std::string error;
    options.simChecksum = Sim::ParseChecksumType(*checksumText, error);
    if (!options.simChecksum) {
      return UsageError("--sim-checksum " + *checksumText + ": " + error);
    }
  }
  if (signatureText) {
    options.simSignatureAt = ParseNumber(*signatureText);
    if (!options.simSignatureAt) {
      return UsageError("--sim-signature-at " + *signatureText + ": not a 32-bit address");
    }
  }
  options.simUpload = !noUpload;
  for (const std::string& text : skipTexts) {
    std::string error;
    const std::optional<SkipRange> range = ParseSkipRange(text, error);
    if (!range) {
      return UsageError("--verify-skip " + error);
    }
    options.verifySkips.push_back(*range);
  }
  if (verifySkipEnvironment != nullptr) {
    std::string error;
    const std::optional<std::vector<SkipRange>> ranges = ParseSkipList(verifySkipEnvironment, error);
    if (!ranges) {
      return UsageError(std::string(kVerifySkipVariable) + ": " + error);
    }
    options.verifySkips.insert(options.verifySkips.end(), ranges->begin(), ranges->end());
  }
  options.verify = !noVerify;
  options.verbosity = quiet ? Verbosity::Quiet : verbose ? Verbosity::Verbose : Verbosity::Normal;

  ParseResult result;
  result.options = std::move(options);
  return result;
}

}  // namespace Cli
