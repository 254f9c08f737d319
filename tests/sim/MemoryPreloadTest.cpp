// A simulated ECU that starts with memory in it (Config::memoryIn, ecusim --memory-in): the data of every
// record of an S-record file, the bootloader's own area too, later records over earlier ones; and every file
// it cannot take refused by name, with the line to blame.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "SimFixture.h"
#include "TempDir.h"
#include "TestData.h"

namespace SimTest {
namespace {

using TestSupport::SRecord;

// 64 KiB of flash at 0 in 256-byte sectors, the first sector the bootloader's.
Sim::Config SmallEcu() {
  Sim::Config config;
  config.flash = {{0x0000, 0x10000}};
  config.sectorSize = 0x100;
  config.bootloader = {0x0000, 0x100};
  return config;
}

TEST(MemoryPreload, PutsTheFilesDataIntoFlashBeforeTheSession) {
  const TestSupport::TempDir dir;
  const std::string path = dir.Write(
      "before.srec", SRecord('0', 0, {'b', 'l'}) + "\r\n" + SRecord('1', 0x0010, {0xB0, 0x07}) + "\r\n\n" +
                         SRecord('2', 0x001000, {1, 2, 3, 4}) + "\n" + SRecord('3', 0x00001002, {0x33}) +
                         "\n" + SRecord('5', 3, {}) + "\n" + SRecord('9', 0x0010, {}));
  Sim::Config config = SmallEcu();
  config.memoryIn = path;
  Sim::EcuSimulator simulator(config);
  EXPECT_EQ(simulator.ReadMemory(0x000F, 4), (Bytes{0xFF, 0xB0, 0x07, 0xFF}));  // the bootloader's area
  EXPECT_EQ(simulator.ReadMemory(0x1000, 5), (Bytes{1, 2, 0x33, 4, 0xFF}));     // the later record wins
}

TEST(MemoryPreload, ServesWhatItHolds) {
  const TestSupport::TempDir dir;
  Sim::Config config = SmallEcu();
  config.memoryIn = dir.Write("before.srec", SRecord('3', 0x2000, {0xDE, 0xAD, 0xBE, 0xEF}) + "\n");
  Sim::EcuSimulator simulator(config);
  simulator.Start();
  RawLink link(simulator.SlavePath());
  ASSERT_EQ(link.Exchange(kConnect).value_or(Bytes{}).size(), 8u);
  ASSERT_EQ(link.Exchange(SetMta(0x2000)), kPositive);
  EXPECT_EQ(link.Exchange(Upload(4)), (Bytes{0xFF, 0xDE, 0xAD, 0xBE, 0xEF}));
}

struct RefusedCase {
  const char* name;
  std::string content;  // none: the file is missing
  bool missing;
  std::string reason;  // after "cannot preload memory from '<file>': "
};

void PrintTo(const RefusedCase& refused, std::ostream* out) {
  *out << refused.name;
}

class RefusedPreload : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPreload, FailsTheSimulatorNamingTheFile) {
  const TestSupport::TempDir dir;
  const std::string path =
      GetParam().missing ? dir.File("missing.srec") : dir.Write("bad.srec", GetParam().content);
  Sim::Config config = SmallEcu();
  config.memoryIn = path;
  try {
    Sim::EcuSimulator simulator(config);
    ADD_FAILURE() << "the simulator took " << path;
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "cannot preload memory from '" + path + "': " + GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, RefusedPreload,
    ::testing::Values(RefusedCase{"Missing", "", true, "cannot open: No such file or directory"},
                      RefusedCase{"NotARecord", SRecord('1', 0x10, {1}) + "\nhello\n", false,
                                  "line 2: not an S-record"},
                      RefusedCase{"UnknownType", "S4030000FC\n", false, "line 1: not an S-record"},
                      RefusedCase{"BadChecksum", "S1051000010200\n", false, "line 1: bad checksum 0x00"},
                      RefusedCase{"ByteCountOff", "S1061000010202\n", false,
                                  "line 1: byte count 0x06 does not fit the record"},
                      RefusedCase{"NotHex", "S10510G0010202\n", false, "line 1: not a hex digit at column 7"},
                      RefusedCase{"OddDigits", "S105100001020\n", false, "line 1: odd number of hex digits"},
                      RefusedCase{"OutsideFlash", SRecord('3', 0xFFFE, {1, 2, 3, 4}) + "\n", false,
                                  "line 1: 4 bytes at 0x0000FFFE are not wholly inside flash"}),
    [](const ::testing::TestParamInfo<RefusedCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace SimTest
