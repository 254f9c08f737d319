// EcuSimProgram.h on Windows: the simulator serves a named pipe, of the name --pipe gives or of one of its
// own; a stop is Ctrl-C, Ctrl-Break or the console closing, told by a console control handler (on a thread of
// its own) through an event.
#include <windows.h>

#include <atomic>

#include "EcuSimProgram.h"

namespace Sim::Program {
namespace {

// The event that the console control handler sets: the handler has no other way to reach the program.
std::atomic<HANDLE> stopEvent{nullptr};

BOOL WINAPI OnControl(DWORD) {
  const HANDLE event = stopEvent.load();
  if (event == nullptr) {
    return FALSE;  // the system's handler ends the process
  }
  ::SetEvent(event);
  return TRUE;
}

}  // namespace

const char* const kLineKind = "a named pipe";

void AddLineOptions(CLI::App& app, LineOptions& options) {
  app.add_option(
         "--pipe", options.pipeName,
         "serve the named pipe \\\\.\\pipe\\NAME (default: ecusim-PID-N); a second program that opens "
         "it while a flasher has it is refused")
      ->type_name("NAME");
}

std::string LineName(const LineOptions& options) {
  return options.pipeName;
}

struct LineNames::State {};

LineNames::LineNames(const LineOptions&, std::string) {}

LineNames::~LineNames() = default;

bool LineNames::Update(std::string&) {
  return true;  // a pipe's name is the one it was made with
}

struct StopRequests::State {
  HANDLE event = nullptr;
};

StopRequests::StopRequests() : state_(std::make_unique<State>()) {
  state_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stopEvent.store(state_->event);
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

StopRequests::~StopRequests() {
  ::SetConsoleCtrlHandler(OnControl, FALSE);
  stopEvent.store(nullptr);
  if (state_->event != nullptr) {
    ::CloseHandle(state_->event);
  }
}

bool StopRequests::Wait(std::chrono::milliseconds timeout) {
  if (state_->event == nullptr) {
    ::Sleep(static_cast<DWORD>(timeout.count()));
    return false;
  }
  return ::WaitForSingleObject(state_->event, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

}  // namespace Sim::Program
