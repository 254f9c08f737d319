// The report for a person: log entries and the failure line on standard error, nativeflash's own lines and
// the progress on standard output (a bar redrawn in place on a terminal, a plain line every 10 % elsewhere),
// the waiting line redrawn in place on a terminal and printed once elsewhere; -q leaves the failure alone.
#include <cmath>

#include "LogSink.h"
#include "ProgressDisplay.h"
#include "RunReport.h"

namespace Cli {

using Core::Utils::AppLogger;

std::string SameFailuresText(unsigned count) {
  return "(" + std::to_string(count) + (count == 1 ? " more try" : " more tries") + " failed the same way)";
}

std::string WaitingText(const WaitEvent& event) {
  const auto seconds = static_cast<long long>(std::ceil(std::chrono::duration<double>(event.left).count()));
  return "waiting for the bootloader on " + event.port + ": reset or power the ECU (" +
         std::to_string(seconds) + " s left)";
}

namespace {

DisplayKind DisplayFor(Verbosity verbosity, const Console& console) {
  if (verbosity == Verbosity::Quiet) {
    return DisplayKind::None;
  }
  return console.OutIsTerminal() ? DisplayKind::Bar : DisplayKind::Plain;
}

class HumanReport final : public RunReport {
 public:
  HumanReport(Console& console, Verbosity verbosity)
      : console_(console),
        verbosity_(verbosity),
        display_(MakeProgressDisplay(DisplayFor(verbosity, console), console)) {}

  void Start(const StartEvent&) override {}

  void Entry(const AppLogger::LogEntry& entry) override {
    if (Shown(verbosity_, entry.level)) {
      console_.Err(AppLogger::FormatLine(entry));
    }
  }

  void Progress(const ProgressSnapshot& snapshot, Clock::time_point now) override {
    display_->Show(snapshot, now);
  }
  void EndProgress(bool completed) override { display_->Finish(completed); }

  void WaitStarted(const WaitEvent& event) override {
    if (verbosity_ == Verbosity::Quiet) {
      return;
    }
    if (console_.OutIsTerminal()) {
      console_.Status(WaitingText(event));
    } else {
      console_.Out(WaitingText(event));
    }
  }

  void WaitGoesOn(const WaitEvent& event) override {
    if (verbosity_ != Verbosity::Quiet && console_.OutIsTerminal()) {
      console_.Status(WaitingText(event));
    }
  }

  void WaitEnded(const WaitEvent&, bool) override {
    if (verbosity_ != Verbosity::Quiet && console_.OutIsTerminal()) {
      console_.StatusLines({});  // the waiting line goes; the progress bar takes its place
    }
  }

  void SameFailures(unsigned count) override {
    if (verbosity_ != Verbosity::Quiet) {
      console_.Err(SameFailuresText(count));
    }
  }

  void Say(const std::string& line) override {
    if (verbosity_ != Verbosity::Quiet) {
      console_.Out(line);
    }
  }

  void Warn(const std::string& line) override { console_.Err("nativeflash: " + line); }
  void Fail(const Failure& failure) override { console_.Err("nativeflash: " + failure.line); }
  void Result(const ResultEvent&) override {}

 private:
  Console& console_;
  Verbosity verbosity_;
  std::unique_ptr<ProgressDisplay> display_;
};

}  // namespace

std::unique_ptr<RunReport> MakeHumanReport(Console& console, Verbosity verbosity) {
  return std::make_unique<HumanReport>(console, verbosity);
}

}  // namespace Cli
