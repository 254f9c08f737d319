// Verify of the image against a fake ECU memory: which bytes are compared (skip ranges), in which chunks, and
// what a difference, a refusal, a failure, an unconfirmed or weak "equal" comes out as, the one-word
// difference included, and a difference that ends the comparison at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImageVerify.h"

namespace FlashJob {
namespace {

// ECU memory at 0x08000000 that answers verify like the library: Equal, or Differs naming the first
// differing address; or always Impossible / Failed; reads can be refused.
class FakeEcu final : public VerifyTarget {
 public:
  static constexpr std::uint32_t kBase = 0x08000000;
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x10000, 0x00);
  std::optional<Outcome> answer;  // set: every verify answers this
  bool readable = true;
  bool weak = false;              // equal chunks are confirmed by an additive checksum alone
  std::uint32_t unconfirmed = 0;  // bytes of each chunk that "equal" leaves unconfirmed
  std::vector<std::pair<std::uint32_t, std::uint32_t>> verifies;  // address, length
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;

  Result Verify(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) override {
    verifies.emplace_back(address, length);
    Result result;
    result.checksumName = weak ? "ADD_11" : "CRC_32";
    result.checksummedBytes = length - unconfirmed;
    result.weakBytes = weak ? result.checksummedBytes : 0;
    if (answer) {
      result.outcome = *answer;
      result.library.reason = "refused at " + std::to_string(address);
      return result;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
      if (memory.at(address + i - kBase) != data[i]) {
        result.outcome = Outcome::Differs;
        result.mismatchAddress = address + i;
        result.library.reason = "differs at " + std::to_string(address + i);
        result.readBackBytes = length;
        return result;
      }
    }
    result.outcome = Outcome::Equal;
    return result;
  }

  bool Read(std::uint32_t address, std::uint32_t length, std::uint8_t* data, LibraryError& error) override {
    reads.emplace_back(address, length);
    if (!readable) {
      error.reason = "no UPLOAD";
      return false;
    }
    std::copy_n(memory.begin() + (address - kBase), length, data);
    return true;
  }
};

// An image of `length` bytes at `address`, equal to what FakeEcu holds there at first (zeros).
struct ZeroImage {
  ZeroImage(std::uint32_t address, std::uint32_t length) {
    segments.push_back({address, std::vector<std::uint8_t>(length, 0x00)});
  }
  std::vector<Segment> segments;
};

std::vector<VerifyPiece> PiecesOf(const ZeroImage& image, const std::vector<AddressRange>& skips = {}) {
  return VerifyPieces(image.segments, skips);
}

bool Go(std::uint64_t, std::uint64_t) {
  return true;
}

struct PiecesCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;  // address, length
  std::vector<AddressRange> skips;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;  // address, length
};

void PrintTo(const PiecesCase& piecesCase, std::ostream* os) {
  *os << piecesCase.name;
}

class Pieces : public testing::TestWithParam<PiecesCase> {};

TEST_P(Pieces, AreTheSegmentsLessTheSkipRanges) {
  std::vector<Segment> segments;
  for (const auto& [address, length] : GetParam().segments) {
    segments.push_back({address, std::vector<std::uint8_t>(length)});
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
  for (const VerifyPiece& piece : VerifyPieces(segments, GetParam().skips)) {
    pieces.emplace_back(piece.address, piece.length);
    const auto owner = std::find_if(segments.begin(), segments.end(), [&](const Segment& segment) {
      return piece.address >= segment.address && piece.address - segment.address < segment.data.size();
    });
    ASSERT_NE(owner, segments.end());
    EXPECT_EQ(piece.data, owner->data.data() + (piece.address - owner->address))
        << "the data follows the address";
  }
  EXPECT_EQ(pieces, GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(
    ImageVerify, Pieces,
    testing::Values(
        PiecesCase{"NoSkips",
                   {{0x08004000, 0x4000}, {0x08010000, 0x1000}},
                   {},
                   {{0x08004000, 0x4000}, {0x08010000, 0x1000}}},
        PiecesCase{"WordInside",
                   {{0x08004000, 0x4000}},
                   {{0x08004188, 4}},
                   {{0x08004000, 0x188}, {0x0800418C, 0x4000 - 0x18C}}},
        PiecesCase{"AtTheStart", {{0x08004000, 0x100}}, {{0x08004000, 4}}, {{0x08004004, 0xFC}}},
        PiecesCase{"AtTheEnd", {{0x08004000, 0x100}}, {{0x080040FC, 4}}, {{0x08004000, 0xFC}}},
        PiecesCase{"BeyondTheEnd", {{0x08004000, 0x100}}, {{0x080040FE, 8}}, {{0x08004000, 0xFE}}},
        PiecesCase{"WholeSegment",
                   {{0x08004000, 0x100}, {0x08010000, 0x10}},
                   {{0x08003000, 0x2000}},
                   {{0x08010000, 0x10}}},
        PiecesCase{"OverlappingAndUnsorted",
                   {{0x08004000, 0x100}},
                   {{0x08004050, 0x20}, {0x08004040, 0x20}},
                   {{0x08004000, 0x40}, {0x08004070, 0x90}}},
        PiecesCase{"AcrossTwoSegments",
                   {{0x08004000, 0x100}, {0x08004200, 0x100}},
                   {{0x080040F0, 0x120}},
                   {{0x08004000, 0xF0}, {0x08004210, 0xF0}}},
        PiecesCase{"EmptyRangeCutsNothing", {{0x08004000, 0x100}}, {{0x08004080, 0}}, {{0x08004000, 0x100}}},
        PiecesCase{"OutsideTheFile",
                   {{0x08004000, 0x100}},
                   {{0x08000000, 4}, {0x08004100, 4}},
                   {{0x08004000, 0x100}}},
        PiecesCase{
            "AtTheTopOfTheAddressSpace", {{0xFFFFFF00, 0x100}}, {{0xFFFFFFFC, 4}}, {{0xFFFFFF00, 0xFC}}}),
    [](const testing::TestParamInfo<PiecesCase>& param) { return param.param.name; });

TEST(ImageVerify, ChunksEndAtMultiplesOfTheChunkSizeAndProgressFollows) {
  FakeEcu ecu;
  const ZeroImage image(0x08000100, 20000);
  std::vector<std::uint64_t> done;
  const VerifyOutcome outcome =
      VerifyImage(ecu, PiecesOf(image), VerifyMode::Strong, [&](auto at, auto total) {
        EXPECT_EQ(total, 20000u);
        done.push_back(at);
        return true;
      });
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Equal);
  EXPECT_EQ(outcome.report.comparedBytes, 20000u);
  EXPECT_EQ(outcome.report.checksummedBytes, 20000u);
  EXPECT_EQ(outcome.report.checkedBytes, 20000u);
  EXPECT_EQ(outcome.report.checksumName, "CRC_32");
  EXPECT_EQ(outcome.report.strength, Strength::Strong);
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks{
      {0x08000100, 0x1F00}, {0x08002000, 0x2000}, {0x08004000, 20000 - 0x1F00 - 0x2000}};
  EXPECT_EQ(ecu.verifies, chunks);
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0x1F00, 0x3F00, 20000}));
  EXPECT_TRUE(ecu.reads.empty()) << "nothing is read back when all is equal";
}

struct DifferenceCase {
  const char* name;
  std::vector<std::uint32_t> changed;  // addresses whose byte the ECU holds otherwise
  std::vector<AddressRange> skips;
  std::optional<std::uint32_t> word;  // the only differing word
  unsigned bytesInWord;
  std::uint32_t firstDifference;  // named by the reason
};

void PrintTo(const DifferenceCase& difference, std::ostream* os) {
  *os << difference.name;
}

class Difference : public testing::TestWithParam<DifferenceCase> {};

TEST_P(Difference, IsToldApartFromAOneWordDifference) {
  FakeEcu ecu;
  const ZeroImage image(0x08004000, 0x6000);
  for (const std::uint32_t address : GetParam().changed) {
    ecu.memory.at(address - FakeEcu::kBase) ^= 0x5A;
  }
  const VerifyOutcome outcome = VerifyImage(ecu, PiecesOf(image, GetParam().skips), VerifyMode::Strong, Go);
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Differs);
  EXPECT_EQ(outcome.library.reason, "differs at " + std::to_string(GetParam().firstDifference));
  EXPECT_EQ(outcome.report.differenceAddress, GetParam().firstDifference);
  EXPECT_EQ(outcome.report.onlyWord, GetParam().word);
  EXPECT_EQ(outcome.report.bytesDifferingInWord, GetParam().bytesInWord);
  if (GetParam().word) {
    // Told only after the rest of the image was compared.
    EXPECT_EQ(ecu.verifies.back().first + ecu.verifies.back().second, 0x0800A000u);
  }
  ASSERT_FALSE(ecu.reads.empty()) << "the differing chunk is read back";
  EXPECT_EQ(ecu.reads.front(), std::make_pair(0x08004000u, 0x2000u));
}

INSTANTIATE_TEST_SUITE_P(
    ImageVerify, Difference,
    testing::Values(
        DifferenceCase{
            "OneWord", {0x08004188, 0x08004189, 0x0800418A, 0x0800418B}, {}, 0x08004188, 4, 0x08004188},
        DifferenceCase{"OneByteIsInOneWord", {0x0800418A}, {}, 0x08004188, 1, 0x0800418A},
        DifferenceCase{"TwoBytesOfOneWord", {0x08004189, 0x0800418B}, {}, 0x08004188, 2, 0x08004189},
        DifferenceCase{"TwoWordsOfOneChunk", {0x08004188, 0x08004190}, {}, std::nullopt, 0, 0x08004188},
        DifferenceCase{"UnalignedFourBytesSpanTwoWords",
                       {0x0800418A, 0x0800418B, 0x0800418C, 0x0800418D},
                       {},
                       std::nullopt,
                       0,
                       0x0800418A},
        DifferenceCase{"AWordAndALaterChunk", {0x08004188, 0x08008000}, {}, std::nullopt, 0, 0x08004188},
        DifferenceCase{
            "AWordAndASkippedByte", {0x08004188, 0x08008000}, {{0x08008000, 1}}, 0x08004188, 1, 0x08004188}),
    [](const testing::TestParamInfo<DifferenceCase>& param) { return param.param.name; });

TEST(ImageVerify, ASkippedWordIsNotCompared) {
  FakeEcu ecu;
  const ZeroImage image(0x08004000, 0x4000);
  ecu.memory.at(0x4188) = 0x12;
  EXPECT_EQ(VerifyImage(ecu, PiecesOf(image, {{0x08004188, 4}}), VerifyMode::Strong, Go).kind,
            VerifyOutcome::Kind::Equal);
  EXPECT_EQ(VerifyImage(ecu, PiecesOf(image), VerifyMode::Strong, Go).report.onlyWord, 0x08004188u);
}

TEST(ImageVerify, AChunkThatCannotBeReadBackIsAPlainDifference) {
  FakeEcu ecu;
  ecu.readable = false;
  const ZeroImage image(0x08004000, 0x4000);
  ecu.memory.at(0x4188) = 0x12;
  const VerifyOutcome outcome = VerifyImage(ecu, PiecesOf(image), VerifyMode::Strong, Go);
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Differs);
  EXPECT_FALSE(outcome.report.onlyWord);
  EXPECT_EQ(outcome.library.reason, "differs at " + std::to_string(0x08004188));
  EXPECT_EQ(ecu.verifies.size(), 1u) << "the rest is not compared for nothing";
}

// The comparison before a flash that follows anyway: the first difference ends it, nothing is read back.
TEST(ImageVerify, WithOnDifferenceStopTheFirstDifferenceEndsIt) {
  FakeEcu ecu;
  const ZeroImage image(0x08004000, 0x6000);
  ecu.memory.at(0x4188) = 0x12;
  const VerifyOutcome outcome = VerifyImage(ecu, PiecesOf(image), VerifyMode::Strong, Go, OnDifference::Stop);
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Differs);
  EXPECT_EQ(outcome.report.differenceAddress, 0x08004188u);
  EXPECT_FALSE(outcome.report.onlyWord);
  EXPECT_EQ(ecu.verifies.size(), 1u);
  EXPECT_TRUE(ecu.reads.empty());
}

struct RefusalCase {
  const char* name;
  VerifyTarget::Outcome answer;
  VerifyOutcome::Kind kind;
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, EndsTheVerifyAtTheFirstChunk) {
  FakeEcu ecu;
  ecu.answer = GetParam().answer;
  const ZeroImage image(0x08004000, 0x4000);
  const VerifyOutcome outcome = VerifyImage(ecu, PiecesOf(image), VerifyMode::Strong, Go);
  EXPECT_EQ(outcome.kind, GetParam().kind);
  EXPECT_EQ(outcome.library.reason, "refused at " + std::to_string(0x08004000));
  EXPECT_EQ(outcome.report.stoppedAt, 0x08004000u);
  EXPECT_EQ(ecu.verifies.size(), 1u);
  EXPECT_TRUE(ecu.reads.empty());
}

INSTANTIATE_TEST_SUITE_P(
    ImageVerify, Refusal,
    testing::Values(RefusalCase{"Impossible", VerifyTarget::Outcome::Impossible,
                                VerifyOutcome::Kind::Impossible},
                    RefusalCase{"Failed", VerifyTarget::Outcome::Failed, VerifyOutcome::Kind::Failed},
                    RefusalCase{"Internal", VerifyTarget::Outcome::Internal, VerifyOutcome::Kind::Internal}),
    [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST(ImageVerify, FalseFromTheProgressStopsIt) {
  FakeEcu ecu;
  const ZeroImage image(0x08004000, 0x6000);
  const VerifyOutcome outcome = VerifyImage(ecu, PiecesOf(image), VerifyMode::Strong,
                                            [](std::uint64_t, std::uint64_t) { return false; });
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Stopped);
  EXPECT_EQ(ecu.verifies.size(), 1u);
  EXPECT_EQ(outcome.report.checkedBytes, 0x2000u);
}

TEST(ImageVerify, AnExceptionFromTheProgressPassesThrough) {
  FakeEcu ecu;
  const ZeroImage image(0x08004000, 0x6000);
  EXPECT_THROW(VerifyImage(ecu, PiecesOf(image), VerifyMode::Strong,
                           [](std::uint64_t, std::uint64_t) -> bool { throw std::runtime_error("host"); }),
               std::runtime_error);
  EXPECT_EQ(ecu.verifies.size(), 1u);
}

TEST(ImageVerify, NothingToCompareIsEqualWithoutACall) {
  FakeEcu ecu;
  const ZeroImage image(0x08004000, 0x100);
  const VerifyOutcome outcome =
      VerifyImage(ecu, PiecesOf(image, {{0x08004000, 0x100}}), VerifyMode::Strong, Go);
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Equal);
  EXPECT_EQ(outcome.report.comparedBytes, 0u);
  EXPECT_EQ(outcome.report.strength, Strength::None);
  EXPECT_TRUE(ecu.verifies.empty());
}

TEST(ImageVerify, EqualWithoutEveryByteConfirmedIsInternal) {
  FakeEcu ecu;
  ecu.unconfirmed = 1;
  const ZeroImage image(0x08004000, 0x100);
  const VerifyOutcome outcome = VerifyImage(ecu, PiecesOf(image), VerifyMode::Checksum, Go);
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Internal);
  EXPECT_EQ(outcome.message, "the flash library answered equal and confirmed 255 of 256 bytes");
}

// An additive checksum alone: not enough in mode strong, a weak success in mode checksum.
TEST(ImageVerify, AnAdditiveSumIsWeak) {
  FakeEcu ecu;
  ecu.weak = true;
  const ZeroImage image(0x08004000, 0x4000);
  const VerifyOutcome strong = VerifyImage(ecu, PiecesOf(image), VerifyMode::Strong, Go);
  EXPECT_EQ(strong.kind, VerifyOutcome::Kind::Weak);
  EXPECT_EQ(strong.message, "checked by ADD_11 checksum only: errors that cancel are not caught");
  EXPECT_EQ(ecu.verifies.size(), 1u);
  const VerifyOutcome checksum = VerifyImage(ecu, PiecesOf(image), VerifyMode::Checksum, Go);
  EXPECT_EQ(checksum.kind, VerifyOutcome::Kind::Equal);
  EXPECT_EQ(checksum.report.strength, Strength::Weak);
  EXPECT_EQ(checksum.report.weakBytes, 0x4000u);
}

// A word found differing stays a difference when a later chunk has an additive sum alone.
TEST(ImageVerify, ADifferenceFoundBeforeAWeakChunkStands) {
  FakeEcu ecu;
  ecu.weak = true;
  const ZeroImage image(0x08004000, 0x4000);
  ecu.memory.at(0x4188) = 0x12;
  const VerifyOutcome outcome = VerifyImage(ecu, PiecesOf(image), VerifyMode::Strong, Go);
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Differs);
  EXPECT_EQ(outcome.report.differenceAddress, 0x08004188u);
  EXPECT_FALSE(outcome.report.onlyWord) << "the weak chunk cannot say the word is the only difference";
}

}  // namespace
}  // namespace FlashJob
