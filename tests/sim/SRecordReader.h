// A small, strict S-record reader for checking the simulator's memory files.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace SimTest {

struct SRecordImage {
  std::map<std::uint32_t, std::uint8_t> bytes;  // address -> byte, from S3 records
  std::string header;                           // S0 data as text
  int s3Records = 0;
  int s7Records = 0;
};

// Reads `path`; throws std::runtime_error naming the line when a record is malformed.
SRecordImage ReadSRecordFile(const std::string& path);

}  // namespace SimTest
