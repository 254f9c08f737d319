#include "LoadedFirmware.h"

#include "openblt_ext.h"

namespace Cli {

FileCheck CheckFirmwareFile(const std::string& narrowPath) {
  FileCheck check;
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  if (BltFirmwareLoadFromFile(narrowPath.c_str(), 0) != BLT_RESULT_OK) {
    // The component's words for the same refusal, so that the failure reads the same whoever loaded.
    check.problem = "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.";
    check.reason = BltFirmwareGetLastError();
    if (!check.reason.empty()) {
      check.problem += " (" + check.reason + ")";
    }
  } else if (BltFirmwareGetSegmentCount() == 0) {
    check.problem = "Firmware file is empty or contains zero valid segments.";
  } else {
    check.usable = true;
    check.segmentLengths = LoadedSegmentLengths();
  }
  BltFirmwareTerminate();
  return check;
}

std::vector<SegmentView> LoadedSegments() {
  std::vector<SegmentView> segments;
  const std::uint32_t count = BltFirmwareGetSegmentCount();
  for (std::uint32_t index = 0; index < count; ++index) {
    SegmentView segment;
    segment.data = BltFirmwareGetSegment(index, &segment.address, &segment.length);
    if (segment.data != nullptr) {
      segments.push_back(segment);
    }
  }
  return segments;
}

std::vector<std::uint32_t> LoadedSegmentLengths() {
  std::vector<std::uint32_t> lengths;
  for (const SegmentView& segment : LoadedSegments()) {
    lengths.push_back(segment.length);
  }
  return lengths;
}

std::vector<SegmentCopy> CopyLoadedSegments() {
  std::vector<SegmentCopy> segments;
  for (const SegmentView& segment : LoadedSegments()) {
    segments.push_back(
        {segment.address, std::vector<std::uint8_t>(segment.data, segment.data + segment.length)});
  }
  return segments;
}

}  // namespace Cli
