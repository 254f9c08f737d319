// What the system's handler (InterruptPosix.cpp: a signal handler; InterruptWin32.cpp: a console control
// handler) does with an interrupt, the same on every system (Interrupt.cpp): before the session it ends the
// process, in the session the first one is only noted, a second one gives the port up and ends the process.
// Only lock-free atomics and the system's own async-signal-safe write.
#pragma once

#include <cstddef>

#include "Interrupt.h"

namespace Cli::Interrupt {

// Puts the state back for a run: nothing pending, not in the session, `abandonPort` for a second interrupt.
void ResetHandlerState(AbandonPort abandonPort);
void ClearHandlerState();

// Takes an interrupt and says so on standard error; true when it was only noted (the first one in the
// session), false when the handler is to end the process at once with status 1.
bool TakeInterrupt(int signal);

// Writes to standard error with the system's async-signal-safe call; in the system's file.
void WriteNote(const char* text, std::size_t length);

}  // namespace Cli::Interrupt
