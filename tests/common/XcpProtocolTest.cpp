// Every number and name of the XCP protocol header against the literal value that shared/protocol.md gives
// it: the master and the simulator both take their codes from that header, so only this test can see a code
// that is wrong on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string_view>

#include "XcpProtocol.h"

namespace {

namespace Xcp = Common::Xcp;

struct PinnedCode {
  const char* name;        // the protocol's name
  std::uint64_t header;    // the header's value
  std::uint64_t protocol;  // the protocol's literal value
};

void PrintTo(const PinnedCode& pinned, std::ostream* out) {
  *out << pinned.name;
}

constexpr PinnedCode kCommands[] = {
    {"CONNECT", Xcp::kConnect, 0xFF},
    {"DISCONNECT", Xcp::kDisconnect, 0xFE},
    {"GET_STATUS", Xcp::kGetStatus, 0xFD},
    {"SYNCH", Xcp::kSynch, 0xFC},
    {"GET_SEED", Xcp::kGetSeed, 0xF8},
    {"UNLOCK", Xcp::kUnlock, 0xF7},
    {"SET_MTA", Xcp::kSetMta, 0xF6},
    {"UPLOAD", Xcp::kUpload, 0xF5},
    {"BUILD_CHECKSUM", Xcp::kBuildChecksum, 0xF3},
    {"PROGRAM_START", Xcp::kProgramStart, 0xD2},
    {"PROGRAM_CLEAR", Xcp::kProgramClear, 0xD1},
    {"PROGRAM", Xcp::kProgram, 0xD0},
    {"PROGRAM_RESET", Xcp::kProgramReset, 0xCF},
    {"PROGRAM_MAX", Xcp::kProgramMax, 0xC9},
};

constexpr PinnedCode kErrors[] = {
    {"SYNCH", Xcp::kErrCmdSynch, 0x00},
    {"CMD_BUSY", Xcp::kErrCmdBusy, 0x10},
    {"PGM_ACTIVE", Xcp::kErrPgmActive, 0x12},
    {"CMD_UNKNOWN", Xcp::kErrCmdUnknown, 0x20},
    {"CMD_SYNTAX", Xcp::kErrCmdSyntax, 0x21},
    {"OUT_OF_RANGE", Xcp::kErrOutOfRange, 0x22},
    {"WRITE_PROTECTED", Xcp::kErrWriteProtected, 0x23},
    {"ACCESS_DENIED", Xcp::kErrAccessDenied, 0x24},
    {"ACCESS_LOCKED", Xcp::kErrAccessLocked, 0x25},
    {"SEQUENCE", Xcp::kErrSequence, 0x29},
    {"MEMORY_OVERFLOW", Xcp::kErrMemoryOverflow, 0x30},
    {"GENERIC", Xcp::kErrGeneric, 0x31},
    {"VERIFY", Xcp::kErrVerify, 0x32},
};

constexpr PinnedCode kChecksumTypes[] = {
    {"ADD_11", Xcp::kChecksumAdd11, 0x01}, {"ADD_12", Xcp::kChecksumAdd12, 0x02},
    {"ADD_14", Xcp::kChecksumAdd14, 0x03}, {"ADD_22", Xcp::kChecksumAdd22, 0x04},
    {"ADD_24", Xcp::kChecksumAdd24, 0x05}, {"ADD_44", Xcp::kChecksumAdd44, 0x06},
    {"CRC_16", Xcp::kChecksumCrc16, 0x07}, {"CRC_16_CITT", Xcp::kChecksumCrc16Citt, 0x08},
    {"CRC_32", Xcp::kChecksumCrc32, 0x09}, {"USER_DEFINED", Xcp::kChecksumUserDefined, 0xFF},
};

constexpr PinnedCode kOtherNumbers[] = {
    {"PositiveAnswer", Xcp::kPositiveAnswer, 0xFF},
    {"ErrorAnswer", Xcp::kErrorAnswer, 0xFE},
    {"ResourcePgm", Xcp::kResourcePgm, 0x10},
    {"CommModeBigEndian", Xcp::kCommModeBigEndian, 0x01},
    {"ProtectionPgm", Xcp::kProtectionPgm, 0x10},
    {"SeedFirstPart", Xcp::kSeedFirstPart, 0},
    {"SeedRest", Xcp::kSeedRest, 1},
    {"KeyOk", Xcp::kKeyOk, 0},
    {"KeyPrivilegeNotAvailable", Xcp::kKeyPrivilegeNotAvailable, 1},
    {"KeyInvalidSeedLength", Xcp::kKeyInvalidSeedLength, 2},
    {"KeyBufferTooSmall", Xcp::kKeyBufferTooSmall, 3},
    {"ConnectAnswerLength", Xcp::kConnectAnswerLength, 8},
    {"GetStatusAnswerLength", Xcp::kGetStatusAnswerLength, 6},
    {"ProgramStartAnswerLength", Xcp::kProgramStartAnswerLength, 7},
    {"BuildChecksumAnswerLength", Xcp::kBuildChecksumAnswerLength, 8},
    {"PlainAnswerLength", Xcp::kPlainAnswerLength, 1},
    {"UnlockAnswerLength", Xcp::kUnlockAnswerLength, 2},
    {"SeedKeyHeaderLength", Xcp::kSeedKeyHeaderLength, 2},
    {"ErrorAnswerLength", Xcp::kErrorAnswerLength, 2},
    {"OutOfRangeWithSizeLength", Xcp::kOutOfRangeWithSizeLength, 8},
    {"MinMaxCto", Xcp::kMinMaxCto, 8},
    {"MinMaxCtoPgm", Xcp::kMinMaxCtoPgm, 3},
};

std::string CaseName(const testing::TestParamInfo<PinnedCode>& info) {
  return std::string(info.param.name);
}

class XcpCommand : public testing::TestWithParam<PinnedCode> {};
class XcpError : public testing::TestWithParam<PinnedCode> {};
class XcpChecksumType : public testing::TestWithParam<PinnedCode> {};
class XcpNumber : public testing::TestWithParam<PinnedCode> {};

// A code has the protocol's value, and the header's name table gives it the protocol's name.
TEST_P(XcpCommand, HasTheProtocolsValueAndName) {
  EXPECT_EQ(GetParam().header, GetParam().protocol);
  const Xcp::NamedCode* entry = Xcp::Find(Xcp::kCommands, static_cast<std::uint8_t>(GetParam().protocol));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, GetParam().name);
  EXPECT_EQ(entry->shortName, GetParam().name);
  EXPECT_EQ(Xcp::CommandName(static_cast<std::uint8_t>(GetParam().protocol)), GetParam().name);
}

// Texts print an error with the standard's ERR_ prefix ("ERR_GENERIC"; 0x00 is ERR_CMD_SYNCH); fault texts
// take the protocol's name.
TEST_P(XcpError, HasTheProtocolsValueAndName) {
  EXPECT_EQ(GetParam().header, GetParam().protocol);
  const Xcp::NamedCode* entry = Xcp::Find(Xcp::kErrors, static_cast<std::uint8_t>(GetParam().protocol));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->shortName, GetParam().name);
  const std::string printed =
      GetParam().protocol == 0x00 ? "ERR_CMD_SYNCH" : "ERR_" + std::string(GetParam().name);
  EXPECT_EQ(entry->name, printed);
  EXPECT_EQ(Xcp::ErrorName(static_cast<std::uint8_t>(GetParam().protocol)), printed);
}

TEST_P(XcpChecksumType, HasTheProtocolsValueAndName) {
  EXPECT_EQ(GetParam().header, GetParam().protocol);
  const Xcp::NamedCode* entry =
      Xcp::Find(Xcp::kChecksumTypes, static_cast<std::uint8_t>(GetParam().protocol));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, GetParam().name);
  EXPECT_EQ(entry->shortName, GetParam().name);
}

TEST_P(XcpNumber, HasTheProtocolsValue) {
  EXPECT_EQ(GetParam().header, GetParam().protocol);
}

INSTANTIATE_TEST_SUITE_P(Protocol, XcpCommand, testing::ValuesIn(kCommands), CaseName);
INSTANTIATE_TEST_SUITE_P(Protocol, XcpError, testing::ValuesIn(kErrors), CaseName);
INSTANTIATE_TEST_SUITE_P(Protocol, XcpChecksumType, testing::ValuesIn(kChecksumTypes), CaseName);
INSTANTIATE_TEST_SUITE_P(Protocol, XcpNumber, testing::ValuesIn(kOtherNumbers), CaseName);

// The name tables hold the pinned codes and nothing else, each once: a code added to the header is pinned
// here too, and no code outside the protocol gets a name.
TEST(XcpNameTables, HoldExactlyThePinnedCodes) {
  const auto codes = [](auto const& table) {
    std::multiset<std::uint64_t> set;
    for (const auto& entry : table) {
      set.insert(entry.code);
    }
    return set;
  };
  const auto pinned = [](auto const& table) {
    std::multiset<std::uint64_t> set;
    for (const PinnedCode& entry : table) {
      set.insert(entry.protocol);
    }
    return set;
  };
  EXPECT_EQ(codes(Xcp::kCommands), pinned(kCommands));
  EXPECT_EQ(codes(Xcp::kErrors), pinned(kErrors));
  EXPECT_EQ(codes(Xcp::kChecksumTypes), pinned(kChecksumTypes));
  EXPECT_EQ(Xcp::CommandName(0x42), "");
  EXPECT_EQ(Xcp::ErrorName(0x42), "");
}

}  // namespace
