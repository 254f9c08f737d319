// What the tests of the nativeflash program share: where the program and the example firmware are, S-record
// lines for test files, the firmware's segments as the library loads them, and a run described for a failure
// message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Files.h"
#include "TestData.h"

namespace CliTest {

inline const std::string kNativeflash = NATIVEFLASH_PATH;
inline const std::string kDemoFirmware = DEMO_FIRMWARE_PATH;
#ifdef EXAMPLE_KEY_LIBRARY
inline const std::string kExampleKeyLibrary = EXAMPLE_KEY_LIBRARY;  // examples/seedkey, the simulator's keys
#endif

// One S3 record (32-bit address) with its checksum, and a newline.
inline std::string S3Record(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  return TestSupport::SRecord('3', address, data) + "\n";
}

struct FileSegment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;
};

// The segments of an S-record file, loaded through the library's firmware module.
std::vector<FileSegment> LoadSegments(const std::string& path);

// The example firmware with its byte at `address` inverted, written to `path` as S-records; gives `path`.
std::string WriteDemoWithByteInverted(const std::string& path, std::uint32_t address);

using TestSupport::Lines;

// "exit 1, signal 0", then the run's standard output and error.
std::string Describe(const TestSupport::ChildResult& result);
bool Contains(const std::string& text, const std::string& part);
// How often `part` stands in `text`, overlapping occurrences counted.
std::size_t Count(const std::string& text, const std::string& part);

// What is wrong with the plain progress lines in `out` (those after `prefix`) of a flash of `imageBytes`
// verified over `verifyBytes`, or "" when nothing is: each line's percentage must be the whole job's share of
// bytes done (erasing, programming and verifying each count their bytes), one line at each new ten per
// cent, from "erasing 0%" to "verifying 100%".
std::string PlainProgressProblem(const std::string& out, std::uint64_t imageBytes, std::uint64_t verifyBytes,
                                 const std::string& prefix = "");

}  // namespace CliTest
