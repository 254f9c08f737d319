// nativeflash's progress: the whole job's share of bytes as the percentage, rate and time left from the job's
// progress events, and how the bar and plain lines show them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "Console.h"
#include "MemoryStream.h"
#include "ProgressDisplay.h"
#include "ProgressModel.h"
#include "ProgressTracker.h"

namespace Cli {
namespace {

using namespace std::chrono_literals;

// The job's event for a percentage the component reported, over segments of `lengths`, in a job that erases,
// programs and verifies them all (a third of its bytes each).
FlashJob::ProgressEvent Component(const std::vector<std::uint32_t>& lengths, std::int32_t percent) {
  const FlashJob::ProgressModel model(lengths);
  FlashJob::ProgressEvent event;
  event.phase = FlashJob::ProgressModel::PhaseOf(percent);
  event.bytesDone = model.BytesDone(percent);
  event.bytesTotal = model.TotalBytes();
  event.componentPercent = percent;
  const double before = event.phase == Phase::Programming ? 1.0 : 0.0;
  event.overall = (before + static_cast<double>(event.bytesDone) / static_cast<double>(event.bytesTotal)) / 3;
  return event;
}

FlashJob::ProgressEvent Verifying(std::uint64_t done, std::uint64_t total) {
  FlashJob::ProgressEvent event;
  event.phase = Phase::Verifying;
  event.bytesDone = done;
  event.bytesTotal = total;
  event.overall = total == 0 ? 1.0 : (2.0 + static_cast<double>(done) / static_cast<double>(total)) / 3;
  return event;
}

TEST(Progress, PercentIsTheJobsShareOfBytesAndTheComponentsRidesAlong) {
  ProgressTracker tracker;
  const ProgressTracker::Clock::time_point start{};
  // A 16-byte segment before a 64 KiB one: the component's 75 % (half its segments programmed) is a third of
  // the job and 16 bytes.
  const ProgressSnapshot small = tracker.Update(Component({16, 65536}, 75), start);
  EXPECT_EQ(small.phase, Phase::Programming);
  EXPECT_EQ(small.bytesDone, 16u);
  EXPECT_EQ(small.percent, 33);
  EXPECT_EQ(small.componentPercent, 75);
  const ProgressSnapshot verifying = tracker.Update(Verifying(65552, 65552), start);
  EXPECT_EQ(verifying.percent, 100);
  EXPECT_FALSE(verifying.componentPercent.has_value());
  // A whole per cent of the bytes is that per cent, though the fraction may come a rounding below it.
  FlashJob::ProgressEvent event = Verifying(0, 100);
  event.overall = 0.29;
  EXPECT_EQ(tracker.Update(event, start).percent, 29);
}

TEST(Progress, RateAndTimeLeftAreAveragesOverThePhase) {
  ProgressTracker tracker;
  const std::vector<std::uint32_t> lengths{10000};
  const ProgressTracker::Clock::time_point start{};
  ProgressSnapshot first = tracker.Update(Component(lengths, 0), start);
  EXPECT_FALSE(first.bytesPerSecond.has_value());

  // Programming starts at 50; 100 ms in there is too little to measure.
  tracker.Update(Component(lengths, 50), start + 1s);
  EXPECT_FALSE(tracker.Update(Component(lengths, 60), start + 1100ms).bytesPerSecond.has_value());

  // 75 %: half the bytes (5000) programmed in the 2 s since the phase began.
  const ProgressSnapshot half = tracker.Update(Component(lengths, 75), start + 3s);
  EXPECT_EQ(half.phase, Phase::Programming);
  EXPECT_EQ(half.bytesDone, 5000u);
  ASSERT_TRUE(half.bytesPerSecond.has_value());
  EXPECT_DOUBLE_EQ(*half.bytesPerSecond, 2500.0);
  ASSERT_TRUE(half.secondsLeft.has_value());
  EXPECT_DOUBLE_EQ(*half.secondsLeft, 2.0);
}

TEST(Progress, VerifyingCountsItsOwnBytesAndRate) {
  ProgressTracker tracker;
  const ProgressTracker::Clock::time_point start{};
  tracker.Update(Component({16384, 4096}, 100), start);
  const ProgressSnapshot first = tracker.Update(Verifying(0, 20000), start + 1s);
  EXPECT_EQ(first.phase, Phase::Verifying);
  EXPECT_EQ(first.percent, 66) << "two thirds of the job are done";
  EXPECT_FALSE(first.bytesPerSecond.has_value()) << "a new phase measures anew";
  const ProgressSnapshot half = tracker.Update(Verifying(10000, 20000), start + 3s);
  EXPECT_EQ(half.percent, 83);
  EXPECT_EQ(half.bytesDone, 10000u);
  EXPECT_EQ(half.totalBytes, 20000u);
  ASSERT_TRUE(half.bytesPerSecond.has_value());
  EXPECT_DOUBLE_EQ(*half.bytesPerSecond, 5000.0);
  EXPECT_EQ(tracker.Update(Verifying(0, 0), start + 4s).percent, 100) << "nothing to compare is done";
}

TEST(Progress, PlainLinesFollowTheWholeJob) {
  CliTest::MemoryStream out;
  CliTest::MemoryStream err;
  Console console(out.File(), err.File());
  const std::unique_ptr<ProgressDisplay> display = MakeProgressDisplay(DisplayKind::Plain, console);
  ProgressTracker tracker;
  const ProgressTracker::Clock::time_point start{};
  for (std::int32_t percent : {0, 25, 75, 100}) {
    display->Show(tracker.Update(Component({20480}, percent), start), start);
  }
  for (std::uint64_t done : {0u, 4096u, 8192u, 20480u}) {
    display->Show(tracker.Update(Verifying(done, 20480), start), start);
  }
  display->Finish(true);
  // A line the first time each new ten per cent of the job is reached, verifying too.
  EXPECT_EQ(out.Text(),
            "erasing       0%  0/20480 bytes\n"
            "erasing      16%  10240/20480 bytes\n"
            "programming  50%  10240/20480 bytes\n"
            "programming  66%  20480/20480 bytes\n"
            "verifying    73%  4096/20480 bytes\n"
            "verifying    80%  8192/20480 bytes\n"
            "verifying   100%  20480/20480 bytes\n");
}

// Sizes below 1024 stay in whole bytes, larger ones get one decimal. Durations round up, so 7.2 s
// is 0:08 and a remaining fraction is not shown as 0:00. 3723 s are 3600 + 2 * 60 + 3, hence
// 1:02:03.
TEST(Progress, FormatsSizesAndDurations) {
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(20480), "20.0 KiB");
  EXPECT_EQ(FormatBytes(3 * 1024 * 1024 / 2), "1.5 MiB");
  EXPECT_EQ(FormatDuration(0), "0:00");
  EXPECT_EQ(FormatDuration(7.2), "0:08");
  EXPECT_EQ(FormatDuration(62), "1:02");
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
}

// Sets no rate and no time left; a test that needs them fills them in afterwards.
ProgressSnapshot Snapshot(Phase phase, std::int32_t percent, std::uint64_t done, std::uint64_t total) {
  ProgressSnapshot snapshot;
  snapshot.phase = phase;
  snapshot.percent = percent;
  snapshot.bytesDone = done;
  snapshot.totalBytes = total;
  return snapshot;
}

// Phase and percentage are padded to a fixed width, so the byte counts of successive lines stand
// in one column.
TEST(Progress, PlainLine) {
  EXPECT_EQ(RenderPlain(Snapshot(Phase::Erasing, 0, 0, 20480)), "erasing       0%  0/20480 bytes");
  EXPECT_EQ(RenderPlain(Snapshot(Phase::Programming, 100, 20480, 20480)),
            "programming 100%  20480/20480 bytes");
}

TEST(Progress, BarShowsPhasePercentBytesRateAndTimeLeft) {
  ProgressSnapshot snapshot = Snapshot(Phase::Programming, 75, 10240, 20480);
  snapshot.bytesPerSecond = 11264;
  snapshot.secondsLeft = 0.9;
  const std::string bar = RenderBar(snapshot, 100);
  EXPECT_EQ(bar.rfind("programming  75% [", 0), 0u) << bar;
  EXPECT_NE(bar.find("]  10.0/20.0 KiB    11.0 KiB/s     0:01 left"), std::string::npos) << bar;
  EXPECT_LE(bar.size(), 99u);
  // The bar covers the whole job: three quarters filled.
  const std::size_t open = bar.find('[');
  const std::size_t close = bar.find(']');
  const std::string inside = bar.substr(open + 1, close - open - 1);
  EXPECT_EQ(inside.find_first_not_of('#'), inside.size() * 3 / 4) << inside;
}

TEST(Progress, BarWithoutRateYet) {
  const std::string bar = RenderBar(Snapshot(Phase::Erasing, 0, 0, 512), 80);
  EXPECT_NE(bar.find("]    0/512 B       --- B/s     -:-- left"), std::string::npos) << bar;
}

TEST(Progress, BarKeepsItsWidthAsTheBytesGrowAndTheRateAppears) {
  const std::size_t width = 100;
  const auto barEnd = [&](ProgressSnapshot snapshot) { return RenderBar(snapshot, width).find(']'); };
  const std::size_t first = barEnd(Snapshot(Phase::Programming, 40, 0, 65552));
  ProgressSnapshot measured = Snapshot(Phase::Programming, 50, 32768, 65552);
  measured.bytesPerSecond = 1048575;  // its widest form: "1024.0 KiB/s"
  measured.secondsLeft = 3599;
  EXPECT_EQ(barEnd(measured), first);
  measured.bytesPerSecond = 7;
  measured.secondsLeft = 4000;  // "1:06:40"
  EXPECT_EQ(barEnd(measured), first);
  EXPECT_EQ(barEnd(Snapshot(Phase::Programming, 66, 65552, 65552)), first);
}

TEST(Progress, NarrowTerminalDropsTheBarAndNeverWraps) {
  for (std::size_t width : {0u, 1u, 20u, 40u, 60u, 200u}) {
    const std::string bar = RenderBar(Snapshot(Phase::Programming, 63, 5324, 20480), width);
    // One column stays free, since a full last column can make a terminal wrap. For widths 0 and 1
    // the result must therefore be empty, and the guard keeps the unsigned width - 1 from
    // underflowing at 0.
    EXPECT_LE(bar.size(), width > 0 ? width - 1 : 0) << width;
  }
  EXPECT_EQ(RenderBar(Snapshot(Phase::Programming, 63, 5324, 20480), 50).find('['), std::string::npos);
}

}  // namespace
}  // namespace Cli
