#include "Checksum.h"

#include <array>

#include "XcpProtocol.h"

namespace OpenBlt::Session::Checksum {
namespace {

using namespace Common::Xcp;

// A type of the protocol header's table with its name there (a literal, so NUL-terminated).
constexpr Kind Computed(std::uint8_t type, std::size_t wordSize, unsigned bits, bool additive) {
  return Kind{type, Find(kChecksumTypes, type)->name.data(), wordSize, bits, additive};
}

constexpr bool kSum = true;
constexpr bool kCrc = false;

constexpr Kind kKinds[] = {
    Computed(kChecksumAdd11, 1, 8, kSum),  Computed(kChecksumAdd12, 1, 16, kSum),
    Computed(kChecksumAdd14, 1, 32, kSum), Computed(kChecksumAdd22, 2, 16, kSum),
    Computed(kChecksumAdd24, 2, 32, kSum), Computed(kChecksumAdd44, 4, 32, kSum),
    Computed(kChecksumCrc16, 1, 16, kCrc), Computed(kChecksumCrc16Citt, 1, 16, kCrc),
    Computed(kChecksumCrc32, 1, 32, kCrc),
};

// Table of a CRC whose register shifts right (reflected input and output), for the reflected polynomial.
template <typename Value>
constexpr std::array<Value, 256> ReflectedTable(Value reflectedPolynomial) {
  // Each entry is the register after eight single-bit steps on that byte. Entry 0x80 shifts down
  // to 1 in seven steps, and the eighth leaves the polynomial itself.
  std::array<Value, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    Value crc = static_cast<Value>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) != 0 ? static_cast<Value>((crc >> 1) ^ reflectedPolynomial)
                            : static_cast<Value>(crc >> 1);
    }
    table[byte] = crc;
  }
  return table;
}

// Table of a 16-bit CRC whose register shifts left (input and output not reflected).
constexpr std::array<std::uint16_t, 256> ForwardTable16(std::uint16_t polynomial) {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    // The byte starts at the top because bits leave there: entry 1 goes from 0x0100 to 0x8000 in
    // seven steps, and the eighth leaves the polynomial, 0x1021.
    auto crc = static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000u) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ polynomial)
                                 : static_cast<std::uint16_t>(crc << 1);
    }
    table[byte] = crc;
  }
  return table;
}

constexpr auto kCrc32Table = ReflectedTable<std::uint32_t>(0xEDB88320u);  // 0x04C11DB7 reflected
constexpr auto kCrc16Table = ReflectedTable<std::uint16_t>(0xA001u);      // 0x8005 reflected
constexpr auto kCcittTable = ForwardTable16(0x1021u);

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  // Starting from all ones makes leading zero bytes count; with the final inversion, an empty
  // block gives 0.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : bytes) {
    crc = (crc >> 8) ^ kCrc32Table[(crc ^ byte) & 0xFFu];
  }
  return crc ^ 0xFFFFFFFFu;
}

std::uint16_t Crc16(std::span<const std::uint8_t> bytes) {
  // Starting from 0, leading zero bytes leave the register at 0, so blocks of zeros of different
  // lengths share one checksum.
  std::uint16_t crc = 0x0000u;
  for (const std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrc16Table[(crc ^ byte) & 0xFFu]);
  }
  return crc;
}

std::uint16_t Crc16Ccitt(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFFu;
  for (const std::uint8_t byte : bytes) {
    // The register shifts left, so its high byte selects the entry; the cast drops the bits pushed
    // past bit 15.
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCcittTable[((crc >> 8) ^ byte) & 0xFFu]);
  }
  return crc;
}

// The sum of the words of `size` bytes, each word in the slave's byte order, in 32 bits.
std::uint32_t SumOfWords(std::span<const std::uint8_t> bytes, std::size_t size, bool bigEndian) {
  std::uint32_t sum = 0;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < size; ++i) {
      // Bytes 0x12 0x34 as a 2-byte word give 0x1234 in big-endian order and 0x3412 in
      // little-endian order.
      const std::size_t shift = 8 * (bigEndian ? size - 1 - i : i);
      word |= static_cast<std::uint32_t>(bytes[at + i]) << shift;
    }
    // Wrapping at 32 bits does no harm to the 8 and 16-bit sums, whose low bits stay right.
    sum += word;
  }
  return sum;
}

std::uint32_t Mask(unsigned bits) {
  // Width 32 is a case of its own because shifting a 32-bit value by 32 is undefined.
  return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
}

}  // namespace

const Kind* Find(std::uint8_t type) {
  for (const Kind& kind : kKinds) {
    if (kind.type == type) {
      // Points into the constant table, so it stays valid; the loop variable must remain a
      // reference for that.
      return &kind;
    }
  }
  return nullptr;
}

std::uint32_t Compute(const Kind& kind, std::span<const std::uint8_t> bytes, bool bigEndian) {
  switch (kind.type) {
    case kChecksumCrc16:
      return Crc16(bytes);
    case kChecksumCrc16Citt:
      return Crc16Ccitt(bytes);
    case kChecksumCrc32:
      return Crc32(bytes);
    default:
      return SumOfWords(bytes, kind.wordSize, bigEndian) & Mask(kind.bits);
  }
}

bool Matches(const Kind& kind, std::uint32_t checksumField, std::uint32_t value) {
  return (checksumField & Mask(kind.bits)) == (value & Mask(kind.bits));
}

}  // namespace OpenBlt::Session::Checksum
