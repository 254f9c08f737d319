// Addresses and bytes as nativeflash writes them in its lines: "0x08004188", "0x5A".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace Cli {

inline std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

inline std::string Hex8(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
  return text;
}

}  // namespace Cli
