/*
 * Parses a text file of S-records into an image that maps addresses to bytes, and counts the data
 * and end records for the tests to check. Each line is checked for its form, its byte count and
 * its checksum before its content is used. Any failed check throws with path and line number, so
 * no partial image is returned.
 */
#include "SRecordReader.h"

#include <fstream>
#include <stdexcept>
#include <vector>

namespace SimTest {

SRecordImage ReadSRecordFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error("cannot open " + path);
  }
  SRecordImage image;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const auto fail = [&](const char* why) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": " + why);
    };
    // Type and hex pairs make an even length, and the minimum of 4 guarantees the count byte read
    // below. A line ending in a carriage return is refused, as its length is odd.
    if (line.size() < 4 || line[0] != 'S' || line.size() % 2 != 0) {
      fail("not a record");
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 2; i < line.size(); i += 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
    if (bytes[0] + 1u != bytes.size()) {
      fail("byte count does not match");
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
      sum += bytes[i];
    }
    // The checksum is the complement of the low byte of the sum, count included: S70500000000FA
    // sums to 05, whose complement is FA.
    if (static_cast<std::uint8_t>(~sum) != bytes.back()) {
      fail("bad checksum");
    }
    const char type = line[1];
    if (type == '0') {
      image.header.assign(bytes.begin() + 3, bytes.end() - 1);
    } else if (type == '3') {
      const std::uint32_t address = (std::uint32_t{bytes[1]} << 24) | (std::uint32_t{bytes[2]} << 16) |
                                    (std::uint32_t{bytes[3]} << 8) | bytes[4];
      // Data starts after the count and four address bytes and stops before the checksum.
      for (std::size_t i = 5; i + 1 < bytes.size(); ++i) {
        image.bytes[address + static_cast<std::uint32_t>(i - 5)] = bytes[i];
      }
      ++image.s3Records;
    } else if (type == '7') {
      ++image.s7Records;
    } else {
      fail("unexpected record type");
    }
  }
  return image;
}

}  // namespace SimTest
