// Ctrl-C, SIGTERM and SIGHUP (a closed terminal) while nativeflash runs. Before the session, while the file
// is loaded and checked, a signal ends nativeflash at once: nothing has been sent to the ECU. From the
// session on, the handler only notes the signal; the flash stops at its next progress report (FlashRun throws
// from the progress callback), the session is closed and nativeflash exits 1. A second signal ends the
// process at once: the handler gives the port up through the function handed to Install (the line's settings
// put back, its exclusive use and lock released; async-signal-safe) and exits 1.
//
// What the handler does is the same on every system (Interrupt.cpp, InterruptHandler.h); one file per system
// installs it: InterruptPosix.cpp (sigaction, pthread_sigmask), InterruptWin32.cpp (a console control
// handler: Ctrl-C and Ctrl-Break are SIGINT and SIGBREAK, a closed console SIGHUP, logoff and shutdown
// SIGTERM; the handler runs on a thread of its own, so no thread needs them blocked).
#pragma once

#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>

// The signals that nativeflash speaks of, where the system's header lacks them (Windows): the numbers that
// POSIX gives them, for the console's events that stand for them.
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif

namespace Cli::Interrupt {

// What interrupts a flash, by this system's names, for the help: "Ctrl-C, SIGTERM, SIGHUP".
extern const char* const kInterruptNames;

// What the handler calls on the second signal, before the process exits; null for nothing.
using AbandonPort = void (*)();

// Installs the handler for SIGINT, SIGTERM and SIGHUP; until EnterSession() a signal exits at once.
void Install(AbandonPort abandonPort);
// From now on the first signal is only noted (Pending()), the second exits at once.
void EnterSession();
// Puts back the previous handlers.
void Uninstall();
// The signal that arrived since EnterSession(), or 0.
int Pending();

// "SIGINT", "SIGTERM", "SIGHUP", or "signal N" (on Windows the console's names: "Ctrl-C", ...).
std::string SignalName(int signal);

// Thrown from the progress callback to end a flash that was interrupted.
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal);
  int Signal() const { return signal_; }

 private:
  int signal_;
};

// Blocks SIGINT, SIGTERM and SIGHUP on the calling thread for its lifetime. Threads started meanwhile keep
// them blocked, so the signals reach the main thread.
class BlockedOnThisThread {
 public:
  BlockedOnThisThread();
  ~BlockedOnThisThread();
  BlockedOnThisThread(const BlockedOnThisThread&) = delete;
  BlockedOnThisThread& operator=(const BlockedOnThisThread&) = delete;

 private:
  struct Saved;  // the thread's signal mask as found; in the system's file
  std::unique_ptr<Saved> previous_;
};

}  // namespace Cli::Interrupt
