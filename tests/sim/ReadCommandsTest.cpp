// BUILD_CHECKSUM and UPLOAD, the commands a master verifies with, and the slave variants that offer them or
// not: a table of SceneCases (SimFixture.h), a configuration, packets that set the scene, the probe and its
// expected answer.
#include <gtest/gtest.h>

#include <functional>

#include "SimFixture.h"
#include "XcpProtocol.h"

namespace SimTest {
namespace {

using std::chrono::milliseconds;

namespace Xcp = Common::Xcp;  // the error codes, pinned to their values by XcpProtocolTest

const Bytes kDisconnect{0xFE};
// The customary test input for CRCs, whose results are published for the common variants; CRC-32
// gives 0xCBF43926. Its nine bytes are an odd number, so the tests of word sums use only the first
// eight.
const Bytes kCheckString{'1', '2', '3', '4', '5', '6', '7', '8', '9'};

void BigEndian(Sim::Config& c) {
  c.bigEndian = true;
}
// Makes the slave answer BUILD_CHECKSUM and UPLOAD with PGM_ACTIVE from PROGRAM_START on, until
// the session ends.
void Refusing(Sim::Config& c) {
  c.refuseReadsWhileProgramming = true;
}
// Returns a function because a row stores its configuration step and runs it later. The capture
// has to be by value, as the parameters are gone by then.
std::function<void(Sim::Config&)> Type(Sim::ChecksumType type, bool bigEndian = false) {
  return [=](Sim::Config& c) {
    c.checksumType = type;
    c.bigEndian = bigEndian;
  };
}

// "123456789" at kBase, the MTA back at kBase, the slave still in programming mode.
std::vector<Bytes> CheckStringAtBase(bool bigEndian = false) {
  // The order matters: the MTA has to be set before the clear and the program that work from it.
  // PROGRAM moves the MTA past the nine bytes, so the last SET_MTA brings it back for the probe.
  return {kConnect,
          kProgramStart,
          SetMta(kBase, bigEndian),
          ProgramClear(0x100, bigEndian),
          Program(kCheckString),
          SetMta(kBase, bigEndian)};
}

// A checksum answer is FF, the type code, two zero bytes and the sum in the slave's byte order.
// Add22 over "12345678" adds 0x3231, 0x3433, 0x3635 and 0x3837 to 0xD4D0 in little-endian order,
// but gives 0xD0D4 in big-endian order. UserDefined and unnamed codes both give 0x340BC6D9, the
// complement of the CRC-32. Erased flash reads 0xFF, so Add14 over 0x100 bytes gives 0xFF00. A
// block above the maximum is refused with that maximum in the last four bytes; the other refusals
// carry just the error code.
const SceneCase kCases[] = {
    {"Crc32ByDefault", Defaults, CheckStringAtBase(), BuildChecksum(9),
     Bytes{0xFF, 0x09, 0, 0, 0x26, 0x39, 0xF4, 0xCB}},
    {"Crc32BigEndian", BigEndian, CheckStringAtBase(true), BuildChecksum(9, true),
     Bytes{0xFF, 0x09, 0, 0, 0xCB, 0xF4, 0x39, 0x26}},
    {"Crc16", Type(Sim::ChecksumType::Crc16), CheckStringAtBase(), BuildChecksum(9),
     Bytes{0xFF, 0x07, 0, 0, 0x3D, 0xBB, 0, 0}},
    {"Crc16Citt", Type(Sim::ChecksumType::Crc16Citt), CheckStringAtBase(), BuildChecksum(9),
     Bytes{0xFF, 0x08, 0, 0, 0xB1, 0x29, 0, 0}},
    {"Add22LittleEndian", Type(Sim::ChecksumType::Add22), CheckStringAtBase(), BuildChecksum(8),
     Bytes{0xFF, 0x04, 0, 0, 0xD0, 0xD4, 0, 0}},
    {"Add22BigEndian", Type(Sim::ChecksumType::Add22, true), CheckStringAtBase(true), BuildChecksum(8, true),
     Bytes{0xFF, 0x04, 0, 0, 0, 0, 0xD0, 0xD4}},
    {"Add14OverErasedFlashOutsideProgrammingMode",
     Type(Sim::ChecksumType::Add14),
     {kConnect, SetMta(kBase)},
     BuildChecksum(0x100),
     Bytes{0xFF, 0x03, 0, 0, 0x00, 0xFF, 0, 0}},
    {"Add11TakesAnyLength", Type(Sim::ChecksumType::Add11), CheckStringAtBase(), BuildChecksum(3),
     Bytes{0xFF, 0x01, 0, 0, 0x96, 0, 0, 0}},
    {"UserDefinedIsAnnounced", Type(Sim::ChecksumType::UserDefined), CheckStringAtBase(), BuildChecksum(9),
     Bytes{0xFF, 0xFF, 0, 0, 0xD9, 0xC6, 0x0B, 0x34}},
    {"CodeOutsideTheTableIsAnnouncedAsItIs", Type(static_cast<Sim::ChecksumType>(0x0A)), CheckStringAtBase(),
     BuildChecksum(9), Bytes{0xFF, 0x0A, 0, 0, 0xD9, 0xC6, 0x0B, 0x34}},
    {"BlockAboveTheDefaultMaximum",
     Defaults,
     {kConnect, SetMta(kBase)},
     BuildChecksum(0x10001),
     Bytes{0xFE, Xcp::kErrOutOfRange, 0, 0, 0x00, 0x00, 0x01, 0x00}},
    {"BlockAtTheDefaultMaximum",
     Type(Sim::ChecksumType::Add14),
     {kConnect, SetMta(kBase)},
     BuildChecksum(0x10000),
     Bytes{0xFF, 0x03, 0, 0, 0x00, 0x00, 0xFF, 0x00}},
    {"BlockAboveTheMaximumBigEndian",
     [](Sim::Config& c) {
       c.bigEndian = true;
       // The probe asks for one byte more than this. The two differing bytes, 12 and 34, show that
       // the maximum in the refusal follows the big-endian order as well.
       c.checksumMaxBlock = 0x1234;
     },
     {kConnect, SetMta(kBase, true)},
     BuildChecksum(0x1235, true),
     Bytes{0xFE, Xcp::kErrOutOfRange, 0, 0, 0x00, 0x00, 0x12, 0x34}},
    {"BlockAboveAMaximumOfZero",
     [](Sim::Config& c) { c.checksumMaxBlock = 0; },
     {kConnect, SetMta(kBase)},
     BuildChecksum(4),
     Bytes{0xFE, Xcp::kErrOutOfRange, 0, 0, 0, 0, 0, 0}},
    {"Add22BlockNotOfWords",
     Type(Sim::ChecksumType::Add22),
     {kConnect, SetMta(kBase)},
     BuildChecksum(7),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"Add24BlockNotOfWords",
     Type(Sim::ChecksumType::Add24),
     {kConnect, SetMta(kBase)},
     BuildChecksum(1),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"Add44BlockNotOfWords",
     Type(Sim::ChecksumType::Add44),
     {kConnect, SetMta(kBase)},
     BuildChecksum(6),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"BlockOutsideFlash",
     Defaults,
     {kConnect, SetMta(0x20000000)},
     BuildChecksum(4),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"BlockPastFlashEnd",
     Defaults,
     {kConnect, SetMta(0x080FFFFC)},
     BuildChecksum(8),
     ErrorAnswer(Xcp::kErrOutOfRange)},
    {"ChecksumAtUnknownMta", Defaults, {kConnect}, BuildChecksum(4), ErrorAnswer(Xcp::kErrSequence)},
    {"ChecksumNotOffered",
     Type(Sim::ChecksumType::None),
     {kConnect, SetMta(kBase)},
     BuildChecksum(4),
     ErrorAnswer(Xcp::kErrCmdUnknown)},
    {"ShortBuildChecksum",
     Defaults,
     {kConnect, SetMta(kBase)},
     {0xF3, 0, 0, 0, 4, 0, 0},
     ErrorAnswer(Xcp::kErrCmdSyntax)},
    {"ChecksumWhileProgrammingWhenRefusing",
     Refusing,
     {kConnect, kProgramStart, SetMta(kBase)},
     BuildChecksum(4),
     ErrorAnswer(Xcp::kErrPgmActive)},
    {"UploadWhileProgrammingWhenRefusing",
     Refusing,
     {kConnect, kProgramStart, SetMta(kBase)},
     Upload(4),
     ErrorAnswer(Xcp::kErrPgmActive)},
    {"ProgramEndDoesNotEndProgrammingMode",
     Refusing,
     {kConnect, kProgramStart, SetMta(kBase), ProgramClear(0x100), Program({1}), Program({}), SetMta(kBase)},
     BuildChecksum(4),
     ErrorAnswer(Xcp::kErrPgmActive)},
    {"ReconnectEndsProgrammingMode",
     Refusing,
     {kConnect, kProgramStart, kConnect, SetMta(kBase)},
     Upload(2),
     Bytes{0xFF, 0xFF, 0xFF}},
    {"DisconnectEndsProgrammingMode",
     Refusing,
     {kConnect, kProgramStart, kDisconnect, kConnect, SetMta(kBase)},
     BuildChecksum(4),
     Bytes{0xFF, 0x09, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"RefusingSlaveAnswersBeforeProgramStart",
     Refusing,
     {kConnect, SetMta(kBase)},
     Upload(1),
     Bytes{0xFF, 0xFF}},
    {"UploadWhileProgrammingByDefault", Defaults, CheckStringAtBase(), Upload(3), Bytes{0xFF, '1', '2', '3'}},
    {"UploadNotOffered",
     [](Sim::Config& c) { c.upload = false; },
     {kConnect, SetMta(kBase)},
     Upload(1),
     ErrorAnswer(Xcp::kErrCmdUnknown)},
    {"UploadOfMaxCtoMinusOne",
     [](Sim::Config& c) { c.maxCto = 8; },
     {kConnect, SetMta(kBase)},
     Upload(7),
     Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"UploadInProgrammingModeIsBoundByMaxCtoNotMaxCtoPgm",
     [](Sim::Config& c) { c.maxCtoPgm = 4; },
     {kConnect, SetMta(kBase), kProgramStart},
     Upload(200),
     Bytes(201, 0xFF)},
};

using ReadCommandTest = SceneTest;

// The scene, the probe and the comparison come from the shared fixture, so a new case needs no
// more than a row in kCases.
TEST_P(ReadCommandTest, AnswersAsDecided) {
  ExpectProbeAnswered();
}

// SceneName supplies the test names. GoogleTest requires them to be unique and without spaces or
// punctuation, which is why the row names are written as single words.
INSTANTIATE_TEST_SUITE_P(Table, ReadCommandTest, ::testing::ValuesIn(kCases), SceneName);

using ReadCommandEffects = SimFixture;

// UPLOAD serves as the way to see the MTA, because the byte it returns shows where the MTA stood.
// Each UPLOAD moves it on by one too, which the expected characters below take into account.
TEST_F(ReadCommandEffects, ChecksumAdvancesTheMtaByItsBlockAndARefusalLeavesIt) {
  Launch();
  for (const Bytes& packet : CheckStringAtBase()) {
    // A timeout becomes a packet with the single byte 0, so it fails the comparison; at(0) on an
    // empty packet would throw instead.
    ASSERT_EQ(link->Exchange(packet).value_or(Bytes{0}).at(0), 0xFF);
  }
  // Summing four bytes moves the MTA from '1' to '5'. The size of 8 tells a full checksum answer
  // from a short error answer or a timeout, which counts as 0.
  ASSERT_EQ(link->Exchange(BuildChecksum(4)).value_or(Bytes{}).size(), 8u);
  EXPECT_EQ(link->Exchange(Upload(1)), (Bytes{0xFF, '5'}));
  // One byte above the default maximum of 0x10000. The refusal must leave the MTA on '6', where
  // the last UPLOAD put it.
  EXPECT_EQ(link->Exchange(BuildChecksum(0x10001)).value_or(Bytes{}).at(0), 0xFE);
  EXPECT_EQ(link->Exchange(Upload(1)), (Bytes{0xFF, '6'}));
  // The MTA is on '7' by now, so three bytes cover '7', '8' and '9' and leave it just behind the
  // string.
  EXPECT_EQ(link->Exchange(BuildChecksum(3)).value_or(Bytes{}).size(), 8u);
  EXPECT_EQ(link->Exchange(Upload(1)), (Bytes{0xFF, 0xFF}));  // past the string: erased
}

TEST_F(ReadCommandEffects, ChecksumTakesTheEcusTimePerByte) {
  Sim::Config config;
  // Long enough that the answer cannot arrive by chance within the 150 ms below, however slow the
  // machine is.
  config.checksumTimePerByte = std::chrono::seconds(1);
  Launch(config);
  Connect();
  ASSERT_EQ(link->Exchange(SetMta(kBase)), kPositive);
  // 256 s of summing: no answer while the test listens, and Stop() does not wait for it.
  EXPECT_EQ(link->Exchange(BuildChecksum(0x100), milliseconds(150)), std::nullopt);
  sim->Stop();
}

}  // namespace
}  // namespace SimTest
