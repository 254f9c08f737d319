// Every error rule of the slave, as a table: a configuration, packets that set the scene (each must be
// answered positively), the probe and its expected answer.
#include <gtest/gtest.h>

#include <functional>

#include "SimFixture.h"

namespace SimTest {
namespace {

constexpr std::uint8_t kCmdUnknown = 0x20;
constexpr std::uint8_t kCmdSyntax = 0x21;
constexpr std::uint8_t kOutOfRange = 0x22;
constexpr std::uint8_t kAccessDenied = 0x24;
constexpr std::uint8_t kAccessLocked = 0x25;
constexpr std::uint8_t kSequence = 0x29;
constexpr std::uint8_t kGeneric = 0x31;

const Bytes kConnect{0xFF, 0x00};
const Bytes kProgramStart{0xD2};

struct RuleCase {
  const char* name;
  std::function<void(Sim::Config&)> configure;
  std::vector<Bytes> scene;
  Bytes probe;
  Bytes answer;
};

void Defaults(Sim::Config&) {}

const RuleCase kRules[] = {
    {"ProgramOverProgrammedBytes",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000), ProgramClear(0x10), Program({0x12}), SetMta(0x08004000)},
     Program({0xFF}),
     ErrorAnswer(kGeneric)},
    {"ProgramOverUnerasedFlash",
     [](Sim::Config& c) { c.initialFill = 0x00; },
     {kConnect, kProgramStart, SetMta(0x08004000)},
     Program({0x00}),
     ErrorAnswer(kGeneric)},
    {"ProgramMaxOverUnerasedFlash",
     [](Sim::Config& c) { c.initialFill = 0x00; },
     {kConnect, kProgramStart, SetMta(0x08004000)},
     ProgramMax(Bytes(254, 0x00)),
     ErrorAnswer(kGeneric)},
    {"ProgramIntoBootloader",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08003FFF)},
     Program({1, 2}),
     ErrorAnswer(kAccessDenied)},
    {"EraseIntoBootloader",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08003000)},
     ProgramClear(0x2000),
     ErrorAnswer(kAccessDenied)},
    {"EraseSectorSharedWithBootloader",
     [](Sim::Config& c) {
       c.bootloader = {0x08000000, 0x3800};
     },
     {kConnect, kProgramStart, SetMta(0x08003C00)},
     ProgramClear(0x10),
     ErrorAnswer(kAccessDenied)},
    {"ProgramOutsideFlash",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x07FFFFF0)},
     Program({1}),
     ErrorAnswer(kOutOfRange)},
    {"ProgramPastFlashEnd",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x080FFFFE)},
     Program({1, 2, 3}),
     ErrorAnswer(kOutOfRange)},
    {"EraseOutsideFlash",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x09000000)},
     ProgramClear(0x100),
     ErrorAnswer(kOutOfRange)},
    {"ErasePastFlashEnd",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x080FF000)},
     ProgramClear(0x1001),
     ErrorAnswer(kOutOfRange)},
    {"ErasePastAddressSpace",
     [](Sim::Config& c) {
       c.flash = {{0xFFFFF000, 0x1000}};
     },
     {kConnect, kProgramStart, SetMta(0xFFFFF000)},
     ProgramClear(0xFFFFFFFF),
     ErrorAnswer(kOutOfRange)},
    {"UploadOutsideFlash", Defaults, {kConnect, SetMta(0x20000000)}, {0xF5, 4}, ErrorAnswer(kOutOfRange)},
    {"UploadMoreThanMaxCto",
     [](Sim::Config& c) { c.maxCto = 8; },
     {kConnect, SetMta(0x08004000)},
     {0xF5, 8},
     ErrorAnswer(kOutOfRange)},
    {"EraseBeforeProgramStart",
     Defaults,
     {kConnect, SetMta(0x08004000)},
     ProgramClear(0x100),
     ErrorAnswer(kSequence)},
    {"ProgramBeforeProgramStart",
     Defaults,
     {kConnect, SetMta(0x08004000)},
     Program({1}),
     ErrorAnswer(kSequence)},
    {"ProgramEndBeforeProgramStart", Defaults, {kConnect}, Program({}), ErrorAnswer(kSequence)},
    {"ProgramMaxBeforeProgramStart",
     Defaults,
     {kConnect, SetMta(0x08004000)},
     ProgramMax(Bytes(254, 1)),
     ErrorAnswer(kSequence)},
    {"ProgramStartLocked",
     [](Sim::Config& c) { c.locked = true; },
     {kConnect},
     kProgramStart,
     ErrorAnswer(kAccessLocked)},
    {"ProgramStartWithoutResource",
     [](Sim::Config& c) { c.programmingResource = false; },
     {kConnect},
     kProgramStart,
     ErrorAnswer(kCmdUnknown)},
    {"AddressExtension", Defaults, {kConnect}, SetMta(0x08004000, false, 1), ErrorAnswer(kOutOfRange)},
    {"EraseModeNotAbsolute",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000)},
     ProgramClear(0x100, false, 1),
     ErrorAnswer(kCmdSyntax)},
    {"ProgramAtUnknownMta", Defaults, {kConnect, kProgramStart}, Program({1}), ErrorAnswer(kSequence)},
    {"ProgramMaxAtUnknownMta",
     Defaults,
     {kConnect, kProgramStart},
     ProgramMax(Bytes(254, 1)),
     ErrorAnswer(kSequence)},
    {"EraseAtUnknownMta", Defaults, {kConnect, kProgramStart}, ProgramClear(0x100), ErrorAnswer(kSequence)},
    {"UploadAtUnknownMta", Defaults, {kConnect}, {0xF5, 1}, ErrorAnswer(kSequence)},
    {"MtaUnknownAfterReconnect",
     Defaults,
     {kConnect, SetMta(0x08004000), kConnect, kProgramStart},
     Program({1}),
     ErrorAnswer(kSequence)},
    {"ReconnectLeavesProgrammingMode",
     Defaults,
     {kConnect, kProgramStart, kConnect, SetMta(0x08004000)},
     ProgramClear(0x100),
     ErrorAnswer(kSequence)},
    {"ProgramMaxUnsupported",
     [](Sim::Config& c) { c.programMax = false; },
     {kConnect, kProgramStart, SetMta(0x08004000)},
     ProgramMax(Bytes(254, 1)),
     ErrorAnswer(kCmdUnknown)},
    {"UnknownCommand", Defaults, {kConnect}, {0xF1, 0x00}, ErrorAnswer(kCmdUnknown)},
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
    {"ShortConnect", Defaults, {}, {0xFF}, ErrorAnswer(kCmdSyntax)},
    {"ShortSetMta", Defaults, {kConnect}, {0xF6, 0, 0, 0, 0, 0, 0}, ErrorAnswer(kCmdSyntax)},
    {"ShortUpload", Defaults, {kConnect, SetMta(0x08004000)}, {0xF5}, ErrorAnswer(kCmdSyntax)},
    {"ShortProgramClear",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000)},
     {0xD1, 0, 0, 0, 0, 1, 0},
     ErrorAnswer(kCmdSyntax)},
    {"ShortProgramHeader",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000)},
     {0xD0},
     ErrorAnswer(kCmdSyntax)},
    {"ShortProgramData",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000)},
     {0xD0, 4, 1, 2, 3},
     ErrorAnswer(kCmdSyntax)},
    {"ShortProgramMax",
     Defaults,
     {kConnect, kProgramStart, SetMta(0x08004000)},
     ProgramMax(Bytes(253, 1)),
     ErrorAnswer(kCmdSyntax)},
    // Frames longer than MAX_CTO, or MAX_CTO_PGM in programming mode.
    {"LongerThanMaxCto",
     [](Sim::Config& c) { c.maxCto = 8; },
     {kConnect},
     {0xFD, 0, 0, 0, 0, 0, 0, 0, 0},
     ErrorAnswer(kCmdSyntax)},
    {"LongConnectWhileDisconnected",
     [](Sim::Config& c) { c.maxCto = 8; },
     {},
     {0xFF, 0, 0, 0, 0, 0, 0, 0, 0},
     ErrorAnswer(kCmdSyntax)},
    {"AtMaxCto",
     [](Sim::Config& c) { c.maxCto = 8; },
     {kConnect},
     {0xFD, 0, 0, 0, 0, 0, 0, 0},
     {0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"LongerThanMaxCtoPgm",
     [](Sim::Config& c) { c.maxCtoPgm = 16; },
     {kConnect, kProgramStart, SetMta(0x08004000)},
     Program(Bytes(15, 1)),
     ErrorAnswer(kCmdSyntax)},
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

class ErrorRuleTest : public SimFixture, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ErrorRuleTest, AnswersAsDecided) {
  Sim::Config config;
  GetParam().configure(config);
  Launch(config);
  for (const Bytes& packet : GetParam().scene) {
    const auto answer = link->Exchange(packet);
    ASSERT_TRUE(answer.has_value()) << "no answer to a scene packet";
    ASSERT_EQ(answer->at(0), 0xFF) << "scene packet refused with code "
                                   << int(answer->size() > 1 ? (*answer)[1] : 0);
  }
  EXPECT_EQ(link->Exchange(GetParam().probe), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Table, ErrorRuleTest, ::testing::ValuesIn(kRules),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(ErrorRuleEffects, RefusedCommandsLeaveMemoryAndMta) {
  Sim::Config config;
  config.initialFill = 0x00;
  Sim::EcuSimulator sim(config);
  sim.Start();
  RawLink link(sim.SlavePath());
  for (const Bytes& packet : {kConnect, kProgramStart, SetMta(0x08004000), ProgramClear(0x10)}) {
    ASSERT_EQ(link.Exchange(packet).value_or(Bytes{0}).at(0), 0xFF);
  }
  ASSERT_EQ(link.Exchange(Program({1, 2})), kPositive);
  EXPECT_EQ(link.Exchange(SetMta(0x08004000, false, 3)), ErrorAnswer(kOutOfRange));
  // The MTA is still 0x08004002: programming goes on right there.
  EXPECT_EQ(link.Exchange(Program({3})), kPositive);
  EXPECT_EQ(sim.ReadMemory(0x08004000, 4), (Bytes{1, 2, 3, 0xFF}));
  EXPECT_EQ(link.Exchange(SetMta(0x08004FFF)), kPositive);
  EXPECT_EQ(link.Exchange(Program({7, 7})), ErrorAnswer(kGeneric));  // 0x08005000 was never erased
  EXPECT_EQ(sim.ReadMemory(0x08004FFF, 2), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(link.Exchange(Program({7})), kPositive);
  EXPECT_EQ(sim.ReadMemory(0x08004FFF, 1), (Bytes{7}));
}

}  // namespace
}  // namespace SimTest
