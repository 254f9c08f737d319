// The report for programs (--json): JSON Lines on standard output, one object per event, each with its
// "type": start, log, progress, waiting, waited, result (the schema is in the README). Log entries follow
// the verbosity (-q none, -v Debug too); progress is written when the phase or the percentage changes, and
// otherwise at most four times a second; nothing goes to standard error.
#include <nlohmann/json.hpp>

#include "LogSink.h"
#include "RunReport.h"
#include "Utf.h"

namespace Cli {
namespace {

using Core::Utils::AppLogger;
using json = nlohmann::ordered_json;

constexpr std::chrono::milliseconds kProgressInterval{250};

const char* LevelName(AppLogger::LogLevel level) {
  switch (level) {
    case AppLogger::LogLevel::Debug:
      return "debug";
    case AppLogger::LogLevel::Info:
      return "info";
    case AppLogger::LogLevel::Warning:
      return "warning";
    case AppLogger::LogLevel::Error:
      break;
  }
  return "error";
}

double Seconds(std::chrono::milliseconds duration) {
  return std::chrono::duration<double>(duration).count();
}

class JsonReport final : public RunReport {
 public:
  JsonReport(Console& console, Verbosity verbosity) : console_(console), verbosity_(verbosity) {}

  void Start(const StartEvent& event) override {
    Write({{"type", "start"},
           {"file", event.file},
           {"port", event.port},
           {"segments", event.segments},
           {"bytes", event.bytes},
           {"sha256", event.sha256}});
  }

  void Entry(const AppLogger::LogEntry& entry) override {
    if (Shown(verbosity_, entry.level)) {
      Write({{"type", "log"},
             {"level", LevelName(entry.level)},
             {"operation", Core::ToUtf8(entry.operation)},
             {"source", Core::ToUtf8(entry.sourceFile)},
             {"message", Core::ToUtf8(entry.message)}});
    }
  }

  void Progress(const ProgressSnapshot& snapshot, Clock::time_point now) override {
    if (verbosity_ == Verbosity::Quiet) {
      return;
    }
    const bool changed = !last_ || last_->phase != snapshot.phase || last_->percent != snapshot.percent;
    if (!changed && now - lastWritten_ < kProgressInterval) {
      return;
    }
    last_ = snapshot;
    lastWritten_ = now;
    json event{{"type", "progress"},
               {"phase", PhaseName(snapshot.phase)},
               {"percent", snapshot.percent},
               {"bytesDone", snapshot.bytesDone},
               {"bytesTotal", snapshot.totalBytes}};
    if (snapshot.bytesPerSecond) {
      event["bytesPerSecond"] = static_cast<std::uint64_t>(*snapshot.bytesPerSecond);
    }
    if (snapshot.precheck) {
      event["precheck"] = true;  // the comparison before an --if-changed flash
    }
    Write(event);
  }

  void EndProgress(bool) override {}

  void WaitStarted(const WaitEvent& event) override { Write(Waiting(event)); }
  void WaitGoesOn(const WaitEvent& event) override {
    if (event.tries != lastTries_) {  // one event per try; the missing device's seconds are not news
      lastTries_ = event.tries;
      Write(Waiting(event));
    }
  }

  void WaitEnded(const WaitEvent& event, bool connected) override {
    Write({{"type", "waited"},
           {"port", event.port},
           {"connected", connected},
           {"tries", event.tries},
           {"secondsLeft", Seconds(event.left)}});
  }

  void SameFailures(unsigned count) override {
    if (verbosity_ != Verbosity::Quiet) {
      Write(Own("info", SameFailuresText(count)));
    }
  }

  void Say(const std::string& line) override {
    if (verbosity_ != Verbosity::Quiet) {
      Write(Own("info", line));
    }
  }

  void Warn(const std::string& line) override { Write(Own("warning", line)); }
  void Fail(const Failure&) override {}  // the result carries it

  void Result(const ResultEvent& event) override {
    // Verified only when every compared byte was checked strongly: an additive checksum alone is "checked".
    json result{{"type", "result"},
                {"ok", event.exitCode == kExitFlashed},
                {"exitCode", event.exitCode},
                {"job", event.job},
                {"outcome", event.outcome.empty() ? json(nullptr) : json(event.outcome)},
                {"file", event.file},
                {"port", event.port},
                {"sha256", event.sha256},
                {"bytes", event.bytes},
                {"seconds", event.seconds},
                {"verified", event.verify.has_value() && event.exitCode == kExitFlashed &&
                                 event.verify->strength == "strong"}};
    if (event.verify) {
      result["verify"] = {{"method", event.verify->method},
                          {"mode", event.verify->mode},
                          {"strength", event.verify->strength},
                          {"checksum", event.verify->checksum},
                          {"checksummedBytes", event.verify->checksummedBytes},
                          {"readBackBytes", event.verify->readBackBytes},
                          {"skippedBytes", event.verify->skippedBytes},
                          {"seconds", event.verify->seconds}};
    } else {
      result["verify"] = nullptr;
    }
    if (event.failure) {
      result["failure"] = {
          {"kind", event.failure->kind},
          {"message", event.failure->line},
          {"reason", event.failure->reason},
          {"category", event.failure->category.empty() ? json(nullptr) : json(event.failure->category)}};
    } else {
      result["failure"] = nullptr;
    }
    if (event.tries) {
      result["tries"] = *event.tries;
    }
    if (event.difference) {
      result["difference"] = {{"address", event.difference->address},
                              {"expected", event.difference->expected},
                              {"read", event.difference->read}};
    }
    if (event.precheck) {
      result["precheck"] = {{"equal", event.precheck->equal},
                            {"finding", event.precheck->finding},
                            {"reason", event.precheck->reason}};
    }
    Write(result);
  }

 private:
  static json Waiting(const WaitEvent& event) {
    json waiting{{"type", "waiting"},
                 {"port", event.port},
                 {"secondsLeft", Seconds(event.left)},
                 {"tries", event.tries}};
    if (!event.reason.empty()) {
      waiting["reason"] = event.reason;
    }
    return waiting;
  }

  // A line of nativeflash's own, as the log file has it: operation and source "nativeflash".
  static json Own(const char* level, const std::string& line) {
    return {{"type", "log"},
            {"level", level},
            {"operation", "nativeflash"},
            {"source", "nativeflash"},
            {"message", line}};
  }

  void Write(const json& event) {
    // Invalid UTF-8 (from a file name, say) is replaced rather than thrown about.
    console_.Out(event.dump(-1, ' ', false, json::error_handler_t::replace));
  }

  Console& console_;
  Verbosity verbosity_;
  std::optional<ProgressSnapshot> last_;
  Clock::time_point lastWritten_{};
  unsigned lastTries_ = 0;
};

}  // namespace

std::unique_ptr<RunReport> MakeJsonReport(Console& console, Verbosity verbosity) {
  return std::make_unique<JsonReport>(console, verbosity);
}

}  // namespace Cli
