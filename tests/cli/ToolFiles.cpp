#include "ToolFiles.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "openblt_ext.h"

namespace CliTest {

std::string S3Record(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes{
      static_cast<std::uint8_t>(data.size() + 5), static_cast<std::uint8_t>(address >> 24),
      static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 8),
      static_cast<std::uint8_t>(address)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = "S3";
  char hex[3];
  for (std::uint8_t byte : bytes) {
    sum += byte;
    std::snprintf(hex, sizeof hex, "%02X", byte);
    line += hex;
  }
  std::snprintf(hex, sizeof hex, "%02X", ~sum & 0xFFu);
  return line + hex + "\n";
}

std::vector<FileSegment> LoadSegments(const std::string& path) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  std::vector<FileSegment> segments;
  if (BltFirmwareLoadFromFile(path.c_str(), 0) != BLT_RESULT_OK) {
    const std::string reason = BltFirmwareGetLastError();
    BltFirmwareTerminate();
    throw std::runtime_error("cannot load " + path + ": " + reason);
  }
  for (std::uint32_t index = 0; index < BltFirmwareGetSegmentCount(); ++index) {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    const std::uint8_t* data = BltFirmwareGetSegment(index, &address, &length);
    segments.push_back({address, std::vector<std::uint8_t>(data, data + length)});
  }
  BltFirmwareTerminate();
  return segments;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string Describe(const TestSupport::ChildResult& result) {
  return "exit " + std::to_string(result.exitCode) + ", signal " + std::to_string(result.signal) +
         "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace CliTest
