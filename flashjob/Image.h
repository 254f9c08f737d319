// The firmware as the library's firmware module loads it. nativeflash loads and checks the file itself before
// it opens the session, so that a missing or corrupt file never touches the ECU; the component then loads it
// again and leaves it loaded from FlashFirmware until CloseBootloader, so between the two nativeflash can
// read the segments it is flashing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Cli {

struct SegmentCopy {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

// A segment as the library holds it: valid until the firmware module is set up again or terminated.
struct SegmentView {
  std::uint32_t address = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
};

struct FileCheck {
  bool usable = false;
  // Not usable: the library's refusal as the component words it, and the library's reason in brackets.
  std::string problem;
  std::string reason;  // the library's reason alone, empty where it kept none
  std::vector<std::uint32_t> segmentLengths;
};

// Loads `narrowPath` (the path as the component hands it to the library) through the firmware module, takes
// the segment lengths and terminates the module again.
FileCheck CheckFirmwareFile(const std::string& narrowPath);

std::vector<std::uint32_t> LoadedSegmentLengths();
std::vector<SegmentView> LoadedSegments();
std::vector<SegmentCopy> CopyLoadedSegments();

}  // namespace Cli
