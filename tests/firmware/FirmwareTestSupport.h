// Helpers of the firmware module's tests: a copy of what the module holds after a load (or a check that it
// holds nothing).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace FirmwareTest {

struct LoadedSegment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const LoadedSegment&) const = default;
};

// The segments the firmware module holds now, copied out through its C interface.
std::vector<LoadedSegment> LoadedSegments();

// Checks that the module holds no segment: the count is 0 and segment 0 is no segment at address 0, length 0.
void ExpectNoSegments();

}  // namespace FirmwareTest
