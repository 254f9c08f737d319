// The host's process-wide logging facility. Entries go to one sink; the default sink writes one
// UTF-8 line per entry to standard error.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "nf_host_export.h"

namespace Core::Utils {

// One per process: the facility lives in the host boundary's shared library (nativeflasher_host), which the
// host and the component both load.
class NF_HOST_API AppLogger {
 public:
  enum class LogLevel { Debug, Info, Warning, Error };

  struct LogEntry {
    LogLevel level;
    std::u16string message;
    bool hasException;
    std::u16string operation;
    std::u16string sourceFile;
  };

  using Sink = std::function<void(const LogEntry&)>;

  static void Debug(std::u16string_view message, std::u16string_view operation,
                    std::u16string_view sourceFile);
  static void Info(std::u16string_view message, std::u16string_view operation,
                   std::u16string_view sourceFile);
  static void Warning(std::u16string_view message, std::u16string_view operation,
                      std::u16string_view sourceFile);
  static void Error(std::u16string_view message, const std::exception* exception,
                    std::u16string_view operation, std::u16string_view sourceFile);

  // Replaces the sink; an empty sink restores the default one.
  static void SetSink(Sink sink);

  // The default sink's line for an entry, without the newline: "LEVEL [operation] sourceFile: message".
  static std::string FormatLine(const LogEntry& entry);
  static std::string_view LevelName(LogLevel level);
};

}  // namespace Core::Utils
