/*
 * Lets a signal handler and the owner of a serial line agree, through one atomic state, on who
 * releases it. Abandon and Disarm both try to move the state away from kArmed, and only one can
 * win.
 */
#include "LineRescue.h"

#include <thread>

namespace OpenBlt::Session {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<void*>::is_always_lock_free &&
                  std::atomic<LineRescue::GiveUp>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

void LineRescue::Arm(GiveUp giveUp, void* line) noexcept {
  giveUp_.store(giveUp);
  line_.store(line);
  closed_.store(false);
  // Stored last: whoever sees kArmed must already find the function and its record in place.
  state_.store(kArmed);
}

bool LineRescue::Abandoned() const noexcept {
  const int state = state_.load();
  return state == kAbandoning || state == kAbandoned;
}

LineRescue::Release LineRescue::Disarm() noexcept {
  for (;;) {
    int state = kArmed;
    // A failed exchange writes the actual state into `state`, which the tests below rely on.
    if (state_.compare_exchange_strong(state, kIdle) || state == kIdle) {
      return Release::Kept;
    }
    if (state == kAbandoned) {
      state_.store(kIdle);
      return closed_.load() ? Release::AbandonedClosed : Release::AbandonedOpen;
    }
    // kAbandoning on another thread (a handler on this thread would have finished before we got here).
    std::this_thread::yield();
  }
}

void LineRescue::Abandon() noexcept {
  int state = kArmed;
  if (!state_.compare_exchange_strong(state, kAbandoning)) {
    return;
  }
  // closed_ is set before kAbandoned is published, because Disarm reads it once it sees that
  // state.
  closed_.store(giveUp_.load()(line_.load()));
  state_.store(kAbandoned);
}

}  // namespace OpenBlt::Session
