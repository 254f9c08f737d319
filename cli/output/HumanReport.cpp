// The report for a person: log entries and the failure line on standard error, nativeflash's own lines and
// the progress on standard output (a bar redrawn in place on a terminal, a plain line every 10 % elsewhere),
// the waiting line redrawn in place on a terminal and printed once elsewhere, and how the wait ended; -q
// leaves the failure alone. One ECU of several on a pipe gets the same, each line after its prefix.
#include <cmath>
#include <cstdio>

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

std::string WaitEndText(const WaitEndEvent& event) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", event.seconds);
  const std::string tries = std::to_string(event.tries) + (event.tries == 1 ? " try" : " tries");
  return "waiting for the bootloader on " + event.port + ": " +
         (event.connected ? "connected after " : "no connection after ") + tries + " in " + seconds;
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
  HumanReport(Console& console, Verbosity verbosity, LinePrefix prefix)
      : console_(console),
        verbosity_(verbosity),
        prefix_(std::move(prefix)),
        display_(MakeProgressDisplay(DisplayFor(verbosity, console), console, prefix_)) {}

  void Start(const StartEvent&) override {}

  void Entry(const AppLogger::LogEntry& entry) override {
    if (Shown(verbosity_, entry.level)) {
      console_.Err(Prefix() + AppLogger::FormatLine(entry));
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
      console_.Out(Prefix() + WaitingText(event));
    }
  }

  void WaitGoesOn(const WaitEvent& event) override {
    if (verbosity_ != Verbosity::Quiet && console_.OutIsTerminal()) {
      console_.Status(WaitingText(event));
    }
  }

  void WaitEnded(const WaitEndEvent& event) override {
    if (verbosity_ == Verbosity::Quiet) {
      return;
    }
    if (console_.OutIsTerminal()) {
      console_.StatusLines({});  // the waiting line goes; the progress bar takes its place
    }
    if (event.connected) {
      console_.Out(Prefix() + WaitEndText(event));  // a wait that failed has its failure line
    }
  }

  void SameFailures(unsigned count) override {
    if (verbosity_ != Verbosity::Quiet) {
      console_.Err(Prefix() + SameFailuresText(count));
    }
  }

  void Say(const std::string& line) override {
    if (verbosity_ != Verbosity::Quiet) {
      console_.Out(Prefix() + line);
    }
  }

  void Warn(const std::string& line) override { console_.Err(Prefix() + "nativeflash: " + line); }
  void Note(const std::string& line) override { console_.Err(Prefix() + "nativeflash: " + line); }
  void Fail(const Failure& failure) override { console_.Err(Prefix() + "nativeflash: " + failure.line); }
  void Result(const ResultEvent&) override {}

 private:
  std::string Prefix() const { return prefix_ ? prefix_() : std::string(); }

  Console& console_;
  Verbosity verbosity_;
  LinePrefix prefix_;
  std::unique_ptr<ProgressDisplay> display_;
};

}  // namespace

std::unique_ptr<RunReport> MakeHumanReport(Console& console, Verbosity verbosity, LinePrefix prefix) {
  return std::make_unique<HumanReport>(console, verbosity, std::move(prefix));
}

}  // namespace Cli
