// Every error rule of the slave, as a table of SceneCases (SimFixture.h): a configuration, packets that set
// the scene, the probe and its expected answer.
#include <gtest/gtest.h>

#include "SimFixture.h"
#include "XcpProtocol.h"

namespace SimTest {
namespace {

namespace Xcp = Common::Xcp;  // the error codes, pinned to their values by XcpProtocolTest

const SceneCase kRules[] = {
    {"ProgramOverProgrammedBytes",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000), ProgramClear(0x10), Program({0x12}), SetMta(0x08004000)},
     Program({0xFF}),
     ErrorAnswer(Xcp::kErrGeneric)},
    {"ProgramOverUnerasedFlash",
     [](Sim::Config& c) { c.initialFill = 0x00; },
     {kConnect, kProgramStart, SetMta(0x08004000)},
     Program({0x00}),
     ErrorAnswer(Xcp::kErrGeneric)},
    {"ProgramMaxOverUnerasedFlash",
     [](Sim::Config& c) { c.initialFill = 0x00; },
     {kConnect, kProgramStart, SetMta(0x08004000)},
     ProgramMax(Bytes(254, 0x00)),
     ErrorAnswer(Xcp::kErrGeneric)},
    {"ProgramIntoBootloader",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08003FFF)},
     Program({1, 2}),
     ErrorAnswer(Xcp::kErrAccessDenied)},
    {"EraseIntoBootloader",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08003000)},
     ProgramClear(0x2000),
     ErrorAnswer(Xcp::kErrAccessDenied)},
    {"EraseSectorSharedWithBootloader",
     [](Sim::Config& c) {
       // The bootloader now ends at 0x08003800, in the middle of the 0x1000-byte sector that
       // starts at 0x08003000. The erase at 0x08003C00 names only bytes behind the bootloader, but
       // erasing works on whole sectors and would take the bootloader's last 0x800 bytes with it.
       // The check must therefore use the sectors touched and not just the range requested.
       c.bootloader = {0x08000000, 0x3800};
     },
     {kConnect, kProgramStart, SetMta(0x08003C00)},
     ProgramClear(0x10),
     ErrorAnswer(Xcp::kErrAccessDenied)},
    {"ProgramOutsideFlash",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x07FFFFF0)},
     Program({1}),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"ProgramPastFlashEnd",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x080FFFFE)},
     Program({1, 2, 3}),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"EraseOutsideFlash",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x09000000)},
     ProgramClear(0x100),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"ErasePastFlashEnd",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x080FF000)},
     ProgramClear(0x1001),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"ErasePastAddressSpace",
     [](Sim::Config& c) {
       // This flash ends exactly at the top of the 32-bit address space, so its end, 0x100000000,
       // doesn't fit in 32 bits. The erase asks for 0xFFFFFFFF bytes from 0xFFFFF000, and an end
       // computed in 32 bits would wrap to 0xFFFFEFFF, below the start. The row passes only if the
       // range check copes with both.
       c.flash = {{0xFFFFF000, 0x1000}};
     },
     {kConnect, kProgramStart, SetMta(0xFFFFF000)},
     ProgramClear(0xFFFFFFFF),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"UploadOutsideFlash",
     Defaults,
     {kConnect, SetMta(0x20000000)},
     {0xF5, 4},
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"UploadMoreThanMaxCto",
     [](Sim::Config& c) { c.maxCto = 8; },
     {kConnect, SetMta(0x08004000)},
     {0xF5, 8},
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"EraseBeforeProgramStart",
     Defaults,
     {kConnect, SetMta(0x08004000)},
     ProgramClear(0x100),
     ErrorAnswer(Xcp::kErrSequence)},
    {"ProgramBeforeProgramStart",
     Defaults,
     {kConnect, SetMta(0x08004000)},
     Program({1}),
     ErrorAnswer(Xcp::kErrSequence)},
    {"ProgramEndBeforeProgramStart", Defaults, {kConnect}, Program({}), ErrorAnswer(Xcp::kErrSequence)},
    {"ProgramMaxBeforeProgramStart",
     Defaults,
     {kConnect, SetMta(0x08004000)},
     ProgramMax(Bytes(254, 1)),
     ErrorAnswer(Xcp::kErrSequence)},
    {"ProgramStartLocked",
     [](Sim::Config& c) { c.protection = Sim::Protection{}; },
     {kConnect},
     kProgramStart,
     ErrorAnswer(Xcp::kErrAccessLocked)},
    {"ProgramStartWithoutResource",
     [](Sim::Config& c) { c.programmingResource = false; },
     {kConnect},
     kProgramStart,
     ErrorAnswer(Xcp::kErrCmdUnknown)},
    {"AddressExtension",
     Defaults,
     {kConnect},
     SetMta(0x08004000, false, 1),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"EraseModeNotAbsolute",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000)},
     ProgramClear(0x100, false, 1),
     ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"ProgramAtUnknownMta",
     Defaults,
     {kConnect, kProgramStart},
     Program({1}),
     ErrorAnswer(Xcp::kErrSequence)},
    {"ProgramMaxAtUnknownMta",
     Defaults,
     {kConnect, kProgramStart},
     ProgramMax(Bytes(254, 1)),
     ErrorAnswer(Xcp::kErrSequence)},
    {"EraseAtUnknownMta",
     Defaults,
     {kConnect, kProgramStart},
     ProgramClear(0x100),
     ErrorAnswer(Xcp::kErrSequence)},
    {"UploadAtUnknownMta", Defaults, {kConnect}, {0xF5, 1}, ErrorAnswer(Xcp::kErrSequence)},
    {"MtaUnknownAfterReconnect",
     Defaults,
     {kConnect, SetMta(0x08004000), kConnect, kProgramStart},
     Program({1}),
     ErrorAnswer(Xcp::kErrSequence)},
    {"ReconnectLeavesProgrammingMode",
     Defaults,
     {kConnect, kProgramStart, kConnect, SetMta(0x08004000)},
     ProgramClear(0x100),
     ErrorAnswer(Xcp::kErrSequence)},
    {"ProgramMaxUnsupported",
     [](Sim::Config& c) { c.programMax = false; },
     {kConnect, kProgramStart, SetMta(0x08004000)},
     ProgramMax(Bytes(254, 1)),
     ErrorAnswer(Xcp::kErrCmdUnknown)},
    {"UnknownCommand", Defaults, {kConnect}, {0xF1, 0x00}, ErrorAnswer(Xcp::kErrCmdUnknown)},
    {"EraseOfZeroBytes", Defaults, {kConnect, kProgramStart, SetMta(0x09000000)}, ProgramClear(0), kPositive},
    {"ProgramEndAtUnknownMta", Defaults, {kConnect, kProgramStart}, Program({}), kPositive},
    {"ProgramJustBelowFlashEnd",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x080FFFFE)},
     Program({1, 2}),
     kPositive},
    {"ReconnectIsAnsweredAgain",
     Defaults,
     {kConnect, kProgramStart},
     kConnect,
     {0xFF, 0x10, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x01}},
    // Frames shorter than the command needs.
    {"ShortConnect", Defaults, {}, {0xFF}, ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"ShortSetMta", Defaults, {kConnect}, {0xF6, 0, 0, 0, 0, 0, 0}, ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"ShortUpload", Defaults, {kConnect, SetMta(0x08004000)}, {0xF5}, ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"ShortProgramClear",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000)},
     {0xD1, 0, 0, 0, 0, 1, 0},
     ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"ShortProgramHeader",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000)},
     {0xD0},
     ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"ShortProgramData",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000)},
     {0xD0, 4, 1, 2, 3},
     ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"ShortProgramMax",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000)},
     ProgramMax(Bytes(253, 1)),
     ErrorAnswer(Xcp::kErrCmdSyntax)},
    // Frames longer than MAX_CTO, or MAX_CTO_PGM in programming mode.
    {"LongerThanMaxCto",
     [](Sim::Config& c) { c.maxCto = 8; },
     {kConnect},
     {0xFD, 0, 0, 0, 0, 0, 0, 0, 0},
     ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"LongConnectWhileDisconnected",
     [](Sim::Config& c) { c.maxCto = 8; },
     {},
     {0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
     ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"AtMaxCto",
     [](Sim::Config& c) { c.maxCto = 8; },
     {kConnect},
     {0xFD, 0, 0, 0, 0, 0, 0, 0},
     {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"LongerThanMaxCtoPgm",
     [](Sim::Config& c) { c.maxCtoPgm = 16; },
     {kConnect, kProgramStart, SetMta(0x08004000)},
     Program(Bytes(15, 1)),
     ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"ProgramMaxAtMaxCtoPgm",
     [](Sim::Config& c) { c.maxCtoPgm = 16; },
     {kConnect, kProgramStart, SetMta(0x08004000)},
     ProgramMax(Bytes(15, 1)),
     kPositive},
    {"ProgramAtMaxCtoPgm",
     [](Sim::Config& c) { c.maxCto = 8; },
     {kConnect, kProgramStart, SetMta(0x08004000)},
     Program(Bytes(6, 1)),
     kPositive},
};

using ErrorRuleTest = SceneTest;

// The alias above gives this table a suite name of its own, while the steps of running a scene
// stay in the shared fixture.
TEST_P(ErrorRuleTest, AnswersAsDecided) {
  ExpectProbeAnswered();
}

// SceneName supplies the last part of each test name. googletest insists that these parts are
// unique, so two rows must not end up with the same one.
INSTANTIATE_TEST_SUITE_P(Table, ErrorRuleTest, ::testing::ValuesIn(kRules), SceneName);

// The table sees only answers, so this test runs a simulator of its own and reads its memory
// directly, without going through the link.
TEST(ErrorRuleEffects, RefusedCommandsLeaveMemoryAndMta) {
  Sim::Config config;
  // With a fill of 0x00, untouched flash can be told from erased flash, which reads 0xFF.
  config.initialFill = 0x00;
  Sim::EcuSimulator sim(config);
  sim.Start();
  RawLink link(sim.SlavePath());
  for (const Bytes& packet : {kConnect, kProgramStart, SetMta(0x08004000), ProgramClear(0x10)}) {
    // Only the first byte is compared, because the answers to CONNECT and PROGRAM_START carry more
    // data. A missing answer turns into a single 0, which fails the comparison instead of making
    // at() throw.
    ASSERT_EQ(link.Exchange(packet).value_or(Bytes{0}).at(0), 0xFF);
  }
  // Two bytes are written and the MTA moves on from 0x08004000 to 0x08004002.
  ASSERT_EQ(link.Exchange(Program({1, 2})), kPositive);
  // The address itself is valid and only the extension is refused. Had the slave taken the address
  // anyway, the next byte would hit 0x08004000, which is already programmed, and be refused.
  EXPECT_EQ(link.Exchange(SetMta(0x08004000, false, 3)), ErrorAnswer(Xcp::kErrOutOfRange));
  // The MTA is still 0x08004002: programming goes on right there.
  EXPECT_EQ(link.Exchange(Program({3})), kPositive);
  // The fourth byte was erased but not programmed, which shows that the 3 went in right behind the
  // 2 and nothing followed it.
  EXPECT_EQ(sim.ReadMemory(0x08004000, 4), (Bytes{1, 2, 3, 0xFF}));
  // This is the last byte of the erased sector, so the two bytes sent next straddle an erased and
  // an unerased one.
  EXPECT_EQ(link.Exchange(SetMta(0x08004FFF)), kPositive);
  EXPECT_EQ(link.Exchange(Program({7, 7})), ErrorAnswer(Xcp::kErrGeneric));  // 0x08005000 was never erased
  // Neither byte has changed: the first is still erased and the second still holds the fill. A
  // program command is checked over its whole range before anything is written.
  EXPECT_EQ(sim.ReadMemory(0x08004FFF, 2), (Bytes{0xFF, 0x00}));
  // Success without a new SetMta shows that the refused command left the MTA at 0x08004FFF. One
  // byte now stays within the erased sector.
  EXPECT_EQ(link.Exchange(Program({7})), kPositive);
  EXPECT_EQ(sim.ReadMemory(0x08004FFF, 1), (Bytes{7}));
}

}  // namespace
}  // namespace SimTest
