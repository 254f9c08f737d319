// Interrupt.h on POSIX: sigaction handlers for SIGINT, SIGTERM and SIGHUP, and the signal mask of a thread.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <iterator>

#include "Interrupt.h"

namespace Cli::Interrupt {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The state a signal handler shares with the program: lock-free atomics only.
std::atomic<int> pendingSignal{0};
std::atomic<bool> inSession{false};
std::atomic<AbandonPort> abandon{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<AbandonPort>::is_always_lock_free);

struct sigaction previous[std::size(kSignals)]{};

void Note(const char* text, std::size_t length) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, length);
}

// Only async-signal-safe calls: write, the abandon function, _exit.
void OnSignal(int signal) {
  if (!inSession.load()) {
    constexpr char kNote[] = "\nnativeflash: interrupted before the session; nothing was sent to the ECU\n";
    Note(kNote, sizeof kNote - 1);
    _exit(1);
  }
  int expected = 0;
  if (pendingSignal.compare_exchange_strong(expected, signal)) {
    constexpr char kNote[] = "\nnativeflash: interrupted; closing the session (again to quit at once)\n";
    Note(kNote, sizeof kNote - 1);
    return;
  }
  if (const AbandonPort abandonPort = abandon.load()) {
    abandonPort();
  }
  constexpr char kNote[] =
      "\nnativeflash: interrupted again: the port is given up without closing the session, the ECU's flash "
      "is incomplete\n";
  Note(kNote, sizeof kNote - 1);
  _exit(1);
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kSignals) {
    sigaddset(&set, signal);
  }
  return set;
}

}  // namespace

const char* const kInterruptNames = "Ctrl-C, SIGTERM, SIGHUP";

void Install(AbandonPort abandonPort) {
  pendingSignal = 0;
  inSession = false;
  abandon = abandonPort;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // One handler runs at a time: the second signal waits until the first has been noted.
  action.sa_mask = InterruptSignals();
  // SA_RESTART: the library's reads and writes carry on after the first signal.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &previous[i]);
  }
}

void EnterSession() {
  inSession = true;
}

void Uninstall() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &previous[i], nullptr);
  }
  inSession = false;
  abandon = nullptr;
}

int Pending() {
  return pendingSignal;
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal);
  }
}

Interrupted::Interrupted(int signal)
    : std::runtime_error("interrupted by " + SignalName(signal)), signal_(signal) {}

struct BlockedOnThisThread::Saved {
  sigset_t mask;
};

BlockedOnThisThread::BlockedOnThisThread() : previous_(std::make_unique<Saved>()) {
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_->mask);
}

BlockedOnThisThread::~BlockedOnThisThread() {
  pthread_sigmask(SIG_SETMASK, &previous_->mask, nullptr);
}

}  // namespace Cli::Interrupt
