// The textual form of faults: what each valid text means, and that invalid ones are refused with a reason.
#include <gtest/gtest.h>

#include "EcuSimulator.h"

namespace SimTest {
namespace {

using Sim::Fault;
using Sim::FaultKind;

struct ValidCase {
  const char* text;
  FaultKind kind;
  std::uint8_t command;
  std::optional<std::uint32_t> address;
  std::uint32_t occurrence;
  std::uint8_t errorCode;
  std::uint32_t count;
};

const ValidCase kValid[] = {
    {"silent-connect", FaultKind::SilentConnect, 0xFF, std::nullopt, 1, 0x31, 1},
    {"SILENT-CONNECT", FaultKind::SilentConnect, 0xFF, std::nullopt, 1, 0x31, 1},
    {"error:PROGRAM_CLEAR#3", FaultKind::ErrorAtCommand, 0xD1, std::nullopt, 3, 0x31, 1},
    {"error:PROGRAM@0x08004100:0x31", FaultKind::ErrorAtCommand, 0xD0, 0x08004100u, 1, 0x31, 1},
    {"error:program@0x08004100#2:access_denied", FaultKind::ErrorAtCommand, 0xD0, 0x08004100u, 2, 0x24, 1},
    {"error:PROGRAM_MAX#2@134234112:VERIFY", FaultKind::ErrorAtCommand, 0xC9, 0x08004000u, 2, 0x32, 1},
    {"error:SET_MTA:OUT_OF_RANGE", FaultKind::ErrorAtCommand, 0xF6, std::nullopt, 1, 0x22, 1},
    {"error:0xD2:ACCESS_LOCKED", FaultKind::ErrorAtCommand, 0xD2, std::nullopt, 1, 0x25, 1},
    {"error:*#7:16", FaultKind::ErrorAtCommand, 0x00, std::nullopt, 7, 0x10, 1},
    {"silent:PROGRAM_START", FaultKind::SilentAtCommand, 0xD2, std::nullopt, 1, 0x31, 1},
    {"silent:PROGRAM_RESET", FaultKind::SilentAtCommand, 0xCF, std::nullopt, 1, 0x31, 1},
    {"busy:PROGRAM:5", FaultKind::Busy, 0xD0, std::nullopt, 1, 0x31, 5},
    {"busy:PROGRAM_CLEAR#2", FaultKind::Busy, 0xD1, std::nullopt, 2, 0x31, 1},
    {"busy:PROGRAM_MAX:100000", FaultKind::Busy, 0xC9, std::nullopt, 1, 0x31, 100000},
    {"garble:CONNECT", FaultKind::Garble, 0xFF, std::nullopt, 1, 0x31, 1},
    {"garble:GET_STATUS#2", FaultKind::Garble, 0xFD, std::nullopt, 2, 0x31, 1},
    {"truncate:GET_STATUS", FaultKind::Truncate, 0xFD, std::nullopt, 1, 0x31, 1},
    {"truncate:UPLOAD", FaultKind::Truncate, 0xF5, std::nullopt, 1, 0x31, 1},
    {"error:DISCONNECT", FaultKind::ErrorAtCommand, 0xFE, std::nullopt, 1, 0x31, 1},
    {"error:SYNCH", FaultKind::ErrorAtCommand, 0xFC, std::nullopt, 1, 0x31, 1},
    {"hangup:20", FaultKind::HangUp, 0x00, std::nullopt, 1, 0x31, 20},
    {"hangup:0x10", FaultKind::HangUp, 0x00, std::nullopt, 1, 0x31, 16},
};

class ParseValidFault : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ParseValidFault, MeansWhatItSays) {
  std::string error = "stale";
  const auto fault = Sim::ParseFault(GetParam().text, error);
  ASSERT_TRUE(fault.has_value()) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(fault->kind, GetParam().kind);
  EXPECT_EQ(fault->command, GetParam().command);
  EXPECT_EQ(fault->address, GetParam().address);
  EXPECT_EQ(fault->occurrence, GetParam().occurrence);
  EXPECT_EQ(fault->errorCode, GetParam().errorCode);
  EXPECT_EQ(fault->count, GetParam().count);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseValidFault, ::testing::ValuesIn(kValid));

struct InvalidCase {
  const char* text;
  const char* reasonPart;
};

const InvalidCase kInvalid[] = {
    {"", "unknown kind"},
    {"explode:CONNECT", "unknown kind 'explode'"},
    {"silent-connect:3", "takes nothing"},
    {"error", "a command is needed"},
    {"error:", "a command is needed"},
    {"error:FLASH", "unknown command 'FLASH'"},
    {"error:0x100", "unknown command"},
    {"error:PROGRAM#0", "occurrence"},
    {"error:PROGRAM#", "occurrence"},
    {"error:PROGRAM#x", "occurrence"},
    {"error:PROGRAM#1#2", "occurrence"},
    {"error:PROGRAM@", "address"},
    {"error:PROGRAM@0x1@0x2", "address"},
    {"error:PROGRAM@0x100000000", "address"},
    {"error:PROGRAM:NOPE", "unknown error code 'NOPE'"},
    {"error:PROGRAM:256", "unknown error code"},
    {"error:PROGRAM:", "unknown error code"},
    {"silent:PROGRAM:5", "takes no ':' parameter"},
    {"garble:CONNECT:1", "takes no ':' parameter"},
    {"truncate:GET_STATUS:1", "takes no ':' parameter"},
    {"busy:PROGRAM:many", "busy needs a count"},
    {"busy:PROGRAM:-1", "busy needs a count"},
    {"hangup", "frame count"},
    {"hangup:0", "frame count"},
    {"hangup:x", "frame count"},
    {"hangup:5:6", "frame count"},
};

class ParseInvalidFault : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(ParseInvalidFault, IsRefusedWithAReason) {
  std::string error;
  EXPECT_EQ(Sim::ParseFault(GetParam().text, error), std::nullopt);
  EXPECT_NE(error.find("invalid fault '" + std::string(GetParam().text) + "'"), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().reasonPart), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Table, ParseInvalidFault, ::testing::ValuesIn(kInvalid));

TEST(FaultSyntaxHelp, NamesEveryKind) {
  const std::string_view help = Sim::FaultSyntaxHelp();
  for (const char* word :
       {"silent-connect", "error:", "silent:", "busy:", "garble:", "truncate:", "hangup:"}) {
    EXPECT_NE(help.find(word), std::string_view::npos) << word;
  }
}

}  // namespace
}  // namespace SimTest
