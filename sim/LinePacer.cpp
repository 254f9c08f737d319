#include "LinePacer.h"

#include <algorithm>

namespace Sim {

std::chrono::nanoseconds LinePacer::Bytes(std::size_t count) const {
  if (baudRate_ == 0) {
    return std::chrono::nanoseconds(0);
  }
  // Whole nanoseconds per byte, so that a schedule built byte by byte and one built from a count agree.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(count) * (10'000'000'000LL / baudRate_));
}

LinePacer::Clock::time_point LinePacer::ChunkReceived(std::size_t count, Clock::time_point readAt) {
  const Clock::time_point start = std::max({receiveLineFree_, lastDelivered_, readAt - inputLatency_});
  receiveLineFree_ = start + Bytes(count);
  return start;
}

LinePacer::Clock::time_point LinePacer::NextSent(Clock::time_point ready) {
  sendLineFree_ = std::max(sendLineFree_, ready) + Bytes(1);
  lastDelivered_ = sendLineFree_ + answerLatency_;
  return lastDelivered_;
}

}  // namespace Sim
