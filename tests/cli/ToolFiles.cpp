#include "ToolFiles.h"

#include <algorithm>
#include <cstdio>
#include <regex>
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

std::string WriteDemoWithByteInverted(const std::string& path, std::uint32_t address) {
  std::string text;
  for (FileSegment& segment : LoadSegments(kDemoFirmware)) {
    if (address - segment.address < segment.data.size()) {
      segment.data[address - segment.address] ^= 0xFF;
    }
    for (std::size_t offset = 0; offset < segment.data.size(); offset += 32) {
      const auto begin = segment.data.begin() + static_cast<std::ptrdiff_t>(offset);
      const std::size_t length = std::min<std::size_t>(32, segment.data.size() - offset);
      text += S3Record(segment.address + static_cast<std::uint32_t>(offset),
                       std::vector<std::uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(length)));
    }
  }
  TestSupport::WriteFile(path, text);
  return path;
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

std::string PlainProgressProblem(const std::string& out, std::uint64_t imageBytes, std::uint64_t verifyBytes,
                                 const std::string& prefix) {
  const std::regex plain("(erasing|programming|verifying) +([0-9]+)%  ([0-9]+)/([0-9]+) bytes");
  const std::uint64_t all = 2 * imageBytes + verifyBytes;
  int lastTen = -1;
  std::string first;
  std::string last;
  for (const std::string& line : Lines(out)) {
    std::smatch match;
    if (line.rfind(prefix, 0) != 0) {
      continue;
    }
    const std::string text = line.substr(prefix.size());
    if (!std::regex_match(text, match, plain)) {
      continue;
    }
    const std::string phase = match[1];
    const int percent = std::stoi(match[2]);
    const std::uint64_t done = std::stoull(match[3]);
    const std::uint64_t before = phase == "erasing"       ? 0
                                 : phase == "programming" ? imageBytes
                                                          : 2 * imageBytes;
    const auto share = static_cast<int>((before + done) * 100 / all);
    if (percent != share) {
      return "'" + text + "': the job's share of bytes is " + std::to_string(share) + "%";
    }
    if (percent / 10 <= lastTen) {
      return "'" + text + "': no new ten per cent";
    }
    lastTen = percent / 10;
    if (first.empty()) {
      first = text;
    }
    last = text;
  }
  const std::string image = std::to_string(imageBytes);
  if (first != "erasing       0%  0/" + image + " bytes") {
    return "the first line is '" + first + "'";
  }
  const std::string verified = std::to_string(verifyBytes);
  if (verifyBytes > 0 && last != "verifying   100%  " + verified + "/" + verified + " bytes") {
    return "the last line is '" + last + "'";
  }
  return "";
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace CliTest
