// The simulated line's schedule, computed from given times: a chunk counts from when it really arrived, the
// bytes of a frame queue behind each other, a command never arrives before the master had the last answer,
// and answers leave on an absolute schedule held back by the answer latency.
#include <gtest/gtest.h>

#include "LinePacer.h"

namespace SimTest {
namespace {

using Sim::LinePacer;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using Clock = LinePacer::Clock;

// `count` bytes at 115200 bit/s, 8N1: 10 bit times each, 86805 ns.
constexpr nanoseconds Line(std::int64_t count) {
  return nanoseconds(count * 86'805);
}
const Clock::time_point kT0 = Clock::time_point() + std::chrono::seconds(100);

TEST(LinePacer, ByteTimesAreTenBitTimes) {
  EXPECT_EQ(LinePacer(115200).Bytes(1), nanoseconds(86'805));
  EXPECT_EQ(LinePacer(115200).Bytes(256), nanoseconds(22'222'080));
  EXPECT_EQ(LinePacer(9600).Bytes(3), nanoseconds(3 * 1'041'666));
  EXPECT_EQ(LinePacer(0).Bytes(256), nanoseconds(0));
}

TEST(LinePacer, AChunkCountsFromWhenItReallyArrived) {
  LinePacer pacer(115200);
  pacer.SetInputLatency(microseconds(40));
  const Clock::time_point start = pacer.ChunkReceived(9, kT0);
  EXPECT_EQ(start, kT0 - microseconds(40));
  EXPECT_EQ(pacer.ReceivedAt(start, 0), kT0 - microseconds(40) + Line(1));
  EXPECT_EQ(pacer.ReceivedAt(start, 8), kT0 - microseconds(40) + Line(9));
}

TEST(LinePacer, TheRestOfAFrameQueuesBehindItsFirstChunk) {
  LinePacer pacer(115200);
  const Clock::time_point first = pacer.ChunkReceived(100, kT0);
  // Read soon after, as a pty hands over a long write in pieces: its bytes were still on the line.
  const Clock::time_point second = pacer.ChunkReceived(156, kT0 + microseconds(30));
  EXPECT_EQ(second, first + Line(100));
  EXPECT_EQ(pacer.ReceivedAt(second, 155), kT0 + Line(256));
  // A chunk read long after the line fell silent starts at its own arrival.
  EXPECT_EQ(pacer.ChunkReceived(5, kT0 + milliseconds(500)), kT0 + milliseconds(500));
}

TEST(LinePacer, ACommandNeverArrivesBeforeTheMasterHadTheLastAnswer) {
  LinePacer pacer(115200, milliseconds(16));
  pacer.SetInputLatency(microseconds(40));
  const Clock::time_point start = pacer.ChunkReceived(5, kT0);
  pacer.NextSent(pacer.ReceivedAt(start, 4));
  const Clock::time_point delivered = pacer.NextSent(pacer.ReceivedAt(start, 4));
  // Read a little after the answer was delivered: less than the input latency after it.
  EXPECT_EQ(pacer.ChunkReceived(5, delivered + microseconds(10)), delivered);
  EXPECT_EQ(delivered, kT0 - microseconds(40) + Line(7) + milliseconds(16));
}

TEST(LinePacer, AnswersLeaveOnAnAbsoluteSchedule) {
  LinePacer pacer(115200);
  const Clock::time_point ready = kT0 + microseconds(500);
  EXPECT_EQ(pacer.NextSent(ready), ready + Line(1));
  EXPECT_EQ(pacer.NextSent(ready), ready + Line(2));
  // The next answer is ready before the line is free: it queues behind the bytes booked.
  EXPECT_EQ(pacer.NextSent(ready + microseconds(10)), ready + Line(3));
  // Ready after the line fell free: it starts at once.
  EXPECT_EQ(pacer.NextSent(ready + milliseconds(5)), ready + milliseconds(5) + Line(1));
}

struct LatencyCase {
  const char* name;
  std::uint32_t baudRate;
  microseconds latency;
  // When the first and the second byte of an answer ready at kT0 reach the master, after kT0.
  nanoseconds first;
  nanoseconds second;
};

class AnswerLatency : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(AnswerLatency, HoldsEveryByteOfTheAnswerBack) {
  LinePacer pacer(GetParam().baudRate, GetParam().latency);
  EXPECT_EQ(pacer.NextSent(kT0), kT0 + GetParam().first);
  EXPECT_EQ(pacer.NextSent(kT0), kT0 + GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerLatency,
    ::testing::Values(LatencyCase{"PacedWithout", 115200, microseconds(0), Line(1), Line(2)},
                      LatencyCase{"PacedOneMillisecond", 115200, microseconds(1000),
                                  Line(1) + milliseconds(1), Line(2) + milliseconds(1)},
                      LatencyCase{"PacedSixteenMilliseconds", 115200, microseconds(16000),
                                  Line(1) + milliseconds(16), Line(2) + milliseconds(16)},
                      LatencyCase{"UnpacedWithout", 0, microseconds(0), nanoseconds(0), nanoseconds(0)},
                      LatencyCase{"UnpacedSixteenMilliseconds", 0, microseconds(16000), milliseconds(16),
                                  milliseconds(16)}),
    [](const ::testing::TestParamInfo<LatencyCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace SimTest
