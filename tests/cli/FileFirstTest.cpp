// nativeflash loads and checks the firmware file before it opens the session: a file that cannot be flashed
// never reaches the ECU, one whose records overlap with different data is warned of, a file replaced after
// the check is never programmed, and Ctrl-C while the file loads ends nativeflash at once.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "EcuSimulator.h"
#include "Files.h"
#include "Ports.h"
#include "TempDir.h"
#include "TestData.h"
#include "ToolFiles.h"
#include "ToolProcess.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;
using TestSupport::TempDir;

struct BadFileCase {
  const char* name;
  std::function<std::string(const TempDir&)> make;  // the file's path
  std::vector<std::string> errorTexts;              // each expected on standard error
};

void PrintTo(const BadFileCase& bad, std::ostream* os) {
  *os << bad.name;
}

class BadFile : public testing::TestWithParam<BadFileCase> {};

TEST_P(BadFile, NeverReachesTheEcu) {
  TempDir dir;
  const std::string path = GetParam().make(dir);
  Sim::EcuSimulator ecu;
  ecu.Start();
  const ChildResult result = RunTool({"--port", ecu.SlavePath(), path}, ToolProcess{});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  for (const std::string& text : GetParam().errorTexts) {
    EXPECT_TRUE(Contains(result.err, text)) << "expected: " << text << "\n" << Describe(result);
  }
  EXPECT_TRUE(Contains(result.err, "; nothing was sent to the ECU\n")) << Describe(result);
  EXPECT_FALSE(Contains(result.err, "InitializeBootloader")) << "no session was opened\n" << Describe(result);
  EXPECT_TRUE(ecu.Commands().empty()) << ecu.Commands().size() << " commands reached the ECU";
  EXPECT_TRUE(TestSupport::PortIsFree(ecu.SlavePath()));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BadFile,
    testing::Values(
        BadFileCase{"Missing",
                    [](const TempDir& dir) { return dir.File("none.srec"); },
                    {"nativeflash: /",
                     "/none.srec: cannot open: No such file or directory "
                     "(BltFirmwareLoadFromFile() failed. File may be missing or corrupt.); nothing"}},
        BadFileCase{
            "Corrupt",
            [](const TempDir& dir) {
              std::string bad = S3Record(0x08004010, {1, 2, 3, 4});
              bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';  // a wrong checksum
              return dir.Write("bad.srec", S3Record(0x08004000, {9, 9, 9, 9}) + bad);
            },
            {"/bad.srec: line 2: ", " (BltFirmwareLoadFromFile() failed. File may be missing or corrupt.)"}},
        BadFileCase{
            "NoSegments",
            [](const TempDir& dir) { return dir.Write("empty.srec", "S00600004844521B\n"); },
            {"/empty.srec: no data records (Firmware file is empty or contains zero valid segments.); "
             "nothing was sent to the ECU\n"}},
        BadFileCase{"Fifo",
                    [](const TempDir& dir) {
                      const std::string path = dir.File("fifo.srec");
                      EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                      return path;  // no writer ever opens it: reading it would block
                    },
                    {"/fifo.srec: not a regular file (a FIFO) (BltFirmwareLoadFromFile() failed. File may be "
                     "missing or "
                     "corrupt.)"}},
        BadFileCase{
            "Directory",
            [](const TempDir& dir) { return dir.Path().string(); },
            {": is a directory (BltFirmwareLoadFromFile() failed. File may be missing or corrupt.)"}}),
    [](const testing::TestParamInfo<BadFileCase>& param) { return param.param.name; });

// True while `pid` has `path` open.
bool HasOpen(pid_t pid, const std::string& path) {
  const std::string directory = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = opendir(directory.c_str());
  if (fds == nullptr) {
    return false;
  }
  bool found = false;
  while (const dirent* entry = readdir(fds)) {
    char target[4096];
    const std::string link = directory + "/" + entry->d_name;
    const ssize_t length = readlink(link.c_str(), target, sizeof target);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) {
      found = true;
      break;
    }
  }
  closedir(fds);
  return found;
}

// Stops `child` while it has `path` open: true when it is stopped there, false when it was not caught there
// (it is running again then).
bool StopWhileOpen(pid_t child, const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!HasOpen(child, path)) {
    if (std::chrono::steady_clock::now() >= deadline || kill(child, 0) != 0) {
      return false;
    }
  }
  kill(child, SIGSTOP);
  siginfo_t info{};
  waitid(P_PID, static_cast<id_t>(child), &info, WSTOPPED | WNOWAIT);
  if (HasOpen(child, path)) {
    return true;
  }
  kill(child, SIGCONT);
  return false;
}

// Records that overlap with different data: the later one wins, and nativeflash says so once, with the first
// address where they differ; with --json as a warning event, nothing on standard error.
TEST(FileFirst, OverlappingRecordsWithDifferentDataAreWarnedOfOnce) {
  TempDir dir;
  const std::vector<std::uint8_t> first = TestSupport::Pattern(64, 3);
  std::vector<std::uint8_t> second(first.begin() + 16, first.begin() + 32);
  second[4] ^= 0x01;  // 0x08004014 differs, the rest of the overlap is the same
  const std::string file =
      dir.Write("overlap.srec",
                S3Record(0x08004000, first) + S3Record(0x08004010, second) + S3Record(0x08004010, second));
  const std::string warning =
      "nativeflash: warning: " + file +
      " has records that overlap with different data, the first at 0x08004014; the later "
      "record in the file wins";
  const ChildResult result = RunTool({"--simulate", "--sim-baud", "0", file}, {});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(Count(result.err, warning), 1u) << result.err;
  EXPECT_TRUE(Contains(result.out, "verified: the simulated ECU's memory equals " + file)) << result.out;
  const ChildResult jsonRun = RunTool({"--json", "-q", "--simulate", "--sim-baud", "0", file}, {});
  EXPECT_EQ(jsonRun.exitCode, 0) << Describe(jsonRun);
  EXPECT_EQ(jsonRun.err, "");
  EXPECT_TRUE(Contains(jsonRun.out,
                       "{\"type\":\"log\",\"level\":\"warning\",\"operation\":\"nativeflash\","
                       "\"source\":\"nativeflash\",\"message\":\"warning: " +
                           file + " has records that overlap with different data, the first at 0x08004014"))
      << jsonRun.out;
}

// With --json the handler's words are the run's result, on standard output.
class CtrlCWhileTheFileLoads : public testing::TestWithParam<bool> {};

TEST_P(CtrlCWhileTheFileLoads, EndsAtOnce) {
  const bool asJson = GetParam();
  TempDir dir;
  // Big enough that the load takes a few milliseconds, in which the test stops the program.
  std::string text;
  const std::vector<std::uint8_t> bytes(32, 0x5A);
  for (std::uint32_t offset = 0; offset < 0x400000; offset += 32) {
    text += S3Record(0x08010000 + offset, bytes);
  }
  const std::string path = dir.Write("big.srec", text);

  // The file is caught open in most runs; a run that misses it flashes (unpaced) and the next one tries.
  for (int attempt = 0; attempt < 20; ++attempt) {
    Sim::Config config;
    config.flash = {{0x08000000u, 0x00800000u}};
    Sim::EcuSimulator ecu(config);
    ecu.Start();
    bool caught = false;
    ToolProcess process;
    process.watch = [&, tried = false](pid_t child, const std::string&, const std::string&) mutable {
      if (!tried) {
        tried = true;
        caught = StopWhileOpen(child, path);
        if (caught) {
          kill(child, SIGINT);  // pending while it is stopped, handled in the load when it goes on
          kill(child, SIGCONT);
        }
      }
    };
    std::vector<std::string> args{"--port", ecu.SlavePath(), path};
    if (asJson) {
      args.insert(args.begin(), "--json");
    }
    const ChildResult result = RunTool(args, process);
    if (!caught) {
      continue;
    }
    RecordProperty("attempts", attempt + 1);
    ASSERT_TRUE(result.exited) << Describe(result);
    EXPECT_EQ(result.exitCode, 1) << Describe(result);
    if (asJson) {
      EXPECT_EQ(result.err, "") << Describe(result);
      const std::vector<std::string> lines = Lines(result.out);
      ASSERT_FALSE(lines.empty()) << Describe(result);
      const nlohmann::json end = nlohmann::json::parse(lines.back());
      EXPECT_EQ(end["type"], "result") << end.dump();
      EXPECT_EQ(end["failure"]["kind"], "interrupted") << end.dump();
      EXPECT_EQ(end["failure"]["message"], "interrupted before the session; nothing was sent to the ECU")
          << end.dump();
    } else {
      EXPECT_TRUE(
          Contains(result.err, "nativeflash: interrupted before the session; nothing was sent to the ECU\n"))
          << Describe(result);
    }
    EXPECT_TRUE(ecu.Commands().empty());
    EXPECT_TRUE(TestSupport::PortIsFree(ecu.SlavePath()));
    return;
  }
  FAIL() << "the load was never caught with the file open";
}

INSTANTIATE_TEST_SUITE_P(FileFirst, CtrlCWhileTheFileLoads, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param) {
                           return param.param ? "Json" : "Lines";
                         });

// The file is checked, then replaced while nativeflash waits for the device; the component loads the new one
// when the session is there. What it loaded is not what was checked: nothing is erased or programmed.
TEST(FileFirst, AFileReplacedAfterTheCheckIsNeverProgrammed) {
  TempDir dir;
  const std::string file =
      dir.Write("fw.srec", TestSupport::SRecordFile(0x08004000, TestSupport::Pattern(4096)));
  const std::string link = dir.File("ttyECU");
  Sim::EcuSimulator ecu;
  ecu.Start();
  bool replaced = false;
  ToolProcess process;
  process.watch = [&](pid_t, const std::string& out, const std::string&) {
    if (!replaced && Contains(out, "waiting for the bootloader on " + link)) {
      replaced = true;
      TestSupport::WriteFile(file, TestSupport::SRecordFile(0x08004000, TestSupport::Pattern(4096, 7)));
      ::symlink(ecu.SlavePath().c_str(), link.c_str());  // the device appears only now
    }
  };
  const ChildResult result = RunTool({"--wait", "20", "--port", link, file}, process);
  ASSERT_TRUE(replaced) << Describe(result);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_TRUE(Contains(
      result.err, "nativeflash: flashing " + file + " failed: the file changed while it was being flashed"))
      << result.err;
  for (const Sim::ReceivedCommand& command : ecu.Commands()) {
    ASSERT_FALSE(command.packet.empty());
    EXPECT_NE(command.packet[0], 0xD1) << "PROGRAM_CLEAR sent";
    EXPECT_NE(command.packet[0], 0xC9) << "PROGRAM_MAX sent";
    EXPECT_FALSE(command.packet[0] == 0xD0 && command.packet.size() > 1 && command.packet[1] > 0)
        << "PROGRAM with data sent";
  }
  EXPECT_EQ(ecu.ReadMemory(0x08004000, 16), std::vector<std::uint8_t>(16, 0xFF));
  EXPECT_TRUE(TestSupport::PortIsFree(ecu.SlavePath()));
}

}  // namespace
}  // namespace CliTest
