/*
 * Turns a block of bytes into one checksum: ComputeChecksum picks a plain sum or a table-driven
 * CRC by type, and sums narrower than 32 bits are masked only at the end. The CRC tables are built
 * at compile time and never change, so calls share no mutable state. Crc32 alone can continue from
 * an earlier result; the other algorithms start afresh on each call.
 */
#include "Checksum.h"

#include <array>

#include "XcpCodes.h"

namespace Sim {

namespace {

// Table of a reflected CRC (bits taken least significant first) for the reflected polynomial `poly`.
template <typename Word>
constexpr std::array<Word, 256> ReflectedTable(Word poly) {
  std::array<Word, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    Word crc = static_cast<Word>(i);
    for (int bit = 0; bit < 8; ++bit) {
      // After eight steps the entry holds what byte i alone leaves in the register: for 0xA001, i
      // = 1 ends as 0xC0C1.
      crc = static_cast<Word>((crc & 1) != 0 ? (crc >> 1) ^ poly : crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

// Table of a 16-bit CRC that is not reflected (bits taken most significant first).
constexpr std::array<std::uint16_t, 256> ForwardTable16(std::uint16_t poly) {
  std::array<std::uint16_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    auto crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // The shift happens in int, so the cast drops bit 16. For 0x1021, i = 1 starts as 0x0100, is
      // 0x8000 after seven shifts and becomes 0x1021 on the eighth.
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ poly : crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr auto kCrc32Table = ReflectedTable<std::uint32_t>(0xEDB88320u);  // 0x04C11DB7 reflected
constexpr auto kCrc16Table = ReflectedTable<std::uint16_t>(0xA001u);      // 0x8005 reflected
constexpr auto kCrc16CittTable = ForwardTable16(0x1021u);

std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0x0000;
  for (const std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ byte) & 0xFF]);
  }
  return crc;
}

std::uint16_t Crc16Citt(std::span<const std::uint8_t> bytes) {
  // The non-zero start makes leading zero bytes count; Crc16, starting at 0, gives the same result
  // with or without them.
  std::uint16_t crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc16CittTable[((crc >> 8) ^ byte) & 0xFF]);
  }
  return crc;
}

std::uint32_t SumBytes(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  for (const std::uint8_t byte : bytes) {
    sum += byte;
  }
  return sum;
}

std::uint32_t SumWords16(std::span<const std::uint8_t> bytes, bool bigEndian) {
  std::uint32_t sum = 0;
  // Adding to i avoids subtracting from an unsigned size below 2. The hex bytes 12 34 add 0x1234
  // big-endian, 0x3412 little-endian.
  for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) {
    sum += bigEndian ? (std::uint32_t{bytes[i]} << 8) | bytes[i + 1]
                     : (std::uint32_t{bytes[i + 1]} << 8) | bytes[i];
  }
  return sum;
}

std::uint32_t SumWords32(std::span<const std::uint8_t> bytes, bool bigEndian) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    sum += Xcp::Get32(&bytes[i], bigEndian);
  }
  return sum;
}

}  // namespace

std::optional<std::uint32_t> ChecksumWordSize(ChecksumType type) {
  switch (type) {
    case ChecksumType::Add22:
    case ChecksumType::Add24:
      return 2;
    case ChecksumType::Add44:
      return 4;
    default:
      return std::nullopt;
  }
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous) {
  // Undoes the final inversion of the previous call, so the register carries on where it stopped.
  // The default 0 gives the all-ones start, and empty input returns `previous` unchanged.
  std::uint32_t crc = ~previous;
  for (const std::uint8_t byte : bytes) {
    crc = (crc >> 8) ^ kCrc32Table[(crc ^ byte) & 0xFF];
  }
  return ~crc;
}

std::uint32_t ComputeChecksum(ChecksumType type, std::span<const std::uint8_t> bytes, bool bigEndian) {
  switch (type) {
    case ChecksumType::None:
      return 0;
    case ChecksumType::Add11:
      // Bytes 0xFF and 0x02 sum to 0x101, of which 0x01 is kept.
      return SumBytes(bytes) & 0xFF;
    case ChecksumType::Add12:
      return SumBytes(bytes) & 0xFFFF;
    case ChecksumType::Add14:
      return SumBytes(bytes);
    case ChecksumType::Add22:
      return SumWords16(bytes, bigEndian) & 0xFFFF;
    case ChecksumType::Add24:
      return SumWords16(bytes, bigEndian);
    case ChecksumType::Add44:
      return SumWords32(bytes, bigEndian);
    case ChecksumType::Crc16:
      return Crc16(bytes);
    case ChecksumType::Crc16Citt:
      return Crc16Citt(bytes);
    case ChecksumType::Crc32:
      return Crc32(bytes);
    default:
      return ~Crc32(bytes);  // USER_DEFINED, or a code outside the table
  }
}

}  // namespace Sim
