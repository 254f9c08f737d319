// The trace hook of openblt_ext.h (BltSessionSetTraceHook) as the master calls it: every XCP packet sent or
// received, without its LEN byte, with the microseconds since the start of the session that opened the port.
// Off (no hook, the default), a packet costs one branch that is always taken the same way.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

#include "Clock.h"
#include "openblt_ext.h"

namespace OpenBlt::Session {

class PacketTrace {
 public:
  // A trace that stays off, for a master that has none of the module's.
  static const PacketTrace& Off() {
    static const PacketTrace off;
    return off;
  }

  // Replaces the hook; null turns the trace off. `context` goes to every call.
  void Set(t_blt_trace_fn hook, void* context) {
    hook_ = hook;
    context_ = context;
  }

  void Sent(std::span<const std::uint8_t> packet, Clock::time_point origin) const {
    if (hook_ != nullptr) [[unlikely]] {
      Call(BLT_TRACE_SENT, packet, origin);
    }
  }
  void Received(std::span<const std::uint8_t> packet, Clock::time_point origin) const {
    if (hook_ != nullptr) [[unlikely]] {
      Call(BLT_TRACE_RECEIVED, packet, origin);
    }
  }

 private:
  void Call(std::uint32_t direction, std::span<const std::uint8_t> packet, Clock::time_point origin) const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - origin);
    hook_(context_, direction, static_cast<std::uint64_t>(elapsed.count()), packet.data(),
          static_cast<std::uint32_t>(packet.size()));
  }

  t_blt_trace_fn hook_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace OpenBlt::Session
