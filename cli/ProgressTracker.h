// What nativeflash shows of the job's progress: the phase, a percentage (while erasing and programming the
// component's own, of the whole job; while verifying verify's own), the bytes of the phase, and its rate and
// time left, averaged over the phase so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "JobProgress.h"

namespace Cli {

using FlashJob::Phase;
using FlashJob::PhaseName;
using FlashJob::PhaseNamed;

struct ProgressSnapshot {
  Phase phase = Phase::Erasing;
  std::int32_t percent = 0;     // of the whole job while erasing and programming, of verify while verifying
  std::uint64_t bytesDone = 0;  // of the current phase
  std::uint64_t totalBytes = 0;
  std::optional<double> bytesPerSecond;  // in the current phase, once measurable
  std::optional<double> secondsLeft;     // of the current phase
  bool precheck = false;                 // verifying: the comparison before an --if-changed flash
};

// Turns the job's progress events and the times they arrive at into snapshots.
class ProgressTracker {
 public:
  using Clock = std::chrono::steady_clock;

  ProgressSnapshot Update(const FlashJob::ProgressEvent& event, Clock::time_point now);

 private:
  std::optional<Phase> phase_;
  Clock::time_point phaseStart_{};
};

}  // namespace Cli
