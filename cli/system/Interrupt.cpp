// The part of Interrupt.h that is the same on every system: the state the handler shares with the program,
// what it does with each interrupt (InterruptHandler.h), the notice thread, and the exception that ends an
// interrupted flash.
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

// What the handler writes as it ends the process. Each is written before the handler may read it (before the
// handler is installed, before the session begins) and left alone while it may.
FinalWords beforeSessionWords;
FinalWords againWords;

void Say(const FinalWords& words) {
  WriteTo(words.fd, words.text.data(), words.text.size());
}

}  // namespace

void ResetHandlerState(AbandonPort abandonPort, FinalWords beforeSession) {
  pendingSignal = 0;
  inSession = false;
  abandon = abandonPort;
  beforeSessionWords = std::move(beforeSession);
}

void ClearHandlerState() {
  inSession = false;
  abandon = nullptr;
}

bool TakeInterrupt(int signal) {
  if (!inSession.load()) {
    Say(beforeSessionWords);
    return false;
  }
  int expected = 0;
  if (pendingSignal.compare_exchange_strong(expected, signal)) {
    Wake();  // the notice thread says what the flash waits for
    return true;
  }
  if (const AbandonPort abandonPort = abandon.load()) {
    abandonPort();
  }
  Say(againWords);
  return false;
}

void EnterSession(FinalWords again) {
  againWords = std::move(again);
  inSession = true;
}

int Pending() {
  return pendingSignal;
}

NoticeThread::NoticeThread(std::function<void(int signal)> notice) : notice_(std::move(notice)) {
  // The thread keeps the signals blocked that it starts with: they reach the main thread.
  const BlockedOnThisThread blocked;
  thread_ = std::thread([this] {
    for (;;) {
      WaitForWake();
      if (stop_) {
        return;
      }
      if (const int signal = Pending()) {
        notice_(signal);
        return;  // once: a second interrupt ends the process
      }
    }
  });
}

NoticeThread::~NoticeThread() {
  stop_ = true;
  Wake();
  thread_.join();
}

Interrupted::Interrupted(int signal)
    : std::runtime_error("interrupted by " + SignalName(signal)), signal_(signal) {}

}  // namespace Cli::Interrupt
