/*
 * Derives a percentage, rate and time left from each progress event, remembering only the current
 * phase and when it began.
 */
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
  // The cap keeps the unsigned subtraction for secondsLeft from wrapping.
  snapshot.bytesDone = std::min(event.bytesDone, event.bytesTotal);
  snapshot.totalBytes = event.bytesTotal;
  snapshot.precheck = event.precheck;
  if (event.componentPercent) {
    snapshot.percent = std::clamp(*event.componentPercent, 0, 100);
  } else {
    // For example, 12288 of 20480 bytes gives 60; an empty total counts as complete and avoids
    // dividing by zero.
    snapshot.percent =
        event.bytesTotal == 0 ? 100 : static_cast<std::int32_t>(snapshot.bytesDone * 100 / event.bytesTotal);
  }
  // phase_ starts empty, so the first event also starts the clock.
  if (phase_ != snapshot.phase) {
    phase_ = snapshot.phase;
    phaseStart_ = now;
  }
  const std::chrono::duration<double> elapsed = now - phaseStart_;
  // Requiring some bytes keeps the rate above zero for the division below.
  if (elapsed >= kMinimumMeasuringTime && snapshot.bytesDone > 0) {
    const double rate = static_cast<double>(snapshot.bytesDone) / elapsed.count();
    snapshot.bytesPerSecond = rate;
    snapshot.secondsLeft = static_cast<double>(snapshot.totalBytes - snapshot.bytesDone) / rate;
  }
  return snapshot;
}

}  // namespace Cli
