// Exclusive use of the serial port between processes, as root too: a loop of refused runs never disturbs a
// running flash, and of two runs started together one is refused and one flashes, every time. The other
// processes are port_lock_probe's children (the library keeps one session per process); the simulated ECU
// runs in this process, nothing faked.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "EcuSimulator.h"
#include "Files.h"
#include "PortLockImage.h"
#include "Ports.h"
#include "openblt_ext.h"

namespace E2e {
namespace {

using TestSupport::Lines;

std::string Refused(const std::string& port) {
  return "refused: " + port + ": in exclusive use by another program (Device or resource busy)";
}

class PortLockFixture : public ::testing::Test {
 protected:
  void TearDown() override { BltSessionTerminate(); }

  t_blt_session_settings_xcp_v10 settings_{1000, 2000, 10000, 1000, 50, 2000, nullptr, 0};
  t_blt_transport_settings_xcp_v10_rs232 transport_{nullptr, 115200};
};

using ExclusivePort = PortLockFixture;

TEST_F(ExclusivePort, RefusedRunsNeverBreakARunningFlash) {
  constexpr int kRefusedRuns = 40;
  Sim::EcuSimulator simulator;
  simulator.Start();
  const std::string port = simulator.SlavePath();
  const std::vector<std::uint8_t> image = PortLock::Image(0x4000, 1);
  const auto size = static_cast<std::uint32_t>(image.size());
  transport_.portName = port.c_str();
  BltSessionInit(BLT_SESSION_XCP_V10, &settings_, BLT_TRANSPORT_XCP_V10_RS232, &transport_);
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << BltSessionGetLastError();

  // The flash, and then reading it back, keep commands and answers on the line while the refused runs
  // come and go: a run that flushed the line would cost an answer, and the flash would fail.
  std::atomic<bool> refusalsDone{false};
  std::string failure;
  std::thread flash([&] {
    if (BltSessionClearMemory(PortLock::kImageAddress, size) != BLT_RESULT_OK) {
      failure = std::string("erase: ") + BltSessionGetLastError();
      return;
    }
    for (std::uint32_t offset = 0; offset < size; offset += 256) {
      if (BltSessionWriteData(PortLock::kImageAddress + offset, 256, image.data() + offset) !=
          BLT_RESULT_OK) {
        failure = std::string("write: ") + BltSessionGetLastError();
        return;
      }
    }
    while (!refusalsDone) {
      if (BltSessionVerifyData(PortLock::kImageAddress, size, image.data()) != BLT_RESULT_OK) {
        failure = std::string("verify: ") + BltSessionGetLastError();
        return;
      }
    }
  });
  const TestSupport::ChildResult probe =
      TestSupport::RunChild(PORT_LOCK_PROBE, {"refuse", port, std::to_string(kRefusedRuns)});
  refusalsDone = true;
  flash.join();

  EXPECT_TRUE(probe.exited && probe.exitCode == 0) << probe.err;
  EXPECT_EQ(Lines(probe.out), std::vector<std::string>(kRefusedRuns, Refused(port)));
  EXPECT_EQ(failure, "");
  ASSERT_EQ(BltSessionVerifyData(PortLock::kImageAddress, size, image.data()), BLT_RESULT_OK)
      << BltSessionGetLastError();
  BltSessionStop();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK) << BltSessionGetLastError();
  EXPECT_EQ(simulator.ReadMemory(PortLock::kImageAddress, size), image);
  EXPECT_TRUE(TestSupport::PortIsFree(port));
}

TEST_F(ExclusivePort, OfTwoRunsStartedTogetherOneFlashesAndOneIsRefused) {
  constexpr int kRounds = 50;
  constexpr std::uint32_t kLength = 0x1000;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Sim::EcuSimulator simulator;
    simulator.Start();
    const std::string port = simulator.SlavePath();
    const TestSupport::ChildResult probe = TestSupport::RunChild(
        PORT_LOCK_PROBE, {"race", port, std::to_string(kLength), std::to_string(round)});
    ASSERT_TRUE(probe.exited && probe.exitCode == 0) << probe.err;
    std::vector<std::string> lines = Lines(probe.out);
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines, (std::vector<std::string>{"flashed", Refused(port)}));
    EXPECT_EQ(simulator.ReadMemory(PortLock::kImageAddress, kLength),
              PortLock::Image(kLength, static_cast<std::uint32_t>(round)));
    EXPECT_TRUE(TestSupport::PortIsFree(port));
  }
}

}  // namespace
}  // namespace E2e
