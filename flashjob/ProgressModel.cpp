#include "ProgressModel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "FlashProgress.h"

namespace FlashJob {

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

}  // namespace FlashJob
