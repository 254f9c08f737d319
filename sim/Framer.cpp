#include "Framer.h"

namespace Sim {

void Framer::Feed(const std::uint8_t* data, std::size_t length, Clock::time_point now,
                  std::vector<Packet>& packets) {
  if (length == 0) {
    return;
  }
  Expire(now);
  for (std::size_t i = 0; i < length; ++i) {
    if (expected_ == 0) {
      expected_ = data[i];  // LEN 0 leaves us waiting for the next LEN
      partial_.clear();
      continue;
    }
    partial_.push_back(data[i]);
    if (partial_.size() == expected_) {
      packets.push_back(Packet{std::move(partial_), i});
      partial_ = {};
      expected_ = 0;
    }
  }
  lastByte_ = now;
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
