// The image that the port-lock probe flashes and the port-lock tests expect: `length` bytes made from
// `seed` (TestSupport::Pattern), at kImageAddress, the same in both programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "TestData.h"

namespace PortLock {

inline constexpr std::uint32_t kImageAddress = 0x08004000;  // above the simulated bootloader area

inline std::vector<std::uint8_t> Image(std::size_t length, std::uint32_t seed) {
  return TestSupport::Pattern(length, seed);
}

}  // namespace PortLock
