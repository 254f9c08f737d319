// Numbers as hex text, as every error text and log line of the project writes them: "0x08004000" (Hex32),
// "0x5A" (Hex8), "0x1F" (Hex: as many digits as the value needs); and a byte as two upper-case digits for
// writers of hex formats.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace Common {

// "0x" and at least `digits` upper-case hex digits.
inline std::string Hex(std::uint64_t value, int digits = 1) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

inline std::string Hex32(std::uint64_t value) {
  return Hex(value, 8);
}

inline std::string Hex8(std::uint64_t value) {
  return Hex(value & 0xFFu, 2);
}

// Appends `byte` as two upper-case hex digits, without prefix.
inline void AppendHexByte(std::string& out, std::uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back(kDigits[byte >> 4]);
  out.push_back(kDigits[byte & 0x0F]);
}

}  // namespace Common
