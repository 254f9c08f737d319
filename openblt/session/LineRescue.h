// What a signal handler needs to give up a serial line at once (BltSessionAbandonPort): the descriptor, the
// line settings to put back and what this process changed on the line, in lock-free atomics, so that the
// handler needs neither the session module's mutex nor the port object, which the interrupted code may be
// using or destroying.
//
// The owner (SerialPort) arms it once it holds the line, notes each change before making it, and disarms it
// after it has restored the line itself; the handler may abandon the line at any moment in between.
#pragma once

#include <termios.h>

#include <atomic>

#include "LowLatency.h"

namespace OpenBlt::Session {

class LineRescue {
 public:
  // Owner: `fd` holds the line (locked), `saved` are its settings as found.
  void Arm(int fd, const termios& saved) noexcept;
  // Owner, before the change itself: restoring a change that did not happen yet is harmless.
  void NoteConfigured() noexcept { configured_.store(true); }
  void NoteExclusive() noexcept { exclusive_.store(true); }
  // Owner, only when the flag was found clear (clearing it again is then harmless), before setting it.
  void NoteLowLatency(SerialDriver* driver) noexcept { lowLatencyDriver_.store(driver); }
  // Owner: true once the line has been abandoned; the descriptor then no longer refers to it.
  bool Abandoned() const noexcept;

  enum class Release {
    Kept,             // not abandoned: the owner closes its descriptor as usual
    AbandonedOpen,    // abandoned: the descriptor now refers to /dev/null; the owner just closes it
    AbandonedClosed,  // abandoned, and the descriptor is closed already: the owner must not close it
  };
  // Owner, after its own restore and before it closes the descriptor: ends the rescue. Waits for an
  // abandonment that another thread has begun.
  Release Disarm() noexcept;

  // Signal handler (or any thread): async-signal-safe. Puts the saved settings back where they were changed,
  // clears the driver's low-latency flag where it was set, gives up the exclusive use, and releases the lock
  // by putting /dev/null in the descriptor's place (or, without a descriptor to spare, closing it). Does
  // nothing unless armed.
  void Abandon() noexcept;

 private:
  enum State : int { kIdle, kArmed, kAbandoning, kAbandoned };

  std::atomic<int> state_{kIdle};
  std::atomic<int> fd_{-1};
  std::atomic<bool> configured_{false};
  std::atomic<bool> exclusive_{false};
  std::atomic<SerialDriver*> lowLatencyDriver_{nullptr};
  std::atomic<bool> closed_{false};
  termios saved_{};  // written only while idle, read only while armed
};

}  // namespace OpenBlt::Session
