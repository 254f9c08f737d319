// Numbers as hex text, as every error text and log line of the project writes them: "0x08004000" (Hex32),
// "0x5A" (Hex8), "0x1F" (Hex: as many digits as the value needs); a byte as two upper-case digits for
// writers of hex formats; and numbers read back as the command lines take them ("0x08004000", "4096").
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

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

// A decimal or 0x-prefixed hexadecimal number that fits in 32 bits; nullopt for anything else.
inline std::optional<std::uint32_t> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace Common
