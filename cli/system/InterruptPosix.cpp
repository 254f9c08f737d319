// Interrupt.h on POSIX: sigaction handlers for SIGINT, SIGTERM and SIGHUP, the signal mask of a thread, and
// the notice thread's wake-up: a pipe whose write end the handler writes a byte to (write(2) is
// async-signal-safe; the end does not block, and a full pipe has a wake-up in it already).
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <thread>

#include "Interrupt.h"
#include "InterruptHandler.h"

namespace Cli::Interrupt {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct sigaction previous[std::size(kSignals)]{};

// The wake-up pipe's ends; -1 while there is none.
std::atomic<int> wakeRead{-1};
std::atomic<int> wakeWrite{-1};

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

void WriteTo(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void OpenWakeup() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return;  // no notice at once; the run's last line still says what the interrupt met
  }
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  wakeRead = ends[0];
  wakeWrite = ends[1];
}

void CloseWakeup() {
  for (std::atomic<int>* end : {&wakeWrite, &wakeRead}) {
    const int fd = end->exchange(-1);
    if (fd >= 0) {
      close(fd);
    }
  }
}

void Wake() {
  const int fd = wakeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
}

void WaitForWake() {
  const int fd = wakeRead.load();
  if (fd < 0) {
    // No pipe (no descriptor was left for it): the thread looks again after a while.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return;
  }
  char bytes[16];
  while (read(fd, bytes, sizeof bytes) < 0 && errno == EINTR) {
  }
}

void Install(AbandonPort abandonPort, FinalWords beforeSession) {
  ResetHandlerState(abandonPort, std::move(beforeSession));
  OpenWakeup();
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
  CloseWakeup();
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
