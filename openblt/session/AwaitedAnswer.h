// The answer that the master waits for, readable while it waits (openblt_ext.h, BltSessionGetAwaitedAnswer):
// from any thread and from a signal handler, so in one lock-free word that the master writes around each
// wait: the command, its timeout and when the wait began, in milliseconds of the session module's clock.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "Clock.h"

namespace OpenBlt::Session {

class AwaitedAnswer {
 public:
  struct State {
    std::uint8_t command = 0;  // 0: none awaited
    std::uint32_t timeoutMs = 0;
    std::uint32_t waitedMs = 0;
  };

  // One that nobody reads, for a master that has none of the module's.
  static AwaitedAnswer& Unread() {
    static AwaitedAnswer unread;
    return unread;
  }

  // The wait for the answer to `command` begins now and lasts at most `timeout`.
  void Begin(std::uint8_t command, std::chrono::milliseconds timeout) noexcept {
    const auto timeoutMs =
        static_cast<std::uint64_t>(std::min<std::chrono::milliseconds::rep>(timeout.count(), kMaxTimeoutMs));
    word_.store(std::uint64_t{command} << 56 | timeoutMs << 32 | Now(), std::memory_order_relaxed);
  }
  void End() noexcept { word_.store(0, std::memory_order_relaxed); }
  bool Idle() const noexcept { return word_.load(std::memory_order_relaxed) == 0; }

  State Read() const noexcept {
    const std::uint64_t word = word_.load(std::memory_order_relaxed);
    State state;
    state.command = static_cast<std::uint8_t>(word >> 56);
    if (state.command != 0) {
      state.timeoutMs = static_cast<std::uint32_t>(word >> 32 & kMaxTimeoutMs);
      state.waitedMs = Now() - static_cast<std::uint32_t>(word);  // modulo 2^32: waits far below 49 days
    }
    return state;
  }

 private:
  static constexpr std::uint64_t kMaxTimeoutMs = 0xFFFFFF;  // 24 bits: more than 4 hours

  // Milliseconds of the monotonic clock, modulo 2^32; the clock's read is async-signal-safe.
  static std::uint32_t Now() noexcept {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
  }

  std::atomic<std::uint64_t> word_{0};
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

// Publishes the wait for `command` for its scope, unless a wait around it is published already (the tries of
// CONNECT are one wait).
class AwaitScope {
 public:
  AwaitScope(AwaitedAnswer& awaited, std::uint8_t command, std::chrono::milliseconds timeout) noexcept
      : awaited_(awaited), owner_(awaited.Idle()) {
    if (owner_) {
      awaited_.Begin(command, timeout);
    }
  }
  ~AwaitScope() {
    if (owner_) {
      awaited_.End();
    }
  }
  // The command is sent again (after a busy answer): its wait begins anew.
  void Restart(std::uint8_t command, std::chrono::milliseconds timeout) noexcept {
    if (owner_) {
      awaited_.Begin(command, timeout);
    }
  }
  AwaitScope(const AwaitScope&) = delete;
  AwaitScope& operator=(const AwaitScope&) = delete;

 private:
  AwaitedAnswer& awaited_;
  bool owner_;
};

}  // namespace OpenBlt::Session
