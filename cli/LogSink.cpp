/*
 * Carries log entries from AppLogger to their destinations. ScopedLogSink routes AppLogger into a
 * LogSink, which first hands the entry to the log file, if there is one, then keeps the message of
 * an Error, and last prints the entry if the verbosity allows. The file and the kept message have
 * separate mutexes, and neither is held during the console call.
 */
#include "LogSink.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "Utf.h"

namespace Cli {

using Core::Utils::AppLogger;

std::string FormatTimestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char date[32];
  char zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%s", date, static_cast<int>(millis < 0 ? millis + 1000 : millis),
                zone);
  return text;
}

std::unique_ptr<LogFile> LogFile::Open(const std::string& path, std::string& error) {
  // Append mode keeps what earlier runs wrote.
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) {
    error = "cannot open log file " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<LogFile>(new LogFile(file));
}

LogFile::~LogFile() {
  std::fclose(file_);
}

void LogFile::Write(const AppLogger::LogEntry& entry, std::chrono::system_clock::time_point time) {
  std::string line = FormatTimestamp(time) + " " + AppLogger::FormatLine(entry) + "\n";
  // The line is complete before the lock is taken; writing and flushing under it keeps lines from
  // different threads whole and in sequence.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

LogSink::LogSink(Console& console, Verbosity verbosity, LogFile* file)
    : console_(console), verbosity_(verbosity), file_(file) {}

void LogSink::Write(const AppLogger::LogEntry& entry) {
  if (file_ != nullptr) {
    file_->Write(entry, std::chrono::system_clock::now());
  }
  // Independent of the verbosity, so a quiet run can still quote the reason. A later Error
  // replaces an earlier one.
  if (entry.level == AppLogger::LogLevel::Error) {
    std::lock_guard lock(mutex_);
    lastError_ = Core::ToUtf8(entry.message);
  }
  const bool shown = verbosity_ == Verbosity::Verbose ||
                     (verbosity_ == Verbosity::Normal && entry.level != AppLogger::LogLevel::Debug);
  if (shown) {
    console_.Err(AppLogger::FormatLine(entry));
  }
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
  // A moved-from optional still holds a value: without the reset, the next call would return a
  // leftover string instead of nothing.
  lastError_.reset();
  return error;
}

ScopedLogSink::ScopedLogSink(LogSink& sink) {
  // The lambda keeps a reference, so the sink must outlive this object.
  AppLogger::SetSink([&sink](const AppLogger::LogEntry& entry) { sink.Write(entry); });
}

ScopedLogSink::~ScopedLogSink() {
  AppLogger::SetSink({});
}

}  // namespace Cli
