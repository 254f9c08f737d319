// Helpers of the firmware module's tests: a scratch directory for files, S-record text with correct byte
// counts and checksums, and a copy of what the module holds after a load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace FirmwareTest {

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();

  const std::filesystem::path& Path() const { return path_; }
  // Writes `content` as file `name` in the directory and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// One record line without line ending, e.g. Record('1', 0x1000, {1, 2}) == "S10510000102E7" (upper case).
std::string Record(char type, std::uint32_t address, const std::vector<std::uint8_t>& data);

std::vector<std::uint8_t> RandomBytes(std::size_t count, std::uint32_t seed);
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

struct LoadedSegment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
  bool operator==(const LoadedSegment&) const = default;
};

// The segments the firmware module holds now, copied out through its C interface.
std::vector<LoadedSegment> LoadedSegments();

}  // namespace FirmwareTest
