// nativeflash started with standard descriptors closed, or writing into a pipe whose reader is gone: the
// flash goes on and the ECU's line carries nothing but XCP commands.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "EcuSimulator.h"
#include "Ports.h"
#include "ToolFiles.h"
#include "ToolProcess.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;

// The ECU holds the example firmware, and saw only commands of the protocol (no text).
void ExpectFlashedCleanly(const Sim::EcuSimulator& ecu) {
  // Compares the simulator's memory with the file segment by segment, reading as many bytes as the
  // segment holds from its own address.
  for (const FileSegment& segment : LoadSegments(kDemoFirmware)) {
    EXPECT_EQ(ecu.ReadMemory(segment.address, static_cast<std::uint32_t>(segment.data.size())), segment.data)
        << "segment at " << segment.address;
  }
  // The first byte of each packet tells commands from stray text: ASCII ends at 0x7F, while the
  // smallest code in this set is 0xC9. A log message that reached the port would therefore fail
  // the check below.
  const std::set<std::uint8_t> protocol{0xFF, 0xFE, 0xFD, 0xFC, 0xF6, 0xF5,
                                        0xF3, 0xD2, 0xD1, 0xD0, 0xCF, 0xC9};
  for (const Sim::ReceivedCommand& command : ecu.Commands()) {
    // An empty packet has no first byte, so the helper returns here before packet[0] is read.
    ASSERT_FALSE(command.packet.empty());
    EXPECT_TRUE(protocol.count(command.packet[0]) == 1) << "not a command: " << int{command.packet[0]};
  }
  EXPECT_TRUE(TestSupport::PortIsFree(ecu.SlavePath()));
}

// The descriptors stand in the order standard input, output, error, and the array index is the
// descriptor number.
struct StreamsCase {
  const char* name;
  std::array<Descriptor, 3> descriptors;
  const char* errText;  // expected on a collected standard error
};

void PrintTo(const StreamsCase& streams, std::ostream* os) {
  *os << streams.name;
}

class Streams : public testing::TestWithParam<StreamsCase> {};

// open() returns the lowest free descriptor. With 0 to 2 closed, a program that takes no care
// could get its serial port as 1 or 2, and whatever it prints would then go to the ECU. These
// cases check that this does not happen.
TEST_P(Streams, DoNotStopTheFlashNorReachTheLine) {
  Sim::EcuSimulator ecu;
  ecu.Start();
  ToolProcess process;
  process.descriptors = GetParam().descriptors;
  const ChildResult result = RunTool({"--port", ecu.SlavePath(), kDemoFirmware}, process);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  ExpectFlashedCleanly(ecu);
  // Only the cases that collect standard error name a text to find there; in the others that
  // stream is closed or has lost its reader.
  EXPECT_TRUE(Contains(result.err, GetParam().errText)) << Describe(result);
}

constexpr Descriptor kNull = Descriptor::Null;
constexpr Descriptor kClosed = Descriptor::Closed;
constexpr Descriptor kCollected = Descriptor::Collected;
constexpr Descriptor kBroken = Descriptor::BrokenPipe;

INSTANTIATE_TEST_SUITE_P(
    Cli, Streams,
    testing::Values(
        StreamsCase{"StdoutAndStderrClosed", {kNull, kClosed, kClosed}, ""},
        StreamsCase{"StdoutClosed", {kNull, kClosed, kCollected}, "Programming phase complete."},
        StreamsCase{"StderrClosed", {kNull, kCollected, kClosed}, ""},
        StreamsCase{"AllThreeClosed", {kClosed, kClosed, kClosed}, ""},
        StreamsCase{
            "StdoutReaderGone",
            {kNull, kBroken, kCollected},
            "nativeflash: standard output: Broken pipe; nothing more is printed there, the flash goes on"},
        StreamsCase{"StderrReaderGone", {kNull, kCollected, kBroken}, ""},
        StreamsCase{"BothReadersGone", {kNull, kBroken, kBroken}, ""}),
    [](const testing::TestParamInfo<StreamsCase>& param) { return param.param.name; });

}  // namespace
}  // namespace CliTest
