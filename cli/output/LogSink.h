// Where the log entries of the component (and of nativeflash itself) go: the console at the chosen
// verbosity (or whatever shows them: JSON events), and, with --log, a file that gets every entry with a
// timestamp. The sink also keeps the latest Error entry, which the failure line quotes, and can hold the
// entries back from the display while a try of the start runs, so that failed tries are shown only once.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppLogger.h"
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

  // Who hears, once, that a write failed ("cannot write the log file ..."): the run's report, so that --json
  // says it as an event; standard error until one is set.
  void OnProblem(std::function<void(const std::string&)> tell);

  void Write(const Core::Utils::AppLogger::LogEntry& entry, std::chrono::system_clock::time_point time);
  // The same line with "[tag] " after the timestamp: one file for several ECUs, each entry tagged by port.
  void Write(const Core::Utils::AppLogger::LogEntry& entry, std::chrono::system_clock::time_point time,
             const std::string& tag);

 private:
  LogFile(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  std::mutex mutex_;
  std::FILE* file_;
  std::string path_;
  bool failed_ = false;  // a write failed; said once
  std::function<void(const std::string&)> tell_;
};

// True when an entry of `level` is shown at `verbosity`.
bool Shown(Verbosity verbosity, Core::Utils::AppLogger::LogLevel level);

class LogSink {
 public:
  using Show = std::function<void(const Core::Utils::AppLogger::LogEntry&)>;
  // Every entry goes to `show` (a RunReport's Entry), which filters by the verbosity.
  LogSink(Show show, LogFile* file);

  void Write(const Core::Utils::AppLogger::LogEntry& entry);
  // A line of nativeflash's own (a verdict, the failure line) for the log file; the console has it already.
  void Note(Core::Utils::AppLogger::LogLevel level, const std::string& text);

  // The message of the latest Warning or Error entry since the last call, as UTF-8 (a step that fails may
  // have logged its reason as a warning: "A session is already active.").
  std::optional<std::string> TakeLastError();

  // From now on entries are kept back from the display (the file still gets them at once).
  void Hold();
  // Ends Hold(): the entries kept back, which `show` has not seen.
  std::vector<Core::Utils::AppLogger::LogEntry> Release();
  // Shows an entry, as Write would outside Hold().
  void ShowEntry(const Core::Utils::AppLogger::LogEntry& entry);

 private:
  Show show_;
  LogFile* file_;
  std::mutex mutex_;
  std::optional<std::string> lastError_;
  bool holding_ = false;
  std::vector<Core::Utils::AppLogger::LogEntry> held_;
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
