/*
 * Rebuilds packets from chunks of any size, keeping a partial frame between calls. Feed() stops
 * after one complete packet, so the caller must pass the remaining bytes in again.
 */
#include "Framer.h"

namespace Sim {

std::size_t Framer::Feed(const std::uint8_t* data, std::size_t length, Clock::time_point now,
                         std::optional<Packet>& packet) {
  packet.reset();
  if (length == 0) {
    return 0;
  }
  // Must come before lastByte_ is updated: it measures the silence before this chunk, and a stale
  // partial frame would otherwise swallow the new bytes.
  Expire(now);
  lastByte_ = now;
  for (std::size_t i = 0; i < length; ++i) {
    if (expected_ == 0) {
      expected_ = data[i];  // LEN 0 leaves us waiting for the next LEN
      partial_.clear();
      continue;
    }
    partial_.push_back(data[i]);
    if (partial_.size() == expected_) {
      packet = std::move(partial_);
      partial_ = {};
      expected_ = 0;
      return i + 1;
    }
  }
  return length;
}

bool Framer::Expire(Clock::time_point now) {
  if (expected_ != 0 && now - lastByte_ >= gap_) {
    Reset();
    return true;
  }
  return false;
}

std::optional<Framer::Clock::time_point> Framer::Deadline() const {
  if (expected_ == 0) {
    return std::nullopt;
  }
  return lastByte_ + gap_;
}

void Framer::Reset() {
  partial_.clear();
  expected_ = 0;
}

}  // namespace Sim
