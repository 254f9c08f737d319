#include "FirmwareTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stdexcept>

#include "openblt.h"

namespace FirmwareTest {

std::string Record(char type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  std::size_t addressSize = 2;
  if (type == '2' || type == '6' || type == '8') {
    addressSize = 3;
  } else if (type == '3' || type == '7') {
    addressSize = 4;
  }
  std::vector<std::uint8_t> bytes;
  bytes.push_back(static_cast<std::uint8_t>(addressSize + data.size() + 1));
  for (std::size_t i = addressSize; i > 0; --i) {
    bytes.push_back(static_cast<std::uint8_t>(address >> (8 * (i - 1))));
  }
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const std::uint8_t byte : bytes) {
    sum += byte;
  }
  bytes.push_back(static_cast<std::uint8_t>(~sum));

  std::string line = std::string("S") + type;
  for (const std::uint8_t byte : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    line += hex;
  }
  return line;
}

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(count);
  for (std::uint8_t& byte : bytes) {
    byte = static_cast<std::uint8_t>(generator());
  }
  return bytes;
}

std::vector<LoadedSegment> LoadedSegments() {
  std::vector<LoadedSegment> segments;
  const std::uint32_t count = BltFirmwareGetSegmentCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    const std::uint8_t* data = BltFirmwareGetSegment(i, &address, &length);
    if (data == nullptr) {
      throw std::runtime_error("segment " + std::to_string(i) + " of " + std::to_string(count) + " missing");
    }
    segments.push_back(LoadedSegment{address, std::vector<std::uint8_t>(data, data + length)});
  }
  return segments;
}

void ExpectNoSegments() {
  EXPECT_EQ(BltFirmwareGetSegmentCount(), 0u);
  std::uint32_t address = 5;
  std::uint32_t length = 5;
  EXPECT_EQ(BltFirmwareGetSegment(0, &address, &length), nullptr);
  EXPECT_EQ(address, 0u);
  EXPECT_EQ(length, 0u);
}

}  // namespace FirmwareTest
