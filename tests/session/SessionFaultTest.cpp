// What the line can do to a running session: silence, answers in pieces, LEN 0 bytes, stale and late answers,
// garbage and hang-ups; silence is BLT_ERROR_NO_ANSWER with the silent command, a hang-up BLT_ERROR_LINE_LOST
// with the system's code.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cerrno>

#include "SessionFixture.h"

namespace SessionTest {
namespace {

using SessionFault = SessionFixture;
using TestSupport::ErrorInfo;

// The first command of a kind goes unanswered: the call fails with a timeout, the next one works.
struct SilentCase {
  std::uint8_t command;
  const char* error;
};

void PrintTo(const SilentCase& silent, std::ostream* out) {
  *out << silent.error;
}

class SilentCommand : public SessionFixture, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentCommand, TimesOutAndTheSessionGoesOn) {
  PtyPeer peer(ModelAnsweringFirst(GetParam().command, Silence()));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(256);
  const bool clear = GetParam().command == 0xD1;
  const auto call = [&] {
    return clear ? BltSessionClearMemory(0x08004000, 0x8000)
                 : BltSessionWriteData(0x08004000, 256, data.data());
  };
  EXPECT_NE(call(), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), GetParam().error);
  EXPECT_EQ(LastInfo(), (ErrorInfo{BLT_ERROR_NO_ANSWER, 0, GetParam().command})) << "the silent command";
  EXPECT_EQ(call(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(LastInfo(), ErrorInfo{});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SilentCommand,
    ::testing::Values(SilentCase{0xF6, "no answer to SET_MTA at 0x08004000 within 250 ms"},
                      SilentCase{0xD1, "no answer to PROGRAM_CLEAR at 0x08004000 within 250 ms"},
                      SilentCase{0xC9, "no answer to PROGRAM_MAX at 0x08004000 within 250 ms"},
                      SilentCase{0xD0, "no answer to PROGRAM at 0x080040FE within 250 ms"}));

TEST_F(SessionFault, SkipsLenZeroBytes) {
  SlaveModel model;
  PtyPeer peer([&](const Packet& packet, std::size_t) {
    Reply reply = model.Respond(packet);
    reply.bytes.insert(reply.bytes.begin(), {0x00, 0x00});
    return reply;
  });
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(256);
  EXPECT_EQ(BltSessionWriteData(0x08004000, 256, data.data()), BLT_RESULT_OK) << LastError();
}

TEST_F(SessionFault, ReassemblesAnswersThatArriveByteByByte) {
  // The peer pauses after every byte: each command's time is far beyond what a loaded machine takes for its
  // answer, so that every answer comes whole within it (an answer that a deadline cuts is LateAnswerTest's).
  settings_.timeoutT1 = settings_.timeoutT3 = settings_.timeoutT4 = settings_.timeoutT6 = 5000;
  SlaveModel model;
  PtyPeer peer([&](const Packet& packet, std::size_t) {
    Reply reply = model.Respond(packet);
    reply.dribble = true;
    return reply;
  });
  StartOn(peer);
  EXPECT_EQ(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK) << LastError();
}

TEST_F(SessionFault, DropsWhatFollowsAnAnswer) {
  // Behind the answer to SET_MTA comes an error frame that belongs to nothing; it arrives in the same read
  // and must not pass for the answer to PROGRAM_CLEAR.
  PtyPeer peer(ModelAnswering(0xF6, Reply{{0x01, 0xFF, 0x02, 0xFE, 0x31}}));
  StartOn(peer);
  EXPECT_EQ(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK) << LastError();
}

TEST_F(SessionFault, LateAnswerIsDiscardedBeforeTheNextCommand) {
  Reply late = Error(0x31);
  late.delay = std::chrono::milliseconds(550);  // well after T4 has run out
  PtyPeer peer(ModelAnsweringFirst(0xD1, late));
  StartOn(peer);
  EXPECT_NE(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "no answer to PROGRAM_CLEAR at 0x08004000 within 250 ms");
  // Replies so far: CONNECT, GET_STATUS, PROGRAM_START, SET_MTA, and now the late one.
  ASSERT_TRUE(peer.WaitForReplies(5, std::chrono::seconds(5)));
  EXPECT_EQ(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK) << LastError();
}

TEST_F(SessionFault, HangUpLosesTheSession) {
  Reply cut = HangUp();
  cut.bytes = {0x01};  // a frame begun, then the line drops
  PtyPeer peer(ModelAnswering(0xC9, cut));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(256);
  EXPECT_NE(BltSessionWriteData(0x08004000, 256, data.data()), BLT_RESULT_OK);
  const std::string lost =
      peer.SlavePath() + ": line hung up (Input/output error) during PROGRAM_MAX at 0x08004000";
  EXPECT_EQ(LastError(), lost);
  EXPECT_EQ(LastInfo(), (ErrorInfo{BLT_ERROR_LINE_LOST, EIO, 0}));
  EXPECT_NE(BltSessionWriteData(0x08004000, 256, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionWriteData: no session, the line was lost: " + lost);
  EXPECT_EQ(LastInfo(), (ErrorInfo{BLT_ERROR_LINE_LOST, EIO, 0}));  // still the lost line's
  BltSessionStop();                                                 // nothing left to stop
  EXPECT_EQ(LastError(), "BltSessionWriteData: no session, the line was lost: " + lost);
}

TEST_F(SessionFault, VirtualHangUpLeavesTheLineFreeForANewSession) {
  Reply hangUp;
  hangUp.virtualHangUp = true;
  PtyPeer peer(ModelAnsweringFirst(0xD1, hangUp));
#ifndef _WIN32
  if (::geteuid() != 0) {
    GTEST_SKIP() << "only root opens the exclusive slave side to hang it up";
  }
#endif
  StartOn(peer);
  EXPECT_NE(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK);
  EXPECT_EQ(LastError(),
            peer.SlavePath() + ": line hung up (Input/output error) during PROGRAM_CLEAR at 0x08004000");
  // The lost line was closed at once: not exclusive any more, its settings restored, open for a new session.
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK) << LastError();
}

}  // namespace
}  // namespace SessionTest
