// The portable part of the serial lines behind SerialPort.h: what every kind of line does alike on every
// system (a POSIX tty, a Win32 COM port, a Win32 named pipe), so that each system's file keeps only its
// system calls. The standard rates, the open's preconditions and their texts, the one format of a failure's
// text, the check that the line was not abandoned, and the deadline arithmetic of the waits.
//
// The named pipe (SerialPipeWin32.cpp) is built on it; the tty (SerialPortPosix.cpp) and the COM port
// (SerialPortWin32.cpp) still carry copies of their own of the rates, the texts and the arithmetic.
#pragma once

#include <cstdint>
#include <string>

#include "Clock.h"
#include "SessionError.h"

namespace OpenBlt::Session {

class LineRescue;

// The rates a line takes: those a POSIX tty has names for. A COM port driver may take others, an ECU's
// bootloader does not.
inline constexpr std::uint32_t kStandardRates[] = {
    50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
    2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
    576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

bool IsStandardRate(std::uint32_t baudRate);

// The preconditions of an open, before the system is asked: a device is named, and (for a line that has a
// rate) the rate is a standard one. Throws SessionError: "DEVICE: unsupported baud rate N bit/s (standard
// rates only)" (BLT_ERROR_RATE_NOT_SUPPORTED) or "no serial port named in the transport settings"
// (BLT_ERROR_STATE), in that order.
void CheckOpenPreconditions(const std::string& device, std::uint32_t baudRate, bool lineHasRate);

// A failure's text: "DEVICE: WHAT (SYSTEM TEXT)", or "DEVICE: SYSTEM TEXT" where `what` is empty.
std::string FailureText(const std::string& device, const std::string& what, const std::string& systemText);

// Throws SessionError (BLT_ERROR_LINE_LOST) "DEVICE: the port was abandoned (BltSessionAbandonPort)" once
// `rescue` (null: none) has given the line up.
void CheckNotAbandoned(const std::string& device, const LineRescue* rescue);

// The longest single wait of a line; longer ones are made of several.
inline constexpr std::uint32_t kLongestWaitMs = 60'000;

// Milliseconds left until `deadline`, rounded up so that a wait never ends before it: 0 once it has passed,
// at most kLongestWaitMs.
std::uint32_t MillisecondsLeft(Clock::time_point deadline);

}  // namespace OpenBlt::Session
