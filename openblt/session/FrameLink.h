// Serial framing of XCP packets: every packet travels as one frame, a LEN byte (1 to 255) followed by exactly
// LEN bytes. Frames with LEN 0 are skipped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "Clock.h"
#include "SerialPort.h"

namespace OpenBlt::Session {

class FrameLink {
 public:
  static constexpr std::size_t kMaxPacket = 255;

  explicit FrameLink(SerialPort& port) : port_(port) {}

  // Discards all pending input, the kernel's and what this link has read ahead, so that nothing sent before
  // can pass for the answer to this packet; then sends `packet` (1 to 255 bytes) as one frame with a single
  // write. Returns false when the frame could not be written before `deadline`. Throws SessionError on a lost
  // line.
  bool Send(std::span<const std::uint8_t> packet, Clock::time_point deadline);

  enum class Status {
    Frame,       // a whole frame arrived; `packet` holds it
    Timeout,     // no frame started before the deadline
    Incomplete,  // a frame started but its bytes stopped before the deadline
  };
  struct Received {
    Status status = Status::Timeout;
    std::span<const std::uint8_t> packet;  // valid until the next call on this link
    std::size_t received = 0;              // Incomplete: packet bytes that did arrive
    std::size_t expected = 0;              // Incomplete: the frame's LEN
  };

  // Waits for the next frame until `deadline`. Throws SessionError on a lost line.
  Received Receive(Clock::time_point deadline);

 private:
  SerialPort& port_;
  std::array<std::uint8_t, kMaxPacket + 1> tx_{};
  // Read-ahead buffer: bytes [begin_, end_) are received and not consumed yet.
  std::array<std::uint8_t, 4 * (kMaxPacket + 1)> rx_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace OpenBlt::Session
