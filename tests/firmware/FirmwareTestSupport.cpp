/*
 * Reads segments back through the firmware module's C interface, either copying each one out or
 * checking that there is none; both see what the module holds at the moment of the call, so call
 * them after the load under test.
 */
#include "FirmwareTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "openblt.h"

namespace FirmwareTest {

std::vector<LoadedSegment> LoadedSegments() {
  std::vector<LoadedSegment> segments;
  const std::uint32_t count = BltFirmwareGetSegmentCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    const std::uint8_t* data = BltFirmwareGetSegment(i, &address, &length);
    // Throws, so that a caller never gets a list with a segment left out.
    if (data == nullptr) {
      throw std::runtime_error("segment " + std::to_string(i) + " of " + std::to_string(count) + " missing");
    }
    segments.push_back(LoadedSegment{address, std::vector<std::uint8_t>(data, data + length)});
  }
  return segments;
}

void ExpectNoSegments() {
  EXPECT_EQ(BltFirmwareGetSegmentCount(), 0u);
  // Start at 5 so that the zero checks fail unless the call really writes both values.
  std::uint32_t address = 5;
  std::uint32_t length = 5;
  EXPECT_EQ(BltFirmwareGetSegment(0, &address, &length), nullptr);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(length, 0u);
}

}  // namespace FirmwareTest
