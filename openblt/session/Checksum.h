// The checksums of XCP's BUILD_CHECKSUM, computed by the master over the bytes it expects the ECU to hold:
// sums of bytes or of words in the slave's byte order (ADD_*), and the three CRCs. USER_DEFINED and codes
// outside the table cannot be computed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace OpenBlt::Session::Checksum {

// A checksum type the master computes.
struct Kind {
  std::uint8_t type;
  const char* name;      // "CRC_32", the protocol header's name; a static text
  std::size_t wordSize;  // 1, 2 or 4: a block must be a whole number of words
  unsigned bits;         // the checksum's width in the low bits of CHECKSUM
  // A sum (ADD_*): a bit set in one byte and the same bit cleared in another leave it as it was, so two
  // errors can cancel. A CRC sees every such pair.
  bool additive;
};

// The kind of `type`, or nullptr for USER_DEFINED and any code outside the table.
const Kind* Find(std::uint8_t type);

// The checksum of `bytes`, whose length is a multiple of kind.wordSize; words in the slave's byte order.
std::uint32_t Compute(const Kind& kind, std::span<const std::uint8_t> bytes, bool bigEndian);

// Whether the slave's CHECKSUM field carries `value`: only the low kind.bits bits count.
bool Matches(const Kind& kind, std::uint32_t checksumField, std::uint32_t value);

}  // namespace OpenBlt::Session::Checksum
