// nativeflash: flashes an S-record file into an ECU through its XCP 1.0 bootloader over RS-232, or onto a
// simulated ECU with --simulate. See --help.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "ChildSet.h"
#include "Console.h"
#include "FlashRun.h"
#include "FleetRun.h"
#include "LogSink.h"
#include "Options.h"
#include "OutputGuard.h"
#include "RunReport.h"
#include "StandardStreams.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed standard descriptor must not become the port.
  if (std::string error; !Cli::SecureStandardStreams(error)) {
    std::fprintf(stderr, "nativeflash: %s\n", error.c_str());
    return Cli::kExitFailed;
  }
  const std::vector<std::string> arguments = Cli::Utf8Arguments(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) {
    pointers.push_back(argument.c_str());
  }
  const Cli::ParseResult parsed =
      Cli::ParseOptions(static_cast<int>(pointers.size()), pointers.data(),
                        std::getenv(Cli::kVerifySkipVariable), std::getenv(Cli::kSeedKeyVariable));
  std::fputs(parsed.out.c_str(), stdout);
  std::fputs(parsed.err.c_str(), stderr);
  if (!parsed.options) {
    return parsed.exitCode;
  }
  const Cli::Options& options = *parsed.options;
  if (const std::optional<Cli::OutputRefusal> refused = Cli::OutputOnAPort(options, stdout, stderr)) {
    if (refused->tellOn != nullptr) {
      std::fprintf(refused->tellOn, "nativeflash: %s\n", refused->message.c_str());
    }
    return Cli::kExitUsage;
  }
  if (options.json) {
    Cli::WriteLfLineEnds(stdout);  // JSON Lines, for programs, on every system
  }

  try {
    std::unique_ptr<Cli::LogFile> logFile;
    if (options.logFile) {
      std::string error;
      logFile = Cli::LogFile::Open(*options.logFile, error);
      if (!logFile) {
        std::fprintf(stderr, "nativeflash: %s\n", error.c_str());
        return Cli::kExitUsage;
      }
    }
    Cli::Console console(stdout, stderr);
    if (Cli::EcuCount(options) > 1) {
      // One nativeflash of its own per ECU: the library holds one session per process.
      return Cli::RunFleet(options, console, logFile.get(), Cli::OwnProgram(argv[0]));
    }
    const std::unique_ptr<Cli::RunReport> report = options.json
                                                       ? Cli::MakeJsonReport(console, options.verbosity)
                                                       : Cli::MakeHumanReport(console, options.verbosity);
    if (logFile) {
      logFile->OnProblem([&report](const std::string& problem) { report->Note(problem); });
    }
    Cli::LogSink sink([&report](const Core::Utils::AppLogger::LogEntry& entry) { report->Entry(entry); },
                      logFile.get());
    const Cli::ScopedLogSink installed(sink);
    return Cli::RunFlash(options, *report, sink);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nativeflash: %s\n", e.what());
    return Cli::kExitFailed;
  }
}
