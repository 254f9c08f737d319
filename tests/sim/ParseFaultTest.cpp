// The textual form of faults: what each valid text means, and that invalid ones are refused with a reason.
#include <gtest/gtest.h>

#include "FaultText.h"

namespace SimTest {
namespace {

using Sim::Fault;
using Sim::FaultKind;

// One text and the fields of the Fault it must give. Fields that the text leaves out are listed
// too, with their defaults, so a parser that sets too much fails as well.
struct ValidCase {
  const char* text;
  FaultKind kind;
  std::uint8_t command;
  std::optional<std::uint32_t> address;
  std::uint32_t occurrence;
  // 0x31 wherever the text names no error code, also for kinds that take none.
  std::uint8_t errorCode;
  // The number after busy or hangup, and 1 for the rest: "busy:PROGRAM:5" gives 5, "hangup:0x10"
  // gives 16, and busy without a number gives 1.
  std::uint32_t count;
};

// The rows cover the freedoms of the syntax: upper or lower case, command names or codes, decimal
// or hexadecimal numbers, and occurrence and address in either order. In
// "error:PROGRAM_MAX#2@134234112:VERIFY" the decimal address is 0x08004000 and VERIFY is 0x32. A
// `*` gives command 0x00, a value that cannot be written as a number, as kInvalid shows.
// silent-connect takes no command in its text, yet carries CONNECT's code 0xFF.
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
    {"error:BUILD_CHECKSUM:PGM_ACTIVE", FaultKind::ErrorAtCommand, 0xF3, std::nullopt, 1, 0x12, 1},
    {"silent:build_checksum@0x08004000", FaultKind::SilentAtCommand, 0xF3, 0x08004000u, 1, 0x31, 1},
};

class ParseValidFault : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ParseValidFault, MeansWhatItSays) {
  // Starts non-empty so that the check below proves that a successful parse clears the text left
  // by an earlier failure.
  std::string error = "stale";
  const auto fault = Sim::ParseFault(GetParam().text, error);
  // Has to be an ASSERT: it ends the test here, while an EXPECT would go on and dereference an
  // empty optional.
  ASSERT_TRUE(fault.has_value()) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(fault->kind, GetParam().kind);
  EXPECT_EQ(fault->command, GetParam().command);
  EXPECT_EQ(fault->address, GetParam().address);
  EXPECT_EQ(fault->occurrence, GetParam().occurrence);
  EXPECT_EQ(fault->errorCode, GetParam().errorCode);
  EXPECT_EQ(fault->count, GetParam().count);
}

// ValuesIn makes one test per row, numbered by position, so a row inserted in the middle renumbers
// those after it.
INSTANTIATE_TEST_SUITE_P(Table, ParseValidFault, ::testing::ValuesIn(kValid));

// A text that must be refused and a fragment of the message it must give. The fragment ties the
// refusal to the intended cause, since a text could otherwise be refused for some other reason and
// still pass.
struct InvalidCase {
  const char* text;
  const char* reasonPart;
};

// Many rows sit just beyond a limit. 0x100 and 256 are one above a byte, 0x100000000 is one above
// 32 bits, bit 8 follows the last bit 7, and occurrences, busy counts, frame counts and noise
// rates start at 1. An empty part is not the same as an absent one: "error:PROGRAM:" is refused,
// although error without the last colon falls back to the default code. Repeated parts such as
// "#1#2", two addresses or two seeds are refused rather than letting one of them win.
const InvalidCase kInvalid[] = {
    {"", "unknown kind"},
    {"explode:CONNECT", "unknown kind 'explode'"},
    {"silent-connect:3", "takes nothing"},
    {"error", "a command is needed"},
    {"error:", "a command is needed"},
    {"error:FLASH", "unknown command 'FLASH'"},
    {"error:0x100", "unknown command"},
    {"error:0", "unknown command '0'"},
    {"flip:0x00", "unknown command '0x00'"},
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
    {"busy:PROGRAM:0", "busy needs a count of 1 or more"},
    {"hangup", "frame count"},
    {"hangup:0", "frame count"},
    {"hangup:x", "frame count"},
    {"hangup:5:6", "frame count"},
    {"flip", "a command is needed"},
    {"flip:", "a command is needed"},
    {"flip:FLASH", "unknown command 'FLASH'"},
    {"flip:PROGRAM#0", "occurrence"},
    {"flip:PROGRAM:", "flip needs BYTE.BIT"},
    {"flip:PROGRAM:3", "flip needs BYTE.BIT"},
    {"flip:PROGRAM:3.", "flip needs BYTE.BIT"},
    {"flip:PROGRAM:.3", "flip needs BYTE.BIT"},
    {"flip:PROGRAM:3.8", "flip needs BYTE.BIT"},
    {"flip:PROGRAM:256.0", "flip needs BYTE.BIT"},
    {"flip:PROGRAM:x.1", "flip needs BYTE.BIT"},
    {"flip:PROGRAM:1.1.1", "flip needs BYTE.BIT"},
    {"noise", "noise needs a number of bytes per flipped bit"},
    {"noise:", "noise needs a number of bytes per flipped bit"},
    {"noise:0", "noise needs a number of bytes per flipped bit"},
    {"noise:ten", "noise needs a number of bytes per flipped bit"},
    {"noise:10:", "'' is neither one direction"},
    {"noise:10:sideways", "'sideways' is neither one direction"},
    {"noise:10:both:to-ecu", "'to-ecu' is neither one direction"},
    {"noise:10:seed=", "noise takes one seed=S"},
    {"noise:10:seed=x", "noise takes one seed=S"},
    {"noise:10:seed=1:seed=2", "noise takes one seed=S"},
    {"noise:10:seed=0x100000000", "noise takes one seed=S"},
};

class ParseInvalidFault : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(ParseInvalidFault, IsRefusedWithAReason) {
  std::string error;
  EXPECT_EQ(Sim::ParseFault(GetParam().text, error), std::nullopt);
  // The message has to quote the whole text as it was given, not just the part that failed, so
  // that a user who passes several faults can tell which one is meant.
  EXPECT_NE(error.find("invalid fault '" + std::string(GetParam().text) + "'"), std::string::npos) << error;
  EXPECT_NE(error.find(GetParam().reasonPart), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Table, ParseInvalidFault, ::testing::ValuesIn(kInvalid));

// Like ValidCase, for the flip and noise kinds, with the fields that only these use. It has no
// error code, so the test below does not check that one.
struct LineFaultCase {
  const char* text;
  FaultKind kind;
  std::uint8_t command;
  std::optional<std::uint32_t> address;
  std::uint32_t occurrence;
  // nullopt when the text has no BYTE.BIT, which differs from an explicit byte 0 as in "0.7".
  std::optional<std::uint8_t> flipByte;
  std::uint8_t flipBit;
  // For noise, the number of bytes per flipped bit; flip leaves it at 1.
  std::uint32_t count;
  Sim::NoiseDirection direction;
  std::uint32_t seed;
};

// GoogleTest finds this overload through the namespace of the type and prints the text for a
// failing row. Without it the report would show the raw bytes of the struct.
void PrintTo(const LineFaultCase& c, std::ostream* os) {
  *os << c.text;
}

using Sim::NoiseDirection;

// In "flip:0xD0:0x1.0" the part before the dot is byte 1 and the part after it bit 0, and either
// may be hexadecimal. Bytes reach 255 and bits 7. Noise without further parts goes to the ECU with
// seed 1; direction and seed may come in either order and in any case, so
// "NOISE:1:SEED=0x10:To-Ecu" means seed 16. Seed 0 is valid, unlike a rate of 0.
const LineFaultCase kLineFaults[] = {
    {"flip:PROGRAM_MAX#7", FaultKind::Flip, 0xC9, std::nullopt, 7, std::nullopt, 0, 1, NoiseDirection::ToEcu,
     1},
    {"flip:SET_MTA:6.0", FaultKind::Flip, 0xF6, std::nullopt, 1, 6, 0, 1, NoiseDirection::ToEcu, 1},
    {"FLIP:*@0x08004000#2:0.7", FaultKind::Flip, 0x00, 0x08004000u, 2, 0, 7, 1, NoiseDirection::ToEcu, 1},
    {"flip:0xD0:0x1.0", FaultKind::Flip, 0xD0, std::nullopt, 1, 1, 0, 1, NoiseDirection::ToEcu, 1},
    {"flip:UPLOAD:255.7", FaultKind::Flip, 0xF5, std::nullopt, 1, 255, 7, 1, NoiseDirection::ToEcu, 1},
    {"noise:10000", FaultKind::Noise, 0x00, std::nullopt, 1, std::nullopt, 0, 10000, NoiseDirection::ToEcu,
     1},
    {"noise:10000:both", FaultKind::Noise, 0x00, std::nullopt, 1, std::nullopt, 0, 10000,
     NoiseDirection::Both, 1},
    {"noise:5000:from-ecu:seed=42", FaultKind::Noise, 0x00, std::nullopt, 1, std::nullopt, 0, 5000,
     NoiseDirection::FromEcu, 42},
    {"NOISE:1:SEED=0x10:To-Ecu", FaultKind::Noise, 0x00, std::nullopt, 1, std::nullopt, 0, 1,
     NoiseDirection::ToEcu, 16},
    {"noise:0x100:seed=0", FaultKind::Noise, 0x00, std::nullopt, 1, std::nullopt, 0, 256,
     NoiseDirection::ToEcu, 0},
};

class ParseLineFault : public ::testing::TestWithParam<LineFaultCase> {};

// Follows the same steps as the test of ParseValidFault, but compares the flip and noise fields.
// Checking them for both kinds also shows that a flip leaves the noise settings at their defaults
// and that noise sets no flip position.
TEST_P(ParseLineFault, MeansWhatItSays) {
  std::string error = "stale";
  const auto fault = Sim::ParseFault(GetParam().text, error);
  ASSERT_TRUE(fault.has_value()) << error;
  EXPECT_EQ(error, "");
  EXPECT_EQ(fault->kind, GetParam().kind);
  EXPECT_EQ(fault->command, GetParam().command);
  EXPECT_EQ(fault->address, GetParam().address);
  EXPECT_EQ(fault->occurrence, GetParam().occurrence);
  EXPECT_EQ(fault->flipByte, GetParam().flipByte);
  EXPECT_EQ(fault->flipBit, GetParam().flipBit);
  EXPECT_EQ(fault->count, GetParam().count);
  EXPECT_EQ(fault->noiseDirection, GetParam().direction);
  EXPECT_EQ(fault->noiseSeed, GetParam().seed);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseLineFault, ::testing::ValuesIn(kLineFaults));

// A name or number and the type it must give; numbers are the codes that BUILD_CHECKSUM answers
// carry.
struct ChecksumTypeCase {
  const char* text;
  Sim::ChecksumType type;
};

void PrintTo(const ChecksumTypeCase& c, std::ostream* os) {
  *os << c.text;
}

// A number is taken as the code itself, even when no name stands for it: "10" becomes 0x0A, hence
// the cast. A code that has a name gives the same value as the name, so "0x09" equals "crc_32" and
// "0xFF" equals "USER_DEFINED".
const ChecksumTypeCase kChecksumTypes[] = {
    {"ADD_11", Sim::ChecksumType::Add11},
    {"add_12", Sim::ChecksumType::Add12},
    {"ADD_14", Sim::ChecksumType::Add14},
    {"ADD_22", Sim::ChecksumType::Add22},
    {"ADD_24", Sim::ChecksumType::Add24},
    {"ADD_44", Sim::ChecksumType::Add44},
    {"CRC_16", Sim::ChecksumType::Crc16},
    {"CRC_16_CITT", Sim::ChecksumType::Crc16Citt},
    {"crc_32", Sim::ChecksumType::Crc32},
    {"USER_DEFINED", Sim::ChecksumType::UserDefined},
    {"none", Sim::ChecksumType::None},
    {"0x09", Sim::ChecksumType::Crc32},
    {"10", static_cast<Sim::ChecksumType>(0x0A)},
    {"0xFF", Sim::ChecksumType::UserDefined},
};

class ParseChecksumType : public ::testing::TestWithParam<ChecksumTypeCase> {};

TEST_P(ParseChecksumType, NamesOrCodes) {
  std::string error = "stale";
  EXPECT_EQ(Sim::ParseChecksumType(GetParam().text, error), GetParam().type);
  EXPECT_EQ(error, "");
}

INSTANTIATE_TEST_SUITE_P(Table, ParseChecksumType, ::testing::ValuesIn(kChecksumTypes));

// The match is exact apart from case: a missing underscore or a trailing space is enough for a
// refusal. 0x100 is the first number that no longer fits the one-byte code.
TEST(ParseChecksumTypeRefuses, UnknownNamesAndCodesAbove255) {
  for (const char* text : {"", "CRC_64", "ADD11", "0x100", "-1", "CRC_32 "}) {
    std::string error;
    EXPECT_EQ(Sim::ParseChecksumType(text, error), std::nullopt) << text;
    EXPECT_NE(error.find("invalid checksum type '" + std::string(text) + "'"), std::string::npos) << error;
  }
}

// Looks for fragments only, so the help may be reworded freely, but a kind or parameter that is
// dropped from it fails here.
TEST(FaultSyntaxHelp, NamesEveryKind) {
  const std::string_view help = Sim::FaultSyntaxHelp();
  for (const char* word : {"silent-connect", "error:", "silent:", "busy:", "garble:", "truncate:", "hangup:",
                           "flip:", "noise:", "BUILD_CHECKSUM", "BYTE.BIT", "seed="}) {
    EXPECT_NE(help.find(word), std::string_view::npos) << word;
  }
}

}  // namespace
}  // namespace SimTest
