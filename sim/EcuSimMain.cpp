// ecusim: the simulated ECU bootloader as a program of its own. Prints the name of its line as its first line
// (a pty's slave path; on Windows a named pipe's), serves one session: until the master ends it
// (PROGRAM_RESET, or DISCONNECT from a session that programmed nothing) or a stop is asked for (SIGINT,
// SIGTERM; Ctrl-C), then writes its memory file when asked and exits. Unpaced unless given --baud. The line's
// own options are the system's (EcuSimProgram.h): on POSIX --link gives the pty a stable name, made at once
// or only after --link-delay, as a USB-serial adapter that enumerates again after the ECU's reset; on Windows
// --pipe names the pipe.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "EcuSimProgram.h"
#include "EcuSimulator.h"
#include "FaultText.h"
#include "HexText.h"
#include "ProtectionText.h"

namespace {

using Common::ParseNumber;

// START:SIZE, both numbers.
bool ParseRegion(const std::string& text, Sim::MemoryRegion& region) {
  // Splits at the first colon. `region` is written only when both halves parse, so a failed call
  // leaves the caller's value as it was.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  const auto start = ParseNumber(std::string_view(text).substr(0, colon));
  const auto size = ParseNumber(std::string_view(text).substr(colon + 1));
  if (!start || !size) {
    return false;
  }
  region = Sim::MemoryRegion{*start, *size};
  return true;
}

// The checks follow CLI11's validator convention: an empty string accepts the text, anything else
// is the error shown to the user. They discard the parsed value, and main parses the same text
// again after the command line has been accepted.
std::string NumberCheck(const std::string& text) {
  return ParseNumber(text) ? std::string() : "'" + text + "' is not a number (decimal or 0x hex)";
}

std::string RegionCheck(const std::string& text) {
  Sim::MemoryRegion region;
  return ParseRegion(text, region) ? std::string()
                                   : "'" + text + "' is not START:SIZE, as in 0x08000000:0x100000";
}

std::string ProtectionCheck(const std::string& text) {
  std::string error;
  return Sim::ParseProtection(text, error) ? std::string() : error;
}

std::string ChecksumCheck(const std::string& text) {
  std::string error;
  return Sim::ParseChecksumType(text, error) ? std::string() : error;
}

std::string FaultCheck(const std::string& text) {
  std::string error;
  return Sim::ParseFault(text, error) ? std::string() : error;
}

// A number that its option's check has accepted.
std::uint32_t Number(const std::string& text) {
  return ParseNumber(text).value_or(0);
}

// The command line as its options take it: the settings that go to the simulator's configuration as they are,
// and the texts and numbers that Configure turns into the rest of it.
struct Arguments {
  Sim::Config config;
  std::vector<std::string> flashTexts;
  std::string bootloaderText = "0x08000000:0x4000";
  std::string sectorText = "0x1000";
  std::string fillText = "0xFF";
  unsigned maxCto = Sim::Config{}.maxCto;
  int maxCtoPgm = -1;
  bool noProgramMax = false;
  bool noResource = false;
  std::uint32_t answerLatencyMs = 0;
  std::uint32_t eraseMicroseconds = 0;
  std::uint32_t programNanoseconds = 0;
  std::string checksumText = "CRC_32";
  std::string checksumMaxBlockText = "0x10000";
  std::uint32_t checksumNanoseconds = 0;
  bool noUpload = false;
  std::string signatureText;
  std::string protectionText;
  std::vector<std::string> faultTexts;
  std::string memoryFile;
  std::uint32_t bootDelayMs = 0;
  Sim::Program::LineOptions lineOptions;
};

// The flash memory: its regions, sectors, first contents and bootloader area.
void AddMemoryOptions(CLI::App& app, Arguments& args) {
  app.add_option("--flash", args.flashTexts,
                 "flash region START:SIZE, repeatable (default 0x08000000:0x100000)")
      ->type_name("START:SIZE")
      ->check(CLI::Validator(RegionCheck, ""));
  app.add_option("--sector-size", args.sectorText, "flash sector size in bytes (default 0x1000)")
      ->type_name("NUMBER")
      ->check(CLI::Validator(NumberCheck, ""));
  app.add_option("--fill", args.fillText,
                 "every flash byte before the first erase (default 0xFF: all erased)")
      ->type_name("BYTE")
      ->check(CLI::Validator(NumberCheck, ""));
  app.add_option("--bootloader", args.bootloaderText,
                 "protected bootloader area START:SIZE; SIZE 0 for none (default 0x08000000:0x4000)")
      ->type_name("START:SIZE")
      ->check(CLI::Validator(RegionCheck, ""));
}

// What the slave announces and offers for programming, and its protection.
void AddSlaveOptions(CLI::App& app, Arguments& args) {
  app.add_option("--max-cto", args.maxCto, "MAX_CTO announced at CONNECT (default 255)")
      ->check(CLI::Range(8, 255));
  app.add_option("--max-cto-pgm", args.maxCtoPgm, "MAX_CTO_PGM announced at PROGRAM_START (default: MAX_CTO)")
      ->check(CLI::Range(0, 255));
  app.add_flag("--big-endian", args.config.bigEndian, "announce and use big-endian byte order");
  app.add_flag("--no-program-max", args.noProgramMax, "answer PROGRAM_MAX with CMD_UNKNOWN");
  app.add_flag("--no-pgm-resource", args.noResource, "announce no programming resource at CONNECT");
  app.add_option("--protect", args.protectionText,
                 "lock programming by seed and key: GET_STATUS reports it protected and PROGRAM_START is "
                 "refused until UNLOCK brings the right key; see the protection syntax below")
      ->type_name("PROTECTION")
      ->check(CLI::Validator(ProtectionCheck, ""));
}

// The time that the line and the flash take.
void AddTimingOptions(CLI::App& app, Arguments& args) {
  app.add_option("--baud", args.config.baudRate,
                 "pace every byte in both directions at this baud rate (default: unpaced)")
      ->type_name("BAUD");
  app.add_option("--answer-latency-ms", args.answerLatencyMs,
                 "hold every answer back by MS milliseconds, as a USB-serial adapter's latency timer does "
                 "(default 0)")
      ->type_name("MS")
      ->check(CLI::Range(0u, 60000u));
  app.add_option("--erase-us", args.eraseMicroseconds, "time per sector erased, in microseconds (default 0)");
  app.add_option("--program-ns", args.programNanoseconds,
                 "time per byte programmed, in nanoseconds (default 0)");
}

// How the slave answers a verify: reading back, its checksum, and a word of the bootloader's own.
void AddVerifyOptions(CLI::App& app, Arguments& args) {
  app.add_flag("--no-upload", args.noUpload, "answer UPLOAD with CMD_UNKNOWN");
  app.add_option(
         "--checksum", args.checksumText,
         "BUILD_CHECKSUM type (default CRC_32): ADD_11, ADD_12, ADD_14, ADD_22, ADD_24, ADD_44, "
         "CRC_16, CRC_16_CITT, CRC_32, USER_DEFINED, another code (summed like USER_DEFINED), or none "
         "(CMD_UNKNOWN)")
      ->type_name("TYPE|none")
      ->check(CLI::Validator(ChecksumCheck, ""));
  app.add_option(
         "--checksum-max-block", args.checksumMaxBlockText,
         "largest BUILD_CHECKSUM block (default 0x10000); a larger one gets ERR_OUT_OF_RANGE and this "
         "size")
      ->type_name("BYTES")
      ->check(CLI::Validator(NumberCheck, ""));
  app.add_option("--checksum-ns", args.checksumNanoseconds,
                 "time per byte summed by BUILD_CHECKSUM, in nanoseconds (default 0)")
      ->type_name("NS_PER_BYTE");
  app.add_flag("--refuse-reads-while-programming", args.config.refuseReadsWhileProgramming,
               "answer UPLOAD and BUILD_CHECKSUM with ERR_PGM_ACTIVE in programming mode (PROGRAM_START "
               "until PROGRAM_RESET, CONNECT or DISCONNECT)");
  app.add_option("--signature-at", args.signatureText,
                 "when programming ends (PROGRAM n = 0), write a 32-bit mark of the bootloader's own at ADDR "
                 "(a multiple of 4, in flash, outside the bootloader area) that differs from the word there")
      ->type_name("ADDR")
      ->check(CLI::Validator(NumberCheck, ""));
}

// The session around the answers: faults, the files before and after, the command log, a late start.
void AddSessionOptions(CLI::App& app, Arguments& args) {
  app.add_option("--fault", args.faultTexts, "inject a fault, repeatable; see the fault syntax below")
      ->type_name("FAULT")
      ->check(CLI::Validator(FaultCheck, ""));
  app.add_option("--memory-file", args.memoryFile, "at the end, write the flash as S-records to this file")
      ->type_name("PATH");
  app.add_option(
         "--memory-in", args.config.memoryIn,
         "before the session, put the data of this S-record file into flash (the bootloader area too), "
         "as an ECU flashed before")
      ->type_name("PATH");
  app.add_option("--command-log", args.config.commandLog,
                 "write every command received to this file as it comes, one line each: its name and fields")
      ->type_name("PATH");
  app.add_option("--boot-delay", args.bootDelayMs,
                 "answer nothing for this long after the start, like an ECU still being reset (default 0)")
      ->type_name("MS");
}

// The rest of the configuration from the texts and numbers, which their options' checks have accepted. False
// with `error` for what only the whole value tells (a --fill that is a number but not a byte).
bool Configure(Arguments& args, std::string& error) {
  Sim::Config& config = args.config;
  if (!args.flashTexts.empty()) {
    config.flash.clear();
    for (const std::string& text : args.flashTexts) {
      Sim::MemoryRegion region;
      ParseRegion(text, region);
      config.flash.push_back(region);
    }
  }
  ParseRegion(args.bootloaderText, config.bootloader);
  config.sectorSize = Number(args.sectorText);
  if (Number(args.fillText) > 0xFF) {
    error = "--fill " + args.fillText + " is not a byte";
    return false;
  }
  config.initialFill = static_cast<std::uint8_t>(Number(args.fillText));
  config.maxCto = static_cast<std::uint8_t>(args.maxCto);
  if (args.maxCtoPgm >= 0) {
    config.maxCtoPgm = static_cast<std::uint8_t>(args.maxCtoPgm);
  }
  config.programMax = !args.noProgramMax;
  config.programmingResource = !args.noResource;
  config.answerLatency = std::chrono::milliseconds(args.answerLatencyMs);
  config.eraseTimePerSector = std::chrono::microseconds(args.eraseMicroseconds);
  config.programTimePerByte = std::chrono::nanoseconds(args.programNanoseconds);
  config.upload = !args.noUpload;
  std::string unused;
  config.checksumType = *Sim::ParseChecksumType(args.checksumText, unused);
  config.checksumMaxBlock = Number(args.checksumMaxBlockText);
  config.checksumTimePerByte = std::chrono::nanoseconds(args.checksumNanoseconds);
  if (!args.signatureText.empty()) {
    config.signatureAt = Number(args.signatureText);
  }
  if (!args.protectionText.empty()) {
    config.protection = Sim::ParseProtection(args.protectionText, unused);
  }
  for (const std::string& text : args.faultTexts) {
    config.faults.push_back(*Sim::ParseFault(text, unused));
  }
  config.bootDelay = std::chrono::milliseconds(args.bootDelayMs);
  return true;
}

// Answers on the started simulator until the master resets or disconnects it, a stop is asked for, or the
// line's names cannot be kept (then `status` is 1); says which.
const char* ServeUntilEnd(Sim::EcuSimulator& simulator, const Sim::Program::LineOptions& lineOptions,
                          Sim::Program::StopRequests& stops, int& status) {
  Sim::Program::LineNames names(lineOptions, simulator.SlavePath());
  for (;;) {
    if (std::string error; !names.Update(error)) {
      std::fprintf(stderr, "ecusim: %s\n", error.c_str());
      status = 1;
      return "stopped";
    }
    if (simulator.WaitForReset(std::chrono::milliseconds(0))) {
      return "reset by the master";
    }
    if (simulator.WaitForDisconnect(std::chrono::milliseconds(0))) {
      return "disconnected by the master";
    }
    if (stops.Wait(std::chrono::milliseconds(50))) {
      return "stopped";
    }
  }
}

// The simulator started on its line, its name printed, served to its end, then stopped, its memory file
// written where asked. The exit status.
int Serve(const Arguments& args) {
  int status = 0;
  try {
    // Before the simulator's thread starts: on POSIX it inherits the stop signals blocked.
    Sim::Program::StopRequests stops;
    Sim::EcuSimulator simulator(args.config);
    simulator.Start(Sim::Program::LineName(args.lineOptions));
    std::printf("%s\n", simulator.SlavePath().c_str());
    std::fflush(stdout);

    const char* ending = ServeUntilEnd(simulator, args.lineOptions, stops, status);
    simulator.Stop();
    std::fprintf(stderr, "ecusim: %s after %zu commands\n", ending, simulator.Commands().size());
    if (const std::string error = simulator.LastError(); !error.empty()) {
      std::fprintf(stderr, "ecusim: %s\n", error.c_str());
    }
    if (!args.memoryFile.empty()) {
      simulator.WriteMemoryFile(args.memoryFile);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ecusim: %s\n", e.what());
    return 1;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      std::string("ecusim: a simulated ECU bootloader (XCP 1.0 on RS-232) on ") + Sim::Program::kLineKind +
      ".\nPrints the name of its line on its first line; a flasher opens that name as its serial port.\n"
      "It serves one session and then ends. It answers as fast as it can unless given --baud (--baud 115200\n"
      "for the pace of a real line)."};
  app.set_version_flag("--version", std::string("ecusim ") + NF_TOOL_VERSION);
  Arguments args;
  AddMemoryOptions(app, args);
  AddSlaveOptions(app, args);
  AddTimingOptions(app, args);
  AddVerifyOptions(app, args);
  AddSessionOptions(app, args);
  Sim::Program::AddLineOptions(app, args.lineOptions);
  app.footer(std::string(Sim::FaultSyntaxHelp()) + "\n" + std::string(Sim::ProtectionSyntaxHelp()));
  CLI11_PARSE(app, argc, argv);

  if (std::string error; !Configure(args, error)) {
    std::fprintf(stderr, "ecusim: %s\n", error.c_str());
    return 1;
  }
  return Serve(args);
}
