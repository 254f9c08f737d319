// Hex digit decoding by table: one lookup per character, upper and lower case.
#pragma once

#include <array>
#include <cstdint>

namespace OpenBlt::Firmware {

// Marks a character that is no hex digit; any table value with this bit set is invalid.
inline constexpr std::uint8_t kNotHex = 0x80;

inline constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(kNotHex);
  for (int c = '0'; c <= '9'; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  }
  for (int c = 'A'; c <= 'F'; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  }
  for (int c = 'a'; c <= 'f'; ++c) {
    table[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  }
  return table;
}();

inline std::uint8_t HexValue(char c) {
  return kHexValue[static_cast<unsigned char>(c)];
}

}  // namespace OpenBlt::Firmware
