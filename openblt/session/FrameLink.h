// Serial framing of XCP packets: every packet travels as one frame, a LEN byte (1 to 255) followed by exactly
// LEN bytes. Frames with LEN 0 are skipped.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "Clock.h"
#include "SerialPort.h"

namespace OpenBlt::Session {

class FrameLink {
 public:
  static constexpr std::size_t kMaxPacket = 255;
  // A frame that began before a command and is not finished is given up once its bytes stop for this long,
  // as the slave gives up a partial frame of the master's.
  static constexpr std::chrono::milliseconds kLateFrameGap{200};

  explicit FrameLink(SerialPort& port) : port_(port) {}

  // Drops the input that came since the last answer, whole frames at a time. A frame begun and not finished
  // (a late answer that the last deadline cut, or whose first bytes came after it) is read to its end first,
  // while its bytes keep coming, so that its rest, still on its way, cannot pass for the start of the next
  // answer. Call it before Send. Throws SessionError on a lost line.
  void DropLateInput();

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

  // Waits for the next frame until `deadline`; the rest of a frame whose LEN has come is waited for at once,
  // not byte by byte. Throws SessionError on a lost line.
  Received Receive(Clock::time_point deadline);

 private:
  // Skips LEN 0 bytes at the front of the read-ahead buffer. True when a whole frame starts there.
  bool WholeFrameBuffered();
  // The bytes that the frame at the front still lacks: 1 (its LEN) when nothing is buffered.
  std::size_t Missing() const;
  // Reads into the buffer behind what it holds, waiting until `deadline` for `wanted` bytes; the bytes read.
  std::size_t Fill(Clock::time_point deadline, std::size_t wanted);

  SerialPort& port_;
  std::array<std::uint8_t, kMaxPacket + 1> tx_{};
  // Read-ahead buffer: bytes [begin_, end_) are received and not consumed yet.
  std::array<std::uint8_t, 4 * (kMaxPacket + 1)> rx_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace OpenBlt::Session
