// Ctrl-C and SIGTERM during a flash. The handler only notes the signal; the flash stops at its next progress
// report (FlashRun throws from the progress callback), the session is closed and nativeflash exits 1.
// The handler is installed for one signal each: a second Ctrl-C ends the process at once.
#pragma once

#include <csignal>
#include <stdexcept>

namespace Cli::Interrupt {

// Installs the handler for SIGINT and SIGTERM.
void Install();
// Puts back the previous handlers.
void Uninstall();
// The signal that arrived since Install(), or 0.
int Pending();

// Thrown from the progress callback to end a flash that was interrupted.
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal);
  int Signal() const { return signal_; }

 private:
  int signal_;
};

// Blocks SIGINT and SIGTERM on the calling thread for its lifetime. Threads started meanwhile keep them
// blocked, so the signals reach the main thread.
class BlockedOnThisThread {
 public:
  BlockedOnThisThread();
  ~BlockedOnThisThread();
  BlockedOnThisThread(const BlockedOnThisThread&) = delete;
  BlockedOnThisThread& operator=(const BlockedOnThisThread&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace Cli::Interrupt
