// Interrupt.h on Windows: a console control handler. Ctrl-C stands for SIGINT, Ctrl-Break (what a parent
// nativeflash sends to its children's process groups) for SIGBREAK, a closed console window for SIGHUP,
// logoff and shutdown for SIGTERM. The handler runs on a thread of its own that the system starts for each
// event; for the last three the system ends the process once the handler returns, so the handler waits there
// for the main thread to close the session and exit. The notice thread's wake-up is an auto-reset event.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "Interrupt.h"
#include "InterruptHandler.h"

namespace Cli::Interrupt {
namespace {

// How long a closing console, a logoff or a shutdown is held up for the session to close: the system gives
// a handler 5 s for the first, less for the others.
constexpr DWORD kCloseGrace = 4500;

// The notice thread's wake-up; null while there is none.
std::atomic<HANDLE> wakeEvent{nullptr};

int SignalOf(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return SIGINT;
    case CTRL_BREAK_EVENT:
      return SIGBREAK;
    case CTRL_CLOSE_EVENT:
      return SIGHUP;
    default:
      return SIGTERM;  // CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
  }
}

BOOL WINAPI OnControl(DWORD event) {
  if (!TakeInterrupt(SignalOf(event))) {
    _exit(1);
  }
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
    ::Sleep(kCloseGrace);  // the process ends when this returns: give the main thread its time
  }
  return TRUE;
}

}  // namespace

const char* const kInterruptNames = "Ctrl-C, Ctrl-Break, the console closing";

void WriteTo(int fd, const char* text, std::size_t length) {
  [[maybe_unused]] const int written = _write(fd, text, static_cast<unsigned>(length));
}

void OpenWakeup() {
  wakeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

void CloseWakeup() {
  if (const HANDLE event = wakeEvent.exchange(nullptr)) {
    ::CloseHandle(event);
  }
}

void Wake() {
  if (const HANDLE event = wakeEvent.load()) {
    ::SetEvent(event);
  }
}

void WaitForWake() {
  if (const HANDLE event = wakeEvent.load()) {
    ::WaitForSingleObject(event, INFINITE);
  } else {
    ::Sleep(50);  // no event could be made: the thread looks again after a while
  }
}

void Install(AbandonPort abandonPort, FinalWords beforeSession) {
  ResetHandlerState(abandonPort, std::move(beforeSession));
  OpenWakeup();
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void Uninstall() {
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  ClearHandlerState();
  CloseWakeup();
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "Ctrl-C";
    case SIGBREAK:
      return "Ctrl-Break";
    case SIGHUP:
      return "the console closing";
    case SIGTERM:
      return "logoff or shutdown";
    default:
      return "signal " + std::to_string(signal);
  }
}

// Console control handlers run on threads of their own: no thread needs the events kept away.
struct BlockedOnThisThread::Saved {};

BlockedOnThisThread::BlockedOnThisThread() = default;

BlockedOnThisThread::~BlockedOnThisThread() = default;

}  // namespace Cli::Interrupt
