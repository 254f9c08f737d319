// The image that the port-lock probe flashes and the port-lock tests expect: `length` bytes made from
// `seed`, the same in both programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace PortLock {

inline constexpr std::uint32_t kImageAddress = 0x08004000;  // above the simulated bootloader area

inline std::vector<std::uint8_t> Image(std::size_t length, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 131u + seed * 7u + (i >> 8)) & 0xFFu);
  }
  return bytes;
}

}  // namespace PortLock
