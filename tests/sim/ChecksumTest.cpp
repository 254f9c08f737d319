// The simulator's own checksums: the CRCs against their published check values, the sums against hand-made
// cases in both byte orders.
#include <gtest/gtest.h>

#include <string_view>

#include "Checksum.h"

namespace SimTest {
namespace {

using Sim::ChecksumType;

// Runs byte strings through the simulator's checksum functions and compares the results with fixed
// values. Each table row becomes one test, which repeats the row's bytes into a buffer, sums them
// under the given type and byte order and expects the stored number. Two plain tests cover what a
// single sum can't show: that a CRC can be continued from an earlier result, and which types work
// on words of more than one byte.
struct ChecksumCase {
  const char* name;
  ChecksumType type;
  std::string_view bytes;
  std::size_t repeat;  // the bytes as often as this, built in the test
  bool bigEndian;
  std::uint32_t checksum;
};

// googletest finds this by argument lookup and prints a failing row by its name instead of dumping
// the struct's raw bytes.
void PrintTo(const ChecksumCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::string_view kCheckString = "123456789";
// 01 02 03 04 FF FE 80 00: words 0x0201 0x0403 0xFEFF 0x0080 little-endian, 0x0102 0x0304 0xFFFE 0x8000 big.
constexpr std::string_view kWords{"\x01\x02\x03\x04\xFF\xFE\x80\x00", 8};

// kWords adds up to 0x287 bytewise, so an 8-bit sum keeps 0x87. As little-endian 16-bit words it
// gives 0x10583, which Add22 cuts to 0x0583 and Add24 keeps. The 70000 bytes of 0xFF make
// 17850000, or 0x01105E90, enough to overflow 8 and 16 bits.
const ChecksumCase kCases[] = {
    {"Crc32CheckValue", ChecksumType::Crc32, kCheckString, 1, false, 0xCBF43926},
    {"Crc32CheckValueBigEndianSlave", ChecksumType::Crc32, kCheckString, 1, true, 0xCBF43926},
    {"Crc16CheckValue", ChecksumType::Crc16, kCheckString, 1, false, 0xBB3D},
    {"Crc16CittCheckValue", ChecksumType::Crc16Citt, kCheckString, 1, false, 0x29B1},
    {"Crc32OfNothing", ChecksumType::Crc32, "", 1, false, 0x00000000},
    {"Crc16CittOfNothingIsItsInit", ChecksumType::Crc16Citt, "", 1, false, 0xFFFF},
    {"Crc32OfTwoCheckStrings", ChecksumType::Crc32, kCheckString, 2, false, 0x4B837AE4},
    {"Add11WrapsInto8Bits", ChecksumType::Add11, kWords, 1, false, 0x87},
    {"Add12", ChecksumType::Add12, kWords, 1, true, 0x0287},
    {"Add14", ChecksumType::Add14, kWords, 1, false, 0x00000287},
    {"Add11OverManyBytes", ChecksumType::Add11, "\xFF", 70000, false, 0x90},
    {"Add12OverManyBytes", ChecksumType::Add12, "\xFF", 70000, false, 0x5E90},
    {"Add14OverManyBytes", ChecksumType::Add14, "\xFF", 70000, false, 0x01105E90},
    {"Add22LittleEndian", ChecksumType::Add22, kWords, 1, false, 0x0583},
    {"Add22BigEndian", ChecksumType::Add22, kWords, 1, true, 0x8404},
    {"Add24LittleEndian", ChecksumType::Add24, kWords, 1, false, 0x00010583},
    {"Add24BigEndian", ChecksumType::Add24, kWords, 1, true, 0x00018404},
    {"Add44LittleEndian", ChecksumType::Add44, kWords, 1, false, 0x04840100},
    {"Add44BigEndianWrapsInto32Bits", ChecksumType::Add44, kWords, 1, true, 0x01008304},
    {"UserDefinedIsTheInvertedCrc32", ChecksumType::UserDefined, kCheckString, 1, false, ~0xCBF43926u},
    {"CodeOutsideTheTableSumsLikeUserDefined", static_cast<ChecksumType>(0x0A), kCheckString, 1, false,
     ~0xCBF43926u},
};

class ChecksumValue : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(ChecksumValue, IsTheExpectedOne) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < GetParam().repeat; ++i) {
    bytes.insert(bytes.end(), GetParam().bytes.begin(), GetParam().bytes.end());
  }
  EXPECT_EQ(Sim::ComputeChecksum(GetParam().type, bytes, GetParam().bigEndian), GetParam().checksum);
}

// The row name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, ChecksumValue, ::testing::ValuesIn(kCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Crc32, ChainsLikeOneRun) {
  const std::vector<std::uint8_t> whole(kCheckString.begin(), kCheckString.end());
  const std::span<const std::uint8_t> all(whole);
  // The finished CRC of "1234" goes in as the start value for "56789", so callers can sum a block
  // in pieces without undoing a final inversion themselves.
  EXPECT_EQ(Sim::Crc32(all.subspan(4), Sim::Crc32(all.first(4))), 0xCBF43926u);
}

TEST(ChecksumWordSize, OnlyTheWordSumsHaveOne) {
  EXPECT_EQ(Sim::ChecksumWordSize(ChecksumType::Add22), 2u);
  EXPECT_EQ(Sim::ChecksumWordSize(ChecksumType::Add24), 2u);
  EXPECT_EQ(Sim::ChecksumWordSize(ChecksumType::Add44), 4u);
  for (const ChecksumType type :
       {ChecksumType::Add11, ChecksumType::Add12, ChecksumType::Add14, ChecksumType::Crc16,
        ChecksumType::Crc16Citt, ChecksumType::Crc32, ChecksumType::UserDefined}) {
    // The cast puts the type's numeric code in the failure message, since the loop gives no other
    // hint of which type failed.
    EXPECT_EQ(Sim::ChecksumWordSize(type), std::nullopt) << static_cast<int>(type);
  }
}

}  // namespace
}  // namespace SimTest
