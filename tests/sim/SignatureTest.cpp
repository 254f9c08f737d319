// The bootloader's own mark at the signature address: written when a programming sequence ends, different
// from the word that was there, in the slave's byte order; refused where it cannot be written.
#include <gtest/gtest.h>

#include "Checksum.h"
#include "SimFixture.h"

namespace SimTest {
namespace {

const Bytes kData{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                  0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};

class SignatureTest : public SimFixture {
 protected:
  void Launch(std::uint32_t signatureAt, bool bigEndian = false) {
    Sim::Config config;
    config.signatureAt = signatureAt;
    config.bigEndian = bigEndian;
    SimFixture::Launch(config);
  }
  // Sends each packet, expecting a positive answer.
  void Run(const std::vector<Bytes>& packets) {
    for (const Bytes& packet : packets) {
      const auto answer = link->Exchange(packet);
      ASSERT_TRUE(answer.has_value());
      ASSERT_EQ(answer->at(0), 0xFF) << "refused with code " << int(answer->size() > 1 ? (*answer)[1] : 0);
    }
  }
  void EndProgramming() { ASSERT_EQ(link->Exchange(Program(Bytes{})), kPositive); }
  // PROGRAM_START, erase the sector at kBase, program kData there.
  void ProgramData(bool bigEndian = false) {
    Run({kProgramStart, SetMta(kBase, bigEndian), ProgramClear(0x100, bigEndian), Program(kData)});
  }
};

TEST_F(SignatureTest, MarksTheWordWithTheCrcOfTheProgrammedBytesWhenProgrammingEnds) {
  for (const bool bigEndian : {false, true}) {
    Launch(kBase + 4, bigEndian);
    Run({kConnect});
    ProgramData(bigEndian);
    EXPECT_EQ(sim->ReadMemory(kBase, 16), kData) << "marked before the end of programming";
    EndProgramming();
    Bytes expected = kData;
    const Bytes mark = Put32(Sim::Crc32(kData), bigEndian);
    std::copy(mark.begin(), mark.end(), expected.begin() + 4);
    EXPECT_EQ(sim->ReadMemory(kBase, 16), expected) << (bigEndian ? "big-endian" : "little-endian");
    TearDown();
  }
}

TEST_F(SignatureTest, MarkDiffersFromTheWordThereEvenWhenTheCrcEqualsIt) {
  // The mark's own sector: the second sequence finds the first one's mark, which equals its CRC.
  Launch(0x08005000);
  Run({kConnect});
  ProgramData();
  EndProgramming();
  ASSERT_EQ(sim->ReadMemory(0x08005000, 4), Put32(Sim::Crc32(kData), false));
  ProgramData();
  EndProgramming();
  EXPECT_EQ(sim->ReadMemory(0x08005000, 4), Put32(~Sim::Crc32(kData), false));
  EXPECT_EQ(sim->ReadMemory(kBase, 16), kData);
}

TEST_F(SignatureTest, SequenceWithoutProgrammedBytesLeavesTheWord) {
  Launch(0x08005000);
  Run({kConnect, kProgramStart});
  EndProgramming();
  EXPECT_EQ(sim->ReadMemory(0x08005000, 4), Bytes(4, 0xFF));
  ProgramData();
  EndProgramming();
  const Bytes marked = sim->ReadMemory(0x08005000, 4);
  ASSERT_NE(marked, Bytes(4, 0xFF));
  EndProgramming();  // the sequence is already over: nothing new to mark
  EXPECT_EQ(sim->ReadMemory(0x08005000, 4), marked);
}

struct BadAddressCase {
  const char* name;
  std::uint32_t address;
  const char* reasonPart;
};

void PrintTo(const BadAddressCase& c, std::ostream* os) {
  *os << c.name;
}

const BadAddressCase kBadAddresses[] = {
    {"NotAMultipleOfFour", 0x08004002, "0x08004002 is not a multiple of 4"},
    {"OutsideFlash", 0x20000000, "0x20000000: its word is not wholly inside flash"},
    {"JustPastFlashEnd", 0x08100000, "0x08100000: its word is not wholly inside flash"},
    {"InTheBootloaderArea", 0x08003FFC, "0x08003FFC is in the protected bootloader area"},
};

class SignatureAddress : public ::testing::TestWithParam<BadAddressCase> {};

TEST_P(SignatureAddress, IsRefusedWithTheReason) {
  Sim::Config config;
  config.signatureAt = GetParam().address;
  try {
    Sim::EcuSimulator simulator(config);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().reasonPart), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SignatureAddress, ::testing::ValuesIn(kBadAddresses),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(SignatureAddressAccepted, LastWordOfFlash) {
  Sim::Config config;
  config.signatureAt = 0x080FFFFC;
  EXPECT_NO_THROW(Sim::EcuSimulator{config});
}

}  // namespace
}  // namespace SimTest
