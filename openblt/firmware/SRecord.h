// One Motorola S-record: its type, address field and data, checked for hex digits, byte count and checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace OpenBlt::Firmware {

struct SRecord {
  char type = 0;              // '0'..'9' without the 'S'; never '4'
  std::uint32_t address = 0;  // address field: a load address (S1-S3), a count (S5, S6) or a start address
  const std::uint8_t* data = nullptr;  // the bytes between address field and checksum
  std::size_t dataLength = 0;

  bool IsData() const { return type == '1' || type == '2' || type == '3'; }
  bool IsCount() const { return type == '5' || type == '6'; }
};

// Decodes `line` (one record without its line ending) into `record`, whose data points into `scratch`.
// On a malformed record returns false and sets `error` to what is wrong, e.g. "checksum 0x3D, expected 0x3C".
class SRecordParser {
 public:
  // Longest line a record can take: "S", type, then count, at most 255 counted bytes as hex digits.
  static constexpr std::size_t kMaxRecordLength = 2 + 2 * 256;

  bool Parse(std::string_view line, SRecord& record, std::string& error);

 private:
  std::uint8_t scratch_[256];
};

// Bytes of the address field of a record type ('0'..'9'); 0 for an unknown type.
std::size_t AddressSize(char type);

}  // namespace OpenBlt::Firmware
