#include "FrameLink.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace OpenBlt::Session {

bool FrameLink::WholeFrameBuffered() {
  while (begin_ < end_ && rx_[begin_] == 0) {
    ++begin_;  // LEN 0: garbage, skipped
  }
  return begin_ < end_ && end_ - begin_ - 1 >= rx_[begin_];
}

std::size_t FrameLink::Missing() const {
  return begin_ < end_ ? rx_[begin_] - (end_ - begin_ - 1) : 1;
}

std::size_t FrameLink::Fill(Clock::time_point deadline, std::size_t wanted) {
  // Keep room for a whole frame behind what is buffered.
  if (begin_ == end_) {
    begin_ = end_ = 0;
  } else if (rx_.size() - end_ < kMaxPacket + 1) {
    std::memmove(rx_.data(), rx_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t got = port_.Read(rx_.data() + end_, rx_.size() - end_, deadline, wanted);
  end_ += got;
  return got;
}

void FrameLink::DropLateInput() {
  Fill(Clock::now(), 1);  // what came since, without waiting
  while (WholeFrameBuffered()) {
    begin_ += rx_[begin_] + 1u;
  }
  if (begin_ == end_) {
    return;
  }
  // A frame begun: the rest of it is on its way, unless its sender stopped.
  while (Fill(Clock::now() + kLateFrameGap, Missing()) > 0 && !WholeFrameBuffered()) {
  }
}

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
    if (WholeFrameBuffered()) {
      const std::size_t length = rx_[begin_];
      Received frame;
      frame.status = Status::Frame;
      frame.packet = std::span<const std::uint8_t>(rx_.data() + begin_ + 1, length);
      begin_ += length + 1;
      return frame;
    }
    if (Fill(deadline, Missing()) == 0) {
      Received none;
      if (begin_ < end_) {
        none.status = Status::Incomplete;
        none.expected = rx_[begin_];
        none.received = end_ - begin_ - 1;
      }
      return none;
    }
  }
}

}  // namespace OpenBlt::Session
