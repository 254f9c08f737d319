#include "Image.h"

#include <algorithm>

#include "Sha256.h"
#include "openblt_ext.h"

namespace FlashJob {
namespace {

std::string Text(const char* text) {
  return text != nullptr ? text : "";
}

}  // namespace

std::uint64_t Image::Bytes() const {
  std::uint64_t bytes = 0;
  for (const Segment& segment : segments) {
    bytes += segment.data.size();
  }
  return bytes;
}

std::vector<std::uint32_t> Image::Lengths() const {
  std::vector<std::uint32_t> lengths;
  for (const Segment& segment : segments) {
    lengths.push_back(static_cast<std::uint32_t>(segment.data.size()));
  }
  return lengths;
}

ImageSummary Image::Summary() const {
  return {segments.size(), Bytes(), sha256, overlap};
}

LibraryError FirmwareError() {
  t_blt_error_info info{BLT_ERROR_NONE, 0, 0};
  BltFirmwareGetLastErrorInfo(&info);
  return {info.category, info.systemCode, info.detail, Text(BltFirmwareGetLastError())};
}

LibraryError SessionError() {
  t_blt_error_info info{BLT_ERROR_NONE, 0, 0};
  BltSessionGetLastErrorInfo(&info);
  return {info.category, info.systemCode, info.detail, Text(BltSessionGetLastError())};
}

FileCheck CheckFirmwareFile(const std::string& narrowPath) {
  FileCheck check;
  std::string ignored;
  const std::optional<std::string> before = FileSha256(narrowPath, ignored);
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  if (BltFirmwareLoadFromFile(narrowPath.c_str(), 0) != BLT_RESULT_OK) {
    check.problem = "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.";
    check.library = FirmwareError();
  } else if (BltFirmwareGetSegmentCount() == 0) {
    check.problem = "Firmware file is empty or contains zero valid segments.";
    check.library = FirmwareError();
    if (check.library.category == BLT_ERROR_NONE) {
      check.library.category =
          BLT_ERROR_FILE_NO_DATA;  // a load that found no data is no failure of the library's
    }
  } else {
    check.usable = true;
    const std::uint32_t count = BltFirmwareGetSegmentCount();
    for (std::uint32_t index = 0; index < count && check.usable; ++index) {
      std::uint32_t address = 0;
      std::uint32_t length = 0;
      const std::uint8_t* data = BltFirmwareGetSegment(index, &address, &length);
      if (data == nullptr || length == 0) {
        // The component's words when it meets the same, at its erase.
        check.usable = false;
        check.problem = "Could not resolve segment info at index " + std::to_string(index) + ".";
      } else {
        check.image.segments.push_back({address, std::vector<std::uint8_t>(data, data + length)});
      }
    }
    std::uint32_t overlap = 0;
    if (BltFirmwareGetOverlap(&overlap) == 1) {
      check.image.overlap = overlap;
    }
  }
  BltFirmwareTerminate();
  if (check.usable) {
    const std::optional<std::string> after = FileSha256(narrowPath, ignored);
    if (before != after) {
      check.usable = false;
      check.changedWhileChecked = true;
      check.problem = "the file changed while it was being checked";
    } else {
      check.image.sha256 = after.value_or("");
    }
  }
  if (!check.usable) {
    check.image = {};
  }
  return check;
}

bool LoadedFirmwareEquals(const Image& image) {
  if (BltFirmwareGetSegmentCount() != image.segments.size()) {
    return false;
  }
  for (std::uint32_t index = 0; index < image.segments.size(); ++index) {
    const Segment& segment = image.segments[index];
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    const std::uint8_t* data = BltFirmwareGetSegment(index, &address, &length);
    if (data == nullptr || address != segment.address || length != segment.data.size() ||
        !std::equal(segment.data.begin(), segment.data.end(), data)) {
      return false;
    }
  }
  return true;
}

}  // namespace FlashJob
