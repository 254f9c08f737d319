// What the component's progress percentages mean, for the component that reports them and for a host that
// maps them back to bytes (nativeflash's ProgressModel): 0 to 50 while erasing, 50 to 100 while programming,
// each segment an equal share of each phase whatever its length, filled in proportion to its bytes done, the
// percentage truncated. One header for both sides, so that changing one cannot silently break the other.
#pragma once

#include <cstdint>

namespace Native::FlashProgress {

inline constexpr std::int32_t kEraseStart = 0;
inline constexpr std::int32_t kProgramStart = 50;
inline constexpr std::int32_t kPhaseShare = 50;  // of the whole job, each phase
inline constexpr std::int32_t kDone = 100;

// The percentage once `done` of the `length` bytes of segment `index` (of `count`) are through the phase
// that starts at `phaseStart`.
constexpr std::int32_t Percent(std::int32_t phaseStart, std::uint32_t index, std::uint32_t count,
                               std::uint32_t length, std::uint32_t done) {
  const double segmentDone = static_cast<double>(done) / static_cast<double>(length);
  const double total = static_cast<double>(count);
  const double value = (static_cast<double>(index) / total + segmentDone / total) * kPhaseShare + phaseStart;
  return static_cast<std::int32_t>(value);
}

// Whether `percent` (0 to 100) belongs to the erase phase; from kProgramStart on it is programming's.
constexpr bool IsErasing(std::int32_t percent) {
  return percent < kProgramStart;
}

// How far through its phase `percent` (0 to 100) is, 0 to 1: the inverse of Percent, as far as the truncated
// percentage tells.
constexpr double PhaseFraction(std::int32_t percent) {
  return static_cast<double>(percent - (IsErasing(percent) ? kEraseStart : kProgramStart)) / kPhaseShare;
}

}  // namespace Native::FlashProgress
