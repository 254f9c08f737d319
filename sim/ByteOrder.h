// Multi-byte numbers in the simulated slave's packets, in its byte order (COMM_MODE_BASIC). Written here on
// purpose, apart from the master's: a byte-order bug shared by both would pass every big-endian test.
#pragma once

#include <cstdint>

namespace Sim {

// Reads a 32-bit number at `p` in the slave's byte order.
inline std::uint32_t Get32(const std::uint8_t* p, bool bigEndian) {
  if (bigEndian) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Writes a 32-bit or 16-bit number at `p` in the slave's byte order.
inline void Put32(std::uint8_t* p, std::uint32_t value, bool bigEndian) {
  for (int i = 0; i < 4; ++i) {
    p[bigEndian ? 3 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

inline void Put16(std::uint8_t* p, std::uint16_t value, bool bigEndian) {
  const auto hi = static_cast<std::uint8_t>(value >> 8);
  const auto lo = static_cast<std::uint8_t>(value & 0xFF);
  p[0] = bigEndian ? hi : lo;
  p[1] = bigEndian ? lo : hi;
}

}  // namespace Sim
