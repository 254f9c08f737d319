#include "LogSink.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "FileOpen.h"
#include "LocalTime.h"
#include "Utf.h"

namespace Cli {

using Core::Utils::AppLogger;

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  const LocalTime local = ToLocalTime(seconds);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local.fields);
  // The zone as strftime's %z writes it on POSIX: +0100, -0530.
  const long offsetMinutes =
      (local.utcOffsetSeconds < 0 ? -local.utcOffsetSeconds : local.utcOffsetSeconds) / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%c%02ld%02ld", date,
                static_cast<int>(millis < 0 ? millis + 1000 : millis), local.utcOffsetSeconds < 0 ? '-' : '+',
                offsetMinutes / 60, offsetMinutes % 60);
  return text;
}

std::unique_ptr<LogFile> LogFile::Open(const std::string& path, std::string& error) {
  // Binary: the same line ends on every system.
  std::FILE* file = OpenLogFile(path, error);
  if (file == nullptr) {
    return nullptr;
  }
  return std::unique_ptr<LogFile>(new LogFile(file, path));
}

LogFile::~LogFile() {
  std::fclose(file_);
}

void LogFile::Write(const AppLogger::LogEntry& entry, std::chrono::system_clock::time_point time) {
  Write(entry, time, "");
}

void LogFile::Write(const AppLogger::LogEntry& entry, std::chrono::system_clock::time_point time,
                    const std::string& tag) {
  std::string line = FormatTimestamp(time) + " " + (tag.empty() ? "" : "[" + tag + "] ") +
                     AppLogger::FormatLine(entry) + "\n";
  std::string problem;
  std::function<void(const std::string&)> tell;
  {
    std::lock_guard lock(mutex_);
    const bool written = std::fwrite(line.data(), 1, line.size(), file_) == line.size();
    if ((std::fflush(file_) != 0 || !written) && !failed_) {
      // Said once, where the user looks: the log goes on being tried, but must not be lost without a word.
      failed_ = true;
      problem = "cannot write the log file " + path_ + ": " + std::strerror(errno) +
                "; entries are missing from it";
      tell = tell_;
    }
    // A stream in error drops what it could not write; the next line starts clean.
    std::clearerr(file_);
  }
  if (problem.empty()) {
    return;
  }
  if (tell) {
    tell(problem);
  } else {
    std::fprintf(stderr, "nativeflash: %s\n", problem.c_str());
  }
}

void LogFile::OnProblem(std::function<void(const std::string&)> tell) {
  std::lock_guard lock(mutex_);
  tell_ = std::move(tell);
}

bool Shown(Verbosity verbosity, AppLogger::LogLevel level) {
  return verbosity == Verbosity::Verbose ||
         (verbosity == Verbosity::Normal && level != AppLogger::LogLevel::Debug);
}

LogSink::LogSink(Show show, LogFile* file) : show_(std::move(show)), file_(file) {}

void LogSink::Write(const AppLogger::LogEntry& entry) {
  if (file_ != nullptr) {
    file_->Write(entry, std::chrono::system_clock::now());
  }
  {
    std::lock_guard lock(mutex_);
    if (entry.level == AppLogger::LogLevel::Error || entry.level == AppLogger::LogLevel::Warning) {
      lastError_ = Core::ToUtf8(entry.message);
    }
    if (holding_) {
      held_.push_back(entry);
      return;
    }
  }
  show_(entry);
}

void LogSink::ShowEntry(const AppLogger::LogEntry& entry) {
  show_(entry);
}

void LogSink::Hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

std::vector<AppLogger::LogEntry> LogSink::Release() {
  std::lock_guard lock(mutex_);
  holding_ = false;
  return std::exchange(held_, {});
}

void LogSink::Note(AppLogger::LogLevel level, const std::string& text) {
  if (file_ != nullptr) {
    file_->Write({level, Core::ToUtf16(text), false, u"nativeflash", u"nativeflash"},
                 std::chrono::system_clock::now());
  }
}

std::optional<std::string> LogSink::TakeLastError() {
  std::lock_guard lock(mutex_);
  std::optional<std::string> error = std::move(lastError_);
  lastError_.reset();
  return error;
}

ScopedLogSink::ScopedLogSink(LogSink& sink) {
  AppLogger::SetSink([&sink](const AppLogger::LogEntry& entry) { sink.Write(entry); });
}

ScopedLogSink::~ScopedLogSink() {
  AppLogger::SetSink({});
}

}  // namespace Cli
