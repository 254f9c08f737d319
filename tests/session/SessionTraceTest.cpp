// The trace hook (BltSessionSetTraceHook): every packet sent and received, without LEN, in order and with
// its direction, timed from the start of the session; nothing while it is off.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "SessionFixture.h"

namespace SessionTest {
namespace {

using Trace = SessionFixture;
using Clock = std::chrono::steady_clock;

struct TracedPacket {
  std::uint32_t direction;
  std::uint64_t microseconds;
  Packet packet;
};

// What the hook heard; the session calls it on the test's thread, under its lock.
struct Recorder {
  std::mutex mutex;
  std::vector<TracedPacket> packets;

  static void Hook(void* context, std::uint32_t direction, std::uint64_t microseconds,
                   const std::uint8_t* packet, std::uint32_t length) {
    auto& recorder = *static_cast<Recorder*>(context);
    std::lock_guard lock(recorder.mutex);
    recorder.packets.push_back(TracedPacket{direction, microseconds, Packet(packet, packet + length)});
  }

  std::vector<TracedPacket> Packets() {
    std::lock_guard lock(mutex);
    return packets;
  }
};

// The packet without the LEN byte that frames it.
Packet Unframed(const Reply& reply) {
  return Packet(reply.bytes.begin() + 1, reply.bytes.end());
}

TEST_F(Trace, HearsEveryPacketInOrderWithItsDirection) {
  const SlaveModel model;
  PtyPeer peer(model);
  Recorder recorder;
  BltSessionSetTraceHook(Recorder::Hook, &recorder);
  const Clock::time_point before = Clock::now();
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(16);
  ASSERT_EQ(BltSessionWriteData(0x08004000, 16, data.data()), BLT_RESULT_OK) << LastError();
  BltSessionStop();
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - before);

  // Each command the peer received, then the answer it gave, as the master saw them.
  std::vector<TracedPacket> expected;
  for (const Packet& sent : peer.Packets()) {
    expected.push_back(TracedPacket{BLT_TRACE_SENT, 0, sent});
    expected.push_back(TracedPacket{BLT_TRACE_RECEIVED, 0, Unframed(model.Respond(sent))});
  }
  const std::vector<TracedPacket> traced = recorder.Packets();
  ASSERT_EQ(traced.size(), expected.size());
  ASSERT_EQ(traced.size(), 2u * 7u);  // start (3), SET_MTA, PROGRAM, PROGRAM n = 0, PROGRAM_RESET
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < traced.size(); ++i) {
    EXPECT_EQ(traced[i].direction, expected[i].direction) << i;
    EXPECT_EQ(Hex(traced[i].packet), Hex(expected[i].packet)) << i;
    EXPECT_GE(traced[i].microseconds, previous) << i;
    previous = traced[i].microseconds;
  }
  EXPECT_LE(previous, static_cast<std::uint64_t>(elapsed.count()));
  EXPECT_EQ(Hex(traced.front().packet), "FF 00");
  EXPECT_EQ(Hex(traced.back().packet), "FF");
}

// Answers that fail the command are packets received all the same: a busy one before its retry, and one
// that is neither positive nor an error.
TEST_F(Trace, HearsBusyRetriesAndUnusableAnswers) {
  SlaveModel model;
  std::size_t setMtas = 0;
  PtyPeer peer([&](const Packet& packet, std::size_t) {
    if (packet.at(0) == 0xF6 && setMtas++ == 0) {
      return Error(0x10);
    }
    if (packet.at(0) == 0xD1) {
      return Answer({0x42});
    }
    return model.Respond(packet);
  });
  StartOn(peer);
  Recorder recorder;
  BltSessionSetTraceHook(Recorder::Hook, &recorder);
  EXPECT_NE(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK);
  std::vector<std::string> heard;
  for (const TracedPacket& traced : recorder.Packets()) {
    heard.push_back((traced.direction == BLT_TRACE_SENT ? "> " : "< ") + Hex(traced.packet));
  }
  const std::string setMta = "> " + Hex(SetMtaPacket(0x08004000));
  EXPECT_EQ(heard, (std::vector<std::string>{setMta, "< FE 10", setMta, "< FF",
                                             "> " + Hex(ProgramClearPacket(0x100)), "< 42"}));
}

TEST_F(Trace, IsOffByDefaultAndOnceSetToNull) {
  PtyPeer peer;
  Recorder recorder;
  StartOn(peer);  // no hook yet
  BltSessionSetTraceHook(Recorder::Hook, &recorder);
  ASSERT_EQ(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(recorder.Packets().size(), 4u);  // SET_MTA, PROGRAM_CLEAR and their answers
  BltSessionSetTraceHook(nullptr, &recorder);
  ASSERT_EQ(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK) << LastError();
  BltSessionStop();
  EXPECT_EQ(recorder.Packets().size(), 4u);
}

}  // namespace
}  // namespace SessionTest
