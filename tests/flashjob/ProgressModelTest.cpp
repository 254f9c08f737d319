// The component's percentages mapped back to the bytes of their phase.
#include <gtest/gtest.h>

#include <vector>

#include "FlashProgress.h"
#include "ProgressModel.h"

namespace FlashJob {
namespace {

struct BytesCase {
  std::int32_t percent;
  Phase phase;
  std::uint64_t bytes;
};

// Two segments of 16384 and 4096 bytes: each has half of each phase.
class TwoSegments : public testing::TestWithParam<BytesCase> {};

TEST_P(TwoSegments, MapsAPercentageToItsPhaseAndBytes) {
  const ProgressModel model({16384, 4096});
  EXPECT_EQ(model.TotalBytes(), 20480u);
  EXPECT_EQ(ProgressModel::PhaseOf(GetParam().percent), GetParam().phase);
  EXPECT_EQ(model.BytesDone(GetParam().percent), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Progress, TwoSegments,
    testing::Values(BytesCase{0, Phase::Erasing, 0}, BytesCase{10, Phase::Erasing, 6553},
                    BytesCase{25, Phase::Erasing, 16384}, BytesCase{49, Phase::Erasing, 16384 + 3932},
                    BytesCase{50, Phase::Programming, 0}, BytesCase{60, Phase::Programming, 6553},
                    BytesCase{75, Phase::Programming, 16384}, BytesCase{100, Phase::Programming, 20480},
                    BytesCase{-3, Phase::Erasing, 0}, BytesCase{140, Phase::Programming, 20480}));

// Every percentage the component reports, block by block (FlashProgress::Percent, as NativeFlasher computes
// it), maps back to its phase and to no more bytes than the phase has done, never going backwards; the erase
// phase's last report is the programming phase's start.
TEST(Progress, MapsBackEveryPercentageTheComponentReports) {
  const std::vector<std::uint32_t> lengths{100, 3000, 70000};
  const ProgressModel model(lengths);
  constexpr std::uint32_t kBlock = 256;
  for (const std::int32_t phaseStart :
       {Native::FlashProgress::kEraseStart, Native::FlashProgress::kProgramStart}) {
    std::uint64_t before = 0;
    std::uint64_t last = 0;
    for (std::uint32_t index = 0; index < lengths.size(); ++index) {
      for (std::uint32_t done = std::min(kBlock, lengths[index]);;
           done = std::min(done + kBlock, lengths[index])) {
        const std::int32_t percent = Native::FlashProgress::Percent(
            phaseStart, index, static_cast<std::uint32_t>(lengths.size()), lengths[index], done);
        if (percent == Native::FlashProgress::kProgramStart &&
            phaseStart == Native::FlashProgress::kEraseStart) {
          // The end of the erase phase is where programming starts: the last erase report is that boundary.
          EXPECT_EQ(index + 1, lengths.size());
          EXPECT_EQ(done, lengths[index]);
          break;
        }
        const std::uint64_t bytes = model.BytesDone(percent);
        EXPECT_EQ(ProgressModel::PhaseOf(percent),
                  phaseStart == Native::FlashProgress::kEraseStart ? Phase::Erasing : Phase::Programming)
            << percent;
        EXPECT_LE(bytes, before + done) << "segment " << index << ", " << done << " bytes";
        EXPECT_GE(bytes, last) << "segment " << index << ", " << done << " bytes";
        last = bytes;
        if (done == lengths[index]) {
          break;
        }
      }
      before += lengths[index];
    }
  }
  EXPECT_EQ(model.BytesDone(Native::FlashProgress::kDone), model.TotalBytes());
}

TEST(Progress, NoSegmentsMeansNoBytes) {
  const ProgressModel model({});
  EXPECT_EQ(model.TotalBytes(), 0u);
  EXPECT_EQ(model.BytesDone(70), 0u);
}

}  // namespace
}  // namespace FlashJob
