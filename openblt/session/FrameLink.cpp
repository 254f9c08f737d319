/*
 * Carries XCP packets over a serial port as length-prefixed frames. Send drops old input before it
 * writes; Receive cuts frames out of a read-ahead buffer and reads from the port only when no
 * whole frame is buffered, so one read may serve several calls.
 */
#include "FrameLink.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace OpenBlt::Session {

bool FrameLink::Send(std::span<const std::uint8_t> packet, Clock::time_point deadline) {
  if (packet.empty() || packet.size() > kMaxPacket) {
    throw std::logic_error("XCP packet of " + std::to_string(packet.size()) + " bytes cannot be framed");
  }
  port_.DiscardInput();
  begin_ = end_ = 0;
  tx_[0] = static_cast<std::uint8_t>(packet.size());
  std::memcpy(tx_.data() + 1, packet.data(), packet.size());
  return port_.Write(tx_.data(), packet.size() + 1, deadline);
}

FrameLink::Received FrameLink::Receive(Clock::time_point deadline) {
  for (;;) {
    while (begin_ < end_ && rx_[begin_] == 0) {
      ++begin_;  // LEN 0: garbage, skipped
    }
    if (begin_ < end_) {
      const std::size_t length = rx_[begin_];
      const std::size_t available = end_ - begin_ - 1;
      if (available >= length) {
        Received frame;
        frame.status = Status::Frame;
        frame.packet = std::span<const std::uint8_t>(rx_.data() + begin_ + 1, length);
        begin_ += length + 1;
        return frame;
      }
    }
    // Keep room for a whole frame behind what is buffered.
    if (begin_ == end_) {
      begin_ = end_ = 0;
    } else if (rx_.size() - end_ < kMaxPacket + 1) {
      // What is left is an unfinished frame of at most 255 bytes, so moving it to the front frees
      // at least 769 of the 1024.
      std::memmove(rx_.data(), rx_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    const std::size_t got = port_.Read(rx_.data() + end_, rx_.size() - end_, deadline);
    if (got == 0) {
      Received none;
      // The partial frame stays buffered, so another Receive can complete it, while a Send drops
      // it.
      if (begin_ < end_) {
        none.status = Status::Incomplete;
        none.expected = rx_[begin_];
        none.received = end_ - begin_ - 1;
      }
      return none;
    }
    end_ += got;
  }
}

}  // namespace OpenBlt::Session
