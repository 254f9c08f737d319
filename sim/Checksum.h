// The checksums the simulated bootloader computes for BUILD_CHECKSUM (the XCP types ADD_11 to CRC_32 and a
// user-defined one) and the CRC-32 it marks a programmed image with. Written here on purpose, apart from the
// master's: a bug shared by both would pass every test.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "EcuSimulator.h"

namespace Sim {

// The word size a type sums over (2 or 4), or nullopt for the types that work on bytes.
std::optional<std::uint32_t> ChecksumWordSize(ChecksumType type);

// The checksum of `bytes` of the given type, words read in the slave's byte order, in the low bits of the
// result. A type outside the XCP table (USER_DEFINED and any other code) gets the simulator's own sum, the
// bitwise inverse of the CRC_32, which a master cannot know. For the word types the length must be a
// multiple of the word size (a remainder is left out). ChecksumType::None gives 0.
std::uint32_t ComputeChecksum(ChecksumType type, std::span<const std::uint8_t> bytes, bool bigEndian);

// CRC-32 (poly 0x04C11DB7 reflected, init and xorout 0xFFFFFFFF), chainable as zlib's crc32:
// Crc32(b, Crc32(a)) is the CRC of a followed by b.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes, std::uint32_t previous = 0);

}  // namespace Sim
