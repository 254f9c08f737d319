// The firmware that the library has loaded. The component leaves it loaded from its load in FlashFirmware
// until CloseBootloader, so between the two nativeflash can read the segments it is flashing.
#pragma once

#include <cstdint>
#include <vector>

namespace Cli {

struct SegmentCopy {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint32_t> LoadedSegmentLengths();
std::vector<SegmentCopy> CopyLoadedSegments();

}  // namespace Cli
