// What the system's handler (InterruptPosix.cpp: a signal handler; InterruptWin32.cpp: a console control
// handler) does with an interrupt, the same on every system (Interrupt.cpp): before the session it ends the
// process, in the session the first one is only noted and wakes the notice thread, a second one gives the
// port up and ends the process. Only lock-free atomics and the system's own async-signal-safe calls.
#pragma once

#include <cstddef>

#include "Interrupt.h"

namespace Cli::Interrupt {

// Puts the state back for a run: nothing pending, not in the session, `abandonPort` for a second interrupt,
// what to write before the process ends before the session.
void ResetHandlerState(AbandonPort abandonPort, FinalWords beforeSession);
void ClearHandlerState();

// Takes an interrupt; true when it was only noted (the first one in the session: the notice thread is woken),
// false when the handler is to end the process at once with status 1 (its final words are written).
bool TakeInterrupt(int signal);

// In the system's file: writes to a standard descriptor with the system's async-signal-safe call; the notice
// thread's wake-up, made at Install and closed at Uninstall: Wake (async-signal-safe) and WaitForWake, which
// returns once a Wake has come since it last returned.
void WriteTo(int fd, const char* text, std::size_t length);
void OpenWakeup();
void CloseWakeup();
void Wake();
void WaitForWake();

}  // namespace Cli::Interrupt
