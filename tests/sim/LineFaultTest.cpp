// Line faults that the slave does not notice, acted out over the pty: a flipped bit in one command, and
// seeded noise on the raw bytes in either direction.
#include <gtest/gtest.h>

#include <bit>

#include "SimFixture.h"
#include "TestData.h"

namespace SimTest {
namespace {

using std::chrono::milliseconds;

using TestSupport::Pattern;

class FlipTest : public SimFixture {
 protected:
  // CONNECT, PROGRAM_START, SET_MTA kBase and an erase of its sector, each answered positively.
  void PrepareProgramming() {
    StartProgramming();
    ASSERT_EQ(link->Exchange(SetMta(kBase)), kPositive);
    ASSERT_EQ(link->Exchange(ProgramClear(0x1000)), kPositive);
  }
};

TEST_F(FlipTest, DefaultFlipsBitZeroOfTheLastDataByteOfTheNthMatch) {
  Launch(WithFaults({"flip:PROGRAM_MAX#2"}));
  PrepareProgramming();
  const Bytes first = Pattern(254, 1);
  const Bytes second = Pattern(254, 2);
  const Bytes third = Pattern(254, 3);
  for (const Bytes* data : {&first, &second, &third}) {
    EXPECT_EQ(link->Exchange(ProgramMax(*data)), kPositive);  // the slave does not notice
  }
  Bytes arrived = second;
  arrived.back() ^= 0x01;
  EXPECT_EQ(sim->ReadMemory(kBase, 254), first);
  EXPECT_EQ(sim->ReadMemory(kBase + 254, 254), arrived);
  EXPECT_EQ(sim->ReadMemory(kBase + 508, 254), third);  // fired once
  const auto commands = sim->Commands();
  ASSERT_EQ(commands.size(), 7u);
  EXPECT_EQ(commands[5].packet, ProgramMax(arrived));
}

TEST_F(FlipTest, NamedByteMovesTheSetMtaAddress) {
  Launch(WithFaults({"flip:SET_MTA#2:6.0"}));  // frame byte 6: the address's second byte, little-endian
  PrepareProgramming();
  ASSERT_EQ(link->Exchange(SetMta(kBase + 0x10)), kPositive);
  EXPECT_EQ(link->Exchange(Program({0xA5})), kPositive);
  EXPECT_EQ(sim->ReadMemory(kBase + 0x110, 1), Bytes{0xA5});
  EXPECT_EQ(sim->ReadMemory(kBase + 0x10, 1), Bytes{0xFF});
  EXPECT_EQ(sim->Commands().at(4).packet, SetMta(kBase + 0x110));
}

TEST_F(FlipTest, CommandCodeIsFlippedOnlyWhenNamedAndTheNewCommandIsHandled) {
  Launch(WithFaults({"flip:GET_STATUS:1.0"}));  // 0xFD arrives as 0xFC, SYNCH
  Connect();
  EXPECT_EQ(link->Exchange({0xFD}), ErrorAnswer(0x00));
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);
  EXPECT_EQ(sim->Commands().at(1).packet, Bytes{0xFC});
}

TEST_F(FlipTest, FlippedLenIsFramedAsTheLineWouldGiveIt) {
  Launch(WithFaults({"flip:GET_STATUS:0.1"}));  // LEN 1 arrives as 3: the frame takes the next frame's bytes
  Connect();
  link->WriteRaw({0x01, 0xFD, 0x01, 0xFD});
  EXPECT_EQ(link->Receive(), kStatus);
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);
  const auto commands = sim->Commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1].packet, (Bytes{0xFD, 0x01, 0xFD}));
  EXPECT_EQ(commands[2].packet, Bytes{0xFD});
}

TEST_F(FlipTest, CommandWithoutADataByteDoesNotMatchTheDefault) {
  Launch(WithFaults({"flip:*#2"}));
  Connect();                                                // the first match, not flipped
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);               // no byte after the code: no match
  EXPECT_EQ(link->Exchange(SetMta(kBase)), kPositive);      // the second match: 0x08 -> 0x09 in the top byte
  EXPECT_EQ(link->Exchange(Upload(1)), ErrorAnswer(0x22));  // so the MTA is outside flash
  const auto commands = sim->Commands();
  EXPECT_EQ(commands.at(0).packet, (Bytes{0xFF, 0x00}));
  EXPECT_EQ(commands.at(2).packet, SetMta(0x09004000));
}

TEST_F(FlipTest, FrameTooShortForTheNamedByteDoesNotMatch) {
  Launch(WithFaults({"flip:*:4.0"}));  // frame byte 4 of SET_MTA is ADDR_EXT
  Connect();                           // 3 bytes on the wire
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);
  EXPECT_EQ(link->Exchange(SetMta(kBase)), ErrorAnswer(0x22));  // ADDR_EXT 1
  EXPECT_EQ(link->Exchange(SetMta(kBase)), kPositive);          // fired once
  EXPECT_EQ(sim->Commands().at(2).packet, SetMta(kBase, false, 1));
}

TEST_F(FlipTest, AddressSelectsTheCommandThatCoversIt) {
  Launch(WithFaults({"flip:PROGRAM@0x08004005:2.3"}));  // frame byte 2 of PROGRAM is n
  PrepareProgramming();
  EXPECT_EQ(link->Exchange(Program({1, 2, 3, 4})), kPositive);          // 0x08004000-03
  EXPECT_EQ(link->Exchange(Program({5, 6, 7, 8})), ErrorAnswer(0x21));  // n 4 arrives as 12: too short
  EXPECT_EQ(link->Exchange(Program({5, 6, 7, 8})), kPositive);
  EXPECT_EQ(sim->ReadMemory(kBase, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A session's frames as one stream: erase, 60 PROGRAMs of 16 bytes, end of programming.
Bytes SessionStream() {
  Bytes stream;
  const auto add = [&](const Bytes& packet) {
    stream.push_back(static_cast<std::uint8_t>(packet.size()));
    stream.insert(stream.end(), packet.begin(), packet.end());
  };
  add(kConnect);
  add({0xD2});
  add(SetMta(kBase));
  add(ProgramClear(0x1000));
  for (std::uint8_t block = 0; block < 60; ++block) {
    add(Program(Pattern(16, block)));
  }
  add(Program({}));
  return stream;
}

struct NoiseRun {
  std::vector<Sim::ReceivedCommand> commands;
  Bytes memory;
};

// Feeds the stream to a fresh simulator with `fault` (none when null) and waits until it has handled every
// byte of it.
NoiseRun RunWithNoise(const char* fault, const Bytes& stream) {
  Sim::EcuSimulator sim(fault ? WithFaults({fault}) : Sim::Config{});
  sim.Start();
  RawLink link(sim.SlavePath());
  link.WriteRaw(stream);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sim.BytesReceived() < stream.size() && std::chrono::steady_clock::now() < deadline) {
    link.ReadFor(milliseconds(5));  // drains the answers meanwhile
  }
  EXPECT_EQ(sim.BytesReceived(), stream.size());
  return NoiseRun{sim.Commands(), sim.ReadMemory(kBase, 0x1000)};
}

bool SameCommands(const std::vector<Sim::ReceivedCommand>& a, const std::vector<Sim::ReceivedCommand>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const auto& x, const auto& y) { return x.packet == y.packet; });
}

TEST(NoiseTest, ToTheEcuReachesTheSlavesHandlingAndIsTheSameForTheSameSeed) {
  const Bytes stream = SessionStream();
  const NoiseRun clean = RunWithNoise(nullptr, stream);
  const NoiseRun first = RunWithNoise("noise:100:to-ecu:seed=7", stream);
  const NoiseRun again = RunWithNoise("noise:100:seed=7", stream);  // to-ecu is the default
  const NoiseRun other = RunWithNoise("noise:100:seed=8", stream);
  ASSERT_EQ(clean.commands.size(), 65u);
  EXPECT_FALSE(SameCommands(first.commands, clean.commands)) << "no flipped bit reached the slave";
  EXPECT_TRUE(SameCommands(first.commands, again.commands));
  EXPECT_EQ(first.memory, again.memory);
  EXPECT_FALSE(SameCommands(first.commands, other.commands));
}

TEST(NoiseTest, FromTheEcuFlipsAboutOneBitPerNBytesOfTheAnswers) {
  Sim::EcuSimulator sim(WithFaults({"noise:50:from-ecu:seed=3"}));
  sim.Start();
  RawLink link(sim.SlavePath());
  const Bytes connectFrame{0x02, 0xFF, 0x00};
  link.WriteRaw(connectFrame);
  ASSERT_EQ(link.ReadFor(milliseconds(2000), 9).size(), 9u);  // whatever the noise made of its answer
  constexpr std::size_t kBatches = 40;
  constexpr std::size_t kPerBatch = 50;
  const Bytes answerFrame{0x06, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
  std::size_t bytes = 0;
  std::size_t flipped = 0;
  for (std::size_t batch = 0; batch < kBatches; ++batch) {
    Bytes commands;
    for (std::size_t i = 0; i < kPerBatch; ++i) {
      commands.insert(commands.end(), {0x01, 0xFD});
    }
    link.WriteRaw(commands);
    const Bytes received = link.ReadFor(milliseconds(5000), kPerBatch * answerFrame.size());
    ASSERT_EQ(received.size(), kPerBatch * answerFrame.size()) << "batch " << batch;
    for (std::size_t i = 0; i < received.size(); ++i) {
      const int bits =
          std::popcount(static_cast<unsigned>(received[i] ^ answerFrame[i % answerFrame.size()]));
      ASSERT_LE(bits, 1) << "byte " << bytes + i;
      flipped += static_cast<std::size_t>(bits);
    }
    bytes += received.size();
  }
  // 14000 bytes at 1 in 50: 280 expected.
  EXPECT_GT(flipped, bytes / 50 / 2);
  EXPECT_LT(flipped, bytes / 50 * 2);
  // The commands arrived untouched: every GET_STATUS was handled as sent.
  const auto commands = sim.Commands();
  ASSERT_EQ(commands.size(), 1 + kBatches * kPerBatch);
  EXPECT_TRUE(std::all_of(commands.begin() + 1, commands.end(),
                          [](const Sim::ReceivedCommand& c) { return c.packet == Bytes{0xFD}; }));
}

}  // namespace
}  // namespace SimTest
