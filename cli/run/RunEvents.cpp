#include "RunEvents.h"

#include <utility>

#include "AdapterLatency.h"
#include "Interrupt.h"
#include "Utf.h"

namespace Cli {
namespace {

using Clock = std::chrono::steady_clock;
using Core::Utils::AppLogger;

// How often the waiting line is redrawn while the device is missing.
constexpr std::chrono::milliseconds kRedraw{1000};

}  // namespace

RunEvents::RunEvents(RunReport& report, LogSink& log, std::string port, bool wait,
                     std::function<void(const std::string&)> say)
    : report_(report), log_(log), port_(std::move(port)), wait_(wait), say_(std::move(say)) {}

WaitEvent RunEvents::Waiting(const FlashJob::ConnectProgress& connect) const {
  return WaitEvent{port_, connect.left.value_or(std::chrono::milliseconds(0)), connect.tries, lastReason_};
}

WaitEndEvent RunEvents::WaitEnd(const FlashJob::ConnectProgress& connect, bool connected) const {
  return WaitEndEvent{port_, connected, connect.tries, connect.left.value_or(std::chrono::milliseconds(0)),
                      std::chrono::duration<double>(Clock::now() - waitStarted_).count()};
}

bool RunEvents::Progress(const FlashJob::ProgressEvent& event) {
  if (const int signal = Interrupt::Pending()) {
    signal_ = signal;
    return false;  // the job stops here: the component makes no further library call
  }
  const Clock::time_point now = Clock::now();
  switch (event.phase) {
    case Phase::Connecting:
      lastConnect_ = event.connect;
      if (!waitShown_) {
        waitShown_ = true;
        redrawn_ = now;
        waitStarted_ = now;
        report_.WaitStarted(Waiting(event.connect));
      } else if (event.connect.tries != triesShown_ || now - redrawn_ >= kRedraw) {
        // After each failed try, and about once a second while the device is missing.
        triesShown_ = event.connect.tries;
        redrawn_ = now;
        report_.WaitGoesOn(Waiting(event.connect));
      }
      return true;
    case Phase::Checking:
    case Phase::Closing:
      return true;
    case Phase::Erasing:
    case Phase::Programming:
    case Phase::Verifying:
      break;
  }
  const ProgressSnapshot snapshot = tracker_.Update(event, now);
  lastPhase_ = snapshot.phase;
  lastPercent_ = snapshot.percent;
  lastPrecheck_ = snapshot.precheck;
  report_.Progress(snapshot, now);
  return true;
}

void RunEvents::TryBegins() {
  log_.TakeLastError();
  log_.Hold();
  holding_ = true;
}

void RunEvents::FlushSame() {
  if (sameFailures_ > 0) {
    report_.SameFailures(sameFailures_);
    sameFailures_ = 0;
  }
}

void RunEvents::ReleaseHeld() {
  if (holding_) {
    holding_ = false;
    for (const AppLogger::LogEntry& entry : log_.Release()) {
      log_.ShowEntry(entry);
    }
  }
}

void RunEvents::TryEnded(const FlashJob::TryReport& report) {
  holding_ = false;
  triesMade_ = report.number;
  const std::vector<AppLogger::LogEntry> entries = log_.Release();
  // Shown: without --wait every try (there is one), with it a connection and a failure of another kind
  // than the one shown last; the kinds are the library's categories, never its wording.
  const bool show = !wait_ || report.connected || !shownKind_ || !shownKind_->SameKind(report.library);
  if (show) {
    FlushSame();
    for (const AppLogger::LogEntry& entry : entries) {
      log_.ShowEntry(entry);
    }
    if (!report.connected) {
      shownKind_ = report.library;
    }
  } else {
    ++sameFailures_;
  }
  if (!report.connected) {
    lastReason_ = report.library.reason;
  }
}

void RunEvents::Connected() {
  if (wait_) {
    FlushSame();
    FlashJob::ConnectProgress connect = lastConnect_;
    connect.tries = triesMade_;  // the one that connected too
    report_.WaitEnded(WaitEnd(connect, true));
  }
  if (Interrupt::Pending() != 0) {
    return;  // the flash stops at its first report
  }
  // Now that the transport holds the line and has asked its driver for low latency.
  if (const std::optional<std::string> hint = LatencyHint(port_, kDeviceTree)) {
    say_(*hint);
  }
}

void RunEvents::Prechecked(const FlashJob::PrecheckReport& report) {
  if (prechecked_) {
    prechecked_(report);
  }
}

void RunEvents::WaitFailed(unsigned tries) {
  if (!wait_) {
    return;
  }
  FlushSame();
  FlashJob::ConnectProgress connect = lastConnect_;
  connect.tries = tries;
  report_.WaitEnded(WaitEnd(connect, false));
}

void RunEvents::Message(std::u16string_view text) {
  say_(Core::ToUtf8(text));
}

std::optional<std::string> RunEvents::TakeComponentProblem() {
  return log_.TakeLastError();
}

}  // namespace Cli
