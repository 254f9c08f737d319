#include "ProgressTracker.h"

#include <algorithm>

namespace Cli {
namespace {

// A rate measured over less time than this says more about scheduling than about the line.
constexpr std::chrono::milliseconds kMinimumMeasuringTime{200};

}  // namespace

ProgressSnapshot ProgressTracker::Update(const FlashJob::ProgressEvent& event, Clock::time_point now) {
  ProgressSnapshot snapshot;
  snapshot.phase = event.phase;
  snapshot.bytesDone = std::min(event.bytesDone, event.bytesTotal);
  snapshot.totalBytes = event.bytesTotal;
  snapshot.precheck = event.precheck;
  // Truncated, so that 100 means done; the fraction of a byte count that is a whole per cent (29 of 100) may
  // come a rounding below it.
  snapshot.percent = static_cast<std::int32_t>(std::clamp(event.overall, 0.0, 1.0) * 100.0 + 1e-9);
  if (event.componentPercent) {
    snapshot.componentPercent = std::clamp(*event.componentPercent, 0, 100);
  }
  if (phase_ != snapshot.phase) {
    phase_ = snapshot.phase;
    phaseStart_ = now;
  }
  const std::chrono::duration<double> elapsed = now - phaseStart_;
  if (elapsed >= kMinimumMeasuringTime && snapshot.bytesDone > 0) {
    const double rate = static_cast<double>(snapshot.bytesDone) / elapsed.count();
    snapshot.bytesPerSecond = rate;
    snapshot.secondsLeft = static_cast<double>(snapshot.totalBytes - snapshot.bytesDone) / rate;
  }
  return snapshot;
}

}  // namespace Cli
