// Interrupt.h on POSIX: sigaction handlers for SIGINT, SIGTERM and SIGHUP, and the signal mask of a thread.
#include <pthread.h>
#include <unistd.h>

#include <iterator>

#include "Interrupt.h"
#include "InterruptHandler.h"

namespace Cli::Interrupt {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct sigaction previous[std::size(kSignals)]{};

// Only async-signal-safe calls: those of TakeInterrupt, and _exit.
void OnSignal(int signal) {
  if (!TakeInterrupt(signal)) {
    _exit(1);
  }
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

void WriteNote(const char* text, std::size_t length) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text, length);
}

void Install(AbandonPort abandonPort) {
  ResetHandlerState(abandonPort);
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

void Uninstall() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &previous[i], nullptr);
  }
  ClearHandlerState();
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
