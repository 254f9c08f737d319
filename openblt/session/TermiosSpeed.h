// The termios speed constants of the standard baud rates, for the POSIX serial line (SerialPortPosix.cpp).
#pragma once

#include <termios.h>

#include <cstdint>
#include <optional>

namespace OpenBlt::Session {

// The termios speed constant for a standard rate, nullopt for any other rate.
std::optional<speed_t> TermiosSpeed(std::uint32_t baudRate);

}  // namespace OpenBlt::Session
