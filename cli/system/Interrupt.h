// Ctrl-C, SIGTERM and SIGHUP (a closed terminal) while nativeflash runs. Before the session, while the file
// is loaded and checked, a signal ends nativeflash at once: nothing has been sent to the ECU. From the
// session on, the handler only notes the signal and wakes the notice thread, which says at once what the
// flash waits for (the ECU's answer to a command, and for how long) through the run's report; the flash
// stops at its next progress report (FlashRun stops it from the progress callback), the session is closed
// and nativeflash exits 1. A second signal ends the process at once: the handler gives the port up through
// the function handed to Install (the line's settings put back, its exclusive use and lock released;
// async-signal-safe) and exits 1. Where the handler ends the process it writes the run's final words, which
// the run gives it beforehand (a line for a person on standard error, or --json's last event on standard
// output).
//
// What the handler does is the same on every system (Interrupt.cpp, InterruptHandler.h); one file per system
// installs it and wakes the notice thread: InterruptPosix.cpp (sigaction, pthread_sigmask, a pipe),
// InterruptWin32.cpp (a console control handler: Ctrl-C and Ctrl-Break are SIGINT and SIGBREAK, a closed
// console SIGHUP, logoff and shutdown SIGTERM; the handler runs on a thread of its own, so no thread needs
// them blocked; an event).
#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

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

// What the handler writes, as it is, when it ends the process: to standard error (2) or output (1).
struct FinalWords {
  int fd = 2;
  std::string text;
};

// Installs the handler for SIGINT, SIGTERM and SIGHUP; until EnterSession() a signal writes `beforeSession`
// and exits at once.
void Install(AbandonPort abandonPort, FinalWords beforeSession);
// From now on the first signal is only noted (Pending()) and wakes the notice thread; the second writes
// `again` and exits at once.
void EnterSession(FinalWords again);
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

// A thread that tells of the first interrupt in the session at once, while the flash may be waiting inside a
// call for an answer that does not come: it calls `notice` with the signal, once. Between Install and
// Uninstall; its signals are blocked.
class NoticeThread {
 public:
  explicit NoticeThread(std::function<void(int signal)> notice);
  ~NoticeThread();
  NoticeThread(const NoticeThread&) = delete;
  NoticeThread& operator=(const NoticeThread&) = delete;

 private:
  std::function<void(int)> notice_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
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
