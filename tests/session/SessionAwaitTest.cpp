// The awaited answer (BltSessionGetAwaitedAnswer): while a call waits for an answer that does not come,
// another thread sees the command, its timeout and how long it has waited; before and after it, nothing is
// awaited. The tries of CONNECT are one wait.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "SessionFixture.h"

namespace SessionTest {
namespace {

using Awaited = SessionFixture;
using namespace std::chrono_literals;

t_blt_awaited_answer AwaitedNow() {
  t_blt_awaited_answer awaited{0xEE, 0xEEEE, 0xEEEE};
  BltSessionGetAwaitedAnswer(&awaited);
  return awaited;
}

// What another thread sees while `call` runs: the first awaited answer of `command`, looked for until the
// call has ended; command 0 when it was never seen.
template <typename Call>
t_blt_awaited_answer SeenWhile(std::uint8_t command, Call call, std::uint32_t& result) {
  std::future<std::uint32_t> running = std::async(std::launch::async, call);
  t_blt_awaited_answer seen{0, 0, 0};
  while (running.wait_for(1ms) != std::future_status::ready) {
    const t_blt_awaited_answer now = AwaitedNow();
    if (now.command == command) {
      seen = now;
      break;
    }
  }
  result = running.get();
  return seen;
}

TEST_F(Awaited, NothingWithoutASessionNorBetweenCalls) {
  const t_blt_awaited_answer none = AwaitedNow();
  EXPECT_EQ(none.command, 0);
  EXPECT_EQ(none.timeoutMs, 0u);
  EXPECT_EQ(none.waitedMs, 0u);
  const SlaveModel model;
  PtyPeer peer(model);
  StartOn(peer);
  EXPECT_EQ(AwaitedNow().command, 0);
  BltSessionGetAwaitedAnswer(nullptr);  // ignored
}

TEST_F(Awaited, NamesTheSilentCommandAndItsTimeoutWhileTheCallWaits) {
  settings_.timeoutT4 = 1500;  // PROGRAM_CLEAR's: long enough for the other thread to look at it
  PtyPeer peer(ModelAnsweringFirst(0xD1, Silence()));
  StartOn(peer);
  std::uint32_t result = BLT_RESULT_OK;
  const t_blt_awaited_answer seen = SeenWhile(
      0xD1, [] { return BltSessionClearMemory(0x08004000, 0x1000); }, result);
  EXPECT_NE(result, BLT_RESULT_OK);
  EXPECT_EQ(seen.command, 0xD1) << "PROGRAM_CLEAR was never seen awaited";
  EXPECT_EQ(seen.timeoutMs, 1500u);
  EXPECT_LE(seen.waitedMs, 1500u);
  EXPECT_EQ(AwaitedNow().command, 0) << "nothing is awaited once the call has ended";
}

TEST_F(Awaited, TheTriesOfConnectAreOneWait) {
  settings_.timeoutT6 = 50;
  PtyPeer peer([](const Packet&, std::size_t) { return Silence(); });
  Init(peer.SlavePath());
  std::uint32_t result = BLT_RESULT_OK;
  const t_blt_awaited_answer seen = SeenWhile(
      0xFF, [] { return BltSessionStart(); }, result);
  EXPECT_NE(result, BLT_RESULT_OK);
  EXPECT_EQ(seen.command, 0xFF) << "CONNECT was never seen awaited";
  EXPECT_EQ(seen.timeoutMs, 20u * 50u) << "20 tries of T6";
  EXPECT_EQ(AwaitedNow().command, 0);
}

}  // namespace
}  // namespace SessionTest
