// Interrupt.h on Windows: a console control handler. Ctrl-C stands for SIGINT, Ctrl-Break (what a parent
// nativeflash sends to its children's process groups) for SIGBREAK, a closed console window for SIGHUP,
// logoff and shutdown for SIGTERM. The handler runs on a thread of its own that the system starts for each
// event; for the last three the system ends the process once the handler returns, so the handler waits there
// for the main thread to close the session and exit.
#include <io.h>
#include <windows.h>

#include <atomic>

#include "Interrupt.h"

namespace Cli::Interrupt {
namespace {

// How long a closing console, a logoff or a shutdown is held up for the session to close: the system gives
// a handler 5 s for the first, less for the others.
constexpr DWORD kCloseGrace = 4500;

std::atomic<int> pendingSignal{0};
std::atomic<bool> inSession{false};
std::atomic<AbandonPort> abandon{nullptr};

void Note(const char* text, std::size_t length) {
  [[maybe_unused]] const int written = _write(2, text, static_cast<unsigned>(length));
}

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
  const int signal = SignalOf(event);
  if (!inSession.load()) {
    constexpr char kNote[] = "\nnativeflash: interrupted before the session; nothing was sent to the ECU\n";
    Note(kNote, sizeof kNote - 1);
    _exit(1);
  }
  int expected = 0;
  if (pendingSignal.compare_exchange_strong(expected, signal)) {
    constexpr char kNote[] = "\nnativeflash: interrupted; closing the session (again to quit at once)\n";
    Note(kNote, sizeof kNote - 1);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
      ::Sleep(kCloseGrace);  // the process ends when this returns: give the main thread its time
    }
    return TRUE;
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

}  // namespace

const char* const kInterruptNames = "Ctrl-C, Ctrl-Break, the console closing";

void Install(AbandonPort abandonPort) {
  pendingSignal = 0;
  inSession = false;
  abandon = abandonPort;
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void EnterSession() {
  inSession = true;
}

void Uninstall() {
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  inSession = false;
  abandon = nullptr;
}

int Pending() {
  return pendingSignal;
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

Interrupted::Interrupted(int signal)
    : std::runtime_error("interrupted by " + SignalName(signal)), signal_(signal) {}

// Console control handlers run on threads of their own: no thread needs the events kept away.
struct BlockedOnThisThread::Saved {};

BlockedOnThisThread::BlockedOnThisThread() = default;

BlockedOnThisThread::~BlockedOnThisThread() = default;

}  // namespace Cli::Interrupt
