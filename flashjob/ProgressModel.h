// What the component's percentages mean in bytes. The component reports only a percentage: 0 to 50 while
// erasing, 50 to 100 while programming, each segment an equal share of each phase whatever its length
// (flasher/FlashProgress.h, which both sides use). With the segment lengths known, a percentage maps back to
// the bytes done in its phase.
#pragma once

#include <cstdint>
#include <vector>

#include "JobProgress.h"

namespace FlashJob {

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

}  // namespace FlashJob
