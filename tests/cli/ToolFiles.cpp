/*
 * Gives the tests the firmware's segments through the library's own parser, and small text helpers
 * to search and describe a run's output. Loading goes through the library's global firmware
 * module, so each load is bracketed by BltFirmwareInit() and BltFirmwareTerminate().
 */
#include "ToolFiles.h"

#include <cstdio>
#include <stdexcept>

#include "openblt_ext.h"

namespace CliTest {

std::vector<FileSegment> LoadSegments(const std::string& path) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  std::vector<FileSegment> segments;
  if (BltFirmwareLoadFromFile(path.c_str(), 0) != BLT_RESULT_OK) {
    // The reason is fetched as a string before the module is terminated.
    const std::string reason = BltFirmwareGetLastError();
    BltFirmwareTerminate();
    throw std::runtime_error("cannot load " + path + ": " + reason);
  }
  for (std::uint32_t index = 0; index < BltFirmwareGetSegmentCount(); ++index) {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    const std::uint8_t* data = BltFirmwareGetSegment(index, &address, &length);
    // The bytes are copied, so the result does not depend on the module after
    // BltFirmwareTerminate().
    segments.push_back({address, std::vector<std::uint8_t>(data, data + length)});
  }
  BltFirmwareTerminate();
  return segments;
}

std::string Describe(const TestSupport::ChildResult& result) {
  return "exit " + std::to_string(result.exitCode) + ", signal " + std::to_string(result.signal) +
         "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Going on one character after each hit counts overlaps: "aa" stands twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace CliTest
