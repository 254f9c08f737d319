#include "ProgressModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "FlashProgress.h"

namespace Cli {
namespace {

// A rate measured over less time than this says more about scheduling than about the line.
constexpr std::chrono::milliseconds kMinimumMeasuringTime{200};

}  // namespace

std::string_view PhaseName(Phase phase) {
  switch (phase) {
    case Phase::Erasing:
      return "erasing";
    case Phase::Programming:
      return "programming";
    case Phase::Verifying:
      break;
  }
  return "verifying";
}

std::optional<Phase> PhaseNamed(std::string_view name) {
  for (const Phase phase : {Phase::Erasing, Phase::Programming, Phase::Verifying}) {
    if (PhaseName(phase) == name) {
      return phase;
    }
  }
  return std::nullopt;
}

ProgressModel::ProgressModel(std::vector<std::uint32_t> segmentLengths)
    : lengths_(std::move(segmentLengths)) {
  starts_.reserve(lengths_.size());
  for (std::uint32_t length : lengths_) {
    starts_.push_back(total_);
    total_ += length;
  }
}

Phase ProgressModel::PhaseOf(std::int32_t percent) {
  return Native::FlashProgress::IsErasing(percent) ? Phase::Erasing : Phase::Programming;
}

std::uint64_t ProgressModel::BytesDone(std::int32_t percent) const {
  if (lengths_.empty()) {
    return 0;
  }
  const std::int32_t clamped =
      std::clamp(percent, Native::FlashProgress::kEraseStart, Native::FlashProgress::kDone);
  const double position =
      Native::FlashProgress::PhaseFraction(clamped) * static_cast<double>(lengths_.size());
  const auto index = static_cast<std::size_t>(std::floor(position));
  if (index >= lengths_.size()) {
    return total_;
  }
  const double within = position - static_cast<double>(index);
  return starts_[index] + static_cast<std::uint64_t>(within * lengths_[index]);
}

ProgressTracker::ProgressTracker(ProgressModel model) : model_(std::move(model)) {}

ProgressSnapshot ProgressTracker::Update(std::int32_t percent, Clock::time_point now) {
  ProgressSnapshot snapshot;
  snapshot.phase = ProgressModel::PhaseOf(percent);
  snapshot.percent = std::clamp(percent, 0, 100);
  snapshot.bytesDone = model_.BytesDone(percent);
  snapshot.totalBytes = model_.TotalBytes();
  return Measured(snapshot, now);
}

ProgressSnapshot ProgressTracker::Verifying(std::uint64_t done, std::uint64_t total, Clock::time_point now) {
  ProgressSnapshot snapshot;
  snapshot.phase = Phase::Verifying;
  snapshot.bytesDone = std::min(done, total);
  snapshot.totalBytes = total;
  snapshot.percent = total == 0 ? 100 : static_cast<std::int32_t>(snapshot.bytesDone * 100 / total);
  return Measured(snapshot, now);
}

ProgressSnapshot ProgressTracker::Measured(ProgressSnapshot snapshot, Clock::time_point now) {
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
