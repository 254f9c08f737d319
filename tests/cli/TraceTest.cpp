// --trace FILE end to end: the trace of a flash of a protected ECU holds every packet both ways in time
// order, its commands exactly those the simulated ECU logged; a file that cannot be opened is bad usage, one
// that takes no more is said once while the flash goes on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Files.h"
#include "TempDir.h"
#include "ToolFiles.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;
using TestSupport::ReadFile;
using TestSupport::RunChild;
using TestSupport::TempDir;

struct TraceLine {
  std::uint64_t microseconds = 0;
  bool sent = false;
  std::string text;  // the command or answer with its fields
};

// The lines after the header, split into their columns; fails the test on a line of another form.
std::vector<TraceLine> Parse(const std::vector<std::string>& lines) {
  std::vector<TraceLine> parsed;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const std::size_t arrow = line.find(" -> ") != std::string::npos ? line.find(" -> ") : line.find(" <- ");
    EXPECT_EQ(arrow, 10u) << line;
    if (arrow != 10u) {
      continue;
    }
    parsed.push_back(
        {std::stoull(line.substr(0, arrow)), line.compare(arrow, 4, " -> ") == 0, line.substr(arrow + 4)});
  }
  return parsed;
}

TEST(Trace, HoldsEveryPacketOfTheSessionAndTheCommandsTheEcuHeard) {
  TempDir dir;
  const std::string trace = dir.File("trace.txt");
  const std::string commands = dir.File("commands.log");
  // A protected ECU with a seed of 255 bytes: two GET_SEED answers, two UNLOCK packets.
  const ChildResult result =
      RunChild(kNativeflash,
               {"--simulate", "--sim-baud", "0", "--sim-protect", "example:255:generator=5", "--seed-key",
                kExampleKeyLibrary, "--sim-command-log", commands, "--trace", trace, kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  ASSERT_EQ(result.exitCode, 0) << Describe(result);
  const std::vector<std::string> lines = Lines(ReadFile(trace));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0],
            "# nativeflash trace: microseconds since the session opened the port, -> to the ECU, <- from it");
  const std::vector<TraceLine> packets = Parse(lines);
  std::vector<std::string> sent;
  std::uint64_t time = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_GE(packets[i].microseconds, time) << "never back in time: " << lines[i + 1];
    time = packets[i].microseconds;
    if (packets[i].sent) {
      sent.push_back(packets[i].text);
      // Every command here is answered, the next line tells how.
      ASSERT_LT(i + 1, packets.size()) << packets[i].text;
      EXPECT_FALSE(packets[i + 1].sent) << packets[i].text;
      EXPECT_EQ(packets[i + 1].text.rfind(packets[i].text.substr(0, packets[i].text.find(' ')) + " ", 0), 0u)
          << "an answer is named by its command: " << packets[i + 1].text;
    }
  }
  EXPECT_EQ(sent, Lines(ReadFile(commands))) << "the master's trace and the simulator's log, written apart";
  EXPECT_EQ(packets.at(1).text.rfind("CONNECT ok resource=0x10 commMode=0x00 maxCto=255 ", 0), 0u);
  EXPECT_EQ(packets.at(3).text, "GET_STATUS ok session=0x00 protection=0x10 configId=0x0000");
  EXPECT_EQ(packets.at(5).text, "GET_SEED ok length=255 seed bytes=253");
  EXPECT_EQ(packets.at(7).text, "GET_SEED ok length=2 seed bytes=2");
  EXPECT_EQ(packets.at(8).text, "UNLOCK length=255 key bytes=253");
  EXPECT_EQ(packets.at(11).text, "UNLOCK ok protection=0x00");
  EXPECT_EQ(packets.back().text, "PROGRAM_RESET ok");
}

TEST(Trace, AFileThatCannotBeOpenedIsBadUsage) {
  TempDir dir;
  const ChildResult result =
      RunChild(kNativeflash, {"--simulate", "--trace", dir.File("no/such/folder/trace.txt"), kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 2) << Describe(result);
  EXPECT_TRUE(Contains(result.err, "nativeflash: cannot open the trace file " +
                                       dir.File("no/such/folder/trace.txt") + ": No such file or directory"))
      << result.err;
}

TEST(Trace, AFileThatTakesNoMoreIsSaidOnceAndTheFlashGoesOn) {
  const ChildResult result =
      RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", "--trace", "/dev/full", kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(Count(result.err, "cannot write the trace file"), 1u) << result.err;
  EXPECT_TRUE(Contains(result.err,
                       "nativeflash: cannot write the trace file /dev/full: No space left on device; "
                       "packets are missing from it"))
      << result.err;
  EXPECT_TRUE(Contains(result.out, "verified: the simulated ECU's memory equals")) << result.out;
}

}  // namespace
}  // namespace CliTest
