#include "Interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace Cli::Interrupt {
namespace {

// The one piece of state a signal handler can share with the program.
volatile std::sig_atomic_t pendingSignal = 0;

struct sigaction previousInt {};
struct sigaction previousTerm {};

void OnSignal(int signal) {
  pendingSignal = signal;
  constexpr char kNote[] = "\nnativeflash: interrupted; closing the session (again to quit at once)\n";
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kNote, sizeof kNote - 1);
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

std::string Describe(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

}  // namespace

void Install() {
  pendingSignal = 0;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: the library's reads and writes carry on; SA_RESETHAND: a second signal is not caught.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
}

void Uninstall() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
}

int Pending() {
  return pendingSignal;
}

Interrupted::Interrupted(int signal)
    : std::runtime_error("interrupted by " + Describe(signal)), signal_(signal) {}

BlockedOnThisThread::BlockedOnThisThread() {
  const sigset_t set = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

BlockedOnThisThread::~BlockedOnThisThread() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace Cli::Interrupt
