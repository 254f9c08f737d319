// Each kind of fault, acted out over the pty.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "SimFixture.h"

namespace SimTest {
namespace {

using FaultTest = SimFixture;
using std::chrono::milliseconds;

constexpr milliseconds kSilence{150};  // how long a test listens for an answer that must not come

// A silent slave still logs what it receives: three CONNECT attempts and one GET_STATUS make the 4
// recorded commands, so the missing answers come from the fault and not from lost bytes.
TEST_F(FaultTest, SilentConnectNeverAnswers) {
  Launch(WithFaults({"silent-connect"}));
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(link->Exchange({0xFF, 0x00}, kSilence), std::nullopt);
  }
  // Never connected, so nothing else is answered either.
  EXPECT_EQ(link->Exchange({0xFD}, kSilence), std::nullopt);
  EXPECT_EQ(sim->Commands().size(), 4u);
}

TEST_F(FaultTest, ErrorAtTheNthCommand) {
  // The number after # counts matching commands from 1. Blocks 1 and 2 are erased, block 3 is
  // refused, and block 4 passes because the fault is spent. With no error named, the answer
  // carries 0x31.
  Launch(WithFaults({"error:PROGRAM_CLEAR#3"}));
  StartProgramming();
  for (int block = 1; block <= 4; ++block) {
    // Setting the MTA for each block (0x08005000, 0x08006000, ...) keeps the blocks independent,
    // so the refusal at block 3 cannot shift where block 4 erases.
    ASSERT_EQ(link->Exchange(SetMta(0x08004000 + 0x1000 * static_cast<std::uint32_t>(block))), kPositive);
    EXPECT_EQ(link->Exchange(ProgramClear(0x1000)), block == 3 ? ErrorAnswer(0x31) : kPositive) << block;
  }
}

TEST_F(FaultTest, ErrorAtAnAddress) {
  // The address is matched against the bytes a command would write, not against the number of
  // commands sent, so the first PROGRAM, which ends one byte below it, must pass.
  Sim::Config config = WithFaults({"error:PROGRAM@0x08004100:ACCESS_DENIED"});
  Launch(config);
  StartProgramming();
  ASSERT_EQ(link->Exchange(SetMta(0x08004000)), kPositive);
  ASSERT_EQ(link->Exchange(ProgramClear(0x1000)), kPositive);
  ASSERT_EQ(link->Exchange(SetMta(0x080040F8)), kPositive);
  EXPECT_EQ(link->Exchange(Program(Bytes(8, 1))), kPositive);          // 0x080040F8..0x080040FF
  EXPECT_EQ(link->Exchange(Program(Bytes(8, 2))), ErrorAnswer(0x24));  // covers 0x08004100: refused
  EXPECT_EQ(sim->ReadMemory(0x08004100, 8), Bytes(8, 0xFF));
  // No SET_MTA comes in between: the refused command left the MTA at 0x08004100, so a plain retry
  // lands on the same eight bytes.
  EXPECT_EQ(link->Exchange(Program(Bytes(8, 3))), kPositive);  // fired once only
  EXPECT_EQ(sim->ReadMemory(0x08004100, 8), Bytes(8, 3));
}

TEST_F(FaultTest, ErrorAtSetMtaTarget) {
  // For SET_MTA the address compared is the one carried by the command itself. The error may be
  // given as a number, as here, or by name, as in ACCESS_DENIED.
  Launch(WithFaults({"error:SET_MTA@0x08008000:0x22"}));
  Connect();
  EXPECT_EQ(link->Exchange(SetMta(0x08004000)), kPositive);
  EXPECT_EQ(link->Exchange(SetMta(0x08008000)), ErrorAnswer(0x22));
}

TEST_F(FaultTest, ErrorAtAnyCommand) {
  // The * matches whatever command comes, and CONNECT counts as the first. The second GET_STATUS
  // is therefore number 3 and gets 0x32.
  Launch(WithFaults({"error:*#3:VERIFY"}));
  Connect();
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);
  EXPECT_EQ(link->Exchange({0xFD}), ErrorAnswer(0x32));
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);
}

TEST_F(FaultTest, SilentAtCommandDoesNotHandleIt) {
  Launch(WithFaults({"silent:PROGRAM_START"}));
  Connect();
  EXPECT_EQ(link->Exchange({0xD2}, kSilence), std::nullopt);
  // Not in programming mode, since the command was not handled.
  ASSERT_EQ(link->Exchange(SetMta(0x08004000)), kPositive);
  // 0x29 is the refusal outside programming mode; had PROGRAM_START been carried out in silence,
  // this erase would succeed.
  EXPECT_EQ(link->Exchange(ProgramClear(0x10)), ErrorAnswer(0x29));
  // An unanswered exchange becomes an empty packet through value_or, so silence fails on the size
  // instead of reading an empty optional.
  EXPECT_EQ(link->Exchange({0xD2}).value_or(Bytes{}).size(), 7u);
}

TEST_F(FaultTest, SilentAtFirstConnectOnly) {
  // Unlike silent-connect, this fault fires once: the master's second CONNECT is answered in full.
  Launch(WithFaults({"silent:CONNECT"}));
  EXPECT_EQ(link->Exchange({0xFF, 0x00}, kSilence), std::nullopt);
  EXPECT_EQ(link->Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u);
}

TEST_F(FaultTest, BusyAnswersThenHandles) {
  // The last number is how many times the command is put off. Attempts 0 to 2 get 0x10, and the
  // fourth identical PROGRAM is carried out.
  Launch(WithFaults({"busy:PROGRAM:3"}));
  StartProgramming();
  ASSERT_EQ(link->Exchange(SetMta(0x08004000)), kPositive);
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_EQ(link->Exchange(Program({0x42})), ErrorAnswer(0x10)) << attempt;
  }
  // Still erased after three busy answers: a postponed command must leave no trace in flash, or
  // the repeat would meet bytes that are already programmed.
  EXPECT_EQ(sim->ReadMemory(0x08004000, 1), Bytes{0xFF});
  EXPECT_EQ(link->Exchange(Program({0x42})), kPositive);
  EXPECT_EQ(sim->ReadMemory(0x08004000, 1), Bytes{0x42});
  // The busy count does not start again for the next PROGRAM.
  EXPECT_EQ(link->Exchange(Program({0x43})), kPositive);
}

TEST_F(FaultTest, GarbleHandlesButCorruptsTheAnswer) {
  Launch(WithFaults({"garble:CONNECT"}));
  const auto answer = link->Exchange({0xFF, 0x00});
  // Stops the test here if no answer came, since the checks below dereference the optional.
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->size(), 8u);
  // The first byte tells a positive answer (0xFF) from an error (0xFE). The garbled one must be
  // neither, while the length stays right, so the frame itself looks intact.
  EXPECT_NE(answer->at(0), 0xFF);
  EXPECT_NE(answer->at(0), 0xFE);
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);  // connected all the same
}

TEST_F(FaultTest, TruncateCutsTheAnswerFrame) {
  Launch(WithFaults({"truncate:GET_STATUS"}));
  Connect();
  // Send and ReadFor are used instead of Exchange because the raw bytes matter, LEN included. A
  // whole status frame is 7 bytes, LEN 6 and six more; here LEN still promises 6 but fewer follow.
  link->Send({0xFD});
  const Bytes received = link->ReadFor(kSilence);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0], 6);
  EXPECT_LT(received.size(), 7u);
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);
}

TEST_F(FaultTest, HangUpAfterNFrames) {
  Launch(WithFaults({"hangup:3"}));
  // Exclusive mode is set on purpose, so that the check after reopening can show that the hang-up
  // cleared it.
  ASSERT_EQ(::ioctl(link->Fd(), TIOCEXCL), 0);  // as a flasher takes its port
  Connect();
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);
  link->Send({0xFD});
  EXPECT_TRUE(link->SeesHangUp(milliseconds(2000)));
  EXPECT_TRUE(sim->HungUp());
  // The frame that triggers the hang-up is still recorded: CONNECT and two GET_STATUS.
  EXPECT_EQ(sim->Commands().size(), 3u);
  // Our own descriptor has to go before the port is opened again. The checks above need no
  // privilege, so they run before the skip.
  link.reset();
  if (geteuid() != 0) {
    GTEST_SKIP() << "keeping the pty through a hang-up needs CAP_SYS_ADMIN; without it the pty is closed";
  }
  // The line is free and usable again once the port is reopened.
  link = std::make_unique<RawLink>(sim->SlavePath());
  // Starts at 1 so that a 0 can only come from the ioctl.
  int exclusive = 1;
  ASSERT_EQ(::ioctl(link->Fd(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(link->Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u);
  EXPECT_EQ(sim->LastError(), "");
}

TEST_F(FaultTest, FirstConfiguredFaultWins) {
  // Both faults match the same first GET_STATUS. The error is acted out because it stands first in
  // the list, yet the silence is used up with it.
  Launch(WithFaults({"error:GET_STATUS:GENERIC", "silent:GET_STATUS"}));
  Connect();
  EXPECT_EQ(link->Exchange({0xFD}), ErrorAnswer(0x31));
  EXPECT_EQ(link->Exchange({0xFD}), kStatus);  // the second one fired at the same command and is spent
}

TEST_F(FaultTest, CommandsWhileDisconnectedDoNotCount) {
  Launch(WithFaults({"error:GET_STATUS"}));
  // Sent before CONNECT, this GET_STATUS goes unanswered and uncounted. Had it counted, the fault
  // would be spent here and the one after Connect would return the normal status.
  EXPECT_EQ(link->Exchange({0xFD}, kSilence), std::nullopt);
  Connect();
  EXPECT_EQ(link->Exchange({0xFD}), ErrorAnswer(0x31));
}

}  // namespace
}  // namespace SimTest
