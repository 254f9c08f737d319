#include "OutputGuard.h"

#include <string>
#include <utility>

#include "Device.h"

namespace Cli {
namespace {

constexpr const char* kWhy = ": its text would reach the ECU as commands";

bool IsAPort(const Options& options, std::FILE* stream) {
  for (const std::string& port : options.ports) {
    if (StreamIsDevice(stream, port).value_or(false)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<OutputRefusal> OutputOnAPort(const Options& options, std::FILE* out, std::FILE* err) {
  const bool outIsAPort = IsAPort(options, out);
  const bool errIsAPort = IsAPort(options, err);
  // Never onto the line itself: the refusal goes where the run's text would not reach an ECU.
  std::FILE* const tellOn = !errIsAPort ? err : (!outIsAPort ? out : nullptr);
  for (const std::string& port : options.ports) {
    if (options.logFile && SameDevice(*options.logFile, port).value_or(false)) {
      return OutputRefusal{
          "--log " + *options.logFile + " is the serial port of an ECU (" + port + ")" + kWhy, tellOn};
    }
    if (options.traceFile && SameDevice(*options.traceFile, port).value_or(false)) {
      return OutputRefusal{
          "--trace " + *options.traceFile + " is the serial port of an ECU (" + port + ")" + kWhy, tellOn};
    }
    for (const auto& [stream, name] : {std::pair{out, "standard output"}, std::pair{err, "standard error"}}) {
      if (StreamIsDevice(stream, port).value_or(false)) {
        return OutputRefusal{
            std::string(name) + " is the serial port of an ECU (" + port + ")" + kWhy + "; send it elsewhere",
            tellOn};
      }
    }
  }
  return std::nullopt;
}

}  // namespace Cli
