// Verify of the flashed image against a fake ECU memory: which bytes are compared (skip ranges), in which
// chunks, and what a difference, a refusal or a failure comes out as, the one-word difference included.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ImageVerify.h"

namespace Cli {
namespace {

// ECU memory at 0x08000000 that answers verify like the library: Equal, or Differs naming the first
// differing address; or always Impossible / Failed; reads can be refused.
class FakeEcu final : public VerifyTarget {
 public:
  static constexpr std::uint32_t kBase = 0x08000000;
  std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(0x10000, 0x00);
  std::optional<Outcome> answer;  // set: every verify answers this
  bool readable = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> verifies;  // address, length
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;

  Result Verify(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) override {
    verifies.emplace_back(address, length);
    Result result;
    result.checksumName = "CRC_32";
    result.checksummedBytes = length;
    if (answer) {
      result.outcome = *answer;
      result.reason = "refused at " + std::to_string(address);
      return result;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
      if (memory.at(address + i - kBase) != data[i]) {
        result.outcome = Outcome::Differs;
        result.mismatchAddress = address + i;
        result.reason = "differs at " + std::to_string(address + i);
        result.readBackBytes = length;
        return result;
      }
    }
    result.outcome = Outcome::Equal;
    return result;
  }

  bool Read(std::uint32_t address, std::uint32_t length, std::uint8_t* data, std::string& reason) override {
    reads.emplace_back(address, length);
    if (!readable) {
      reason = "no UPLOAD";
      return false;
    }
    std::copy_n(memory.begin() + (address - kBase), length, data);
    return true;
  }
};

// An image of `length` bytes at `address`, equal to what FakeEcu holds there at first (zeros).
struct Image {
  std::vector<std::uint8_t> bytes;
  std::vector<SegmentView> segments;
};

Image ZeroImage(std::uint32_t address, std::uint32_t length) {
  Image image{std::vector<std::uint8_t>(length, 0x00), {}};
  image.segments.push_back({address, image.bytes.data(), length});
  return image;
}

struct PiecesCase {
  const char* name;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;  // address, length
  std::vector<SkipRange> skips;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;  // address, length
};

void PrintTo(const PiecesCase& piecesCase, std::ostream* os) {
  *os << piecesCase.name;
}

class Pieces : public testing::TestWithParam<PiecesCase> {};

TEST_P(Pieces, AreTheSegmentsLessTheSkipRanges) {
  std::vector<std::uint8_t> bytes(0x20000);
  std::vector<SegmentView> segments;
  for (const auto& [address, length] : GetParam().segments) {
    segments.push_back({address, bytes.data() + (address & 0xFFFF), length});
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces;
  for (const VerifyPiece& piece : VerifyPieces(segments, GetParam().skips)) {
    pieces.emplace_back(piece.address, piece.length);
    EXPECT_EQ(piece.data, bytes.data() + (piece.address & 0xFFFF)) << "the data follows the address";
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
        PiecesCase{"OutsideTheFile",
                   {{0x08004000, 0x100}},
                   {{0x08000000, 4}, {0x08004100, 4}},
                   {{0x08004000, 0x100}}},
        PiecesCase{
            "AtTheTopOfTheAddressSpace", {{0xFFFFFF00, 0x100}}, {{0xFFFFFFFC, 4}}, {{0xFFFFFF00, 0xFC}}}),
    [](const testing::TestParamInfo<PiecesCase>& param) { return param.param.name; });

TEST(ImageVerify, ChunksEndAtMultiplesOfTheChunkSizeAndProgressFollows) {
  FakeEcu ecu;
  const Image image = ZeroImage(0x08000100, 20000);
  std::vector<std::uint64_t> done;
  const VerifyOutcome outcome = VerifyImage(ecu, VerifyPieces(image.segments, {}), [&](auto at, auto total) {
    EXPECT_EQ(total, 20000u);
    done.push_back(at);
  });
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Equal);
  EXPECT_EQ(outcome.comparedBytes, 20000u);
  EXPECT_EQ(outcome.checksummedBytes, 20000u);
  EXPECT_EQ(outcome.checksumName, "CRC_32");
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> chunks{
      {0x08000100, 0x1F00}, {0x08002000, 0x2000}, {0x08004000, 20000 - 0x1F00 - 0x2000}};
  EXPECT_EQ(ecu.verifies, chunks);
  EXPECT_EQ(done, (std::vector<std::uint64_t>{0x1F00, 0x3F00, 20000}));
  EXPECT_TRUE(ecu.reads.empty()) << "nothing is read back when all is equal";
}

struct DifferenceCase {
  const char* name;
  std::vector<std::uint32_t> changed;  // addresses whose byte the ECU holds otherwise
  std::vector<SkipRange> skips;
  VerifyOutcome::Kind kind;
  std::uint32_t wordAddress;      // for OnlyWordDiffers
  std::uint32_t firstDifference;  // named by the reason
};

void PrintTo(const DifferenceCase& difference, std::ostream* os) {
  *os << difference.name;
}

class Difference : public testing::TestWithParam<DifferenceCase> {};

TEST_P(Difference, IsToldApartFromAOneWordDifference) {
  FakeEcu ecu;
  const Image image = ZeroImage(0x08004000, 0x6000);
  for (const std::uint32_t address : GetParam().changed) {
    ecu.memory.at(address - FakeEcu::kBase) ^= 0x5A;
  }
  const VerifyOutcome outcome = VerifyImage(ecu, VerifyPieces(image.segments, GetParam().skips), {});
  EXPECT_EQ(outcome.kind, GetParam().kind);
  EXPECT_EQ(outcome.reason, "differs at " + std::to_string(GetParam().firstDifference));
  if (GetParam().kind == VerifyOutcome::Kind::OnlyWordDiffers) {
    EXPECT_EQ(outcome.wordAddress, GetParam().wordAddress);
    // Told only after the rest of the image was compared.
    EXPECT_EQ(ecu.verifies.back().first + ecu.verifies.back().second, 0x0800A000u);
  }
  ASSERT_FALSE(ecu.reads.empty()) << "the differing chunk is read back";
  EXPECT_EQ(ecu.reads.front(), std::make_pair(0x08004000u, 0x2000u));
}

INSTANTIATE_TEST_SUITE_P(
    ImageVerify, Difference,
    testing::Values(
        DifferenceCase{"OneWord",
                       {0x08004188, 0x08004189, 0x0800418A, 0x0800418B},
                       {},
                       VerifyOutcome::Kind::OnlyWordDiffers,
                       0x08004188,
                       0x08004188},
        DifferenceCase{"OneByteIsInOneWord",
                       {0x0800418A},
                       {},
                       VerifyOutcome::Kind::OnlyWordDiffers,
                       0x08004188,
                       0x0800418A},
        DifferenceCase{
            "TwoWordsOfOneChunk", {0x08004188, 0x08004190}, {}, VerifyOutcome::Kind::Differs, 0, 0x08004188},
        DifferenceCase{"UnalignedFourBytesSpanTwoWords",
                       {0x0800418A, 0x0800418B, 0x0800418C, 0x0800418D},
                       {},
                       VerifyOutcome::Kind::Differs,
                       0,
                       0x0800418A},
        DifferenceCase{
            "AWordAndALaterChunk", {0x08004188, 0x08008000}, {}, VerifyOutcome::Kind::Differs, 0, 0x08004188},
        DifferenceCase{"AWordAndASkippedByte",
                       {0x08004188, 0x08008000},
                       {{0x08008000, 1}},
                       VerifyOutcome::Kind::OnlyWordDiffers,
                       0x08004188,
                       0x08004188}),
    [](const testing::TestParamInfo<DifferenceCase>& param) { return param.param.name; });

TEST(ImageVerify, ASkippedWordIsNotCompared) {
  FakeEcu ecu;
  const Image image = ZeroImage(0x08004000, 0x4000);
  ecu.memory.at(0x4188) = 0x12;
  EXPECT_EQ(VerifyImage(ecu, VerifyPieces(image.segments, {{0x08004188, 4}}), {}).kind,
            VerifyOutcome::Kind::Equal);
  EXPECT_EQ(VerifyImage(ecu, VerifyPieces(image.segments, {}), {}).kind,
            VerifyOutcome::Kind::OnlyWordDiffers);
}

TEST(ImageVerify, AChunkThatCannotBeReadBackIsAPlainDifference) {
  FakeEcu ecu;
  ecu.readable = false;
  const Image image = ZeroImage(0x08004000, 0x4000);
  ecu.memory.at(0x4188) = 0x12;
  const VerifyOutcome outcome = VerifyImage(ecu, VerifyPieces(image.segments, {}), {});
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Differs);
  EXPECT_EQ(outcome.reason, "differs at " + std::to_string(0x08004188));
  EXPECT_EQ(ecu.verifies.size(), 1u) << "the rest is not compared for nothing";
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
  const Image image = ZeroImage(0x08004000, 0x4000);
  const VerifyOutcome outcome = VerifyImage(ecu, VerifyPieces(image.segments, {}), {});
  EXPECT_EQ(outcome.kind, GetParam().kind);
  EXPECT_EQ(outcome.reason, "refused at " + std::to_string(0x08004000));
  EXPECT_EQ(ecu.verifies.size(), 1u);
  EXPECT_TRUE(ecu.reads.empty());
}

INSTANTIATE_TEST_SUITE_P(ImageVerify, Refusal,
                         testing::Values(RefusalCase{"Impossible", VerifyTarget::Outcome::Impossible,
                                                     VerifyOutcome::Kind::Impossible},
                                         RefusalCase{"Failed", VerifyTarget::Outcome::Failed,
                                                     VerifyOutcome::Kind::Failed}),
                         [](const testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

TEST(ImageVerify, AnExceptionFromTheProgressStopsIt) {
  FakeEcu ecu;
  const Image image = ZeroImage(0x08004000, 0x6000);
  EXPECT_THROW(VerifyImage(ecu, VerifyPieces(image.segments, {}),
                           [](std::uint64_t, std::uint64_t) { throw std::runtime_error("interrupted"); }),
               std::runtime_error);
  EXPECT_EQ(ecu.verifies.size(), 1u);
}

TEST(ImageVerify, NothingToCompareIsEqualWithoutACall) {
  FakeEcu ecu;
  const Image image = ZeroImage(0x08004000, 0x100);
  const VerifyOutcome outcome = VerifyImage(ecu, VerifyPieces(image.segments, {{0x08004000, 0x100}}), {});
  EXPECT_EQ(outcome.kind, VerifyOutcome::Kind::Equal);
  EXPECT_EQ(outcome.comparedBytes, 0u);
  EXPECT_TRUE(ecu.verifies.empty());
}

}  // namespace
}  // namespace Cli
