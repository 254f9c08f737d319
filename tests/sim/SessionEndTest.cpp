// The end of a session as the simulator reports it (WaitForSessionEnd): the reset or DISCONNECT handled, the
// master's side of the line closed after it sent, or a hang-up; never while the master still holds the line.
// Every command sent before the end has been handled by then.
#include <gtest/gtest.h>

#include "SimFixture.h"

namespace SimTest {
namespace {

using std::chrono::milliseconds;

// Far longer than any of these sessions takes to end: a wait for a condition, not a pause.
constexpr milliseconds kEndWait{10000};

enum class Ending {
  Reset,            // PROGRAM_RESET, answered
  Disconnect,       // DISCONNECT, answered (a session that programmed nothing ends so)
  UnansweredReset,  // PROGRAM_RESET, left unanswered by a fault, then the master closes the line
  Close,            // the master closes the line without a reset
  HangUp,           // the simulator hangs up the line (a fault)
};

struct EndCase {
  const char* name;
  Ending ending;
  const char* fault;    // empty: none
  bool resetSeen;       // what WaitForReset says afterwards
  bool disconnectSeen;  // ... and WaitForDisconnect
};

constexpr EndCase kEndCases[] = {
    {"AnsweredReset", Ending::Reset, "", true, false},
    {"AnsweredDisconnect", Ending::Disconnect, "", false, true},
    {"UnansweredResetThenClose", Ending::UnansweredReset, "silent:PROGRAM_RESET", false, false},
    {"CloseWithoutReset", Ending::Close, "", false, false},
    // CONNECT, PROGRAM_START, SET_MTA, PROGRAM_CLEAR and PROGRAM_MAX are frames 1 to 5.
    {"HangUpAfterTheLastCommand", Ending::HangUp, "hangup:6", false, false},
};

class SessionEnd : public SimFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEnd, IsReportedOnceEveryCommandSentBeforeItIsHandled) {
  Launch(*GetParam().fault != '\0' ? WithFaults({GetParam().fault}) : Sim::Config{});
  StartProgramming();
  ASSERT_EQ(link->Exchange(SetMta(0x08010000)), kPositive);
  ASSERT_EQ(link->Exchange(ProgramClear(0x1000)), kPositive);
  EXPECT_FALSE(sim->WaitForSessionEnd(milliseconds(0))) << "ended while the master holds the line";

  // The last data goes out with the end, its answer never read.
  link->Send(ProgramMax(Bytes(254, 0x3C)));
  switch (GetParam().ending) {
    case Ending::Reset:
      link->Send({0xCF});
      break;
    case Ending::Disconnect:
      link->Send({0xFE});
      break;
    case Ending::UnansweredReset:
      link->Send({0xCF});
      link.reset();
      break;
    case Ending::Close:
      link.reset();
      break;
    case Ending::HangUp:
      link->Send({0xFD});
      break;
  }
  ASSERT_TRUE(sim->WaitForSessionEnd(kEndWait));
  EXPECT_EQ(sim->ReadMemory(0x08010000, 254), Bytes(254, 0x3C));
  EXPECT_EQ(sim->WaitForReset(milliseconds(0)), GetParam().resetSeen);
  EXPECT_EQ(sim->WaitForDisconnect(milliseconds(0)), GetParam().disconnectSeen);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionEnd, ::testing::ValuesIn(kEndCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace SimTest
