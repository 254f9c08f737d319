// The flash memory model on its own: sectors, regions, the bootloader area.
#include "FlashMemory.h"

#include <gtest/gtest.h>

namespace SimTest {
namespace {

using Sim::FlashMemory;
using Bytes = std::vector<std::uint8_t>;

TEST(FlashMemoryTest, EraseWidensToWholeSectors) {
  // The arguments are the regions as start and size, the sector size, the bootloader area (size 0
  // for none) and the fill byte. Filling with 0x00 lets erased bytes, 0xFF, stand out.
  FlashMemory memory({{0x1000, 0x4000}}, 0x400, {0, 0}, 0x00);
  std::uint32_t sectors = 0;
  ASSERT_EQ(memory.Erase(0x1500, 0x400, sectors), FlashMemory::Result::Ok);  // touches 0x1400 and 0x1800
  EXPECT_EQ(sectors, 2u);
  // The bytes just outside the two sectors, 0x13FF and 0x1C00, must keep the fill.
  EXPECT_EQ(memory.Read(0x13FF, 1), Bytes{0x00});
  EXPECT_EQ(memory.Read(0x1400, 0x800), Bytes(0x800, 0xFF));
  EXPECT_EQ(memory.Read(0x1C00, 1), Bytes{0x00});
}

TEST(FlashMemoryTest, EraseAcrossAdjacentRegionsAndPartialLastSector) {
  // The first region ends in a partial sector; sectors of the second count from its own start.
  FlashMemory memory({{0x2600, 0x100}, {0x2000, 0x600}}, 0x400, {0, 0}, 0x00);
  // The regions are given out of order but touch at 0x2600, so together they cover 0x2000 to
  // 0x26FF, 0x700 bytes.
  EXPECT_TRUE(memory.Contains(0x2000, 0x700));
  EXPECT_FALSE(memory.Contains(0x2000, 0x701));
  std::uint32_t sectors = 0;
  // Two bytes, one on each side of 0x2600. They hit the short sector 0x2400-0x25FF and the sector
  // 0x2600-0x26FF; counted from 0x2000 alone, both would fall into a single sector.
  ASSERT_EQ(memory.Erase(0x25FF, 2, sectors), FlashMemory::Result::Ok);
  EXPECT_EQ(sectors, 2u);
  EXPECT_EQ(memory.Read(0x2000, 0x400), Bytes(0x400, 0x00));
  EXPECT_EQ(memory.Read(0x2400, 0x300), Bytes(0x300, 0xFF));
}

TEST(FlashMemoryTest, GapBetweenRegionsIsOutOfRange) {
  FlashMemory memory({{0x1000, 0x100}, {0x1200, 0x100}}, 0x100, {0, 0});
  std::uint32_t sectors = 0;
  // The range 0x10F0-0x110F begins in the first region and runs into the gap at 0x1100.
  EXPECT_EQ(memory.Erase(0x10F0, 0x20, sectors), FlashMemory::Result::OutOfRange);
  const Bytes data(0x20, 0x11);
  EXPECT_EQ(memory.Program(0x10F0, data.data(), 0x20), FlashMemory::Result::OutOfRange);
  EXPECT_THROW(memory.Read(0x10F0, 0x20), std::out_of_range);
  // This shorter write ends exactly at 0x10FF. It also shows that the refused one wrote nothing,
  // since programmed bytes would give NotErased.
  EXPECT_EQ(memory.Program(0x10F0, data.data(), 0x10), FlashMemory::Result::Ok);
}

TEST(FlashMemoryTest, ProgramOnlyOverErasedBytesAndNeverIntoBootloader) {
  FlashMemory memory({{0x0, 0x1000}}, 0x100, {0x0, 0x200});
  const Bytes data{0x12, 0x34};
  // One byte in the bootloader, 0x1FF, is enough to refuse both.
  EXPECT_EQ(memory.Program(0x1FF, data.data(), 2), FlashMemory::Result::AccessDenied);
  EXPECT_EQ(memory.Program(0x200, data.data(), 2), FlashMemory::Result::Ok);
  // 0x201 already holds 0x34 while 0x202 is free. The write is refused as a whole, so the read
  // below still finds 0xFF at 0x202.
  EXPECT_EQ(memory.Program(0x201, data.data(), 2), FlashMemory::Result::NotErased);
  EXPECT_EQ(memory.Read(0x200, 3), (Bytes{0x12, 0x34, 0xFF}));
  std::uint32_t sectors = 0;
  // Covers 0x100-0x2FF, half of it bootloader. The allowed half is not erased either, as the
  // surviving data at 0x200 shows.
  EXPECT_EQ(memory.Erase(0x100, 0x200, sectors), FlashMemory::Result::AccessDenied);
  EXPECT_EQ(memory.Read(0x200, 2), (Bytes{0x12, 0x34}));
  EXPECT_EQ(memory.Erase(0x200, 1, sectors), FlashMemory::Result::Ok);
  EXPECT_EQ(memory.Read(0x200, 2), (Bytes{0xFF, 0xFF}));
}

TEST(FlashMemoryTest, RefusesBadLayouts) {
  // Three layouts are refused: a sector size of zero, regions overlapping at 0x80-0xFF, and a
  // region whose end, 0xFFFFFF00 + 0x200, passes the 32-bit address space.
  EXPECT_THROW(FlashMemory({{0x0, 0x100}}, 0, {0, 0}), std::invalid_argument);
  EXPECT_THROW(FlashMemory({{0x0, 0x100}, {0x80, 0x100}}, 0x10, {0, 0}), std::invalid_argument);
  EXPECT_THROW(FlashMemory({{0xFFFFFF00, 0x200}}, 0x10, {0, 0}), std::invalid_argument);
}

}  // namespace
}  // namespace SimTest
