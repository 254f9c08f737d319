// --wait: nativeflash tries the start again until the bootloader answers, waits for a device node that is
// not there yet, goes on after the device hung up during a try, ends the wait at once for a reason that
// cannot pass (a link loop among them), and fails with the tries counted when the time is up; Ctrl-C ends the
// wait with the port free.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EcuSimulator.h"
#include "FaultText.h"
#include "Files.h"
#include "Ports.h"
#include "TempDir.h"
#include "ToolFiles.h"
#include "ToolProcess.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;
using TestSupport::ReadFile;
using TestSupport::RunChild;
using TestSupport::TempDir;

TEST(Wait, FlashesOnceTheBootloaderAnswersAndShowsTheFailedTriesOnce) {
  TempDir dir;
  const std::string log = dir.File("flash.log");
  // Tries of about a second each: the first two meet an ECU that is still being reset.
  const ChildResult result = RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", "--sim-boot-delay",
                                                     "2500", "--wait", "20", "--log", log, kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(Count(result.out, ": reset or power the ECU (20 s left)\n"), 1u) << "one line on a pipe\n"
                                                                             << result.out;
  EXPECT_TRUE(Contains(result.out, "waiting for the bootloader on /dev/pts/")) << result.out;
  EXPECT_TRUE(Contains(result.out, "verified: the simulated ECU's memory equals")) << result.out;
  // How the wait ended, in the plain output: a try of about a second each, the third one connects.
  EXPECT_TRUE(
      std::regex_search(result.out, std::regex(": connected after [0-9]+ tries in [0-9]+\\.[0-9] s\n")))
      << result.out;
  const std::string failed = "ERROR [InitializeBootloader] NativeFlasher.cpp: BltSessionStart() failed.";
  EXPECT_EQ(Count(result.err, failed), 1u) << result.err;
  std::smatch more;
  ASSERT_TRUE(
      std::regex_search(result.err, more, std::regex("\\((\\d+) more tr(y|ies) failed the same way\\)")))
      << result.err;
  // The log file has every try.
  EXPECT_EQ(Count(ReadFile(log), failed), 1u + std::stoul(more[1])) << ReadFile(log);
}

// ecusim as a child whose pty gets a name only after a delay, as a USB adapter that enumerates again.
class LateAdapter : public TestSupport::BackgroundChild {
 public:
  LateAdapter(const std::string& link, const std::string& delayMs)
      : BackgroundChild(ECUSIM_PATH, {"--link", link, "--link-delay", delayMs}) {}
};

TEST(Wait, WaitsForTheDeviceToAppear) {
  TempDir dir;
  const std::string link = dir.File("ttyECU");
  const LateAdapter adapter(link, "1500");
  const ChildResult result = RunChild(kNativeflash, {"--wait", "20", "--port", link, kDemoFirmware});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.out, "waiting for the bootloader on " + link + ": reset or power the ECU"))
      << result.out;
  EXPECT_TRUE(Contains(result.out, "flashed " + kDemoFirmware + ": 2 segments, 20480 bytes")) << result.out;
  EXPECT_FALSE(Contains(result.err, "ERROR")) << "the missing node is no failed try\n" << result.err;
}

// An adapter that vanishes during a try and is back a moment later under the same name: the first device
// hangs up at the first frame of the try, the name then leads to another one.
TEST(Wait, GoesOnAfterTheDeviceHungUpDuringATry) {
  TempDir dir;
  const std::string link = dir.File("ttyECU");
  Sim::Config hangingUp;
  std::string error;
  const std::optional<Sim::Fault> hangUp = Sim::ParseFault("hangup:1", error);
  ASSERT_TRUE(hangUp) << error;
  hangingUp.faults.push_back(*hangUp);
  Sim::EcuSimulator first(hangingUp);
  first.Start();
  Sim::EcuSimulator second;
  second.Start();
  ASSERT_EQ(::symlink(first.SlavePath().c_str(), link.c_str()), 0);
  bool replaced = false;
  ToolProcess process;
  process.watch = [&](pid_t, const std::string&, const std::string& err) {
    if (!replaced && Contains(err, "ERROR [InitializeBootloader]")) {
      replaced = true;  // the first try has failed: the adapter comes back
      first.Stop();
      std::remove(link.c_str());
      ::symlink(second.SlavePath().c_str(), link.c_str());
    }
  };
  const ChildResult result = RunTool({"--wait", "20", "--port", link, kDemoFirmware}, process);
  ASSERT_TRUE(replaced) << Describe(result);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(first.HungUp());
  EXPECT_TRUE(Contains(result.out, "flashed " + kDemoFirmware + ": 2 segments, 20480 bytes")) << result.out;
}

struct WaitFailureCase {
  const char* name;
  // A function and not a fixed list, because a path may lie in the temporary directory that the
  // test makes only when it runs.
  std::function<std::vector<std::string>(const TempDir&)> args;
  std::vector<std::string> errorTexts;  // each expected on standard error
};

void PrintTo(const WaitFailureCase& failure, std::ostream* os) {
  *os << failure.name;
}

class WaitFailure : public testing::TestWithParam<WaitFailureCase> {};

// The texts are searched for one by one, so their order and what stands between them, such as a
// pts number or the count of tries, stay open.
TEST_P(WaitFailure, ExitsOneSayingWhy) {
  TempDir dir;
  ToolProcess process;
  // Far below the 600 s that the /dev/null case asks to wait.
  process.timeout = std::chrono::milliseconds(30000);  // a wait that does not end at once fails here
  const ChildResult result = RunTool(GetParam().args(dir), process);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  for (const std::string& text : GetParam().errorTexts) {
    EXPECT_TRUE(Contains(result.err, text)) << "expected: " << text << "\n" << Describe(result);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, WaitFailure,
    testing::Values(
        WaitFailureCase{
            "TimesOutWithTheTriesCounted",
            [](const TempDir&) {
              return std::vector<std::string>{"--simulate", "--sim-baud", "0", "--sim-boot-delay",
                                              "600000",     "--wait",     "2", kDemoFirmware};
            },
            {"nativeflash: waiting for the bootloader on /dev/pts/", " failed: no connection within 2 s and ",
             " tries, the last: BltSessionStart() failed. ", "(no answer to CONNECT on /dev/pts/",
             "more tr"}},
        WaitFailureCase{
            "DeviceNeverAppears",
            [](const TempDir& dir) {
              return std::vector<std::string>{"--port", dir.File("ttyUSB9"), "--wait", "1", kDemoFirmware};
            },
            {"/ttyUSB9 did not appear within 1 s (no try)"}},
        // A name that cannot lead to a device however long one waits: tried at once, and final.
        WaitFailureCase{
            "ALinkLoopEndsTheWaitAtOnce",
            [](const TempDir& dir) {
              ::symlink(dir.File("ttyB").c_str(), dir.File("ttyA").c_str());
              ::symlink(dir.File("ttyA").c_str(), dir.File("ttyB").c_str());
              return std::vector<std::string>{"--port", dir.File("ttyA"), "--wait", "600", kDemoFirmware};
            },
            {"nativeflash: cannot open ",
             "/ttyA: Too many levels of symbolic links (BltSessionStart() failed."}},
        WaitFailureCase{
            "ReasonThatCannotPassEndsTheWaitAtOnce",
            [](const TempDir&) {
              return std::vector<std::string>{"--port", "/dev/null", "--wait", "600", kDemoFirmware};
            },
            {"nativeflash: cannot open /dev/null: not a terminal (Inappropriate ioctl for device) "
             "(BltSessionStart() failed."}}),
    [](const testing::TestParamInfo<WaitFailureCase>& param) { return param.param.name; });

TEST(Wait, InterruptEndsItWithThePortFree) {
  Sim::Config config;
  // Long enough that the wait is still going on when the signal arrives.
  config.bootDelay = std::chrono::minutes(10);
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  bool sent = false;
  ToolProcess process;
  // May be called many times as output arrives; the flag keeps it to one signal, as a second
  // SIGINT could end the child in another way.
  process.watch = [&](pid_t child, const std::string& out, const std::string&) {
    if (!sent && Contains(out, "waiting for the bootloader on")) {
      kill(child, SIGINT);
      sent = true;
    }
  };
  const ChildResult result = RunTool({"--wait", "600", "--port", ecu.SlavePath(), kDemoFirmware}, process);
  // Checked first: if the waiting line was never seen, no signal was sent and the checks below
  // would say nothing about an interrupt.
  ASSERT_TRUE(sent) << Describe(result);
  // The child has to handle SIGINT and exit by itself with 1, not be ended by the signal.
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "nativeflash: interrupted by SIGINT while waiting for the bootloader on " +
                                       ecu.SlavePath() + "; nothing was sent to the ECU's flash"))
      << result.err;
  // Asked while the simulator is still running, so its end of the port is open and the answer is
  // about what nativeflash left behind.
  EXPECT_TRUE(TestSupport::PortIsFree(ecu.SlavePath()));
}

}  // namespace
}  // namespace CliTest
