/*
 * Checks one line of S-record text and decodes it into type, address and data. Parse turns all
 * digit pairs into bytes in scratch_ while summing them, then tests digits, byte count, checksum
 * and minimum size in that order, so the first failing test supplies the message. The record is
 * written only after every test has passed, and its data points into scratch_, which a later Parse
 * overwrites.
 */
#include "SRecord.h"

#include <cstdio>

#include "HexDigits.h"
#include "HexText.h"

namespace OpenBlt::Firmware {
namespace {

// A character as a message shows it: 'G' when printable, 0x07 otherwise.
std::string Describe(char c) {
  char text[8];
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", c);
    return text;
  }
  return Common::Hex8(byte);
}

using Common::Hex8;

}  // namespace

// 0 stands for an unknown type, which includes '4'.
std::size_t AddressSize(char type) {
  switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
      return 2;
    case '2':
    case '6':
    case '8':
      return 3;
    case '3':
    case '7':
      return 4;
    default:
      return 0;
  }
}

bool SRecordParser::Parse(std::string_view line, SRecord& record, std::string& error) {
  if (line.empty() || line[0] != 'S') {
    error = "not an S-record: starts with " + Describe(line.empty() ? '\0' : line[0]);
    return false;
  }
  if (line.size() < 2) {
    error = "record ends after 'S'";
    return false;
  }
  const char type = line[1];
  const std::size_t addressSize = AddressSize(type);
  if (addressSize == 0) {
    const bool printable =
        static_cast<unsigned char>(type) >= 0x20 && static_cast<unsigned char>(type) < 0x7F;
    error = printable ? "unknown record type S" + std::string(1, type)
                      : "unknown record type: 'S' followed by " + Describe(type);
    return false;
  }

  const std::string_view digits = line.substr(2);
  // kMaxRecordLength counts the 'S' and the type character as well, hence the 2.
  if (digits.size() > kMaxRecordLength - 2) {
    error = "record of " + std::to_string(line.size()) + " characters, longer than any S-record";
    return false;
  }

  // Decode every full pair of digits; a bad digit anywhere leaves kNotHexPair set in `invalid`.
  const std::uint16_t* const pairTable = HexPairTable();
  const std::size_t pairs = digits.size() / 2;
  unsigned invalid = 0;
  unsigned sum = 0;
  for (std::size_t i = 0; i < pairs; ++i) {
    const std::uint16_t value = pairTable[PairKey(digits.data() + 2 * i)];
    invalid |= value;
    const auto byte = static_cast<std::uint8_t>(value);
    scratch_[i] = byte;
    sum += byte;
  }
  // An odd last digit belongs to no pair, so the loop above has not looked at it.
  if ((digits.size() & 1) != 0 && (HexValue(digits.back()) & kNotHex) != 0) {
    invalid |= kNotHexPair;
  }
  if ((invalid & kNotHexPair) != 0) {
    // This second pass runs only for a bad line, to find the first offending character. Columns
    // count from 1 and the digits start at the third, so index 0 is column 3.
    for (std::size_t i = 0; i < digits.size(); ++i) {
      if ((HexValue(digits[i]) & kNotHex) != 0) {
        error = "non-hex character " + Describe(digits[i]) + " at column " + std::to_string(i + 3);
        return false;
      }
    }
  }
  if ((digits.size() & 1) != 0) {
    error = "odd number of hex digits (" + std::to_string(digits.size()) + ")";
    return false;
  }
  // Must come before the count is read: with no pairs scratch_[0] would be stale and pairs - 1
  // would wrap.
  if (pairs == 0) {
    error = "record has no byte count";
    return false;
  }

  const std::size_t count = scratch_[0];
  // The count leaves itself out: 0x13 announces 19 bytes, which in an S1 record are 2 of address,
  // 16 of data and 1 checksum, so 20 pairs.
  if (count != pairs - 1) {
    error = "byte count " + Hex8(static_cast<unsigned>(count)) + ", but " + std::to_string(pairs - 1) +
            " bytes follow";
    return false;
  }
  // The checksum byte makes the low byte of the sum of all bytes 0xFF.
  if ((sum & 0xFFu) != 0xFFu) {
    const unsigned stored = scratch_[pairs - 1];
    // For 03 00 00 with a stored FB the sum is 0xFE; without the stored byte it is 0x03, whose
    // complement 0xFC is expected.
    const unsigned expected = ~(sum - stored) & 0xFFu;
    error = "checksum " + Hex8(stored) + ", expected " + Hex8(expected);
    return false;
  }
  // The count has to cover the address and the checksum, or the data length computed below would
  // wrap. Exactly that many, such as 3 for S1, gives a record without data.
  if (count < addressSize + 1) {
    error = "byte count " + Hex8(static_cast<unsigned>(count)) + " too small for an S" +
            std::string(1, type) + " record";
    return false;
  }

  // The address comes high byte first: 12 34 becomes 0x1234.
  std::uint32_t address = 0;
  for (std::size_t i = 1; i <= addressSize; ++i) {
    address = (address << 8) | scratch_[i];
  }
  record.type = type;
  record.address = address;
  record.data = scratch_ + 1 + addressSize;
  record.dataLength = count - addressSize - 1;
  return true;
}

}  // namespace OpenBlt::Firmware
