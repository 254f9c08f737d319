/*
 * Turns each log call into a LogEntry and hands it to the one sink of the process, or to standard
 * error when none is set. Debug, Info, Warning and Error all pass through Emit, which reads the
 * sink from the slot that SetSink writes, under the same mutex.
 */
#include "AppLogger.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "Utf.h"

namespace Core::Utils {
namespace {

void WriteToStandardError(const AppLogger::LogEntry& entry) {
  std::string line = AppLogger::FormatLine(entry);
  line.push_back('\n');
  // Text and newline go out in one call, so another entry cannot land between them.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The facility is process-wide by definition: one sink for every caller.
struct SinkSlot {
  std::mutex mutex;
  AppLogger::Sink sink;
};

// Built on first use, so logging already works while other static objects are being constructed.
SinkSlot& Slot() {
  static SinkSlot slot;
  return slot;
}

void Emit(AppLogger::LogLevel level, std::u16string_view message, bool hasException,
          std::u16string_view operation, std::u16string_view sourceFile) {
  AppLogger::LogEntry entry{level, std::u16string(message), hasException, std::u16string(operation),
                            std::u16string(sourceFile)};
  // The sink is copied under the lock and called outside it: a sink that logs or calls SetSink
  // would otherwise deadlock on the mutex. A sink just replaced may therefore still receive an
  // entry.
  AppLogger::Sink sink;
  {
    std::lock_guard lock(Slot().mutex);
    sink = Slot().sink;
  }
  if (sink) {
    sink(entry);
  } else {
    WriteToStandardError(entry);
  }
}

}  // namespace

void AppLogger::Debug(std::u16string_view message, std::u16string_view operation,
                      std::u16string_view sourceFile) {
  Emit(LogLevel::Debug, message, false, operation, sourceFile);
}

void AppLogger::Info(std::u16string_view message, std::u16string_view operation,
                     std::u16string_view sourceFile) {
  Emit(LogLevel::Info, message, false, operation, sourceFile);
}

void AppLogger::Warning(std::u16string_view message, std::u16string_view operation,
                        std::u16string_view sourceFile) {
  Emit(LogLevel::Warning, message, false, operation, sourceFile);
}

void AppLogger::Error(std::u16string_view message, const std::exception* exception,
                      std::u16string_view operation, std::u16string_view sourceFile) {
  // The exception's text follows in parentheses: "Load failed" with what() "bad file" becomes
  // "Load failed (bad file)".
  std::u16string text(message);
  if (exception != nullptr) {
    text += u" (";
    text += ToUtf16(exception->what());
    text += u")";
  }
  Emit(LogLevel::Error, text, exception != nullptr, operation, sourceFile);
}

void AppLogger::SetSink(Sink sink) {
  std::lock_guard lock(Slot().mutex);
  Slot().sink = std::move(sink);
}

std::string_view AppLogger::LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warning:
      return "WARNING";
    case LogLevel::Error:
      return "ERROR";
  }
  // Reached only by a value cast from outside the enumeration.
  return "?";
}

std::string AppLogger::FormatLine(const LogEntry& entry) {
  std::string line(LevelName(entry.level));
  line += " [";
  line += ToUtf8(entry.operation);
  line += "] ";
  line += ToUtf8(entry.sourceFile);
  line += ": ";
  line += ToUtf8(entry.message);
  return line;
}

}  // namespace Core::Utils
