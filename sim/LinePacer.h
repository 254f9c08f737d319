// The time a serial line at a given baud rate takes for each byte (8N1: 10 bit times), for both directions.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Sim {

class LinePacer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LinePacer(std::uint32_t baudRate) : baudRate_(baudRate) {}
  bool Enabled() const { return baudRate_ != 0; }

  // A chunk of `count` bytes was read at `now`: returns the time at which its first byte would have been on
  // the line; byte i has then arrived at ReceivedAt(start, i). Bytes queue behind each other on the line.
  Clock::time_point ChunkReceived(std::size_t count, Clock::time_point now);
  Clock::time_point ReceivedAt(Clock::time_point start, std::size_t index) const {
    return start + Bytes(index + 1);
  }

  // The time at which the next byte sent, ready at `ready`, has left the line; books the line until then.
  Clock::time_point NextSent(Clock::time_point ready);

  std::chrono::nanoseconds Bytes(std::size_t count) const;

 private:
  std::uint32_t baudRate_;
  Clock::time_point receiveLineFree_{};
  Clock::time_point sendLineFree_{};
};

}  // namespace Sim
