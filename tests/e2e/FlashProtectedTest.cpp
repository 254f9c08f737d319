// A protected ECU through the component, which leaves the settings' seedKeyFile empty: unlocked by the
// process-wide key library and flashed, or, with a key it refuses, never programmed and sent no second key.
#include "E2eFixture.h"
#include "openblt_ext.h"

namespace E2e {
namespace {

using Core::Utils::AppLogger;

const std::vector<Segment>& ProtectedFirmware() {
  static const std::vector<Segment> segments{{0x08004000, Pattern(0x1200, 71)},
                                             {0x08010000, Pattern(0x300, 72)}};
  return segments;
}

class ProtectedEcu : public E2eFixture {
 protected:
  void SetUp() override {
    E2eFixture::SetUp();
    ASSERT_EQ(BltSessionSetKeyLibrary(EXAMPLE_KEY_LIBRARY), BLT_RESULT_OK) << BltSessionGetLastError();
  }
  void TearDown() override { BltSessionSetKeyLibrary(nullptr); }

  static Sim::Config Protected(Sim::KeyAlgorithm algorithm, std::uint8_t seedLength) {
    Sim::Config config;
    config.protection = Sim::Protection{algorithm, seedLength, 11u};
    return config;
  }
};

TEST_F(ProtectedEcu, IsUnlockedByTheProcessWideKeyLibraryAndFlashed) {
  Sim::EcuSimulator& simulator = StartSimulator(Protected(Sim::KeyAlgorithm::Example, 64));
  const std::string file = MakeSrecFile(dir_, "firmware.srec", ProtectedFirmware());
  ASSERT_TRUE(FlashSession(simulator, file)) << BltSessionGetLastError();
  EXPECT_EQ(log_.All(), SuccessLog(simulator.SlavePath(), file, ProtectedFirmware().size()));
  EXPECT_EQ(CheckMemory(simulator, ProtectedFirmware(), 0xFF), "");
  // An unprotected session's commands, with GET_SEED and one UNLOCK of the 64-byte key after GET_STATUS.
  std::vector<Packet> packets = Packets(simulator.Commands());
  ASSERT_GT(packets.size(), 4u);
  EXPECT_EQ(packets[2], (Packet{0xF8, 0x00, 0x10}));
  EXPECT_EQ(packets[3].size(), 66u);
  EXPECT_EQ(packets[3].at(0), 0xF7);
  EXPECT_EQ(packets[3].at(1), 64);
  packets.erase(packets.begin() + 2, packets.begin() + 4);
  EXPECT_EQ(FirstDifference(packets, ExpectedSession(ProtectedFirmware(), {})), "");
  EXPECT_TRUE(TestSupport::PortIsFree(simulator.SlavePath()));
}

TEST_F(ProtectedEcu, WithAWrongKeyIsRefusedAfterOneKeyAndProgramsNothing) {
  Sim::EcuSimulator& simulator = StartSimulator(Protected(Sim::KeyAlgorithm::Reject, 4));
  const std::string file = MakeSrecFile(dir_, "firmware.srec", ProtectedFirmware());
  EXPECT_FALSE(FlashSession(simulator, file));
  t_blt_error_info info{};
  BltSessionGetLastErrorInfo(&info);
  EXPECT_EQ(info.category, BLT_ERROR_KEY_REFUSED);
  EXPECT_EQ(log_.Messages(AppLogger::LogLevel::Error),
            (std::vector<std::string>{
                "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader."}));
  const std::vector<Packet> packets = Packets(simulator.Commands());
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(packets[2], (Packet{0xF8, 0x00, 0x10}));
  EXPECT_EQ(packets[3].at(0), 0xF7);
  EXPECT_EQ(CheckMemory(simulator, {}, 0xFF), "");
  EXPECT_TRUE(TestSupport::PortIsFree(simulator.SlavePath()));
}

}  // namespace
}  // namespace E2e
