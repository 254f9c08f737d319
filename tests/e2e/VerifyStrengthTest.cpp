// What a verify is worth against errors that cancel in an additive checksum: two bits flipped on the line
// while programming, bit 0 set in one byte and cleared in another at the same place of its word, leave every
// ADD_* sum as it was. Mode checksum (the only behaviour there was before the modes) takes such a flash for
// good; mode strong reads the bytes back and finds the first, or, where the ECU cannot read back, refuses to
// call it verified. A CRC sees the pair in every mode without reading back a good flash.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "EcuSimulator.h"
#include "FaultText.h"
#include "LibrarySession.h"
#include "openblt_ext.h"

namespace E2e {
namespace {

constexpr std::uint32_t kBase = 0x08004000;
// One PROGRAM of 16 bytes: frame byte 3 carries the first data byte. The byte at kBase + 1 has bit 0 set, the
// one at kBase + 5 has it clear: four bytes apart, at the same place of a 16-bit and of a 32-bit word.
const std::vector<std::uint8_t> kImage{0x10, 0x01, 0x22, 0x33, 0x44, 0x04, 0x66, 0x77,
                                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0};
constexpr const char* kFlips[] = {"flip:PROGRAM:4.0", "flip:PROGRAM:8.0"};

struct StrengthCase {
  const char* name;
  Sim::ChecksumType type;
  bool additive;
};

void PrintTo(const StrengthCase& strength, std::ostream* out) {
  *out << strength.name;
}

class Strength : public ::testing::TestWithParam<StrengthCase> {
 protected:
  void TearDown() override { BltSessionSetVerifyMode(BLT_VERIFY_MODE_STRONG); }

  // Flashes kImage onto a simulator of the case's checksum, with or without the flips and UPLOAD, and
  // verifies it in `mode`.
  LibrarySession::Verified FlashAndVerify(std::uint32_t mode, bool flipped, bool upload) {
    Sim::Config config;
    config.checksumType = GetParam().type;
    config.upload = upload;
    if (flipped) {
      for (const char* flip : kFlips) {
        std::string error;
        config.faults.push_back(*Sim::ParseFault(flip, error));
      }
    }
    Sim::EcuSimulator simulator(config);
    simulator.Start();
    EXPECT_EQ(BltSessionSetVerifyMode(mode), BLT_RESULT_OK);
    LibrarySession session(simulator.SlavePath());
    EXPECT_TRUE(session.Started()) << BltSessionGetLastError();
    EXPECT_TRUE(session.Program(kBase, kImage)) << BltSessionGetLastError();
    const LibrarySession::Verified verified = session.Verify(kBase, kImage);
    session.Stop();
    std::vector<std::uint8_t> held = kImage;
    if (flipped) {
      held[1] ^= 0x01;
      held[5] ^= 0x01;
    }
    EXPECT_EQ(simulator.ReadMemory(kBase, static_cast<std::uint32_t>(kImage.size())), held);
    return verified;
  }

  std::string Name() const { return GetParam().name; }
};

TEST_P(Strength, AGoodFlashIsVerifiedStronglyByDefault) {
  const LibrarySession::Verified verified = FlashAndVerify(BLT_VERIFY_MODE_STRONG, false, true);
  EXPECT_TRUE(verified.ok) << verified.error;
  EXPECT_EQ(verified.report.strength, BLT_VERIFY_STRENGTH_STRONG);
  EXPECT_EQ(verified.report.weakBytes, 0u);
  // An additive sum's bytes are read back; a CRC's are not.
  EXPECT_EQ(verified.report.readBackBytes, GetParam().additive ? kImage.size() : 0u);
}

TEST_P(Strength, ModeChecksumTakesCancellingErrorsForEqualOnlyWhereTheSumIsAdditive) {
  const LibrarySession::Verified verified = FlashAndVerify(BLT_VERIFY_MODE_CHECKSUM, true, true);
  if (GetParam().additive) {
    EXPECT_TRUE(verified.ok) << verified.error;
    EXPECT_EQ(verified.report.outcome, BLT_VERIFY_EQUAL);
    EXPECT_EQ(verified.report.strength, BLT_VERIFY_STRENGTH_WEAK);
    EXPECT_EQ(verified.report.weakBytes, kImage.size());
    EXPECT_STREQ(verified.report.checksumName, GetParam().name);
  } else {
    EXPECT_FALSE(verified.ok);
    EXPECT_EQ(verified.report.outcome, BLT_VERIFY_DIFFERS);
    EXPECT_EQ(verified.error, "verify at 0x08004001: expected 0x01, read 0x00");
  }
}

TEST_P(Strength, ModeStrongFindsTheDifference) {
  const LibrarySession::Verified verified = FlashAndVerify(BLT_VERIFY_MODE_STRONG, true, true);
  EXPECT_FALSE(verified.ok);
  EXPECT_EQ(verified.report.outcome, BLT_VERIFY_DIFFERS);
  EXPECT_EQ(verified.report.mismatchAddress, kBase + 1);
  EXPECT_EQ(verified.error, "verify at 0x08004001: expected 0x01, read 0x00");
}

TEST_P(Strength, ModeStrongWithoutReadingBackCannotVerify) {
  const LibrarySession::Verified verified = FlashAndVerify(BLT_VERIFY_MODE_STRONG, true, false);
  EXPECT_FALSE(verified.ok);
  EXPECT_EQ(verified.report.outcome, BLT_VERIFY_IMPOSSIBLE);
  if (GetParam().additive) {
    EXPECT_EQ(verified.error, "the ECU cannot be verified: checked by " + Name() +
                                  " checksum only: errors that cancel are not caught");
    EXPECT_EQ(verified.report.strength, BLT_VERIFY_STRENGTH_WEAK);
  } else {
    // The CRC saw the difference; without UPLOAD it cannot be located.
    EXPECT_EQ(verified.error.rfind("the ECU cannot be verified: its " + Name() + " checksum of 16 bytes at " +
                                       "0x08004000 differs",
                                   0),
              0u)
        << verified.error;
  }
}

TEST_P(Strength, ModeChecksumWithoutReadingBackIsWeakOnlyWhereTheSumIsAdditive) {
  const LibrarySession::Verified verified = FlashAndVerify(BLT_VERIFY_MODE_CHECKSUM, true, false);
  EXPECT_EQ(verified.ok, GetParam().additive) << verified.error;
  EXPECT_EQ(verified.report.outcome, GetParam().additive ? BLT_VERIFY_EQUAL : BLT_VERIFY_IMPOSSIBLE);
  if (GetParam().additive) {
    EXPECT_EQ(verified.report.strength, BLT_VERIFY_STRENGTH_WEAK);
  }
}

INSTANTIATE_TEST_SUITE_P(Types, Strength,
                         ::testing::Values(StrengthCase{"ADD_11", Sim::ChecksumType::Add11, true},
                                           StrengthCase{"ADD_12", Sim::ChecksumType::Add12, true},
                                           StrengthCase{"ADD_14", Sim::ChecksumType::Add14, true},
                                           StrengthCase{"ADD_22", Sim::ChecksumType::Add22, true},
                                           StrengthCase{"ADD_24", Sim::ChecksumType::Add24, true},
                                           StrengthCase{"ADD_44", Sim::ChecksumType::Add44, true},
                                           StrengthCase{"CRC_16", Sim::ChecksumType::Crc16, false},
                                           StrengthCase{"CRC_16_CITT", Sim::ChecksumType::Crc16Citt, false},
                                           StrengthCase{"CRC_32", Sim::ChecksumType::Crc32, false}),
                         [](const ::testing::TestParamInfo<StrengthCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

}  // namespace
}  // namespace E2e
