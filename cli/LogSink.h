// Where the log entries of the component (and of nativeflash itself) go: the console at the chosen
// verbosity, and, with --log, a file that gets every entry with a timestamp. The sink also keeps the latest
// Error entry, which the failure line quotes.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "AppLogger.h"
#include "Console.h"
#include "Options.h"

namespace Cli {

// "2025-01-31T14:05:09.042+0100", local time.
std::string FormatTimestamp(std::chrono::system_clock::time_point time);

// A log file opened for appending; every line is "TIMESTAMP LEVEL [operation] sourceFile: message".
class LogFile {
 public:
  // Nullptr, with the reason in `error`, when the file cannot be opened.
  static std::unique_ptr<LogFile> Open(const std::string& path, std::string& error);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void Write(const Core::Utils::AppLogger::LogEntry& entry, std::chrono::system_clock::time_point time);

 private:
  explicit LogFile(std::FILE* file) : file_(file) {}
  std::mutex mutex_;
  std::FILE* file_;
};

class LogSink {
 public:
  LogSink(Console& console, Verbosity verbosity, LogFile* file);

  void Write(const Core::Utils::AppLogger::LogEntry& entry);
  // A line of nativeflash's own (a verdict, the failure line) for the log file; the console has it already.
  void Note(Core::Utils::AppLogger::LogLevel level, const std::string& text);

  // The message of the latest Error entry since the last call, as UTF-8.
  std::optional<std::string> TakeLastError();

 private:
  Console& console_;
  Verbosity verbosity_;
  LogFile* file_;
  std::mutex mutex_;
  std::optional<std::string> lastError_;
};

// Installs `sink` as the AppLogger sink for its lifetime; the default sink is back afterwards.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(LogSink& sink);
  ~ScopedLogSink();
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;
};

}  // namespace Cli
