// The report for programs (--json): JSON Lines on standard output, one event per line (JsonLines.h): start,
// log, progress, waiting, waited, result. Log entries follow the verbosity (-q none, -v Debug too); progress
// is written when the phase or a percentage changes, and otherwise at most four times a second; nativeflash's
// own lines, warnings and notes are log events of operation and source "nativeflash"; nothing goes to
// standard error. One ECU of several has every event tagged with it.
#include "LogSink.h"
#include "RunReport.h"
#include "Utf.h"

namespace Cli {
namespace {

using Core::Utils::AppLogger;

constexpr std::chrono::milliseconds kProgressInterval{250};

class JsonReport final : public RunReport {
 public:
  JsonReport(Console& console, Verbosity verbosity, std::function<JsonLines::Tag()> tag)
      : console_(console), verbosity_(verbosity), tag_(std::move(tag)) {}

  void Start(const StartEvent& event) override { Write(event); }

  void Entry(const AppLogger::LogEntry& entry) override {
    if (Shown(verbosity_, entry.level)) {
      Write(entry);
    }
  }

  void Progress(const ProgressSnapshot& snapshot, Clock::time_point now) override {
    if (verbosity_ == Verbosity::Quiet) {
      return;
    }
    const bool changed = !last_ || last_->phase != snapshot.phase || last_->percent != snapshot.percent ||
                         last_->componentPercent != snapshot.componentPercent;
    if (!changed && now - lastWritten_ < kProgressInterval) {
      return;
    }
    last_ = snapshot;
    lastWritten_ = now;
    Write(snapshot);
  }

  void EndProgress(bool) override {}

  void WaitStarted(const WaitEvent& event) override { Write(event); }
  void WaitGoesOn(const WaitEvent& event) override {
    if (event.tries != lastTries_) {  // one event per try; the missing device's seconds are not news
      lastTries_ = event.tries;
      Write(event);
    }
  }
  void WaitEnded(const WaitEndEvent& event) override { Write(event); }

  void SameFailures(unsigned count) override {
    if (verbosity_ != Verbosity::Quiet) {
      Write(Own(AppLogger::LogLevel::Info, SameFailuresText(count)));
    }
  }

  void Say(const std::string& line) override {
    if (verbosity_ != Verbosity::Quiet) {
      Write(Own(AppLogger::LogLevel::Info, line));
    }
  }

  void Warn(const std::string& line) override { Write(Own(AppLogger::LogLevel::Warning, line)); }
  void Note(const std::string& line) override { Write(Own(AppLogger::LogLevel::Warning, line)); }
  void Fail(const Failure&) override {}  // the result carries it
  void Result(const ResultEvent& event) override { Write(event); }

 private:
  // A line of nativeflash's own, as the log file has it: operation and source "nativeflash".
  static AppLogger::LogEntry Own(AppLogger::LogLevel level, const std::string& line) {
    return {level, Core::ToUtf16(line), false, u"nativeflash", u"nativeflash"};
  }

  void Write(const Event& event) { console_.Out(JsonLines::Encode(event, tag_ ? tag_() : JsonLines::Tag{})); }

  Console& console_;
  Verbosity verbosity_;
  std::function<JsonLines::Tag()> tag_;
  std::optional<ProgressSnapshot> last_;
  Clock::time_point lastWritten_{};
  unsigned lastTries_ = 0;
};

}  // namespace

std::unique_ptr<RunReport> MakeJsonReport(Console& console, Verbosity verbosity,
                                          std::function<JsonLines::Tag()> tag) {
  return std::make_unique<JsonReport>(console, verbosity, std::move(tag));
}

}  // namespace Cli
