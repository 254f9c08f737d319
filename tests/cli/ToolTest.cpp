// The nativeflash program, run as a person or a script would run it, on its simulated ECU.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EcuSimulator.h"
#include "EcusimProcess.h"
#include "Files.h"
#include "TempDir.h"
#include "ToolFiles.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;
using TestSupport::ReadFile;
using TestSupport::RunChild;
using TestSupport::TempDir;

TEST(Tool, FlashesTheSimulatedEcuThroughAPipe) {
  const ChildResult result = RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  // A line at the first report of every new ten of the whole job's bytes.
  EXPECT_EQ(PlainProgressProblem(result.out, 20480, 20480), "") << result.out;
  EXPECT_TRUE(Contains(result.out, "erasing      33%  20480/20480 bytes\n"))
      << "the erase ends at its total\n"
      << result.out;
  EXPECT_TRUE(Contains(result.out, "Programming complete.\n")) << result.out;
  EXPECT_TRUE(Contains(result.out, "verified: the simulated ECU's memory equals " + kDemoFirmware +
                                       " (2 segments, 20480 bytes)\n"))
      << result.out;
  EXPECT_FALSE(Contains(result.out, "\r")) << "no redraws on a pipe";
  EXPECT_TRUE(Contains(result.err,
                       "INFO [InitializeBootloader] NativeFlasher.cpp: "
                       "OpenBLT session started and connected successfully.\n"))
      << result.err;
  EXPECT_TRUE(
      Contains(result.err, "INFO [CloseBootloader] NativeFlasher.cpp: Stopping active OpenBLT session...\n"));
  EXPECT_FALSE(Contains(result.err, "DEBUG")) << "Debug entries only with -v";
}

// A 16-byte segment before a 64 KiB one: the component's percentages give each segment half of each phase,
// the bar follows the bytes.
TEST(Tool, ProgressFollowsTheBytesNotTheSegments) {
  TempDir dir;
  std::string file = S3Record(0x08004000, std::vector<std::uint8_t>(16, 0x5A));
  for (std::uint32_t offset = 0; offset < 0x10000; offset += 32) {
    std::vector<std::uint8_t> data(32);
    for (std::size_t i = 0; i < data.size(); ++i) {
      data[i] = static_cast<std::uint8_t>(offset + i);
    }
    file += S3Record(0x08010000 + offset, data);
  }
  const ChildResult result =
      RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", dir.Write("uneven.srec", file)});
  ASSERT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(PlainProgressProblem(result.out, 65552, 65552), "") << result.out;
  for (const char* ten : {"programming  4", "programming  5", "programming  6", "verifying    9"}) {
    EXPECT_TRUE(Contains(result.out, ten)) << ten << "\n" << result.out;
  }
}

// Quiet covers both streams: the verification result on standard output and the INFO entries on
// standard error.
TEST(Tool, QuietPrintsNothingOnSuccess) {
  const ChildResult result = RunChild(kNativeflash, {"-q", "--simulate", "--sim-baud", "0", kDemoFirmware});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(Tool, VerboseShowsDebugEntries) {
  const ChildResult result = RunChild(kNativeflash, {"-v", "--simulate", "--sim-baud", "0", kDemoFirmware});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.err,
                       "DEBUG [CloseBootloader] NativeFlasher.cpp: "
                       "Session stopped and native resources released.\n"))
      << result.err;
}

TEST(Tool, NonAsciiPath) {
  // TempDir and ReadFile are those of TestSupport here: the using-declarations in the inner
  // namespace hide the ones of CliTest, whose TempDir has no File().
  TempDir dir;
  // The name has blanks and multi-byte characters in both the directory and the file part, and
  // must come back byte for byte in the messages.
  const std::string path = dir.Write("Prüfstand ✓/Steuergerät €.srec", ReadFile(kDemoFirmware));
  const ChildResult result = RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", path});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.err, "Loading firmware payload from disk: " + path + "\n")) << result.err;
  EXPECT_TRUE(Contains(result.out, "verified: the simulated ECU's memory equals " + path)) << result.out;
}

TEST(Tool, LogFileGetsEveryEntryWithTimestamps) {
  TempDir dir;
  const std::string log = dir.File("flash.log");
  // With -q and without -v, the log file must still receive the INFO and DEBUG entries that the
  // console does not show.
  const ChildResult result =
      RunChild(kNativeflash, {"-q", "--log", log, "--simulate", "--sim-baud", "0", kDemoFirmware});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  const std::vector<std::string> lines = Lines(ReadFile(log));
  // Date and time with milliseconds and the offset from UTC, then the level. The whole line must
  // match, so an entry that broke over two lines would fail.
  const std::regex stamped(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d{4} (DEBUG|INFO|WARNING|ERROR) .*");
  // Without this an empty log would pass the loop, which would have nothing to check.
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  }
  const std::string text = ReadFile(log);
  EXPECT_TRUE(
      Contains(text, " INFO [FlashFirmware] NativeFlasher.cpp: Initiating flash memory erase phase...\n"));
  EXPECT_TRUE(Contains(text,
                       " DEBUG [CloseBootloader] NativeFlasher.cpp: "
                       "Session stopped and native resources released.\n"));
  // The verification result, otherwise printed on standard output, is logged too, under the
  // program's own name.
  EXPECT_TRUE(Contains(text, " INFO [nativeflash] nativeflash: verified: the simulated ECU's memory equals"));
}

TEST(Tool, PortHeldByAnotherProgramIsRefusedWithTheReason) {
  Sim::EcuSimulator ecu;
  ecu.Start();
  const int holder = open(ecu.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(ioctl(holder, TIOCEXCL), 0);
  const ChildResult result = RunChild(kNativeflash, {"--port", ecu.SlavePath(), kDemoFirmware});
  close(holder);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  // The cause first, the component's words after it.
  EXPECT_TRUE(Contains(result.err, "nativeflash: cannot open " + ecu.SlavePath() +
                                       ": in exclusive use by another program (Device or resource busy) "
                                       "(BltSessionStart() failed."))
      << result.err;
}

// Options before and after FIRMWARE, against ecusim in a process of its own as in a second terminal: "PORT"
// and "FILE" in the arguments stand for its pty and the example firmware.
struct OrderRun {
  const char* name;
  std::vector<std::string> args;
  const char* verdict;  // expected on standard output, unless -q
};

void PrintTo(const OrderRun& run, std::ostream* os) {
  *os << run.name;
}

class ToolArgumentOrder : public testing::TestWithParam<OrderRun> {};

TEST_P(ToolArgumentOrder, FlashesASeparateEcusim) {
  EcusimProcess ecu;
  ASSERT_FALSE(ecu.Port().empty()) << "ecusim named no pty";
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) {
    args.push_back(arg == "PORT" ? ecu.Port() : arg == "FILE" ? kDemoFirmware : arg);
  }
  const ChildResult result = RunChild(kNativeflash, args);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.out, GetParam().verdict)) << Describe(result);
  EXPECT_EQ(Contains(result.out, "not verified"), Contains(GetParam().name, "NoVerify")) << result.out;
  const EcusimProcess::Ended ended = ecu.WaitForEnd();
  EXPECT_EQ(ended.exitCode, 0) << ended.err;
  EXPECT_TRUE(Contains(ended.err, "ecusim: reset by the master after ")) << ended.err;
}

INSTANTIATE_TEST_SUITE_P(Tool, ToolArgumentOrder,
                         testing::Values(OrderRun{"NoVerifyAfterTheFile",
                                                  {"--port", "PORT", "FILE", "--no-verify"},
                                                  ": 2 segments, 20480 bytes in "},
                                         OrderRun{"QuietAfterTheFile", {"-p", "PORT", "FILE", "-q"}, ""},
                                         OrderRun{"FileFirst",
                                                  {"FILE", "-p", "PORT", "--verify", "readback"},
                                                  "verified by reading back"},
                                         OrderRun{"SkipRangeBeforeTheFile",
                                                  {"-p", "PORT", "--verify-skip", "0x08004188:4", "FILE"},
                                                  "(4 bytes left out by --verify-skip)"}),
                         [](const testing::TestParamInfo<OrderRun>& param) { return param.param.name; });

struct FailureCase {
  const char* name;
  // A function rather than a finished list, because the cases are built before the test runs and
  // its temporary directory does not exist until then.
  std::function<std::vector<std::string>(const TempDir&)> args;
  int exitCode;
  std::vector<std::string> errorTexts;  // each expected on standard error
};

// GoogleTest prints the parameter through this, so a failure shows the case's name instead of the
// object's bytes.
void PrintTo(const FailureCase& failure, std::ostream* os) {
  *os << failure.name;
}

class ToolFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(ToolFailure, SaysWhatFailedAndWhy) {
  TempDir dir;
  const ChildResult result = RunChild(kNativeflash, GetParam().args(dir));
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, GetParam().exitCode) << Describe(result);
  for (const std::string& text : GetParam().errorTexts) {
    EXPECT_TRUE(Contains(result.err, text)) << "expected: " << text << "\n" << Describe(result);
  }
  // Whatever went wrong, the program must not claim a verified flash.
  EXPECT_FALSE(Contains(result.out, "verified:"));
}

std::string CorruptFile(const TempDir& dir) {
  std::string line3 = S3Record(0x08004010, {1, 2, 3, 4});
  // The record ends in a newline, so size() - 2 is the last checksum digit. Here the checksum is
  // 94 and becomes 90; a digit that was 0 would become 1, so the record is wrong in either case.
  line3[line3.size() - 2] = line3[line3.size() - 2] == '0' ? '1' : '0';  // a wrong checksum
  return dir.Write("bad.srec", "S00600004844521B\n" + S3Record(0x08004000, {9, 9, 9, 9}) + line3);
}

std::string FailingLine(const std::string& what) {
  return "nativeflash: " + what;
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ToolFailure,
    testing::Values(
        FailureCase{
            "CorruptFile",
            [](const TempDir& dir) {
              return std::vector<std::string>{"--simulate", "--sim-baud", "0", CorruptFile(dir)};
            },
            1,
            {FailingLine("/"), "/bad.srec: line 3: ",
             " (BltFirmwareLoadFromFile() failed. File may be missing or corrupt.); nothing was sent"}},
        FailureCase{"MissingFile",
                    [](const TempDir& dir) {
                      return std::vector<std::string>{"--simulate", "--sim-baud", "0", dir.File("none.srec")};
                    },
                    1,
                    {"/none.srec: cannot open: No such file or directory (BltFirmwareLoadFromFile() failed. "
                     "File may be missing or corrupt.)"}},
        FailureCase{
            "NoSegments",
            [](const TempDir& dir) {
              return std::vector<std::string>{"--simulate", "--sim-baud", "0",
                                              dir.Write("empty.srec", "S00600004844521B\n")};
            },
            1,
            {"/empty.srec: no data records (Firmware file is empty or contains zero valid segments.); "
             "nothing was sent to the ECU\n"}},
        FailureCase{"MissingDevice",
                    [](const TempDir& dir) {
                      return std::vector<std::string>{"--port", dir.File("ttyUSB9"), kDemoFirmware};
                    },
                    1,
                    {FailingLine("cannot open /"),
                     "/ttyUSB9: No such file or directory (BltSessionStart() failed. Could not establish XCP "
                     "connection "
                     "with the ECU bootloader.)\n"}},
        FailureCase{"DeviceIsNoTerminal",
                    [](const TempDir&) {
                      return std::vector<std::string>{"--port", "/dev/null", kDemoFirmware};
                    },
                    1,
                    {"nativeflash: cannot open /dev/null: not a terminal (Inappropriate ioctl for device) "
                     "(BltSessionStart() failed."}},
        FailureCase{"ProtectedBootloaderArea",
                    [](const TempDir& dir) {
                      return std::vector<std::string>{
                          "--simulate", "--sim-baud", "0",
                          dir.Write("boot.srec", S3Record(0x08000000, std::vector<std::uint8_t>(64, 0x42)))};
                    },
                    1,
                    {"failed: BltSessionClearMemory() failed at base address: 134217728 ("}},
        FailureCase{"FaultWhileProgramming",
                    [](const TempDir&) {
                      return std::vector<std::string>{"--simulate",  "--sim-baud",           "0",
                                                      "--sim-fault", "error:PROGRAM_MAX#10", kDemoFirmware};
                    },
                    1,
                    // The tenth 256-byte block, 9 * 256 bytes above the first segment's base.
                    {"failed: BltSessionWriteData() failed at base address: 134236416 (", "0x08004900"}},
        FailureCase{"NoArguments",
                    [](const TempDir&) { return std::vector<std::string>{}; },
                    2,
                    {"FIRMWARE is required", "Run with --help"}},
        FailureCase{"PortAndSimulate",
                    [](const TempDir&) {
                      return std::vector<std::string>{"--port", "/dev/ttyUSB0", "--simulate", kDemoFirmware};
                    },
                    2,
                    {"excludes"}},
        FailureCase{"SimulatedSignatureOutsideFlash",
                    [](const TempDir&) {
                      return std::vector<std::string>{"--simulate", "--sim-signature-at", "0x20000000",
                                                      kDemoFirmware};
                    },
                    2,
                    {"nativeflash: the simulated ECU cannot be set up so: "}},
        FailureCase{"LogFileCannotBeOpened",
                    [](const TempDir& dir) {
                      return std::vector<std::string>{"--log", dir.File("no/such/dir/x.log"), "--simulate",
                                                      kDemoFirmware};
                    },
                    2,
                    {"nativeflash: cannot open log file ", "No such file or directory"}}),
    [](const testing::TestParamInfo<FailureCase>& param) { return param.param.name; });

}  // namespace
}  // namespace CliTest
