// The clock of the session module: every deadline of the master, the framing and the serial line is a point
// on it.
#pragma once

#include <chrono>

namespace OpenBlt::Session {

using Clock = std::chrono::steady_clock;

}  // namespace OpenBlt::Session
