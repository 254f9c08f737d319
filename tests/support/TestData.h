// Test inputs that several areas build: byte patterns that look random but are the same for the same seed,
// and Motorola S-record text with correct byte counts and checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace TestSupport {

// `count` bytes from a linear congruential generator seeded by `seed`: the same seed gives the same bytes
// on every platform, different seeds different bytes, and no short period that would hide an offset.
std::vector<std::uint8_t> Pattern(std::size_t count, std::uint32_t seed = 1);

// One record line without line ending, upper-case hex: SRecord('1', 0x1000, {1, 2}) == "S10510000102E7".
// The type's digit chooses the address size: 0, 1, 5, 9 two bytes; 2, 6, 8 three; 3, 7 four.
std::string SRecord(char type, std::uint32_t address, const std::vector<std::uint8_t>& data);

// A file's text: `data` at `base` as S3 records of `perRecord` bytes, then an S7 record naming `base`, each
// line ending in "\n".
std::string SRecordFile(std::uint32_t base, std::span<const std::uint8_t> data, std::size_t perRecord = 32);

}  // namespace TestSupport
