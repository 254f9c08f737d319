// Ctrl-C, SIGTERM or SIGHUP mid-flash: nativeflash stops at the next block, closes the session and exits 1,
// and the port is free for the next run.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

#include "ChildProcess.h"
#include "EcuSimulator.h"
#include "ToolFiles.h"

namespace CliTest {
namespace {

using namespace std::chrono_literals;
using TestSupport::ChildOptions;
using TestSupport::ChildResult;
using TestSupport::RunChild;

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

class Interrupt : public testing::TestWithParam<int> {};

TEST_P(Interrupt, StopsMidFlashClosesTheSessionAndFreesThePort) {
  // Paced at the line rate, so that programming the example takes about two seconds.
  Sim::Config config;
  config.baudRate = 115200;
  Sim::EcuSimulator ecu(config);
  ecu.Start();

  bool sent = false;
  ChildOptions options;
  options.onOutput = [&](pid_t child, const std::string& out) {
    if (!sent && Contains(out, "programming  60%")) {
      kill(child, GetParam());
      sent = true;
    }
  };
  const ChildResult stopped =
      RunChild(kNativeflash, {"-v", "--port", ecu.SlavePath(), kDemoFirmware}, options);
  ASSERT_TRUE(sent) << stopped.out << stopped.err;
  ASSERT_TRUE(stopped.exited) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_FALSE(Contains(stopped.out, "programming 100%")) << stopped.out;
  EXPECT_FALSE(Contains(stopped.out, "Programming complete.")) << stopped.out;
  const std::string signal = sigabbrev_np(GetParam());
  EXPECT_TRUE(Contains(stopped.err, "nativeflash: interrupted by SIG" + signal + " while programming at 6"))
      << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, "the session is closed")) << stopped.err;
  EXPECT_TRUE(
      Contains(stopped.err, "INFO [CloseBootloader] NativeFlasher.cpp: Stopping active OpenBLT session...\n"))
      << stopped.err;
  EXPECT_TRUE(Contains(stopped.err,
                       "DEBUG [CloseBootloader] NativeFlasher.cpp: "
                       "Session stopped and native resources released.\n"))
      << stopped.err;
  // The session ended as it should: the ECU saw the reset.
  EXPECT_TRUE(ecu.WaitForReset(5s));

  // The port is free: the next run on it flashes the whole file.
  const ChildResult again = RunChild(kNativeflash, {"-q", "--port", ecu.SlavePath(), kDemoFirmware});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  for (const FileSegment& segment : LoadSegments(kDemoFirmware)) {
    EXPECT_EQ(ecu.ReadMemory(segment.address, static_cast<std::uint32_t>(segment.data.size())), segment.data)
        << "segment at " << segment.address;
  }
}

INSTANTIATE_TEST_SUITE_P(Cli, Interrupt, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string("Sig") + Lower(sigabbrev_np(param.param));
                         });

}  // namespace
}  // namespace CliTest
