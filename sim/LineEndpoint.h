// The simulator's end of the serial line, as the simulated ECU (EcuSimulator.cpp) sees it on every system: a
// port that a flasher opens by name, and may open and close many times; the simulator's waits for the
// flasher's bytes and for its own schedule, which Wake() ends from another thread. One file per system:
// LineEndpointPosix.cpp (the master side of a pseudo-terminal, PtyEndpoint.h, and an eventfd),
// LineEndpointWin32.cpp (the server end of a named pipe, \\.\pipe\NAME, overlapped, and events).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Sim {

class LineEndpoint {
 public:
  using Clock = std::chrono::steady_clock;

  // Makes the line. `name`: on Windows the NAME of the pipe \\.\pipe\NAME to serve, empty for a name of its
  // own; a POSIX system names its pty itself and takes none. Throws std::system_error naming the failing
  // step (a pipe of that name that is served already, say), std::invalid_argument for a name it cannot take.
  explicit LineEndpoint(const std::string& name = {});
  ~LineEndpoint();
  LineEndpoint(const LineEndpoint&) = delete;
  LineEndpoint& operator=(const LineEndpoint&) = delete;

  // What a flasher opens as its serial port: "/dev/pts/5", "\\.\pipe\NAME".
  const std::string& PortName() const;

  enum class Event {
    Data,      // `received` bytes of the flasher arrived, read at `at`
    PeerGone,  // no flasher has the line open: it closed its end (told again while none opens it)
    Timeout,   // the deadline passed first
    Woken,     // Wake() was called
    Failed,    // the line failed; `error` says how
  };
  struct Input {
    Event event = Event::Timeout;
    std::size_t received = 0;
    Clock::time_point at{};  // as near to the bytes' arrival as the simulator sees it
    std::string error;
  };
  // Waits until the flasher's bytes are there (and reads at most `capacity` of them), its end closes,
  // `deadline` (none: no limit) passes or Wake() is called. A line that HangUp() had to close for good
  // waits for Wake() alone.
  Input Receive(std::uint8_t* buffer, std::size_t capacity, std::optional<Clock::time_point> deadline);

  // Writes all bytes, waiting at most about a second for room; false when they could not all be written
  // (no flasher, or one that reads nothing).
  bool Write(const std::uint8_t* data, std::size_t length);

  // Sleeps until `deadline`; false when Wake() ended it (or had been called before).
  bool SleepUntil(Clock::time_point deadline);
  // How late SleepUntil may end on this system: a wait that must end on time sleeps until this much before
  // and spins the rest.
  Clock::duration SleepLateness() const;
  // From any thread: ends the wait in progress and every later one.
  void Wake();

  // Hangs up the line as the flasher sees it: its open end fails from now on. Where the system allows it the
  // line stays and a flasher may open it again; otherwise it is closed for good and false is returned.
  bool HangUp();

  // How long the flasher's bytes take to reach the simulator's read: the median of `probes` one-byte writes
  // from a flasher's side, each timed from the write to the wake-up here. Opens the flasher's side for the
  // time of the measurement, so it must run before a flasher may open it. 0 when it cannot be measured.
  std::chrono::nanoseconds MeasureInputLatency(int probes);

  // Called first by the thread that serves the line: what makes its waits end on time.
  void TuneServingThread();

 private:
  struct System;  // the system's side of the line, in its file
  std::unique_ptr<System> system_;
};

}  // namespace Sim
