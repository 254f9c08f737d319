// BltSessionReadData and BltSessionVerifyData on the wire: the end of programming first (only in a session
// that programmed something), BUILD_CHECKSUM with every checksum type in both byte orders, the verify modes
// and what an additive checksum is worth in each, the block-size negotiation on both forms of
// ERR_OUT_OF_RANGE, the fall back to reading back, a difference located and read twice, a slave that cannot
// be verified, and the report of how the verify went and how strongly.
#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>

#include "MemorySlave.h"
#include "SessionFixture.h"

namespace SessionTest {
namespace {

// Runs the verify and read calls of a session against a slave simulated by a MemorySlave behind a
// PtyPeer, and checks the packets on the wire, the last error and the verify report. A test
// typically fills a MemorySlaveConfig through Holding, builds the peer, sets a verify mode if it
// needs one, calls StartOn and then the function under test. AfterStart gives the packets that
// followed the start of the session, as hex strings. The parameterized suites keep their cases in
// tables of structs, so a new case is usually a new row. Memory of the slave starts at kBase, so
// offset 0x123 is address 0x08004123.
constexpr std::uint32_t kBase = 0x08004000;

// Fetches the report on the latest verify. The outcome is preset to 0xDEAD, so that a getter which
// left the struct alone would show up in a comparison of the outcome instead of passing as a
// zeroed field.
t_blt_verify_report Report() {
  t_blt_verify_report report{};
  report.outcome = 0xDEAD;
  BltSessionGetVerifyReport(&report);
  return report;
}

// The BLOCK_SIZE of every BUILD_CHECKSUM among `packets`.
std::vector<std::uint32_t> ChecksumBlocks(const std::vector<Packet>& packets, bool bigEndian = false) {
  // Refused requests are collected as well as answered ones, so a negotiation shows up as its
  // whole sequence of sizes. The size is a 32-bit value at byte 4 of the packet, in the byte order
  // of the slave: `bigEndian` must match the slave's configuration or the sizes come out with
  // their bytes swapped.
  std::vector<std::uint32_t> blocks;
  for (const Packet& packet : packets) {
    if (packet.at(0) == 0xF3) {
      blocks.push_back(Get32(packet, 4, bigEndian));
    }
  }
  return blocks;
}

// Compares the command byte alone, so F5 FE and F5 5C both count as 0xF5. at() throws on an empty
// packet instead of reading past its end.
std::size_t CountOf(const std::vector<Packet>& packets, std::uint8_t command) {
  return static_cast<std::size_t>(
      std::count_if(packets.begin(), packets.end(), [&](const Packet& p) { return p.at(0) == command; }));
}

// A slave whose memory at kBase holds `data`, changed as `change` says.
MemorySlaveConfig Holding(const std::vector<std::uint8_t>& data,
                          const std::function<void(MemorySlaveConfig&)>& change = {}) {
  // The memory is filled before `change` runs, so a change may alter single bytes of it, shrink it
  // or leave it alone. An empty function is skipped, because calling one throws; a table row can
  // therefore pass {} for a slave with the default settings.
  MemorySlaveConfig config;
  config.memory = data;
  if (change) {
    change(config);
  }
  return config;
}

// `responder`, except that the packet `packet` gets `reply`.
Responder Overriding(Packet packet, Reply reply, Responder responder) {
  // Captures by value, since the returned responder outlives this call and its arguments. The
  // whole packet has to match: {0xD0, 0x00} replaces the answer to the end of programming but not
  // the one to a PROGRAM that carries data. The inner responder does not see an overridden packet,
  // so whatever it would have done on it does not happen.
  return [=](const Packet& received, std::size_t index) {
    return received == packet ? reply : responder(received, index);
  };
}

// `responder`, except that every command `command` gets `reply`.
Responder OverridingCommand(std::uint8_t command, Reply reply, Responder responder) {
  // Matches on the first byte whatever the parameters are, so a repeated request with another
  // address or size gets the same reply. As in Overriding, the inner responder is bypassed for
  // these packets.
  return [=](const Packet& received, std::size_t index) {
    return received.at(0) == command ? reply : responder(received, index);
  };
}

using Verify = SessionFixture;

// Every checksum type verifies its data; word types checksum whole words and read the last byte back. An
// additive type (ADD_*) counts as a check in mode checksum, weakly; in mode strong its bytes are read back.
struct TypeCase {
  // Expected as the report's checksumName too, so it must be spelled as the session spells it.
  const char* name;
  std::uint8_t type;
  bool bigEndian;
  // 301 is odd on purpose: a type that sums words of two bytes covers 150 * 2 = 300 of them, one
  // that sums words of four bytes 75 * 4 = 300, and the last byte is left over. Types that work on
  // single bytes cover 301.
  std::uint32_t checksummed;  // of 301 bytes
  bool additive;
};

// GoogleTest finds this overload through the namespace of its argument, so it has to stay beside
// the type. Without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const TypeCase& type, std::ostream* out) {
  *out << type.name;
}

// Holds the peer as a member, because its slave depends on the test's parameter and both tests of
// the suite build it the same way. StartOnSlave has to come before the first verify; a verify mode
// may be set before it, since the mode does not belong to a session.
class ChecksumType : public SessionFixture, public ::testing::WithParamInterface<TypeCase> {
 protected:
  void StartOnSlave() {
    const TypeCase& c = GetParam();
    peer_ = std::make_unique<PtyPeer>(MemorySlave(Holding(data_, [&](MemorySlaveConfig& slave) {
      slave.checksumType = c.type;
      slave.bigEndian = c.bigEndian;
    })));
    StartOn(*peer_);
  }

  const std::vector<std::uint8_t> data_ = Pattern(301, 3);
  std::unique_ptr<PtyPeer> peer_;
};

// For a word type such as ADD_44 the report splits 301 into 300 checksummed and 301 - 300 = 1 read
// back. That one byte is checked strongly, but the report's strength is still weak, and weakBytes
// says how much rests on the sum: 300. The CRC types leave nothing to read back and no weak bytes.
TEST_P(ChecksumType, InModeChecksumVerifiesTheDataByChecksum) {
  const TypeCase& c = GetParam();
  ASSERT_EQ(BltSessionSetVerifyMode(BLT_VERIFY_MODE_CHECKSUM), BLT_RESULT_OK);
  StartOnSlave();
  ASSERT_EQ(BltSessionVerifyData(kBase, 301, data_.data()), BLT_RESULT_OK) << LastError();
  // A word type is first refused a block of 301 bytes on the way here; a refusal that the
  // negotiation overcomes must leave no error behind.
  EXPECT_EQ(LastError(), "");
  const t_blt_verify_report report = Report();
  EXPECT_EQ(report.outcome, BLT_VERIFY_EQUAL);
  EXPECT_EQ(report.checksumType, c.type);
  EXPECT_STREQ(report.checksumName, c.name);
  EXPECT_EQ(report.checksummedBytes, c.checksummed);
  EXPECT_EQ(report.readBackBytes, 301 - c.checksummed);
  EXPECT_EQ(report.strength, c.additive ? BLT_VERIFY_STRENGTH_WEAK : BLT_VERIFY_STRENGTH_STRONG);
  EXPECT_EQ(report.weakBytes, c.additive ? c.checksummed : 0u);
}

// Sets no mode and so relies on strong being the one in force by default. For an additive type the
// matching sum earns nothing in the report: 0 bytes checksummed, 301 read back and type 0. A CRC
// type reports 301 and 0. Looking at the last BUILD_CHECKSUM skips the refused first request for
// 301 bytes that the word types see.
TEST_P(ChecksumType, InModeStrongReadsBackWhatAnAdditiveChecksumMatched) {
  const TypeCase& c = GetParam();
  StartOnSlave();
  ASSERT_EQ(BltSessionVerifyData(kBase, 301, data_.data()), BLT_RESULT_OK) << LastError();
  const t_blt_verify_report report = Report();
  EXPECT_EQ(report.outcome, BLT_VERIFY_EQUAL);
  EXPECT_EQ(report.checksummedBytes, c.additive ? 0u : c.checksummed);
  EXPECT_EQ(report.readBackBytes, c.additive ? 301u : 301 - c.checksummed);
  EXPECT_EQ(report.checksumType, c.additive ? 0 : c.type);
  EXPECT_EQ(report.strength, BLT_VERIFY_STRENGTH_STRONG);
  EXPECT_EQ(report.weakBytes, 0u);
  // The checksum was asked all the same, over the whole words: it may find a difference early.
  EXPECT_EQ(ChecksumBlocks(peer_->Packets(), c.bigEndian).back(), c.checksummed);
  // Holds in both directions: UPLOAD has to appear where bytes are read back, and must be absent
  // for a CRC that covered all 301 bytes.
  EXPECT_EQ(CountOf(peer_->Packets(), 0xF5) > 0, c.additive || c.checksummed < 301);
}

INSTANTIATE_TEST_SUITE_P(
    Types, ChecksumType,
    ::testing::Values(TypeCase{"ADD_11", 0x01, false, 301, true}, TypeCase{"ADD_12", 0x02, false, 301, true},
                      TypeCase{"ADD_14", 0x03, false, 301, true}, TypeCase{"ADD_22", 0x04, false, 300, true},
                      TypeCase{"ADD_22", 0x04, true, 300, true}, TypeCase{"ADD_24", 0x05, false, 300, true},
                      TypeCase{"ADD_24", 0x05, true, 300, true}, TypeCase{"ADD_44", 0x06, false, 300, true},
                      TypeCase{"ADD_44", 0x06, true, 300, true}, TypeCase{"CRC_16", 0x07, false, 301, false},
                      TypeCase{"CRC_16_CITT", 0x08, false, 301, false},
                      TypeCase{"CRC_32", 0x09, false, 301, false},
                      TypeCase{"CRC_32", 0x09, true, 301, false}),
    [](const ::testing::TestParamInfo<TypeCase>& caseInfo) {
      // Names of cases must be unique within a suite, and ADD_22, ADD_24, ADD_44 and CRC_32 each
      // stand in the table twice, once per byte order; the suffix tells them apart.
      return std::string(caseInfo.param.name) + (caseInfo.param.bigEndian ? "BigEndian" : "LittleEndian");
    });

// SET_MTA is sent again ahead of the second BUILD_CHECKSUM and ahead of the UPLOAD, so no step
// relies on where the one before left the slave's address. The UPLOAD starts at kBase + 300, just
// behind the whole words.
TEST_F(Verify, WordChecksumAsksForWholeWordsAndReadsTheRestBack) {
  ASSERT_EQ(BltSessionSetVerifyMode(BLT_VERIFY_MODE_CHECKSUM), BLT_RESULT_OK);  // ADD_44 counts
  const std::vector<std::uint8_t> data = Pattern(301, 3);
  PtyPeer peer(MemorySlave(Holding(data, [](MemorySlaveConfig& slave) { slave.checksumType = 0x06; })));
  StartOn(peer);
  ASSERT_EQ(BltSessionVerifyData(kBase, 301, data.data()), BLT_RESULT_OK) << LastError();
  // 301 bytes are no whole number of ADD_44 words: refused without a size (FE 22); 300 are taken, and the
  // last byte is read back.
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(301)),
                                      Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(300)),
                                      Hex(SetMtaPacket(kBase + 300)), Hex(UploadPacket(1))}));
  // The word size is known now: the next verify asks for whole words at once.
  ASSERT_EQ(BltSessionVerifyData(kBase, 301, data.data()), BLT_RESULT_OK) << LastError();
  // The list runs over both verifies: 301 and 300 belong to the first, the last 300 to the second,
  // which does not repeat the refused 301.
  EXPECT_EQ(ChecksumBlocks(peer.Packets()), (std::vector<std::uint32_t>{301, 300, 300}));
}

// How the master finds a block size that the slave takes.
struct BlockCase {
  const char* name;
  // Changes the slave's configuration before the peer is built; may be empty for the default
  // slave.
  std::function<void(MemorySlaveConfig&)> slave;
  std::uint32_t length;
  // Refused sizes are listed too, in the order asked. The sizes add up to more than the length
  // wherever a request was refused.
  std::vector<std::uint32_t> blocks;  // BLOCK_SIZE of each BUILD_CHECKSUM
  std::uint32_t checksummed;
};

void PrintTo(const BlockCase& block, std::ostream* out) {
  *out << block.name;
}

// Needs no state of its own: the slave is built in the test's body from the parameter.
class BlockSize : public SessionFixture, public ::testing::WithParamInterface<BlockCase> {};

// The configuration is kept in a variable because its byte order is needed again to decode the
// sizes from the recorded packets. Whatever the negotiation does, checksummed and read back bytes
// have to add up to the length.
TEST_P(BlockSize, IsNegotiated) {
  ASSERT_EQ(BltSessionSetVerifyMode(BLT_VERIFY_MODE_CHECKSUM), BLT_RESULT_OK);  // additive sums count too
  const BlockCase& c = GetParam();
  const std::vector<std::uint8_t> data = Pattern(c.length, 5);
  const MemorySlaveConfig config = Holding(data, c.slave);
  PtyPeer peer(MemorySlave(config));
  StartOn(peer);
  ASSERT_EQ(BltSessionVerifyData(kBase, c.length, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(ChecksumBlocks(peer.Packets(), config.bigEndian), c.blocks);
  const t_blt_verify_report report = Report();
  EXPECT_EQ(report.checksummedBytes, c.checksummed);
  EXPECT_EQ(report.readBackBytes, c.length - c.checksummed);
}

// An announced limit is taken over at once: 0x2800 is refused with 0x1000, then 0x1000 + 0x1000 +
// 0x800 cover the data. Without a usable limit the master first drops to a multiple of four and
// then halves: 10, 8, 4, 2, 1, and reads back once 1 is refused. 0x2800 is such a multiple
// already, so it goes to 0x1400, which is still above 0x1000, and to 0xA00, four of which make
// 0x2800.
INSTANTIATE_TEST_SUITE_P(
    Answers, BlockSize,
    ::testing::Values(BlockCase{"MaxBlockSizeAnnounced",
                                [](MemorySlaveConfig& s) { s.maxBlockSize = 0x1000; },
                                0x2800,
                                {0x2800, 0x1000, 0x1000, 0x800},
                                0x2800},
                      BlockCase{"MaxBlockSizeAnnouncedBigEndian",
                                [](MemorySlaveConfig& s) {
                                  s.maxBlockSize = 0x1000;
                                  s.bigEndian = true;
                                },
                                0x2800,
                                {0x2800, 0x1000, 0x1000, 0x800},
                                0x2800},
                      BlockCase{"RefusedWithoutSizeHalves",
                                [](MemorySlaveConfig& s) {
                                  s.maxBlockSize = 0x1000;
                                  s.announceMaxBlockSize = false;
                                },
                                0x2800,
                                {0x2800, 0x1400, 0xA00, 0xA00, 0xA00, 0xA00},
                                0x2800},
                      BlockCase{"AnnouncedZeroHalvesDownAndReadsBack",
                                [](MemorySlaveConfig& s) { s.maxBlockSize = 0; },
                                10,
                                {10, 8, 4, 2, 1},
                                0},
                      BlockCase{"RefusedEveryTimeHalvesDownAndReadsBack",
                                [](MemorySlaveConfig& s) {
                                  s.maxBlockSize = 0;
                                  s.announceMaxBlockSize = false;
                                },
                                10,
                                {10, 8, 4, 2, 1},
                                0},
                      BlockCase{"AnnouncedSizeOfPartWordsIsRoundedToWords",
                                [](MemorySlaveConfig& s) {
                                  // ADD_44 needs multiples of four, and the announced 0x102 is 64
                                  // * 4 + 2. The master tries it as announced, is refused again,
                                  // rounds down to 0x100 and needs three such blocks for 0x300
                                  // bytes.
                                  s.checksumType = 0x06;
                                  s.maxBlockSize = 0x102;
                                },
                                0x300,
                                {0x300, 0x102, 0x100, 0x100, 0x100},
                                0x300},
                      BlockCase{"ChunksOfAtMost64KiB", {}, 0x10100, {0x10000, 0x100}, 0x10100}),
    [](const ::testing::TestParamInfo<BlockCase>& caseInfo) { return caseInfo.param.name; });

// The first verify costs one refused request and two blocks, the second two blocks alone: five
// requests in total. A limit that was forgotten between calls would show as a second 0x2000 in the
// list.
TEST_F(Verify, AnnouncedMaxBlockSizeHoldsForTheSession) {
  const std::vector<std::uint8_t> data = Pattern(0x2000, 5);
  PtyPeer peer(MemorySlave(Holding(data, [](MemorySlaveConfig& s) { s.maxBlockSize = 0x1000; })));
  StartOn(peer);
  ASSERT_EQ(BltSessionVerifyData(kBase, 0x2000, data.data()), BLT_RESULT_OK) << LastError();
  ASSERT_EQ(BltSessionVerifyData(kBase, 0x2000, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(ChecksumBlocks(peer.Packets()),
            (std::vector<std::uint32_t>{0x2000, 0x1000, 0x1000, 0x1000, 0x1000}));
}

// A slave whose checksum is of no use is verified by reading back, now and for the rest of the session.
struct FallbackCase {
  const char* name;
  // Without a value the slave does not know BUILD_CHECKSUM at all; with one it answers, but with a
  // type the master cannot compute.
  std::optional<std::uint8_t> type;
};

void PrintTo(const FallbackCase& fallback, std::ostream* out) {
  *out << fallback.name;
}

class ReadBackInstead : public SessionFixture, public ::testing::WithParamInterface<FallbackCase> {};

// The request for a checksum is made once and its answer is enough to switch to UPLOAD. SET_MTA
// comes once more before the first UPLOAD, and the packets then follow on from each other: 254 +
// 254 + 92 = 600, written F5 FE, F5 FE, F5 5C. The report must not name the useless type: it stays
// 0 with an empty name.
TEST_P(ReadBackInstead, OfBuildChecksum) {
  const std::vector<std::uint8_t> data = Pattern(600, 9);
  PtyPeer peer(MemorySlave(Holding(data, [&](MemorySlaveConfig& s) { s.checksumType = GetParam().type; })));
  StartOn(peer);
  ASSERT_EQ(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(600)),
                                      Hex(SetMtaPacket(kBase)), "F5 FE", "F5 FE", "F5 5C"}));
  const t_blt_verify_report report = Report();
  EXPECT_EQ(report.outcome, BLT_VERIFY_EQUAL);
  EXPECT_EQ(report.checksumType, 0);
  EXPECT_STREQ(report.checksumName, "");
  EXPECT_EQ(report.checksummedBytes, 0u);
  EXPECT_EQ(report.readBackBytes, 600u);

  ASSERT_EQ(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK) << LastError();
  // Counted over the whole session, so 1 means that the second verify went straight to reading
  // back.
  EXPECT_EQ(CountOf(peer.Packets(), 0xF3), 1u);  // not asked again
}

INSTANTIATE_TEST_SUITE_P(Slaves, ReadBackInstead,
                         ::testing::Values(FallbackCase{"CmdUnknown", std::nullopt},
                                           FallbackCase{"UserDefined", 0xFF},
                                           FallbackCase{"UnknownType", 0x42}),
                         [](const ::testing::TestParamInfo<FallbackCase>& caseInfo) {
                           return caseInfo.param.name;
                         });

// One byte of an answer is taken by its leading 0xFF, so with a MAX_CTO of 8 an UPLOAD can bring 7
// bytes: 20 = 7 + 7 + 6.
TEST_F(Verify, ReadsBackInPacketsOfMaxCtoMinusOne) {
  const std::vector<std::uint8_t> data = Pattern(20, 9);
  PtyPeer peer(MemorySlave(Holding(data, [](MemorySlaveConfig& s) {
    s.checksumType.reset();
    s.maxCto = 8;
  })));
  StartOn(peer);
  ASSERT_EQ(BltSessionVerifyData(kBase, 20, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(20)),
                                      Hex(SetMtaPacket(kBase)), "F5 07", "F5 07", "F5 06"}));
}

// A difference in the ECU's memory: the checksum is asked twice, the block read back, the packet with the
// difference read a second time, and the first differing address reported.
struct DifferenceCase {
  const char* name;
  std::optional<std::uint8_t> type;
  // Written out in full, because the order is the point: offset 0x123 is 291, which lies in the
  // second packet of 254 bytes (254 to 507). That packet is read, then SET_MTA goes back to its
  // start at kBase + 254 and it is read once more. The third packet, F5 5C, is not asked for after
  // a confirmed difference.
  std::vector<std::string> wire;  // after the end of programming
  // Counts whole packets before the one with the difference: 254, not the 291 bytes that precede
  // the differing byte.
  std::uint32_t readBack;         // bytes found equal before the difference
};

void PrintTo(const DifferenceCase& difference, std::ostream* out) {
  *out << difference.name;
}

class Difference : public SessionFixture, public ::testing::WithParamInterface<DifferenceCase> {};

// The byte is set to 0x5A in the data first and to 0x5B in the slave's copy afterwards, so the two
// differ at exactly one place with values known to the message. The error's detail carries the
// address, the same one as the report's mismatchAddress. A checksum that did not match adds
// nothing to checksummedBytes.
TEST_P(Difference, IsLocatedAndReported) {
  std::vector<std::uint8_t> data = Pattern(600, 9);
  data[0x123] = 0x5A;
  PtyPeer peer(MemorySlave(Holding(data, [&](MemorySlaveConfig& s) {
    s.checksumType = GetParam().type;
    s.memory[0x123] = 0x5B;
  })));
  StartOn(peer);
  EXPECT_NE(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "verify at 0x08004123: expected 0x5A, read 0x5B");
  EXPECT_EQ(LastInfo(), (TestSupport::ErrorInfo{BLT_ERROR_VERIFY_DIFFERS, 0, 0x08004123}));
  const t_blt_verify_report report = Report();
  EXPECT_EQ(report.outcome, BLT_VERIFY_DIFFERS);
  EXPECT_EQ(report.mismatchAddress, 0x08004123u);
  EXPECT_EQ(report.expected, 0x5A);
  EXPECT_EQ(report.read, 0x5B);
  EXPECT_EQ(report.checksummedBytes, 0u);
  EXPECT_EQ(report.readBackBytes, GetParam().readBack);
  EXPECT_EQ(AfterStart(peer), GetParam().wire);  // no end of programming: nothing was programmed
}

INSTANTIATE_TEST_SUITE_P(
    Slaves, Difference,
    ::testing::Values(
        DifferenceCase{"ByChecksum",
                       0x09,
                       {Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(600)), Hex(SetMtaPacket(kBase)),
                        Hex(BuildChecksumPacket(600)), Hex(SetMtaPacket(kBase)), "F5 FE", "F5 FE",
                        Hex(SetMtaPacket(kBase + 254)), "F5 FE"},
                       254},
        DifferenceCase{"ByReadingBack",
                       std::nullopt,
                       {Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(600)), Hex(SetMtaPacket(kBase)),
                        "F5 FE", "F5 FE", Hex(SetMtaPacket(kBase + 254)), "F5 FE"},
                       254}),
    [](const ::testing::TestParamInfo<DifferenceCase>& caseInfo) { return caseInfo.param.name; });

// Mode precheck (is the image there already, so that its flash may be left out?): a checksum that differs is
// a difference at once, at its block's start, without asking again or reading back; one that an additive sum
// matched is still read back, and a difference read back is located as in mode strong.
struct PrecheckCase {
  const char* name;
  std::uint8_t type;              // the slave's BUILD_CHECKSUM TYPE
  std::vector<std::string> wire;  // after the start
  // Compared as the beginning of the message; whatever follows it is not pinned here.
  const char* error;
  // Start of the block when a checksum found the difference, the exact byte when reading back did.
  std::uint32_t mismatch;
};

void PrintTo(const PrecheckCase& precheck, std::ostream* out) {
  *out << precheck.name;
}

class Precheck : public SessionFixture, public ::testing::WithParamInterface<PrecheckCase> {};

// The same single changed byte as in the Difference suite, but the two cheap cases stop after
// SET_MTA and one BUILD_CHECKSUM. They report 0x08004000, where the block begins, although the
// changed byte is at 0x08004123: a caller must not take the address for the exact place in this
// mode. With USER_DEFINED there is no checksum to compare, so the byte is located by UPLOAD.
TEST_P(Precheck, FindsAChangeAsCheaplyAsItCan) {
  std::vector<std::uint8_t> data = Pattern(600, 9);
  data[0x123] = 0x5A;
  PtyPeer peer(MemorySlave(Holding(data, [&](MemorySlaveConfig& s) {
    s.checksumType = GetParam().type;
    s.memory[0x123] = 0x5B;
  })));
  ASSERT_EQ(BltSessionSetVerifyMode(BLT_VERIFY_MODE_PRECHECK), BLT_RESULT_OK);
  StartOn(peer);
  EXPECT_NE(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK);
  // rfind with position 0 can match at the beginning only, so this tests that the message starts
  // with the expected text.
  EXPECT_EQ(LastError().rfind(GetParam().error, 0), 0u) << LastError();
  EXPECT_EQ(LastInfo(), (TestSupport::ErrorInfo{BLT_ERROR_VERIFY_DIFFERS, 0, GetParam().mismatch}));
  const t_blt_verify_report report = Report();
  EXPECT_EQ(report.outcome, BLT_VERIFY_DIFFERS);
  EXPECT_EQ(report.mismatchAddress, GetParam().mismatch);
  EXPECT_EQ(report.checksummedBytes, 0u);
  EXPECT_EQ(AfterStart(peer), GetParam().wire);
}

// The shortcut of this mode is for differences alone; equality still has to be proven strongly. A
// matching CRC_32 is enough by itself with 0 bytes read back, while a matching ADD_11 is followed
// by reading back the 600 bytes.
TEST_F(Verify, InModePrecheckEqualDataIsVerifiedStrongly) {
  const std::vector<std::uint8_t> data = Pattern(600, 9);
  for (const std::uint8_t type : {std::uint8_t{0x09}, std::uint8_t{0x01}}) {  // CRC_32, ADD_11
    PtyPeer peer(MemorySlave(Holding(data, [&](MemorySlaveConfig& s) { s.checksumType = type; })));
    ASSERT_EQ(BltSessionSetVerifyMode(BLT_VERIFY_MODE_PRECHECK), BLT_RESULT_OK);
    StartOn(peer);
    ASSERT_EQ(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK) << LastError();
    const t_blt_verify_report report = Report();
    EXPECT_EQ(report.strength, BLT_VERIFY_STRENGTH_STRONG) << "type " << int{type};
    EXPECT_EQ(report.readBackBytes, type == 0x01 ? 600u : 0u) << "an additive match is read back";
    // Each pass has its own peer, which is destroyed at the end of the loop's body, so the session
    // has to let go of it here before the next pass starts on another one.
    BltSessionStop();
    BltSessionTerminate();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Slaves, Precheck,
    ::testing::Values(PrecheckCase{"CrcDiffersAtOnce",
                                   0x09,
                                   {Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(600))},
                                   "its CRC_32 checksum of 600 bytes at 0x08004000 differs",
                                   0x08004000},
                      PrecheckCase{"SumDiffersAtOnce",
                                   0x01,
                                   {Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(600))},
                                   "its ADD_11 checksum of 600 bytes at 0x08004000 differs",
                                   0x08004000},
                      PrecheckCase{
                          "UserDefinedIsReadBackAndLocated",
                          0xFF,
                          {Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(600)), Hex(SetMtaPacket(kBase)),
                           "F5 FE", "F5 FE", Hex(SetMtaPacket(kBase + 254)), "F5 FE"},
                          "verify at 0x08004123: expected 0x5A, read 0x5B",
                          0x08004123}),
    [](const ::testing::TestParamInfo<PrecheckCase>& caseInfo) { return caseInfo.param.name; });

// The garbled answer is the second packet, which covers offsets 254 to 507. Reading it again shows
// equal data, so the verify goes on with F5 5C and without another SET_MTA, as the second read
// left the address at offset 508. The packet read twice counts once: 254 + 254 + 92 = 600.
TEST_F(Verify, DifferenceThatTheSecondReadDoesNotShowIsNotReported) {
  const std::vector<std::uint8_t> data = Pattern(600, 9);
  PtyPeer peer(MemorySlave(Holding(data, [](MemorySlaveConfig& s) {
    s.checksumType.reset();
    s.garbledUploadsAt = {kBase + 0x123};  // a bit flipped on the line, once
  })));
  StartOn(peer);
  ASSERT_EQ(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(Report().outcome, BLT_VERIFY_EQUAL);
  EXPECT_EQ(Report().readBackBytes, 600u);
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(600)),
                                      Hex(SetMtaPacket(kBase)), "F5 FE", "F5 FE",
                                      Hex(SetMtaPacket(kBase + 254)), "F5 FE", "F5 5C"}));
}

// Bits flipped on the line in both reads of a packet, at other addresses each time: only an address that
// differs in both reads counts.
struct GarbledReadCase {
  const char* name;
  std::optional<std::uint32_t> realDifference;  // offset of a byte the ECU really holds otherwise
  // The offsets used here lie in the second packet, so the first one garbles its first read and
  // the next one its second read.
  std::vector<std::uint32_t> garbled;           // offsets, one garbled in each UPLOAD answer, in order
  const char* error;                            // "" where the verify passes
};

void PrintTo(const GarbledReadCase& garbled, std::ostream* out) {
  *out << garbled.name;
}

class GarbledRead : public SessionFixture, public ::testing::WithParamInterface<GarbledReadCase> {};

// The real difference flips the top bit in the slave's memory and so appears in both reads, while
// a garbled byte appears in one. A verify that compared the two reads only by whether they differ
// at all would report a difference that does not exist.
TEST_P(GarbledRead, CountsOnlyWhatBothReadsShow) {
  const GarbledReadCase& c = GetParam();
  std::vector<std::uint8_t> data = Pattern(600, 9);
  PtyPeer peer(MemorySlave(Holding(data, [&](MemorySlaveConfig& s) {
    s.checksumType.reset();
    if (c.realDifference) {
      s.memory[*c.realDifference] ^= 0x80;
    }
    for (const std::uint32_t offset : c.garbled) {
      s.garbledUploadsAt.push_back(kBase + offset);
    }
  })));
  StartOn(peer);
  const std::uint32_t result = BltSessionVerifyData(kBase, 600, data.data());
  EXPECT_EQ(LastError(), c.error);
  // Ties the result to the message: success with an empty error, failure with a text, and no
  // mixture of the two.
  EXPECT_EQ(result == BLT_RESULT_OK, std::string(c.error).empty());
  EXPECT_EQ(Report().outcome, c.realDifference ? BLT_VERIFY_DIFFERS : BLT_VERIFY_EQUAL);
}

// In the first case the reads differ at 0x123 and then at 0x110; no address is common, so the data
// counts as equal. In the second they differ at {0x123, 0x130} and {0x110, 0x123}; 0x123 is common
// and is reported, although 0x110 comes first in the second read. The value read is 0x6B ^ 0x80 =
// 0xEB.
INSTANTIATE_TEST_SUITE_P(
    Lines, GarbledRead,
    ::testing::Values(GarbledReadCase{"AtAnotherAddressInEachRead", std::nullopt, {0x123, 0x110}, ""},
                      GarbledReadCase{"InTheSecondReadBeforeARealDifference",
                                      0x123,
                                      {0x130, 0x110},
                                      "verify at 0x08004123: expected 0x6B, read 0xEB"}),
    [](const ::testing::TestParamInfo<GarbledReadCase>& caseInfo) { return caseInfo.param.name; });

// One wrong checksum is not held against the slave: the second answer matches, so the block counts
// as checksummed and no UPLOAD is sent.
TEST_F(Verify, ChecksumThatDiffersOnceIsAskedAgain) {
  const std::vector<std::uint8_t> data = Pattern(600, 9);
  PtyPeer peer(MemorySlave(Holding(data, [](MemorySlaveConfig& s) { s.garbledChecksums = 1; })));
  StartOn(peer);
  ASSERT_EQ(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(600)),
                                      Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(600))}));
  EXPECT_EQ(Report().checksummedBytes, 600u);
  EXPECT_EQ(Report().readBackBytes, 0u);
}

// The block that was doubted is read as 254 + 2 = 256 bytes, and the remaining 0x200 bytes as 254
// + 254 + 4. Once equal bytes have been found under a checksum that differed twice, further
// checksums would cost time and prove nothing.
TEST_F(Verify, SlaveThatSumsOtherwiseIsReadBackFromThereOn) {
  const std::vector<std::uint8_t> data = Pattern(0x300, 9);
  PtyPeer peer(MemorySlave(Holding(data, [](MemorySlaveConfig& s) {
    s.sumsOtherwise = true;
    s.maxBlockSize = 0x100;
  })));
  StartOn(peer);
  ASSERT_EQ(BltSessionVerifyData(kBase, 0x300, data.data()), BLT_RESULT_OK) << LastError();
  // The first block's checksum differs twice, its bytes read back are the file's: the rest is read back.
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(0x300)),
                                      Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(0x100)),
                                      Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(0x100)),
                                      Hex(SetMtaPacket(kBase)), "F5 FE", "F5 02",
                                      Hex(SetMtaPacket(kBase + 0x100)), "F5 FE", "F5 FE", "F5 04"}));
  EXPECT_EQ(Report().checksummedBytes, 0u);
  EXPECT_EQ(Report().readBackBytes, 0x300u);
  ASSERT_EQ(BltSessionVerifyData(kBase, 0x300, data.data()), BLT_RESULT_OK) << LastError();
  // The three requests are those of the first verify: the refused 0x300 and 0x100 twice. The
  // second verify adds none, so the finding holds for the session.
  EXPECT_EQ(CountOf(peer.Packets(), 0xF3), 3u);
}

// A slave that cannot be verified.
struct ImpossibleCase {
  const char* name;
  std::function<void(MemorySlaveConfig&)> slave;
  const char* error;
  // Expected as the last field of the error info, beside the kind BLT_ERROR_ERROR_ANSWER.
  std::uint8_t refusedWith;  // the error answer that made it impossible: the failure's detail
};

void PrintTo(const ImpossibleCase& impossible, std::ostream* out) {
  *out << impossible.name;
}

class CannotBeVerified : public SessionFixture, public ::testing::WithParamInterface<ImpossibleCase> {};

// Impossible is kept apart from failed: here the slave's answers show that it offers no way to
// check its memory, whereas FailedVerify has an exchange that went wrong. Both return an error, so
// a caller has to look at the report's outcome to tell them apart.
TEST_P(CannotBeVerified, FailsSayingWhy) {
  const std::vector<std::uint8_t> data = Pattern(600, 9);
  PtyPeer peer(MemorySlave(Holding(data, GetParam().slave)));
  StartOn(peer);
  EXPECT_NE(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), GetParam().error);
  EXPECT_EQ(LastInfo(), (TestSupport::ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, GetParam().refusedWith}));
  EXPECT_EQ(Report().outcome, BLT_VERIFY_IMPOSSIBLE);
  // The session goes on.
  EXPECT_EQ(BltSessionClearMemory(kBase, 0x100), BLT_RESULT_OK) << LastError();
}

// ERR_PGM_ACTIVE ends the attempt on whichever command meets it first; it does not lead from
// BUILD_CHECKSUM to reading back. ERR_CMD_UNKNOWN on BUILD_CHECKSUM does, so the verify becomes
// impossible only once UPLOAD is unknown as well. The message keeps the two reasons for doing
// without a checksum apart: unknown command or USER_DEFINED.
INSTANTIATE_TEST_SUITE_P(
    Slaves, CannotBeVerified,
    ::testing::Values(
        ImpossibleCase{
            "ChecksumWhileProgrammingIsActive", [](MemorySlaveConfig& s) { s.pgmActive = true; },
            "the ECU cannot be verified: it answers BUILD_CHECKSUM at 0x08004000 with ERR_PGM_ACTIVE (no "
            "checksum while programming is active; a session that programmed nothing does not end "
            "programming)",
            0x12},
        ImpossibleCase{
            "UploadWhileProgrammingIsActive",
            [](MemorySlaveConfig& s) {
              s.checksumType.reset();
              s.pgmActive = true;
            },
            "the ECU cannot be verified: it answers UPLOAD at 0x08004000 with ERR_PGM_ACTIVE (no reading "
            "while programming is active; a session that programmed nothing does not end programming)",
            0x12},
        ImpossibleCase{
            "NeitherCommand",
            [](MemorySlaveConfig& s) {
              s.checksumType.reset();
              s.uploadUnknown = true;
            },
            "the ECU cannot be verified: it knows neither BUILD_CHECKSUM nor UPLOAD (both answered "
            "ERR_CMD_UNKNOWN)",
            0x20},
        ImpossibleCase{"UserDefinedChecksumWithoutUpload",
                       [](MemorySlaveConfig& s) {
                         s.checksumType = 0xFF;
                         s.uploadUnknown = true;
                       },
                       "the ECU cannot be verified: its checksum is USER_DEFINED, and it answers UPLOAD with "
                       "ERR_CMD_UNKNOWN",
                       0x20}),
    [](const ::testing::TestParamInfo<ImpossibleCase>& caseInfo) { return caseInfo.param.name; });

// The verify itself fails: what the slave answers, and the reason kept.
struct FailedCase {
  const char* name;
  std::uint8_t command;
  Reply reply;
  const char* error;
  TestSupport::ErrorInfo info;
  // Needed for a refusal of PROGRAM n = 0, because a session that has programmed nothing does not
  // send that packet and the reply would go unused.
  bool eraseFirst = false;  // the session programs (erases) before it verifies, so the verify ends that first
};

void PrintTo(const FailedCase& failed, std::ostream* out) {
  *out << failed.name;
}

class FailedVerify : public SessionFixture, public ::testing::WithParamInterface<FailedCase> {};

// The reply is laid over a slave that holds the right data, so the overridden command is the sole
// cause of the failure. The strength has to be none, whatever was exchanged before.
TEST_P(FailedVerify, KeepsTheReason) {
  const std::vector<std::uint8_t> data = Pattern(600, 9);
  PtyPeer peer(OverridingCommand(GetParam().command, GetParam().reply, MemorySlave(Holding(data))));
  StartOn(peer);
  if (GetParam().eraseFirst) {
    // Erases 0x1000 above kBase, well clear of the 600 bytes that are compared.
    ASSERT_EQ(BltSessionClearMemory(kBase + 0x1000, 0x100), BLT_RESULT_OK) << LastError();
  }
  EXPECT_NE(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), GetParam().error);
  EXPECT_EQ(LastInfo(), GetParam().info);
  EXPECT_EQ(Report().outcome, BLT_VERIFY_FAILED);
  EXPECT_EQ(Report().strength, BLT_VERIFY_STRENGTH_NONE);
}

// The answer to a checksum has exactly 8 bytes; 7 and 9 are both rejected. Error 0x31 stands for
// the codes without a meaning of their own to the verify, unlike 0x20 (read back), 0x22 (smaller
// block) and 0x12 (impossible) on BUILD_CHECKSUM. The same 0x22 on SET_MTA is an ordinary failure,
// as no block size could cure it.
INSTANTIATE_TEST_SUITE_P(
    Answers, FailedVerify,
    ::testing::Values(
        FailedCase{"ChecksumSilent", 0xF3, Silence(),
                   "no answer to BUILD_CHECKSUM at 0x08004000 within 250 ms",
                   TestSupport::ErrorInfo{BLT_ERROR_NO_ANSWER, 0, 0xF3}},
        FailedCase{"ChecksumError", 0xF3, Error(0x31), "BUILD_CHECKSUM at 0x08004000: error 0x31 ERR_GENERIC",
                   TestSupport::ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, 0x31}},
        FailedCase{"ChecksumShort", 0xF3, Answer({0xFF, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00}),
                   "BUILD_CHECKSUM at 0x08004000: answer of 7 bytes is too short (8 expected)",
                   TestSupport::ErrorInfo{BLT_ERROR_MALFORMED_ANSWER}},
        FailedCase{"ChecksumLong", 0xF3, Answer({0xFF, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),
                   "BUILD_CHECKSUM at 0x08004000: answer of 9 bytes is too long (8 expected)",
                   TestSupport::ErrorInfo{BLT_ERROR_MALFORMED_ANSWER}},
        FailedCase{"EndOfProgrammingRefused", 0xD0, Error(0x32),
                   "PROGRAM (end of programming): error 0x32 ERR_VERIFY",
                   TestSupport::ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, 0x32}, true},
        FailedCase{"SetMtaRefused", 0xF6, Error(0x22), "SET_MTA at 0x08004000: error 0x22 ERR_OUT_OF_RANGE",
                   TestSupport::ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, 0x22}}),
    [](const ::testing::TestParamInfo<FailedCase>& caseInfo) { return caseInfo.param.name; });

// The first packet ends at offset 254 and fits into the 300 bytes; the second would reach offset
// 508 and is refused as a whole, at 0x08004000 + 0xFE = 0x080040FE. The 46 bytes that do exist
// behind offset 254 are therefore not counted. The outcome is failed and not impossible, since
// UPLOAD as such works.
TEST_F(Verify, UploadOutsideTheSlavesMemoryFails) {
  const std::vector<std::uint8_t> data = Pattern(600, 9);
  PtyPeer peer(MemorySlave(Holding(data, [](MemorySlaveConfig& s) {
    s.checksumType.reset();
    s.memory.resize(300);
  })));
  StartOn(peer);
  EXPECT_NE(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "UPLOAD at 0x080040FE: error 0x22 ERR_OUT_OF_RANGE");
  EXPECT_EQ(Report().outcome, BLT_VERIFY_FAILED);
  EXPECT_EQ(Report().readBackBytes, 254u);  // checked up to there
}

// D0 00 ends programming before the first checksum and is not repeated for the second verify. The
// next write has to open programming again with D2 before its SET_MTA, and the stop then owes
// another D0 00 ahead of CF. Dropping D2, or ending twice, would change this list.
TEST_F(Verify, EndsProgrammingOnceAndAWriteStartsItAgain) {
  const std::vector<std::uint8_t> data = Pattern(16, 9);
  PtyPeer peer(MemorySlave(Holding(data)));
  StartOn(peer);
  ASSERT_EQ(BltSessionWriteData(kBase, 16, data.data()), BLT_RESULT_OK) << LastError();
  ASSERT_EQ(BltSessionVerifyData(kBase, 16, data.data()), BLT_RESULT_OK) << LastError();
  ASSERT_EQ(BltSessionVerifyData(kBase, 16, data.data()), BLT_RESULT_OK) << LastError();
  ASSERT_EQ(BltSessionWriteData(kBase, 16, data.data()), BLT_RESULT_OK) << LastError();
  BltSessionStop();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK);
  const std::string setMta = Hex(SetMtaPacket(kBase));
  const std::string checksum = Hex(BuildChecksumPacket(16));
  const std::string program = Hex(ProgramPacket(data.data(), 16));
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{setMta, program, "D0 00", setMta, checksum, setMta,
                                                        checksum, "D2", setMta, program, "D0 00", "CF"}));
}

// Overrides the one packet D0 00, so the write before it still succeeds. The refusal is remembered
// beyond the verify: the stop does not send the packet again, yet reports BLT_STOP_END_REFUSED and
// leaves the same message. CF is sent all the same.
TEST_F(Verify, RefusedEndOfProgrammingIsTheStopsResultToo) {
  const std::vector<std::uint8_t> data = Pattern(16, 9);
  PtyPeer peer(Overriding({0xD0, 0x00}, Error(0x32), MemorySlave(Holding(data))));
  StartOn(peer);
  ASSERT_EQ(BltSessionWriteData(kBase, 16, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_NE(BltSessionVerifyData(kBase, 16, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "PROGRAM (end of programming): error 0x32 ERR_VERIFY");
  BltSessionStop();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_END_REFUSED);
  EXPECT_EQ(LastError(), "PROGRAM (end of programming): error 0x32 ERR_VERIFY");
  // Ended once, by the verify.
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{Hex(SetMtaPacket(kBase)),
                                                        Hex(ProgramPacket(data.data(), 16)), "D0 00", "CF"}));
}

// A session that programmed nothing (a retest: is the file there already?) changes nothing on the ECU: its
// verify sends no PROGRAM n = 0, its stop no PROGRAM_RESET, but DISCONNECT.
TEST_F(Verify, InASessionThatProgrammedNothingEndsNoProgramming) {
  const std::vector<std::uint8_t> data = Pattern(600, 9);
  PtyPeer peer(MemorySlave(Holding(data)));
  StartOn(peer);
  ASSERT_EQ(BltSessionVerifyData(kBase, 600, data.data()), BLT_RESULT_OK) << LastError();
  BltSessionStop();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK);
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(600)), "FE"}));
  // The stop has to release the port as well when it ends with DISCONNECT rather than with a
  // reset.
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
}

// An erase that the slave refused was sent all the same: the session has programmed, and ends programming.
TEST_F(Verify, AnEraseThatFailedStillEndsProgramming) {
  const std::vector<std::uint8_t> data = Pattern(16, 9);
  PtyPeer peer(OverridingCommand(0xD1, Error(0x31), MemorySlave(Holding(data))));
  StartOn(peer);
  EXPECT_NE(BltSessionClearMemory(kBase, 0x100), BLT_RESULT_OK);
  ASSERT_EQ(BltSessionVerifyData(kBase, 16, data.data()), BLT_RESULT_OK) << LastError();
  BltSessionStop();
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), Hex(ProgramClearPacket(0x100)), "D0 00",
                                      Hex(SetMtaPacket(kBase)), Hex(BuildChecksumPacket(16)), "CF"}));
}

// ERR_PGM_ACTIVE in a session that programmed something, which the verify ends first: the reason as it is.
TEST_F(Verify, ChecksumRefusedAfterTheEndOfProgrammingCannotBeVerified) {
  const std::vector<std::uint8_t> data = Pattern(16, 9);
  PtyPeer peer(MemorySlave(Holding(data, [](MemorySlaveConfig& s) { s.pgmActive = true; })));
  StartOn(peer);
  ASSERT_EQ(BltSessionClearMemory(kBase + 0x1000, 0x100), BLT_RESULT_OK) << LastError();
  EXPECT_NE(BltSessionVerifyData(kBase, 16, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(),
            "the ECU cannot be verified: it answers BUILD_CHECKSUM at 0x08004000 with ERR_PGM_ACTIVE (no "
            "checksum while programming is active)");
  EXPECT_EQ(Report().outcome, BLT_VERIFY_IMPOSSIBLE);
}

// How each verify mode checks a slave whose BUILD_CHECKSUM is additive, and what the report says.
struct ModeCase {
  const char* name;
  std::uint32_t mode;
  bool upload;                    // the slave answers UPLOAD
  std::uint32_t result;           // BltSessionVerifyData's
  const char* error;              // its last error
  std::vector<std::string> wire;  // what it sent
  // Of this report only the six fields that Expected takes are compared.
  t_blt_verify_report expected;   // outcome, type, checksummed, read back, strength, weak
};

void PrintTo(const ModeCase& mode, std::ostream* out) {
  *out << mode.name;
}

class Mode : public SessionFixture, public ::testing::WithParamInterface<ModeCase> {};

// The slave always holds the right data, so the differences between the rows come from the mode
// and from whether UPLOAD works. The wire is checked in the failing cases too: it shows which
// commands were tried before giving up.
TEST_P(Mode, ChecksAnAdditiveSlaveAsItSays) {
  const ModeCase& c = GetParam();
  const std::vector<std::uint8_t> data = Pattern(20, 9);
  PtyPeer peer(MemorySlave(Holding(data, [&](MemorySlaveConfig& s) {
    s.checksumType = 0x01;  // ADD_11
    s.uploadUnknown = !c.upload;
  })));
  ASSERT_EQ(BltSessionSetVerifyMode(c.mode), BLT_RESULT_OK);
  StartOn(peer);
  EXPECT_EQ(BltSessionVerifyData(kBase, 20, data.data()), c.result);
  EXPECT_EQ(LastError(), c.error);
  EXPECT_EQ(AfterStart(peer), c.wire);
  const t_blt_verify_report report = Report();
  EXPECT_EQ(report.outcome, c.expected.outcome);
  EXPECT_EQ(report.checksumType, c.expected.checksumType);
  EXPECT_EQ(report.checksummedBytes, c.expected.checksummedBytes);
  EXPECT_EQ(report.readBackBytes, c.expected.readBackBytes);
  EXPECT_EQ(report.strength, c.expected.strength);
  EXPECT_EQ(report.weakBytes, c.expected.weakBytes);
}

// Builds the report for a row of the table; the fields not given here stay zero and are not
// compared by the test.
t_blt_verify_report Expected(std::uint32_t outcome, std::uint8_t type, std::uint32_t checksummed,
                             std::uint32_t readBack, std::uint32_t strength, std::uint32_t weak) {
  t_blt_verify_report report{};
  report.outcome = outcome;
  report.checksumType = type;
  report.checksummedBytes = checksummed;
  report.readBackBytes = readBack;
  report.strength = strength;
  report.weakBytes = weak;
  return report;
}

// The packets that the rows share, for 20 bytes at kBase; the matching UPLOAD is F5 14, as 20 is
// 0x14.
const std::string kModeSetMta = Hex(SetMtaPacket(kBase));
const std::string kModeChecksum = Hex(BuildChecksumPacket(20));

// StrongWithoutUploadCannotVerify is the case to mind: the sum matched, so the report keeps type
// 0x01 with 20 checksummed and 20 weak bytes, but the outcome is impossible and the call fails,
// since strong does not settle for a sum. Mode checksum accepts the same evidence and succeeds. In
// mode readback no BUILD_CHECKSUM is sent, so without UPLOAD there is nothing to report: strength
// none.
INSTANTIATE_TEST_SUITE_P(
    Modes, Mode,
    ::testing::Values(
        ModeCase{"StrongReadsBack",
                 BLT_VERIFY_MODE_STRONG,
                 true,
                 BLT_RESULT_OK,
                 "",
                 {kModeSetMta, kModeChecksum, kModeSetMta, "F5 14"},
                 Expected(BLT_VERIFY_EQUAL, 0, 0, 20, BLT_VERIFY_STRENGTH_STRONG, 0)},
        ModeCase{"StrongWithoutUploadCannotVerify",
                 BLT_VERIFY_MODE_STRONG,
                 false,
                 BLT_RESULT_ERROR_GENERIC,
                 "the ECU cannot be verified: checked by ADD_11 checksum only: errors that cancel are not "
                 "caught",
                 {kModeSetMta, kModeChecksum, kModeSetMta, "F5 14"},
                 Expected(BLT_VERIFY_IMPOSSIBLE, 0x01, 20, 0, BLT_VERIFY_STRENGTH_WEAK, 20)},
        ModeCase{"ChecksumTakesTheSumWeakly",
                 BLT_VERIFY_MODE_CHECKSUM,
                 true,
                 BLT_RESULT_OK,
                 "",
                 {kModeSetMta, kModeChecksum},
                 Expected(BLT_VERIFY_EQUAL, 0x01, 20, 0, BLT_VERIFY_STRENGTH_WEAK, 20)},
        ModeCase{"ReadbackAsksForNoChecksum",
                 BLT_VERIFY_MODE_READBACK,
                 true,
                 BLT_RESULT_OK,
                 "",
                 {kModeSetMta, "F5 14"},
                 Expected(BLT_VERIFY_EQUAL, 0, 0, 20, BLT_VERIFY_STRENGTH_STRONG, 0)},
        ModeCase{"ReadbackWithoutUploadCannotVerify",
                 BLT_VERIFY_MODE_READBACK,
                 false,
                 BLT_RESULT_ERROR_GENERIC,
                 "the ECU cannot be verified: every byte is to be read back (verify mode readback), and it "
                 "answers UPLOAD with ERR_CMD_UNKNOWN",
                 {kModeSetMta, "F5 14"},
                 Expected(BLT_VERIFY_IMPOSSIBLE, 0, 0, 0, BLT_VERIFY_STRENGTH_NONE, 0)}),
    [](const ::testing::TestParamInfo<ModeCase>& caseInfo) { return caseInfo.param.name; });

// The mode is set before a session exists, survives a stop and a new start, and can be changed
// while a session runs, taking effect on the next verify. The slave sums with ADD_11, which makes
// the mode visible in the report: weak under checksum, strong with 20 bytes read back under
// strong.
TEST_F(Verify, ModeIsProcessWideAndAnUnknownOneIsRefused) {
  const std::vector<std::uint8_t> data = Pattern(20, 9);
  PtyPeer peer(MemorySlave(Holding(data, [](MemorySlaveConfig& s) { s.checksumType = 0x01; })));
  ASSERT_EQ(BltSessionSetVerifyMode(BLT_VERIFY_MODE_CHECKSUM), BLT_RESULT_OK);
  EXPECT_EQ(BltSessionSetVerifyMode(4), BLT_RESULT_ERROR_GENERIC);  // the mode stays as it was
  StartOn(peer);
  ASSERT_EQ(BltSessionVerifyData(kBase, 20, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(Report().strength, BLT_VERIFY_STRENGTH_WEAK);
  BltSessionStop();
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();  // a new session keeps the mode
  ASSERT_EQ(BltSessionVerifyData(kBase, 20, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(Report().strength, BLT_VERIFY_STRENGTH_WEAK);
  ASSERT_EQ(BltSessionSetVerifyMode(BLT_VERIFY_MODE_STRONG), BLT_RESULT_OK);
  ASSERT_EQ(BltSessionVerifyData(kBase, 20, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(Report().strength, BLT_VERIFY_STRENGTH_STRONG);
  EXPECT_EQ(Report().readBackBytes, 20u);
}

// The arguments are judged before anything is sent, which the empty packet list at the end proves.
// A length of 0 succeeds even without a data pointer and counts as equal, but with strength none.
// 0xFFFFFF00 leaves room for 256 bytes, so 512 would wrap around to address 0. A call that is
// turned away still replaces the report: it says failed, not the outcome of the call before.
TEST_F(Verify, CallsOutsideASessionOrWithBadArgumentsFail) {
  const std::vector<std::uint8_t> data = Pattern(512, 9);
  EXPECT_NE(BltSessionVerifyData(kBase, 16, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionVerifyData: no session started");
  EXPECT_EQ(Report().outcome, BLT_VERIFY_FAILED);

  PtyPeer peer(MemorySlave(Holding(data)));
  StartOn(peer);
  EXPECT_EQ(BltSessionVerifyData(kBase, 0, nullptr), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(Report().outcome, BLT_VERIFY_EQUAL);
  EXPECT_EQ(Report().strength, BLT_VERIFY_STRENGTH_NONE);  // nothing to check
  EXPECT_NE(BltSessionVerifyData(kBase, 4, nullptr), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionVerifyData: no data for 4 bytes at 0x08004000");
  EXPECT_EQ(Report().outcome, BLT_VERIFY_FAILED);
  EXPECT_NE(BltSessionVerifyData(0xFFFFFF00, 512, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionVerifyData: 512 bytes at 0xFFFFFF00 pass the end of the address space");
  EXPECT_TRUE(AfterStart(peer).empty());
  // Has no assertion because returning without touching the pointer is the whole expectation.
  BltSessionGetVerifyReport(nullptr);  // ignored
}

using Read = SessionFixture;

// One SET_MTA serves the whole read, since each UPLOAD continues where the last one ended: 254 +
// 254 + 92 = 600.
TEST_F(Read, UploadsInPacketsOfMaxCtoMinusOne) {
  const std::vector<std::uint8_t> data = Pattern(600, 9);
  PtyPeer peer(MemorySlave(Holding(data)));
  StartOn(peer);
  std::vector<std::uint8_t> read(600);
  ASSERT_EQ(BltSessionReadData(kBase, 600, read.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(read, data);
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), "F5 FE", "F5 FE", "F5 5C"}));
}

// With a MAX_CTO of 8, the leading byte leaves 7 for data: 7 + 7 + 6 = 20.
TEST_F(Read, SmallMaxCto) {
  const std::vector<std::uint8_t> data = Pattern(20, 9);
  PtyPeer peer(MemorySlave(Holding(data, [](MemorySlaveConfig& s) { s.maxCto = 8; })));
  StartOn(peer);
  std::vector<std::uint8_t> read(20);
  ASSERT_EQ(BltSessionReadData(kBase, 20, read.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(read, data);
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), "F5 07", "F5 07", "F5 06"}));
}

// After writing 16 bytes at kBase the slave's address already stands at kBase + 16, exactly where
// the read begins. SET_MTA is expected nevertheless, so a read does not depend on what came before
// it.
TEST_F(Read, SetsTheMtaEvenWhereAWriteEnded) {
  const std::vector<std::uint8_t> data = Pattern(32, 9);
  PtyPeer peer(MemorySlave(Holding(data)));
  StartOn(peer);
  ASSERT_EQ(BltSessionWriteData(kBase, 16, data.data()), BLT_RESULT_OK) << LastError();
  std::vector<std::uint8_t> read(16);
  ASSERT_EQ(BltSessionReadData(kBase + 16, 16, read.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(kBase)), Hex(ProgramPacket(data.data(), 16)),
                                      Hex(SetMtaPacket(kBase + 16)), "F5 10"}));
}

struct FailedReadCase {
  const char* name;
  Reply reply;  // to UPLOAD
  const char* error;
};

void PrintTo(const FailedReadCase& failed, std::ostream* out) {
  *out << failed.name;
}

class FailedRead : public SessionFixture, public ::testing::WithParamInterface<FailedReadCase> {};

// A read hands on the slave's error as it stands, including 0x12 and 0x20, which a verify would
// turn into its own explanation. The erase afterwards shows that neither a malformed answer nor a
// timeout ends the session.
TEST_P(FailedRead, KeepsTheReasonAndTheSessionGoesOn) {
  const std::vector<std::uint8_t> data = Pattern(16, 9);
  PtyPeer peer(OverridingCommand(0xF5, GetParam().reply, MemorySlave(Holding(data))));
  StartOn(peer);
  std::vector<std::uint8_t> read(16);
  EXPECT_NE(BltSessionReadData(kBase, 16, read.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), GetParam().error);
  EXPECT_EQ(BltSessionClearMemory(kBase, 0x100), BLT_RESULT_OK) << LastError();
}

// A request for 16 bytes expects 1 + 16 = 17 in the answer. The long one is built with
// parentheses, which makes 18 bytes of 0xFF, so it begins like a positive answer and fails by its
// length alone; braces would make a packet of two bytes.
INSTANTIATE_TEST_SUITE_P(
    Answers, FailedRead,
    ::testing::Values(
        FailedReadCase{"Short", Answer({0xFF, 0x01, 0x02}),
                       "UPLOAD at 0x08004000: answer of 3 bytes is too short (17 expected)"},
        FailedReadCase{"Long", Answer(Packet(18, 0xFF)),
                       "UPLOAD at 0x08004000: answer of 18 bytes is too long (17 expected)"},
        FailedReadCase{"PgmActive", Error(0x12), "UPLOAD at 0x08004000: error 0x12 ERR_PGM_ACTIVE"},
        FailedReadCase{"Unknown", Error(0x20), "UPLOAD at 0x08004000: error 0x20 ERR_CMD_UNKNOWN"},
        FailedReadCase{"Silent", Silence(), "no answer to UPLOAD at 0x08004000 within 250 ms"}),
    [](const ::testing::TestParamInfo<FailedReadCase>& caseInfo) { return caseInfo.param.name; });

// Mirrors the checks of the verify: the session first, then the buffer and the range, with nothing
// sent for a call that is turned away. Reading 0 bytes needs no buffer and succeeds.
TEST_F(Read, CallsOutsideASessionOrWithBadArgumentsFail) {
  std::vector<std::uint8_t> read(512);
  EXPECT_NE(BltSessionReadData(kBase, 16, read.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionReadData: no session started");
  PtyPeer peer(MemorySlave(Holding(read)));
  StartOn(peer);
  EXPECT_EQ(BltSessionReadData(kBase, 0, nullptr), BLT_RESULT_OK) << LastError();
  EXPECT_NE(BltSessionReadData(kBase, 4, nullptr), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionReadData: no room for 4 bytes at 0x08004000");
  EXPECT_NE(BltSessionReadData(0xFFFFFF00, 512, read.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionReadData: 512 bytes at 0xFFFFFF00 pass the end of the address space");
  EXPECT_TRUE(AfterStart(peer).empty());
}

}  // namespace
}  // namespace SessionTest
