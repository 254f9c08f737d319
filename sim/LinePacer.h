// The timing of the simulated serial line in both directions: every byte takes 10 bit times (8N1) at the baud
// rate, and an answer reaches the master a fixed latency after its bytes have crossed the line (as a
// USB-serial adapter holds short answers back until its latency timer runs out). The schedule is absolute:
// each time is counted from when a frame really arrived, never from when the simulator got round to reading
// or writing it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Sim {

class LinePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `answerLatency` holds every answer back by that much, paced or not.
  explicit LinePacer(std::uint32_t baudRate, std::chrono::nanoseconds answerLatency = {})
      : baudRate_(baudRate), answerLatency_(answerLatency) {}
  bool Enabled() const { return baudRate_ != 0; }  // whether bytes take line time

  // How long the pty takes to hand bytes that the master wrote to the simulator's read (measured at start):
  // a chunk really arrived that much before it was read.
  void SetInputLatency(std::chrono::nanoseconds latency) { inputLatency_ = latency; }
  std::chrono::nanoseconds InputLatency() const { return inputLatency_; }

  // A chunk of `count` bytes was read at `readAt`: returns the time at which its first byte began on the
  // line; byte i has then arrived at ReceivedAt(start, i). That is when the chunk really arrived (its read
  // less the input latency), but never before the chunk before it has crossed the line, nor before the last
  // answer reached the master (who sends a command only after it has the answer to the one before).
  Clock::time_point ChunkReceived(std::size_t count, Clock::time_point readAt);
  Clock::time_point ReceivedAt(Clock::time_point start, std::size_t index) const {
    return start + Bytes(index + 1);
  }

  // The time at which the next byte of an answer that is ready at `ready` reaches the master: once the bytes
  // before it have left the line, it has crossed the line itself, and the answer latency has passed. Books
  // the line until the byte has left it.
  Clock::time_point NextSent(Clock::time_point ready);

  std::chrono::nanoseconds Bytes(std::size_t count) const;

 private:
  std::uint32_t baudRate_;
  std::chrono::nanoseconds answerLatency_;
  std::chrono::nanoseconds inputLatency_{0};
  Clock::time_point receiveLineFree_{};
  Clock::time_point sendLineFree_{};
  Clock::time_point lastDelivered_{};  // when the last answer byte reached the master
};

}  // namespace Sim
