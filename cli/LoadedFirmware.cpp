/*
 * Reads the segments of the firmware loaded in the library, index by index, as lengths alone or as
 * full copies.
 */
#include "LoadedFirmware.h"

#include "openblt.h"

namespace Cli {

std::vector<std::uint32_t> LoadedSegmentLengths() {
  std::vector<std::uint32_t> lengths;
  const std::uint32_t count = BltFirmwareGetSegmentCount();
  for (std::uint32_t index = 0; index < count; ++index) {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    // An index without data is skipped here and in CopyLoadedSegments, so a position in the result
    // can differ from the library's index.
    if (BltFirmwareGetSegment(index, &address, &length) != nullptr) {
      lengths.push_back(length);
    }
  }
  return lengths;
}

std::vector<SegmentCopy> CopyLoadedSegments() {
  std::vector<SegmentCopy> segments;
  const std::uint32_t count = BltFirmwareGetSegmentCount();
  for (std::uint32_t index = 0; index < count; ++index) {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    const std::uint8_t* data = BltFirmwareGetSegment(index, &address, &length);
    if (data != nullptr) {
      // Copies the bytes, so the result no longer depends on the library's buffer.
      segments.push_back({address, std::vector<std::uint8_t>(data, data + length)});
    }
  }
  return segments;
}

}  // namespace Cli
