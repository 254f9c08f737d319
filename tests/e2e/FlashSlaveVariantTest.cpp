// Slaves that differ from the default: big-endian, a small MAX_CTO, no PROGRAM_MAX, MAX_CTO_PGM announced as
// 0; and slaves that refuse a session: locked, or without the programming resource.
#include <ostream>

#include "E2eFixture.h"
#include "openblt_ext.h"

namespace E2e {
namespace {

using Core::Utils::AppLogger;

// Serves as the initial fill and again as the expected old contents, so a byte changed outside the
// touched sectors shows up.
constexpr std::uint8_t kVariantOldContents = 0xC3;

// Built once, on the first call, and shared by both suites. No length is a multiple of 256: 0x301
// is 3 * 256 + 1, so the last programming block of that segment holds a single byte. The third
// segment starts one byte below 0x08012000 and is 32768 + 3 bytes long, more than one erase block.
const std::vector<Segment>& VariantFirmware() {
  static const std::vector<Segment> segments{
      {0x08004100, Pattern(0x2345, 51)}, {0x08008000, Pattern(0x301, 52)}, {0x08011FFF, Pattern(0x8003, 53)}};
  return segments;
}

struct VariantCase {
  const char* name;
  bool bigEndian;
  std::uint8_t maxCto;
  std::optional<std::uint8_t> maxCtoPgm;
  bool programMax;
  // Written out by hand for each case, not computed from the fields above: MAX_CTO 64 with
  // MAX_CTO_PGM 0 expects 64, while 255 with 100 expects 100.
  SlaveTraits wire;  // what the master is to make of it
};

// googletest finds this overload by the argument's type and prints the name instead of the raw
// bytes of the case.
void PrintTo(const VariantCase& variant, std::ostream* out) {
  *out << variant.name;
}

class SlaveVariant : public E2eFixture, public ::testing::WithParamInterface<VariantCase> {};

TEST_P(SlaveVariant, IsFlashedInItsOwnTerms) {
  const VariantCase& variant = GetParam();
  Sim::Config config;
  config.initialFill = kVariantOldContents;
  config.bigEndian = variant.bigEndian;
  config.maxCto = variant.maxCto;
  config.maxCtoPgm = variant.maxCtoPgm;
  config.programMax = variant.programMax;
  ExpectFlashed(StartSimulator(config), VariantFirmware(), {}, variant.wire, kVariantOldContents);
}

INSTANTIATE_TEST_SUITE_P(
    Slaves, SlaveVariant,
    ::testing::Values(
        VariantCase{"BigEndian", true, 255, std::nullopt, true, {true, 255, true}},
        VariantCase{"MaxCtoEight", false, 8, std::nullopt, true, {false, 8, true}},
        VariantCase{"WithoutProgramMax", false, 255, std::nullopt, false, {false, 255, false}},
        VariantCase{"BigEndianMaxCtoEightWithoutProgramMax", true, 8, std::nullopt, false, {true, 8, false}},
        VariantCase{"MaxCtoPgmAnnouncedAsZero", false, 64, std::uint8_t{0}, true, {false, 64, true}},
        VariantCase{"SmallerMaxCtoPgm", false, 255, std::uint8_t{100}, true, {false, 100, true}}),
    [](const ::testing::TestParamInfo<VariantCase>& caseInfo) { return caseInfo.param.name; });

struct RefusingCase {
  const char* name;
  std::optional<Sim::Protection> protection;
  bool programmingResource;
  const char* reason;
  // The locked slave is given up after CONNECT and GET_STATUS, so 2; the one without the resource
  // already at CONNECT, so 1.
  std::size_t commands;  // sent before the start gave up
};

void PrintTo(const RefusingCase& refusing, std::ostream* out) {
  *out << refusing.name;
}

class RefusingSlave : public E2eFixture, public ::testing::WithParamInterface<RefusingCase> {};

TEST_P(RefusingSlave, FailsTheStartAndProgramsNothing) {
  Sim::Config config;
  config.protection = GetParam().protection;
  config.programmingResource = GetParam().programmingResource;
  Sim::EcuSimulator& simulator = StartSimulator(config);
  const std::string file = MakeSrecFile(dir_, "firmware.srec", VariantFirmware());

  Native::NativeFlasher flasher;
  const std::u16string port = Wide(simulator.SlavePath());
  EXPECT_FALSE(flasher.InitializeBootloader(std::u16string_view(port), {}, {}));
  EXPECT_EQ(std::string(BltSessionGetLastError()), GetParam().reason);
  EXPECT_FALSE(Flash(flasher, file));
  EXPECT_TRUE(flasher.CloseBootloader());
  EXPECT_EQ(log_.Messages(AppLogger::LogLevel::Error),
            (std::vector<std::string>{
                "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.",
                "Flash aborted. OpenBLT session is not initialized."}));
  EXPECT_EQ(simulator.Commands().size(), GetParam().commands);
  EXPECT_EQ(CheckMemory(simulator, {}, 0xFF), "");
  EXPECT_TRUE(TestSupport::PortIsFree(simulator.SlavePath()));
}

INSTANTIATE_TEST_SUITE_P(
    Slaves, RefusingSlave,
    ::testing::Values(
        RefusingCase{
            "LockedWithoutAKeySource", Sim::Protection{}, true,
            "the ECU is locked: programming needs a key (GET_STATUS: PROTECTION 0x10), and no key "
            "source is given: name a key library (seedKeyFile, BltSessionSetKeyLibrary) or set a key "
            "callback (BltSessionSetKeyCallback)",
            2},
        RefusingCase{"WithoutProgrammingResource", std::nullopt, false,
                     "CONNECT: the slave offers no programming (RESOURCE 0x00)", 1}),
    [](const ::testing::TestParamInfo<RefusingCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace E2e
