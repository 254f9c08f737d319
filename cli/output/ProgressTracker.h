// What nativeflash shows of the job's progress: the phase, a percentage of the whole job by bytes (erasing,
// programming and verifying each count the bytes they go through, as the job's overall fraction does), the
// bytes of the phase, and its rate and time left, averaged over the phase so far. The component's own
// percentage rides along for programs (--json), which may want what FlashFirmware reported.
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
  std::int32_t percent = 0;     // of the whole job's bytes, 0 to 100
  std::uint64_t bytesDone = 0;  // of the current phase
  std::uint64_t totalBytes = 0;
  std::optional<double> bytesPerSecond;  // in the current phase, once measurable
  std::optional<double> secondsLeft;     // of the current phase
  bool precheck = false;                 // verifying: the comparison before an --if-changed flash
  // Erasing and programming: the component's own percentage (0 to 50 erasing, 50 to 100 programming).
  std::optional<std::int32_t> componentPercent;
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
