// The simulator's answers and memory effects for a well-formed session, over its pty.
#include <gtest/gtest.h>

#include "SimFixture.h"

namespace SimTest {
namespace {

using SessionTest = SimFixture;

// One simulator configuration and the exact eight bytes it must give in answer to CONNECT.
struct ConnectCase {
  bool bigEndian;
  std::uint8_t maxCto;
  Bytes answer;
};

class ConnectAnswerTest : public SimFixture, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectAnswerTest, AnnouncesResourceByteOrderAndMaxCto) {
  Sim::Config config;
  config.bigEndian = GetParam().bigEndian;
  config.maxCto = GetParam().maxCto;
  Launch(config);
  EXPECT_EQ(link->Exchange({0xFF, 0x00}), GetParam().answer);
}

// Byte 3 of each answer holds maxCto as a single byte, while bytes 4 and 5 hold a 16-bit value in
// the announced byte order: with maxCto 8 they are 08 00 little-endian and 00 08 big-endian, so a
// swapped order shows there.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectAnswerTest,
    ::testing::Values(ConnectCase{false, 255, {0xFF, 0x10, 0x00, 0xFF, 0xFF, 0x00, 0x01, 0x01}},
                      ConnectCase{true, 255, {0xFF, 0x10, 0x01, 0xFF, 0x00, 0xFF, 0x01, 0x01}},
                      ConnectCase{false, 8, {0xFF, 0x10, 0x00, 0x08, 0x08, 0x00, 0x01, 0x01}},
                      ConnectCase{true, 8, {0xFF, 0x10, 0x01, 0x08, 0x00, 0x08, 0x01, 0x01}}));

TEST_F(SessionTest, AnswersNothingUntilBooted) {
  Sim::Config config;
  config.bootDelay = std::chrono::milliseconds(500);  // well past the first 100 ms exchange
  Launch(config);
  EXPECT_EQ(link->Exchange({0xFF, 0x00}, std::chrono::milliseconds(100)), std::nullopt);
  std::optional<Bytes> answer;
  // Retrying bounds the wait by count rather than by one long timeout; if each exchange uses up
  // its 50 ms, 100 attempts come to 5 s, ten times the boot delay.
  for (int attempt = 0; attempt < 100 && !answer; ++attempt) {
    answer = link->Exchange({0xFF, 0x00}, std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(answer) << "never answered after the boot delay";
  EXPECT_EQ(answer->size(), 8u);
  // At least three: the first CONNECT, one or more unanswered retries and the answered one.
  EXPECT_GT(sim->Commands().size(), 2u) << "the unanswered CONNECTs are recorded too";
}

TEST_F(SessionTest, ConnectWithoutProgrammingResource) {
  Sim::Config config;
  config.programmingResource = false;
  Launch(config);
  // A missing answer makes value() throw, and a short one makes at() throw, so either fails the
  // test.
  EXPECT_EQ(link->Exchange({0xFF, 0x00}).value().at(1), 0x00);
  EXPECT_EQ(link->Exchange({0xD2}), ErrorAnswer(0x20));
}

TEST_F(SessionTest, GetStatusShowsLock) {
  for (const bool locked : {false, true}) {
    Sim::Config config;
    if (locked) {
      config.protection = Sim::Protection{};
    }
    Launch(config);
    Connect();
    // The lock shows in byte 2 as 0x10, and PROGRAM START is then refused with 0x25.
    EXPECT_EQ(link->Exchange({0xFD}),
              (Bytes{0xFF, 0x00, static_cast<std::uint8_t>(locked ? 0x10 : 0x00), 0, 0, 0}));
    EXPECT_EQ(link->Exchange({0xD2}), locked ? ErrorAnswer(0x25) : (Bytes{0xFF, 0, 0, 255, 0, 0, 0}));
    // Each round launches its own simulator, so the old one goes first; googletest calls TearDown
    // again after the body, so it has to bear a second call.
    TearDown();
  }
}

TEST_F(SessionTest, ProgramStartAnnouncesMaxCtoPgm) {
  Sim::Config config;
  config.maxCto = 64;
  // Zero must come back as zero in byte 3, not be replaced by maxCto; the two differ so that a
  // mix-up shows.
  config.maxCtoPgm = 0;
  Launch(config);
  Connect();
  EXPECT_EQ(link->Exchange({0xD2}), (Bytes{0xFF, 0, 0, 0, 0, 0, 0}));
}

TEST_F(SessionTest, SynchDisconnectAndUnknown) {
  Launch();
  Connect();
  // SYNCH is answered by an error packet with code 0x00, not by a positive answer.
  EXPECT_EQ(link->Exchange({0xFC}), ErrorAnswer(0x00));
  EXPECT_EQ(link->Exchange({0xFB}), ErrorAnswer(0x20));
  EXPECT_EQ(link->Exchange({0xFE}), kPositive);
  // Not connected any more: only CONNECT is answered.
  link->Send({0xFD});
  EXPECT_EQ(link->Receive(std::chrono::milliseconds(150)), std::nullopt);
  Connect();
}

TEST_F(SessionTest, EraseProgramAndRead) {
  Launch();
  StartProgramming();
  EXPECT_EQ(link->Exchange(SetMta(0x08004000)), kPositive);
  EXPECT_EQ(link->Exchange(ProgramClear(0x10)), kPositive);
  EXPECT_EQ(link->Exchange(Program({1, 2, 3, 4})), kPositive);
  // 254 data bytes and the command byte fill a packet of 255.
  Bytes full(254);
  for (std::size_t i = 0; i < full.size(); ++i) {
    full[i] = static_cast<std::uint8_t>(i);
  }
  EXPECT_EQ(link->Exchange(ProgramMax(full)), kPositive);
  EXPECT_EQ(link->Exchange(Program({9})), kPositive);
  EXPECT_EQ(link->Exchange(Program({})), kPositive);
  // UPLOAD reads back from the MTA.
  EXPECT_EQ(link->Exchange(SetMta(0x08004000)), kPositive);
  // Five bytes reach past the first PROGRAM's four into the PROGRAM MAX data, which starts with 0,
  // so this also shows that the address advanced between them.
  EXPECT_EQ(link->Exchange({0xF5, 5}), (Bytes{0xFF, 1, 2, 3, 4, 0}));
  EXPECT_EQ(link->Exchange({0xCF}), kPositive);
  EXPECT_TRUE(sim->WaitForReset(std::chrono::milliseconds(1000)));

  Bytes expected{1, 2, 3, 4};
  expected.insert(expected.end(), full.begin(), full.end());
  expected.push_back(9);
  EXPECT_EQ(sim->ReadMemory(0x08004000, static_cast<std::uint32_t>(expected.size())), expected);
  // The data takes 4 + 254 + 1 = 259 bytes, so this looks at 0x08004103 onwards: the empty PROGRAM
  // must have written nothing.
  EXPECT_EQ(sim->ReadMemory(0x08004000 + static_cast<std::uint32_t>(expected.size()), 4), (Bytes(4, 0xFF)));
  // The second byte would lie at 0x08100000; a read past the memory must throw, not come back
  // short.
  EXPECT_THROW(sim->ReadMemory(0x080FFFFF, 2), std::out_of_range);

  const auto commands = sim->Commands();
  // Nine packets are sent above, and StartProgramming accounts for the other two.
  ASSERT_EQ(commands.size(), 11u);
  EXPECT_EQ(commands[0].packet, (Bytes{0xFF, 0x00}));
  EXPECT_EQ(commands[10].packet, (Bytes{0xCF}));
}

}  // namespace
}  // namespace SimTest
