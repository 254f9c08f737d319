// Hex digit decoding by table, upper and lower case: one lookup per character, or one per pair of characters.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Marks a pair of characters that are not both hex digits.
inline constexpr std::uint16_t kNotHexPair = 0x100;

// Indexed by two characters as they lie in memory (read with PairKey): their byte value, or kNotHexPair.
inline const std::uint16_t* HexPairTable() {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> values(1 << 16, kNotHexPair);
    for (unsigned high = 0; high < 256; ++high) {
      for (unsigned low = 0; low < 256; ++low) {
        const std::uint8_t h = kHexValue[high];
        const std::uint8_t l = kHexValue[low];
        if (((h | l) & kNotHex) == 0) {
          const char pair[2] = {static_cast<char>(high), static_cast<char>(low)};
          std::uint16_t key = 0;
          std::memcpy(&key, pair, sizeof key);
          values[key] = static_cast<std::uint16_t>((h << 4) | l);
        }
      }
    }
    return values;
  }();
  return table.data();
}

inline std::uint16_t PairKey(const char* pair) {
  std::uint16_t key = 0;
  std::memcpy(&key, pair, sizeof key);
  return key;
}

}  // namespace OpenBlt::Firmware
