// The master's checksums against known check values (the CRCs over "123456789") and sums worked out by hand
// in both byte orders; the test slave's own checksums against the same values, so that the two agree only by
// both being right.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Checksum.h"
#include "MemorySlave.h"

namespace SessionTest {
namespace {

namespace Checksum = OpenBlt::Session::Checksum;

struct ChecksumCase {
  const char* name;
  std::uint8_t type;
  bool bigEndian;
  std::vector<std::uint8_t> bytes;
  std::uint32_t value;
};

void PrintTo(const ChecksumCase& checksum, std::ostream* out) {
  *out << checksum.name;
}

std::vector<std::uint8_t> CheckString() {
  const std::string text = "123456789";
  return {text.begin(), text.end()};
}

// 01 02 03 04 FF FF 10 20: bytes add up to 0x238; as 16-bit words 0x0201 + 0x0403 + 0xFFFF + 0x2010 =
// 0x12613 (little-endian) or 0x0102 + 0x0304 + 0xFFFF + 0x1020 = 0x11425 (big-endian); as 32-bit words
// 0x04030201 + 0x2010FFFF = 0x24140200 or 0x01020304 + 0xFFFF1020 = 0x101011324, 0x01011324 in 32 bits.
const std::vector<std::uint8_t> kWords{0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0x10, 0x20};

std::vector<ChecksumCase> Cases() {
  return {
      {"Crc32", 0x09, false, CheckString(), 0xCBF43926},
      {"Crc16", 0x07, false, CheckString(), 0xBB3D},
      {"Crc16Citt", 0x08, false, CheckString(), 0x29B1},
      {"Crc32BigEndianSlave", 0x09, true, CheckString(), 0xCBF43926},  // bytes: no byte order
      {"Crc32OfNothing", 0x09, false, {}, 0x00000000},
      {"Crc16CittOfNothing", 0x08, false, {}, 0xFFFF},
      {"Add11", 0x01, false, kWords, 0x38},
      {"Add12", 0x02, false, kWords, 0x0238},
      {"Add14", 0x03, false, kWords, 0x00000238},
      {"Add11Wraps", 0x01, false, std::vector<std::uint8_t>(300, 0xFF), (300 * 0xFF) & 0xFF},
      {"Add22LittleEndian", 0x04, false, kWords, 0x2613},
      {"Add22BigEndian", 0x04, true, kWords, 0x1425},
      {"Add24LittleEndian", 0x05, false, kWords, 0x00012613},
      {"Add24BigEndian", 0x05, true, kWords, 0x00011425},
      {"Add44LittleEndian", 0x06, false, kWords, 0x24140200},
      {"Add44BigEndian", 0x06, true, kWords, 0x01011324},
  };
}

class KnownChecksum : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(KnownChecksum, MasterComputesIt) {
  const ChecksumCase& c = GetParam();
  const Checksum::Kind* kind = Checksum::Find(c.type);
  ASSERT_NE(kind, nullptr);
  EXPECT_EQ(Checksum::Compute(*kind, c.bytes, c.bigEndian), c.value);
}

TEST_P(KnownChecksum, TestSlaveComputesIt) {
  const ChecksumCase& c = GetParam();
  EXPECT_EQ(SlaveChecksum(c.type, c.bytes, c.bigEndian), c.value);
}

INSTANTIATE_TEST_SUITE_P(Values, KnownChecksum, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ChecksumCase>& caseInfo) {
                           return caseInfo.param.name;
                         });

TEST(ChecksumKinds, NamesWordSizesWidthsAndWhetherTheyAreSums) {
  struct Expected {
    std::uint8_t type;
    const char* name;
    std::size_t wordSize;
    unsigned bits;
    bool additive;
  };
  const Expected table[] = {
      {0x01, "ADD_11", 1, 8, true},   {0x02, "ADD_12", 1, 16, true},       {0x03, "ADD_14", 1, 32, true},
      {0x04, "ADD_22", 2, 16, true},  {0x05, "ADD_24", 2, 32, true},       {0x06, "ADD_44", 4, 32, true},
      {0x07, "CRC_16", 1, 16, false}, {0x08, "CRC_16_CITT", 1, 16, false}, {0x09, "CRC_32", 1, 32, false},
  };
  for (const Expected& expected : table) {
    const Checksum::Kind* kind = Checksum::Find(expected.type);
    ASSERT_NE(kind, nullptr) << int{expected.type};
    EXPECT_STREQ(kind->name, expected.name);
    EXPECT_EQ(kind->wordSize, expected.wordSize) << expected.name;
    EXPECT_EQ(kind->bits, expected.bits) << expected.name;
    EXPECT_EQ(kind->additive, expected.additive) << expected.name;
  }
}

TEST(ChecksumKinds, UserDefinedAndUnknownTypesCannotBeComputed) {
  EXPECT_EQ(Checksum::Find(0xFF), nullptr);
  EXPECT_EQ(Checksum::Find(0x00), nullptr);
  EXPECT_EQ(Checksum::Find(0x0A), nullptr);
  EXPECT_EQ(Checksum::Find(0x42), nullptr);
}

TEST(ChecksumKinds, OnlyTheLowBitsOfTheFieldCount) {
  const Checksum::Kind& add11 = *Checksum::Find(0x01);
  EXPECT_TRUE(Checksum::Matches(add11, 0x00000038, 0x38));
  EXPECT_TRUE(Checksum::Matches(add11, 0xABCDEF38, 0x38));
  EXPECT_FALSE(Checksum::Matches(add11, 0x00000039, 0x38));
  const Checksum::Kind& crc32 = *Checksum::Find(0x09);
  EXPECT_FALSE(Checksum::Matches(crc32, 0x4BF43926, 0xCBF43926));
}

}  // namespace
}  // namespace SessionTest
