// The part of Interrupt.h that is the same on every system: the state the handler shares with the program,
// what it does with each interrupt (InterruptHandler.h), and the exception that ends an interrupted flash.
#include <atomic>

#include "Interrupt.h"
#include "InterruptHandler.h"

namespace Cli::Interrupt {
namespace {

// The state a handler shares with the program: lock-free atomics only.
std::atomic<int> pendingSignal{0};
std::atomic<bool> inSession{false};
std::atomic<AbandonPort> abandon{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<AbandonPort>::is_always_lock_free);

template <std::size_t kSize>
void Say(const char (&text)[kSize]) {
  WriteNote(text, kSize - 1);
}

}  // namespace

void ResetHandlerState(AbandonPort abandonPort) {
  pendingSignal = 0;
  inSession = false;
  abandon = abandonPort;
}

void ClearHandlerState() {
  inSession = false;
  abandon = nullptr;
}

bool TakeInterrupt(int signal) {
  if (!inSession.load()) {
    Say("\nnativeflash: interrupted before the session; nothing was sent to the ECU\n");
    return false;
  }
  int expected = 0;
  if (pendingSignal.compare_exchange_strong(expected, signal)) {
    Say("\nnativeflash: interrupted; closing the session (again to quit at once)\n");
    return true;
  }
  if (const AbandonPort abandonPort = abandon.load()) {
    abandonPort();
  }
  Say("\nnativeflash: interrupted again: the port is given up without closing the session, the ECU's flash "
      "is "
      "incomplete\n");
  return false;
}

void EnterSession() {
  inSession = true;
}

int Pending() {
  return pendingSignal;
}

Interrupted::Interrupted(int signal)
    : std::runtime_error("interrupted by " + SignalName(signal)), signal_(signal) {}

}  // namespace Cli::Interrupt
