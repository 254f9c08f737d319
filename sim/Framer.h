// Cuts the byte stream from the master into frames: a LEN byte (1 to 255) and LEN bytes of packet. A LEN of 0
// is skipped; a partial frame is dropped once no byte has arrived for the gap time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace Sim {

class Framer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Framer(std::chrono::milliseconds gap = std::chrono::milliseconds(200)) : gap_(gap) {}

  using Packet = std::vector<std::uint8_t>;
  // Takes the bytes of a chunk that arrived at `now` up to the one that completes a frame: returns how many
  // it took, and sets `packet` to the frame's packet when one completed (else resets it).
  std::size_t Feed(const std::uint8_t* data, std::size_t length, Clock::time_point now,
                   std::optional<Packet>& packet);

  // Drops a partial frame whose last byte came `gap` or more before `now`; true when one was dropped.
  bool Expire(Clock::time_point now);
  // When a partial frame is pending: the time at which it will be dropped.
  std::optional<Clock::time_point> Deadline() const;
  void Reset();

 private:
  std::chrono::milliseconds gap_;
  Packet partial_;
  std::size_t expected_ = 0;  // 0: waiting for LEN
  Clock::time_point lastByte_{};
};

}  // namespace Sim
