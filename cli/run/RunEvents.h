// What nativeflash makes of the flash job's events for one ECU: the progress through the RunReport (rate and
// time left by ProgressTracker), the waiting line and its ends with --wait, the log of each start try held
// back and shown only when it failed otherwise than the try shown before it (the others counted: "(17 more
// tries failed the same way)"), the latency hint once connected, and a signal (Ctrl-C) turned into a stop
// at the job's next report.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "JobEvents.h"
#include "LogSink.h"
#include "ProgressTracker.h"
#include "RunReport.h"

namespace Cli {

class RunEvents final : public FlashJob::JobEvents {
 public:
  // `wait`: --wait's time, or nullopt for one try. `say` shows a line of nativeflash's own.
  RunEvents(RunReport& report, LogSink& log, std::string port, bool wait,
            std::function<void(const std::string&)> say);

  bool Progress(const FlashJob::ProgressEvent& event) override;
  void TryBegins() override;
  void TryEnded(const FlashJob::TryReport& report) override;
  void Connected() override;
  void Prechecked(const FlashJob::PrecheckReport& report) override;
  void Message(std::u16string_view text) override;
  std::optional<std::string> TakeComponentProblem() override;

  // The port, once known (a simulated ECU's pty).
  void SetPort(std::string port) { port_ = std::move(port); }
  // Called when the comparison before an --if-changed flash has ended.
  void OnPrechecked(std::function<void(const FlashJob::PrecheckReport&)> prechecked) {
    prechecked_ = std::move(prechecked);
  }
  // Ends the waiting line after a start that did not connect (the job's start has returned).
  void WaitFailed(unsigned tries);
  // Shows what a try held back, if the start ended by an exception inside it.
  void ReleaseHeld();

  // The signal that stopped the job, or 0.
  int Signal() const { return signal_; }
  // Where the flash stood at its last report: for the interrupt's line.
  std::optional<Phase> LastPhase() const { return lastPhase_; }
  std::optional<std::int32_t> LastPercent() const { return lastPercent_; }
  // ... and whether it was the comparison before an --if-changed flash.
  bool LastWasPrecheck() const { return lastPrecheck_; }

 private:
  WaitEvent Waiting(const FlashJob::ConnectProgress& connect) const;
  WaitEndEvent WaitEnd(const FlashJob::ConnectProgress& connect, bool connected) const;
  void FlushSame();

  RunReport& report_;
  LogSink& log_;
  std::string port_;
  bool wait_;
  std::function<void(const std::string&)> say_;
  std::function<void(const FlashJob::PrecheckReport&)> prechecked_;
  ProgressTracker tracker_;
  int signal_ = 0;
  std::optional<Phase> lastPhase_;
  std::optional<std::int32_t> lastPercent_;
  bool lastPrecheck_ = false;
  // The wait.
  bool waitShown_ = false;
  unsigned triesShown_ = 0;  // the tries told in the waiting line so far
  unsigned triesMade_ = 0;   // the tries of the start that have ended
  std::chrono::steady_clock::time_point redrawn_{};
  std::chrono::steady_clock::time_point waitStarted_{};
  FlashJob::ConnectProgress lastConnect_;
  std::string lastReason_;                           // the library's reason of the last failed try
  std::optional<FlashJob::LibraryError> shownKind_;  // the failure whose entries were shown last
  unsigned sameFailures_ = 0;
  bool holding_ = false;
};

}  // namespace Cli
