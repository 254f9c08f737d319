/*
 * Parses an S-record text file line by line and copies its data records into the flash model. Each
 * line is trimmed, decoded to bytes and checked for shape, byte count and checksum before its
 * address is used. Records are written as they are read, so when a later line throws, the data of
 * earlier lines is already in memory.
 */
#include "MemoryPreload.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "HexText.h"

namespace Sim {
namespace {

// The value of a hex digit, or -1.
int Digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Bytes of the address field of record type `type`; 0 where it is none.
std::size_t AddressBytes(char type) {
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

}  // namespace

void PreloadSRecordFile(const std::string& path, FlashMemory& memory) {
  const auto fail = [&](const std::string& why) {
    throw std::invalid_argument("cannot preload memory from '" + path + "': " + why);
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(std::string("cannot open: ") + std::strerror(errno));
  }
  std::string line;
  std::size_t number = 0;
  std::vector<std::uint8_t> bytes;
  while (std::getline(in, line)) {
    ++number;
    const auto failAt = [&](const std::string& why) { fail("line " + std::to_string(number) + ": " + why); };
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    if (line.empty()) {
      continue;
    }
    if (line.size() < 4 || line[0] != 'S' || AddressBytes(line[1]) == 0) {
      failAt("not an S-record");
    }
    // An even length guarantees that the decoding loop below can read line[i + 1] for every pair.
    if (line.size() % 2 != 0) {
      failAt("odd number of hex digits");
    }
    bytes.clear();
    unsigned sum = 0;
    for (std::size_t i = 2; i < line.size(); i += 2) {
      const int high = Digit(line[i]);
      const int low = Digit(line[i + 1]);
      if (high < 0 || low < 0) {
        failAt("not a hex digit at column " + std::to_string(high < 0 ? i + 1 : i + 2));
      }
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
      sum += bytes.back();
    }
    const std::size_t addressBytes = AddressBytes(line[1]);
    // The count byte covers all that follows it, checksum included. The second test keeps the
    // length subtraction below from wrapping. In S1050010AABB85 the count is 5 of 6 bytes, and 6 -
    // 2 - 2 leaves 2 data bytes.
    if (bytes[0] != bytes.size() - 1 || bytes.size() < addressBytes + 2) {
      failAt("byte count " + Common::Hex8(bytes[0]) + " does not fit the record");
    }
    // The checksum is the ones' complement of the other bytes' sum, so adding it makes the low
    // byte FF: 0x17A + 0x85 = 0x1FF in that record.
    if ((sum & 0xFF) != 0xFF) {
      failAt("bad checksum " + Common::Hex8(bytes.back()));
    }
    if (line[1] != '1' && line[1] != '2' && line[1] != '3') {
      continue;  // header, count or start address
    }
    std::uint32_t address = 0;
    for (std::size_t i = 1; i <= addressBytes; ++i) {
      address = (address << 8) | bytes[i];
    }
    const std::uint8_t* data = bytes.data() + 1 + addressBytes;
    const auto length = static_cast<std::uint32_t>(bytes.size() - 2 - addressBytes);
    if (length == 0) {
      continue;
    }
    if (!memory.Contains(address, length)) {
      failAt(std::to_string(length) + " bytes at " + Common::Hex32(address) + " are not wholly inside flash");
    }
    memory.Overwrite(address, data, length);
  }
  // getline ends the loop on end of file and on a read error alike; only bad() tells them apart.
  if (in.bad()) {
    fail(std::string("read failed: ") + std::strerror(errno));
  }
}

}  // namespace Sim
