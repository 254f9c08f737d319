// How the simulator cuts the byte stream into frames, and how it lives with a port that opens and closes.
#include <gtest/gtest.h>

#include <future>

#include "SimFixture.h"

namespace SimTest {
namespace {

using FramingTest = SimFixture;

TEST_F(FramingTest, SkipsLenZero) {
  Launch();
  Connect();
  // Two zero bytes, then a GET_STATUS frame. A zero LEN is dropped by itself; taken as the start
  // of a frame it would shift all that follows.
  link->WriteRaw({0x00, 0x00, 0x01, 0xFD});
  EXPECT_EQ(link->Receive(), kStatus);
}

TEST_F(FramingTest, DropsPartialFrameAfterSilence) {
  Sim::Config config;
  config.frameGap = std::chrono::milliseconds(20);
  Launch(config);
  Connect();
  link->WriteRaw({0x08, 0xF6, 0x00});  // SET_MTA that never ends
  // Waiting for the drop, rather than sleeping for the gap, makes sure the next bytes are not
  // appended to the old frame on a slow machine.
  ASSERT_TRUE(WaitFor([&] { return sim->PartialFramesDropped() == 1; }));
  // Had the partial frame been kept, these bytes would complete it.
  link->WriteRaw({0x01, 0xFD, 0x01, 0xFD, 0x01, 0xFD, 0x01, 0xFD});
  EXPECT_EQ(link->Receive(), kStatus);
  const auto commands = sim->Commands();
  // Only the first answer has been received, so the remaining GET_STATUS frames may or may not be
  // recorded yet.
  ASSERT_GE(commands.size(), 2u);
  EXPECT_EQ(commands[1].packet, Bytes{0xFD});
}

TEST_F(FramingTest, AssemblesFramesFromSingleBytes) {
  // A gap that no stall of a loaded machine between two of the bytes reaches: the frame is assembled, never
  // dropped as a partial one.
  Sim::Config config;
  config.frameGap = std::chrono::seconds(30);
  Launch(config);
  Connect();
  Bytes frame{8};
  const Bytes packet = SetMta(0x08004000);
  frame.insert(frame.end(), packet.begin(), packet.end());
  // The simulator counts a frame's bytes once it has handled them, which may be a moment after its answer.
  const std::uint64_t before = link->BytesWritten();
  ASSERT_TRUE(WaitFor([&] { return sim->BytesReceived() == before; }));
  for (std::size_t i = 0; i < frame.size(); ++i) {
    link->WriteRaw(Bytes{frame[i]});
    // Each byte is read on its own before the next one is written.
    ASSERT_TRUE(WaitFor([&] { return sim->BytesReceived() == before + i + 1; })) << "byte " << i;
  }
  EXPECT_EQ(link->Receive(), kPositive);
  EXPECT_EQ(sim->PartialFramesDropped(), 0u);
}

TEST_F(FramingTest, AnswersEveryFrameOfOneWrite) {
  Launch();
  // Three frames back to back: CONNECT, GET_STATUS and SYNCH. SYNCH is answered by an error packet
  // with code 0x00 in normal operation, so the last answer is no failure.
  link->WriteRaw({0x02, 0xFF, 0x00, 0x01, 0xFD, 0x01, 0xFC});
  EXPECT_EQ(link->Receive().value_or(Bytes{}).size(), 8u);
  EXPECT_EQ(link->Receive(), kStatus);
  EXPECT_EQ(link->Receive(), ErrorAnswer(0x00));
}

TEST_F(FramingTest, ServesAPortThatIsOpenedAndClosedRepeatedly) {
  Launch();
  for (std::uint64_t round = 0; round < 5; ++round) {
    link.reset();
    // The simulator sees nobody on the line before the next open: the close after each round's exchange.
    ASSERT_TRUE(WaitFor([&] { return sim->ClosesSeen() == round; })) << "round " << round;
    link = std::make_unique<RawLink>(sim->SlavePath());
    EXPECT_EQ(link->Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u) << "round " << round;
    EXPECT_EQ(link->Exchange({0xFD}), kStatus);
  }
  EXPECT_EQ(sim->LastError(), "");
}

TEST_F(FramingTest, PartialFrameDiesWhenThePortCloses) {
  Sim::Config config;
  config.frameGap = std::chrono::hours(1);  // only the closing can drop the frame
  Launch(config);
  link->WriteRaw({0x08, 0xF6});
  // The two bytes must have been read before the port closes, or the drop counter would have no
  // partial frame to count.
  ASSERT_TRUE(WaitFor([&] { return sim->BytesReceived() == 2; }));
  EXPECT_EQ(sim->PartialFramesDropped(), 0u);
  link.reset();
  ASSERT_TRUE(WaitFor([&] { return sim->PartialFramesDropped() == 1; }));
  link = std::make_unique<RawLink>(sim->SlavePath());
  // Had the two old bytes survived, six more would be wanted and this CONNECT would be swallowed
  // as part of SET_MTA.
  EXPECT_EQ(link->Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u);
}

TEST_F(FramingTest, PacedSessionStillAnswersCorrectly) {
  Sim::Config config;
  config.baudRate = 115200;
  // Baud rate, erase time and programming time are all set, so each kind of delay is at work in
  // one session while answers and memory must stay the same.
  config.eraseTimePerSector = std::chrono::microseconds(500);
  config.programTimePerByte = std::chrono::nanoseconds(100);
  Launch(config);
  StartProgramming();
  EXPECT_EQ(link->Exchange(SetMta(0x08010000)), kPositive);
  EXPECT_EQ(link->Exchange(ProgramClear(0x3000)), kPositive);
  EXPECT_EQ(link->Exchange(ProgramMax(Bytes(254, 0x5A))), kPositive);
  EXPECT_EQ(sim->ReadMemory(0x08010000, 254), Bytes(254, 0x5A));
}

TEST_F(FramingTest, PacedFramesOfOneWriteAreAnsweredInOrder) {
  Sim::Config config;
  config.baudRate = 115200;
  Launch(config);
  link->WriteRaw({0x02, 0xFF, 0x00, 0x01, 0xFD, 0x01, 0xFC});
  EXPECT_EQ(link->Receive().value_or(Bytes{}).size(), 8u);
  EXPECT_EQ(link->Receive(), kStatus);
  EXPECT_EQ(link->Receive(), ErrorAnswer(0x00));
}

TEST_F(FramingTest, PacedFrameInPiecesIsAnsweredOnce) {
  Sim::Config config;
  config.baudRate = 115200;
  Launch(config);
  StartProgramming();
  EXPECT_EQ(link->Exchange(SetMta(0x08010000)), kPositive);
  EXPECT_EQ(link->Exchange(ProgramClear(0x1000)), kPositive);
  Bytes frame{255};
  const Bytes packet = ProgramMax(Bytes(254, 0xA7));
  frame.insert(frame.end(), packet.begin(), packet.end());
  // The rest comes only once the simulator has read the first piece, as from a slow writer.
  const std::uint64_t before = link->BytesWritten();
  ASSERT_TRUE(WaitFor([&] { return sim->BytesReceived() == before; }));
  link->WriteRaw(Bytes(frame.begin(), frame.begin() + 100));
  ASSERT_TRUE(WaitFor([&] { return sim->BytesReceived() >= before + 100; }));
  link->WriteRaw(Bytes(frame.begin() + 100, frame.end()));
  EXPECT_EQ(link->Receive(), kPositive);
  EXPECT_EQ(link->Exchange({0xFD}).value_or(Bytes{}).size(), kStatus.size());
  EXPECT_EQ(sim->ReadMemory(0x08010000, 254), Bytes(254, 0xA7));
  EXPECT_EQ(sim->Commands().size(), 6u);
}

TEST_F(FramingTest, PacedSimulatorKnowsThePtysInputLatency) {
  Sim::Config config;
  config.baudRate = 115200;
  Launch(config);
  EXPECT_GT(sim->InputLatency(), std::chrono::nanoseconds(0));
  // Launched again without a baud rate, the simulator does not pace, and its input latency stays
  // zero.
  Launch();
  EXPECT_EQ(sim->InputLatency(), std::chrono::nanoseconds(0));
}

struct HeldBackCase {
  const char* name;
  // Zero means that the line is not paced, so the latency is tested with and without byte times
  // added.
  std::uint32_t baudRate;
};

class AnswerHeldBack : public SimFixture, public ::testing::WithParamInterface<HeldBackCase> {};

// The latency is far longer than the first wait: an answer there would have come early, whatever the load.
TEST_P(AnswerHeldBack, ArrivesOnlyAfterTheLatencyAndWhole) {
  Sim::Config config;
  config.baudRate = GetParam().baudRate;
  config.answerLatency = std::chrono::milliseconds(250);
  Launch(config);
  link->Send({0xFF, 0x00});
  // 50 ms of listening against a latency of 250 ms: even a single early byte fails this.
  EXPECT_EQ(link->ReadFor(std::chrono::milliseconds(50)), Bytes{});
  // The timeout is generous because only an early answer is wrong here; a late one on a loaded
  // machine is accepted.
  EXPECT_EQ(link->Receive(std::chrono::milliseconds(10000)),
            (Bytes{0xFF, 0x10, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x01}));
  EXPECT_EQ(link->Exchange({0xFD}, std::chrono::milliseconds(10000)), kStatus);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerHeldBack,
                         ::testing::Values(HeldBackCase{"Unpaced", 0}, HeldBackCase{"Paced", 115200}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(AnswerLatencySetting, MustNotBeNegative) {
  Sim::Config config;
  config.answerLatency = std::chrono::microseconds(-1);
  // Braces are needed: with parentheses the statement would declare a new variable named config
  // instead of constructing a simulator from this one. The refusal comes from the constructor,
  // before Start().
  EXPECT_THROW(Sim::EcuSimulator{config}, std::invalid_argument);
}

TEST_F(FramingTest, StopReturnsDuringALongErase) {
  Sim::Config config;
  config.eraseTimePerSector = std::chrono::seconds(30);
  Launch(config);
  StartProgramming();
  link->Send(SetMta(0x08010000));
  ASSERT_EQ(link->Receive(), kPositive);
  // Sent without waiting for the answer, which is not due until the erase time is over.
  link->Send(ProgramClear(0x1000));
  // Once the fourth command is recorded the erase is under way, so Stop() is called in the middle
  // of it and not before it.
  ASSERT_TRUE(WaitFor([&] { return sim->Commands().size() == 4; }));  // CONNECT ... PROGRAM_CLEAR
  // Stop() must not wait for the erase's 30 s to end: well before them it has returned.
  auto stopped = std::async(std::launch::async, [&] { sim->Stop(); });
  // Waiting with a limit turns a stuck Stop() into a reported failure. The future's destructor
  // still waits for the call to finish, so the lambda does not outlive the simulator it refers to.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace SimTest
