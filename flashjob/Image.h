// The image that a job flashes: the file loaded and checked through the library's firmware module before any
// session, its segments copied, the module terminated again. The component then loads the file once more in
// FlashFirmware; at its first progress report (after its load, before any erase) the job compares what the
// library now holds with this image (LoadedFirmwareEquals), so that a file changed in between is never
// programmed. Verify compares the ECU's memory with this image: nothing relies on the library keeping the
// loaded firmware after FlashFirmware.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "JobResult.h"

namespace FlashJob {

struct Segment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

struct Image {
  std::vector<Segment> segments;         // as the library merged them: sorted, one per run of adjacent data
  std::string sha256;                    // of the file (see ImageSummary)
  std::optional<std::uint32_t> overlap;  // where the file's records overlap with different data (ditto)

  std::uint64_t Bytes() const;
  std::vector<std::uint32_t> Lengths() const;
  ImageSummary Summary() const;
};

struct FileCheck {
  bool usable = false;
  Image image;  // when usable
  // Not usable: the refusal in the component's words for the same refusal ("BltFirmwareLoadFromFile()
  // failed. File may be missing or corrupt."), so that it reads the same whoever loaded; the library's
  // failure beside it.
  std::string problem;
  LibraryError library;
  bool changedWhileChecked = false;  // the file's digest changed while it was loaded
};

// Loads `narrowPath` (the path as the component hands it to the library) through the firmware module, copies
// the segments and terminates the module again. The file's digest is taken before and after the load: a
// file that changed meanwhile is not usable.
FileCheck CheckFirmwareFile(const std::string& narrowPath);

// True when the firmware that the library holds now (BltFirmwareGetSegment) is `image`, byte for byte.
bool LoadedFirmwareEquals(const Image& image);

// The firmware module's last failure, structured and as text (BltFirmwareGetLastErrorInfo, ...Error).
LibraryError FirmwareError();
// The session module's (BltSessionGetLastErrorInfo, BltSessionGetLastError).
LibraryError SessionError();

}  // namespace FlashJob
