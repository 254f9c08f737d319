// The memory file: every flash byte as S3 records, on request and at PROGRAM_RESET.
#include <gtest/gtest.h>

#include "SRecordReader.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace SimTest {
namespace {

// Filling with 0x00 keeps untouched flash distinct from erased flash, which reads 0xFF. The two
// regions hold 0x41 + 0x10 = 0x51 bytes, the total the tests below expect in the file.
Sim::Config SmallFlash() {
  Sim::Config config;
  config.flash = {{0x00030000, 0x10}, {0x00020000, 0x41}};  // uneven sizes: short last records
  config.sectorSize = 0x10;
  config.bootloader = {0, 0};
  config.initialFill = 0x00;
  return config;
}

using MemoryFileTest = SimFixture;

TEST_F(MemoryFileTest, HoldsEveryFlashByte) {
  Launch(SmallFlash());
  StartProgramming();
  ASSERT_EQ(link->Exchange(SetMta(0x00020010)), kPositive);
  // Erases just the sector 0x00020010 to 0x0002001F; the two bytes programmed next land at its
  // start, so the image holds filled, erased and programmed bytes side by side.
  ASSERT_EQ(link->Exchange(ProgramClear(0x10)), kPositive);
  ASSERT_EQ(link->Exchange(Program({0xDE, 0xAD})), kPositive);
  const TestSupport::TempDir dir;
  const std::string path = dir.File("all.s19");
  sim->WriteMemoryFile(path);
  const SRecordImage image = ReadSRecordFile(path);

  EXPECT_EQ(image.header, "ecusim");
  EXPECT_EQ(image.s7Records, 1);
  // The 65 bytes of one region take three records, the 16 bytes of the other take one.
  EXPECT_EQ(image.s3Records, 3 + 1);
  ASSERT_EQ(image.bytes.size(), 0x41u + 0x10u);
  for (const auto& [address, byte] : image.bytes) {
    std::uint8_t expected = 0x00;
    if (address == 0x00020010) {
      expected = 0xDE;
    } else if (address == 0x00020011) {
      expected = 0xAD;
    } else if (address > 0x00020011 && address < 0x00020020) {
      // The 14 bytes of the sector that were erased but not programmed.
      expected = 0xFF;
    }
    EXPECT_EQ(byte, expected) << std::hex << address;
  }
  // The last byte of each region: 0x00020000 + 0x40 and 0x00030000 + 0x0F. The loop checks values
  // only, so a shifted region could pass it.
  EXPECT_TRUE(image.bytes.count(0x00020040));
  EXPECT_TRUE(image.bytes.count(0x0003000F));
}

TEST_F(MemoryFileTest, WrittenAtProgramReset) {
  const TestSupport::TempDir dir;
  Sim::Config config = SmallFlash();
  config.memoryFile = dir.File("reset.s19");
  Launch(config);
  StartProgramming();
  ASSERT_EQ(link->Exchange({0xCF}), kPositive);
  // The file is read only after this wait, so it must be complete by the time the reset is
  // reported.
  ASSERT_TRUE(sim->WaitForReset(std::chrono::milliseconds(2000)));
  EXPECT_EQ(ReadSRecordFile(config.memoryFile).bytes.size(), 0x51u);
  EXPECT_EQ(sim->LastError(), "");
}

TEST_F(MemoryFileTest, WrittenAtDisconnect) {
  const TestSupport::TempDir dir;
  Sim::Config config = SmallFlash();
  config.memoryFile = dir.File("disconnect.s19");
  Launch(config);
  Connect();
  ASSERT_EQ(link->Exchange({0xFE}), kPositive);
  ASSERT_TRUE(sim->WaitForSessionEnd(std::chrono::milliseconds(2000)));
  // A zero timeout: the disconnect must already be on record once the session's end is.
  EXPECT_TRUE(sim->WaitForDisconnect(std::chrono::milliseconds(0)));
  EXPECT_EQ(ReadSRecordFile(config.memoryFile).bytes.size(), 0x51u);
  EXPECT_EQ(sim->LastError(), "");
}

TEST_F(MemoryFileTest, FailureNamesTheFile) {
  const std::string path = "/nonexistent-dir/memory.s19";
  Sim::Config config = SmallFlash();
  // Launch must succeed even so, as the path matters only when the file is written.
  config.memoryFile = path;
  Launch(config);
  try {
    sim->WriteMemoryFile(path);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  Connect();
  // The reset is still answered positively; unlike the direct call, which throws, this failure
  // shows up in LastError().
  ASSERT_EQ(link->Exchange({0xCF}), kPositive);
  ASSERT_TRUE(sim->WaitForReset(std::chrono::milliseconds(2000)));
  EXPECT_NE(sim->LastError().find(path), std::string::npos) << sim->LastError();
}

}  // namespace
}  // namespace SimTest
