/*
 * Makes repeatable test input: pseudo-random bytes that depend only on count and seed, and
 * S-record text that wraps such bytes for a firmware parser.
 */
#include "TestData.h"

#include <algorithm>

#include "HexText.h"

namespace TestSupport {

std::vector<std::uint8_t> Pattern(std::size_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(count);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& byte : bytes) {
    state = state * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the byte is taken from bits
    // 16 to 23.
    byte = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

std::string SRecord(char type, std::uint32_t address, const std::vector<std::uint8_t>& data) {
  std::size_t addressSize = 2;
  if (type == '2' || type == '6' || type == '8') {
    addressSize = 3;
  } else if (type == '3' || type == '7') {
    addressSize = 4;
  }
  std::string line = std::string("S") + type;
  // The count covers address, data and checksum and has to fit one byte, so a four-byte address
  // leaves room for 250 data bytes.
  const auto count = static_cast<std::uint8_t>(addressSize + data.size() + 1);
  unsigned sum = count;
  Common::AppendHexByte(line, count);
  for (std::size_t i = addressSize; i > 0; --i) {
    const auto byte = static_cast<std::uint8_t>(address >> (8 * (i - 1)));
    sum += byte;
    Common::AppendHexByte(line, byte);
  }
  for (const std::uint8_t byte : data) {
    sum += byte;
    Common::AppendHexByte(line, byte);
  }
  // For type 7 and address 0x08004000 the sum is 05 + 08 + 00 + 40 + 00 = 4D, and its complement
  // B2 ends the line.
  Common::AppendHexByte(line, static_cast<std::uint8_t>(~sum));
  return line;
}

std::string SRecordFile(std::uint32_t base, std::span<const std::uint8_t> data, std::size_t perRecord) {
  std::string text;
  // `perRecord` must not be zero, or the offset would never advance; 70 bytes at 32 per record
  // give 32, 32 and 6.
  for (std::size_t offset = 0; offset < data.size(); offset += perRecord) {
    const std::size_t count = std::min(perRecord, data.size() - offset);
    const std::span<const std::uint8_t> part = data.subspan(offset, count);
    text += SRecord('3', base + static_cast<std::uint32_t>(offset), {part.begin(), part.end()}) + "\n";
  }
  return text + SRecord('7', base, {}) + "\n";
}

}  // namespace TestSupport
