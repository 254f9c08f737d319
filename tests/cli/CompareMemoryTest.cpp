/*
 * Checks CompareMemory, which compares firmware segments with flash read through a MemoryReader
 * and returns the first mismatch or nothing, and the text DescribeMismatch makes of it. Each test
 * fills a FakeFlash, then hands its Reader over with the segments. Reads outside the fake range
 * throw, and the last test expects such a read to come back as a mismatch without a found byte.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "SimulateMode.h"

namespace Cli {
namespace {

// Flash of 0x2000 bytes at 0x1000, all 0xFF but what a test sets.
class FakeFlash {
 public:
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(0x2000, 0xFF);
  MemoryReader Reader() {
    // The lambda keeps a pointer to this object, so a reader must not outlive its FakeFlash, and
    // it sees bytes changed after it was made.
    return [this](std::uint32_t address, std::uint32_t length) {
      if (address < 0x1000 || address + length > 0x3000) {
        throw std::out_of_range("outside flash");
      }
      return std::vector<std::uint8_t>(bytes.begin() + (address - 0x1000),
                                       bytes.begin() + (address - 0x1000 + length));
    };
  }
};

TEST(CompareMemory, EqualMemoryHasNoMismatch) {
  FakeFlash flash;
  std::vector<SegmentCopy> segments{{0x1000, std::vector<std::uint8_t>(5000, 0x5A)}, {0x2F00, {1, 2, 3}}};
  std::fill(flash.bytes.begin(), flash.bytes.begin() + 5000, 0x5A);
  flash.bytes[0x1F00] = 1;
  flash.bytes[0x1F01] = 2;
  flash.bytes[0x1F02] = 3;
  EXPECT_FALSE(CompareMemory(segments, flash.Reader()).has_value());
}

TEST(CompareMemory, FindsTheFirstDifferingByte) {
  FakeFlash flash;
  std::vector<SegmentCopy> segments{{0x1000, std::vector<std::uint8_t>(5000, 0x00)}};
  std::fill(flash.bytes.begin(), flash.bytes.begin() + 4500, 0x00);
  const std::optional<Mismatch> mismatch = CompareMemory(segments, flash.Reader());
  ASSERT_TRUE(mismatch.has_value());
  // 4500 is 0x1194, which gives the 0x00002194 in the text below.
  EXPECT_EQ(mismatch->address, 0x1000u + 4500u);
  EXPECT_EQ(DescribeMismatch(*mismatch), "at 0x00002194: the file has 0x00, the simulated ECU 0xFF");
}

TEST(CompareMemory, TheSimulatedBootloadersOwnWordIsLeftOut) {
  FakeFlash flash;
  std::vector<SegmentCopy> segments{{0x1000, std::vector<std::uint8_t>(0x100, 0xFF)}};
  // Index 0x10 is address 0x1010: the first and the last byte of the word differ from the file.
  flash.bytes[0x10] = 0x12;
  flash.bytes[0x13] = 0x34;
  EXPECT_FALSE(CompareMemory(segments, flash.Reader(), 0x1010).has_value());
  // Only those four bytes: the next one counts again.
  flash.bytes[0x14] = 0x56;
  const std::optional<Mismatch> mismatch = CompareMemory(segments, flash.Reader(), 0x1010);
  ASSERT_TRUE(mismatch.has_value());
  EXPECT_EQ(mismatch->address, 0x1014u);
  EXPECT_EQ(CompareMemory(segments, flash.Reader())->address, 0x1010u);
}

TEST(CompareMemory, ASegmentPastTheFlashEndIsAMismatch) {
  FakeFlash flash;
  // The first two bytes match the 0xFF at 0x2FFE and 0x2FFF; the third lies at 0x3000, one past
  // the end.
  std::vector<SegmentCopy> segments{{0x2FFE, {0xFF, 0xFF, 0x12}}};
  const std::optional<Mismatch> mismatch = CompareMemory(segments, flash.Reader());
  ASSERT_TRUE(mismatch.has_value());
  EXPECT_EQ(mismatch->address, 0x3000u);
  EXPECT_FALSE(mismatch->found.has_value());
  EXPECT_EQ(DescribeMismatch(*mismatch),
            "at 0x00003000: the file has 0x12, which lies outside the simulated ECU's flash");
}

}  // namespace
}  // namespace Cli
