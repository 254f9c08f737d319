// What the component's percentages mean in bytes and time. The component reports only a percentage: 0 to 50
// while erasing, 50 to 100 while programming, each segment an equal share of each phase whatever its length
// (flasher/FlashProgress.h, which both sides use). With the segment lengths known, a percentage maps back to
// the bytes done in its phase. Verifying, which nativeflash does itself after programming, counts its own
// bytes and percentage.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Cli {

enum class Phase { Erasing, Programming, Verifying };

std::string_view PhaseName(Phase phase);
// The phase that PhaseName gives `name`; nullopt for any other text.
std::optional<Phase> PhaseNamed(std::string_view name);

class ProgressModel {
 public:
  explicit ProgressModel(std::vector<std::uint32_t> segmentLengths);

  // Below 50 erasing, from 50 on programming: the component's phases.
  static Phase PhaseOf(std::int32_t percent);

  std::size_t SegmentCount() const { return lengths_.size(); }
  std::uint64_t TotalBytes() const { return total_; }
  // Bytes done in the phase of `percent`, as far as the truncated percentage tells.
  std::uint64_t BytesDone(std::int32_t percent) const;

 private:
  std::vector<std::uint32_t> lengths_;
  std::vector<std::uint64_t> starts_;  // offset of each segment in the image
  std::uint64_t total_ = 0;
};

struct ProgressSnapshot {
  Phase phase = Phase::Erasing;
  std::int32_t percent = 0;     // of the whole job while erasing and programming, of verify while verifying
  std::uint64_t bytesDone = 0;  // of the current phase
  std::uint64_t totalBytes = 0;
  std::optional<double> bytesPerSecond;  // in the current phase, once measurable
  std::optional<double> secondsLeft;     // of the current phase
};

// Turns percentages and the times they arrive at into snapshots: rate and time left are averages over the
// phase so far.
class ProgressTracker {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressTracker(ProgressModel model);

  // A percentage of the component.
  ProgressSnapshot Update(std::int32_t percent, Clock::time_point now);
  // Verifying: `done` of `total` bytes compared.
  ProgressSnapshot Verifying(std::uint64_t done, std::uint64_t total, Clock::time_point now);
  const ProgressModel& Model() const { return model_; }

 private:
  ProgressSnapshot Measured(ProgressSnapshot snapshot, Clock::time_point now);

  ProgressModel model_;
  std::optional<Phase> phase_;
  Clock::time_point phaseStart_{};
};

}  // namespace Cli
