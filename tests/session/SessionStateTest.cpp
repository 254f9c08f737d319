// Calls in the wrong state (BLT_ERROR_STATE), the setup read at the start, and the last-error text and its
// structured form, empty exactly when the text is.
#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "LineSettings.h"
#include "SessionFixture.h"
#include "UniqueFd.h"

namespace SessionTest {
namespace {

using SessionState = SessionFixture;
using TestSupport::ErrorInfo;

// Only the category is set. The comparison covers the whole record, so a state error must carry no
// system code and no detail.
const ErrorInfo kStateError{BLT_ERROR_STATE};

TEST_F(SessionState, StartWithoutSetupFails) {
  EXPECT_NE(BltSessionStart(), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionStart: no session set up (BltSessionInit missing or refused)");
  EXPECT_EQ(LastInfo(), kStateError);
}

// The text handed out is the calling thread's copy: another thread's failure changes the module's last error,
// not the text this thread holds, until this thread asks again.
TEST_F(SessionState, LastErrorTextIsTheCallingThreadsCopy) {
  ASSERT_NE(BltSessionStart(), BLT_RESULT_OK);
  // Keeps the raw pointer and not a string copy, since the test is about what the memory behind it
  // holds later.
  const char* const mine = BltSessionGetLastError();
  const std::string expected = "BltSessionStart: no session set up (BltSessionInit missing or refused)";
  ASSERT_STREQ(mine, expected.c_str());
  std::string theirs;
  std::thread other([&] {
    BltSessionClearMemory(0x1000, 16);
    theirs = BltSessionGetLastError();
  });
  // Joining first makes sure the other thread's failure has happened and that reading theirs is
  // free of a race.
  other.join();
  EXPECT_EQ(theirs, "BltSessionClearMemory: no session started");
  EXPECT_STREQ(mine, expected.c_str());
  // Asking again fetches the module's newest error, here the other thread's. From then on the
  // earlier pointer is no longer bound to hold the old text, so it is not read again.
  EXPECT_EQ(LastError(), "BltSessionClearMemory: no session started");
}

TEST_F(SessionState, ClearAndWriteWithoutAStartedSessionFail) {
  const std::uint8_t byte = 0;
  EXPECT_NE(BltSessionClearMemory(0x1000, 16), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionClearMemory: no session started");
  EXPECT_EQ(LastInfo(), kStateError);
  EXPECT_NE(BltSessionWriteData(0x1000, 1, &byte), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionWriteData: no session started");
  // A write of no bytes is refused as well: the missing session counts before the empty length
  // could make the call trivial.
  EXPECT_NE(BltSessionWriteData(0x1000, 0, nullptr), BLT_RESULT_OK);
  PtyPeer peer;
  // A setup alone does not start a session, so the clear still fails and the peer sees nothing.
  Init(peer.SlavePath());
  EXPECT_NE(BltSessionClearMemory(0x1000, 16), BLT_RESULT_OK);
  EXPECT_TRUE(peer.Packets().empty());
}

TEST_F(SessionState, StopAndTerminateWithoutASessionDoNothing) {
  // Covers the calls both with no setup and with a setup that was never started, and the terminate
  // twice each time, since hosts may clean up more than once.
  BltSessionStop();
  BltSessionTerminate();
  BltSessionTerminate();
  PtyPeer peer;
  Init(peer.SlavePath());
  BltSessionStop();
  BltSessionTerminate();
  BltSessionTerminate();
  EXPECT_TRUE(peer.Packets().empty());
  EXPECT_NE(BltSessionStart(), BLT_RESULT_OK);  // terminated: the setup is gone
}

struct RefusedSetupCase {
  std::uint32_t sessionType;
  // Whether the settings record is passed; false stands for a null pointer in the call.
  // transportSettings works the same way.
  bool sessionSettings;
  std::uint32_t transportType;
  bool transportSettings;
  const char* error;
};

// Prints the expected error, as the cases have no name; the last two share a text and are told
// apart by their index.
void PrintTo(const RefusedSetupCase& setup, std::ostream* out) {
  *out << setup.error;
}

class RefusedSetup : public SessionFixture, public ::testing::WithParamInterface<RefusedSetupCase> {};

TEST_P(RefusedSetup, LeavesNothingToStart) {
  PtyPeer peer;
  // The port is a working one, so the value under test is the only reason for the refusal.
  port_ = peer.SlavePath();
  transport_.portName = port_.c_str();
  const RefusedSetupCase& setup = GetParam();
  BltSessionInit(setup.sessionType, setup.sessionSettings ? &settings_ : nullptr, setup.transportType,
                 setup.transportSettings ? &transport_ : nullptr);
  EXPECT_EQ(LastError(), setup.error);
  EXPECT_EQ(LastInfo(), kStateError);
  // The refused setup is not kept. The start fails for lack of a setup, and its message replaces
  // the one from BltSessionInit.
  EXPECT_NE(BltSessionStart(), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionStart: no session set up (BltSessionInit missing or refused)");
  EXPECT_TRUE(peer.Packets().empty());
}

// Each row differs in one value from the accepted setup of type 0, both records present. A missing
// record gives the same text whichever of the two it is.
INSTANTIATE_TEST_SUITE_P(
    Setups, RefusedSetup,
    ::testing::Values(
        RefusedSetupCase{1, true, 0, true, "BltSessionInit: unsupported session type 1 (XCP 1.0 is type 0)"},
        RefusedSetupCase{0, true, 2, true, "BltSessionInit: unsupported transport type 2 (RS-232 is type 0)"},
        RefusedSetupCase{0, false, 0, true, "BltSessionInit: no session or transport settings"},
        RefusedSetupCase{0, true, 0, false, "BltSessionInit: no session or transport settings"}));

TEST_F(SessionState, SecondStartFailsAndLeavesTheSessionAlone) {
  PtyPeer peer;
  StartOn(peer);
  EXPECT_NE(BltSessionStart(), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionStart: the session on " + peer.SlavePath() + " is already started");
  EXPECT_EQ(LastInfo(), kStateError);
  EXPECT_EQ(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK) << LastError();
  // The two packets are those of the clear alone; anything sent by the refused second start would
  // raise the count.
  EXPECT_EQ(AfterStart(peer).size(), 2u);
}

TEST_F(SessionState, NewSetupClosesAStartedSessionQuietly) {
  PtyPeer first;
  PtyPeer second;
  StartOn(first);
  Init(second.SlavePath());
  EXPECT_TRUE(TestSupport::PortIsFree(first.SlavePath()));
  // Only the start sequence was sent on the first line: replacing the setup closes the port
  // without a word to the slave.
  EXPECT_TRUE(AfterStart(first).empty());
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(Hex(second.Packets()), StartPackets());
}

TEST_F(SessionState, NewSetupRestoresAndUnlocksTheLineOfTheStartedSession) {
  PtyPeer first;
  PtyPeer second;
  // Held from before the start: its view of the line settings is not affected by exclusivity.
  Common::UniqueFd watcher(::open(first.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(watcher);
  termios before{};
  ASSERT_EQ(::tcgetattr(watcher.Get(), &before), 0);
  StartOn(first);
  Init(second.SlavePath());
  termios after{};
  ASSERT_EQ(::tcgetattr(watcher.Get(), &after), 0);
  ExpectSettingsAsFound(before, after);
  // Closed before the lock is tried, so that the descriptor opened next is the only one this test
  // holds on the line.
  watcher.Reset();
  // Another open file can take the line's lock again (where this process may open the line at all).
  const Common::UniqueFd other(::open(first.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(other);
  // A flock lock belongs to the open file, so this succeeds only once the session's lock is gone.
  // LOCK_NB makes a lock still held show up as a failure and not as a hang.
  EXPECT_EQ(::flock(other.Get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_TRUE(AfterStart(first).empty());
}

TEST_F(SessionState, SettingsAreReadAtTheStart) {
  PtyPeer first;
  PtyPeer second;
  Init(first.SlavePath());
  // The records stay the caller's: what they hold when the session starts counts.
  port_ = second.SlavePath();
  // portName is a raw pointer, so it is set again after the assignment to port_, which may move
  // the characters.
  transport_.portName = port_.c_str();
  settings_.connectMode = 1;
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();
  EXPECT_TRUE(first.Packets().empty());
  EXPECT_EQ(Hex(second.Packets()), StartPackets(1));
}

TEST_F(SessionState, LastErrorIsEmptiedByTheNextSuccess) {
  PtyPeer peer;
  StartOn(peer);
  EXPECT_EQ(LastInfo(), ErrorInfo{});
  // A null pointer with a length of 1 is refused as a state error even though the session is
  // running, and it does not end the session: the clear below succeeds.
  EXPECT_NE(BltSessionWriteData(0x1000, 1, nullptr), BLT_RESULT_OK);
  EXPECT_NE(LastError(), "");
  EXPECT_EQ(LastInfo(), kStateError);
  EXPECT_EQ(BltSessionClearMemory(0x1000, 0x100), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(LastInfo(), ErrorInfo{});
  BltSessionGetLastErrorInfo(nullptr);  // ignored
}

TEST_F(SessionState, LastErrorIsNeverNull) {
  ASSERT_NE(BltSessionGetLastError(), nullptr);
  // Checked both before and after a terminate, so callers can print the text at any point without
  // a null check.
  BltSessionTerminate();
  ASSERT_NE(BltSessionGetLastError(), nullptr);
}

}  // namespace
}  // namespace SessionTest
