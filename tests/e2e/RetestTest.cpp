// A retest: an ECU that holds the file already (a simulator preloaded with it) is connected, verified and
// stopped without erasing or programming. Nothing in such a session may change the ECU: no PROGRAM with
// n = 0, no PROGRAM_RESET, but DISCONNECT, exactly these commands on the wire, as the simulator's command
// log tells them too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EcuSimulator.h"
#include "Files.h"
#include "LibrarySession.h"
#include "Ports.h"
#include "TempDir.h"
#include "TestData.h"
#include "openblt_ext.h"

namespace E2e {
namespace {

constexpr std::uint32_t kApplication = 0x08004000;

class Retest : public ::testing::Test {
 protected:
  // A simulator whose flash holds `image` at kApplication from the start, with a command log.
  Sim::Config Preloaded(const std::vector<std::uint8_t>& image) {
    Sim::Config config;
    config.memoryIn = dir_.Write("before.srec", TestSupport::SRecordFile(kApplication, image));
    config.commandLog = dir_.File("commands.log");
    return config;
  }

  std::vector<std::string> LoggedCommands(const Sim::Config& config) const {
    return TestSupport::Lines(TestSupport::ReadFile(config.commandLog));
  }

  TestSupport::TempDir dir_;
  const std::vector<std::uint8_t> image_ = TestSupport::Pattern(0x3000, 77);
};

TEST_F(Retest, APreloadedEcuIsVerifiedEqualAndLeftAsItWas) {
  const Sim::Config config = Preloaded(image_);
  Sim::EcuSimulator simulator(config);
  simulator.Start();
  {
    LibrarySession session(simulator.SlavePath());
    ASSERT_TRUE(session.Started()) << BltSessionGetLastError();
    const LibrarySession::Verified verified = session.Verify(kApplication, image_);
    EXPECT_TRUE(verified.ok) << verified.error;
    EXPECT_EQ(verified.report.outcome, BLT_VERIFY_EQUAL);
    EXPECT_EQ(verified.report.strength, BLT_VERIFY_STRENGTH_STRONG);
    EXPECT_EQ(verified.report.checksummedBytes, image_.size());
    session.Stop();
    EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK);
    EXPECT_STREQ(BltSessionGetLastError(), "");
  }
  ASSERT_TRUE(simulator.WaitForSessionEnd(std::chrono::seconds(10)));
  EXPECT_TRUE(simulator.WaitForDisconnect(std::chrono::milliseconds(0)));
  EXPECT_FALSE(simulator.WaitForReset(std::chrono::milliseconds(0)));
  EXPECT_EQ(LoggedCommands(config),
            (std::vector<std::string>{"CONNECT mode=0x00", "GET_STATUS", "PROGRAM_START",
                                      "SET_MTA address=0x08004000 ext=0x00", "BUILD_CHECKSUM size=0x00003000",
                                      "DISCONNECT"}));
  EXPECT_EQ(simulator.Commands().size(), 6u);
  EXPECT_EQ(simulator.ReadMemory(kApplication, static_cast<std::uint32_t>(image_.size())), image_);
  EXPECT_TRUE(TestSupport::PortIsFree(simulator.SlavePath()));
}

TEST_F(Retest, AnEcuThatHoldsSomethingElseDiffersWhereItDoes) {
  std::vector<std::uint8_t> held = image_;
  held[0x1234] ^= 0x10;
  const Sim::Config config = Preloaded(held);
  Sim::EcuSimulator simulator(config);
  simulator.Start();
  {
    LibrarySession session(simulator.SlavePath());
    ASSERT_TRUE(session.Started()) << BltSessionGetLastError();
    const LibrarySession::Verified verified = session.Verify(kApplication, image_);
    EXPECT_FALSE(verified.ok);
    EXPECT_EQ(verified.report.outcome, BLT_VERIFY_DIFFERS);
    EXPECT_EQ(verified.report.mismatchAddress, kApplication + 0x1234);
  }
  ASSERT_TRUE(simulator.WaitForSessionEnd(std::chrono::seconds(10)));
  const std::vector<std::string> commands = LoggedCommands(config);
  ASSERT_FALSE(commands.empty());
  EXPECT_EQ(commands.back(), "DISCONNECT");
  for (const std::string& command : commands) {
    EXPECT_EQ(command.rfind("PROGRAM", 0) == 0, command == "PROGRAM_START") << command;
  }
}

// An ECU that refuses reads while programming is active cannot be verified in a session that does not end
// programming: the reason says so, and the stop still leaves the ECU as it was.
TEST_F(Retest, AnEcuThatRefusesReadsWhileProgrammingCannotBeRetested) {
  Sim::Config config = Preloaded(image_);
  config.refuseReadsWhileProgramming = true;
  Sim::EcuSimulator simulator(config);
  simulator.Start();
  {
    LibrarySession session(simulator.SlavePath());
    ASSERT_TRUE(session.Started()) << BltSessionGetLastError();
    const LibrarySession::Verified verified = session.Verify(kApplication, image_);
    EXPECT_FALSE(verified.ok);
    EXPECT_EQ(verified.report.outcome, BLT_VERIFY_IMPOSSIBLE);
    EXPECT_EQ(verified.error,
              "the ECU cannot be verified: it answers BUILD_CHECKSUM at 0x08004000 with ERR_PGM_ACTIVE (no "
              "checksum while programming is active; a session that programmed nothing does not end "
              "programming)");
    session.Stop();
    EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK);
  }
  ASSERT_TRUE(simulator.WaitForSessionEnd(std::chrono::seconds(10)));
  EXPECT_EQ(LoggedCommands(config).back(), "DISCONNECT");
  EXPECT_EQ(simulator.ReadMemory(kApplication, static_cast<std::uint32_t>(image_.size())), image_);
}

}  // namespace
}  // namespace E2e
