// What a signal handler (POSIX) or a console control handler (Windows) needs to give up a serial line at once
// (BltSessionAbandonPort), in lock-free atomics, so that the handler needs neither the session module's mutex
// nor the port object, which the interrupted code may be using or destroying.
//
// The owner (SerialPort, in its system's file) arms it once it holds the line, with the function that gives
// the line up and its own record of what it changed on the line (noted before each change); it disarms it
// after it has restored the line itself. The handler may abandon the line at any moment in between.
#pragma once

#include <atomic>

namespace OpenBlt::Session {

class LineRescue {
 public:
  // The system's part of an abandonment, run by Abandon() on the owner's record `line`: puts back what was
  // changed and releases the line, with async-signal-safe calls only. Returns true when it closed the line's
  // descriptor (or handle), which the owner must then not close again.
  using GiveUp = bool (*)(void* line) noexcept;

  // Owner, once it holds the line: `line` stays valid until Disarm().
  void Arm(GiveUp giveUp, void* line) noexcept;
  // Owner: true once the line has been abandoned; the descriptor then no longer refers to it.
  bool Abandoned() const noexcept;

  enum class Release {
    Kept,             // not abandoned: the owner closes its descriptor as usual
    AbandonedOpen,    // abandoned: the descriptor now refers to no line; the owner just closes it
    AbandonedClosed,  // abandoned, and the descriptor is closed already: the owner must not close it
  };
  // Owner, after its own restore and before it closes the descriptor: ends the rescue. Waits for an
  // abandonment that another thread has begun.
  Release Disarm() noexcept;

  // Signal handler (or any thread): gives the line up through the owner's GiveUp. Does nothing unless armed,
  // and only once.
  void Abandon() noexcept;

 private:
  enum State : int { kIdle, kArmed, kAbandoning, kAbandoned };

  std::atomic<int> state_{kIdle};
  std::atomic<GiveUp> giveUp_{nullptr};
  std::atomic<void*> line_{nullptr};
  std::atomic<bool> closed_{false};
};

}  // namespace OpenBlt::Session
