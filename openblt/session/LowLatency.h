// The driver's low-latency mode of a serial line (ASYNC_LOW_LATENCY, what `setserial low_latency` sets): with
// it an FTDI-type USB-serial adapter hands short input over after 1 ms instead of holding it for its latency
// timer (16 ms by default), which a command-and-answer protocol meets on every answer. The driver calls go
// through SerialDriver, so that a test can stand in for the driver. Linux has them (TIOCGSERIAL,
// TIOCSSERIAL); elsewhere the system's driver answers ENOTTY.
#pragma once

#ifdef __linux__
#include <linux/serial.h>
#endif

#include <memory>
#include <string>

namespace OpenBlt::Session {

class LineRescue;
class SerialLine;

#ifdef __linux__
using SerialInfo = serial_struct;  // what TIOCGSERIAL reads and TIOCSSERIAL writes
inline constexpr int kLowLatencyFlag = ASYNC_LOW_LATENCY;
#else
struct SerialInfo {
  int flags = 0;
};
inline constexpr int kLowLatencyFlag = 1 << 13;
#endif

// The driver's serial settings of an open line. Each call returns 0, or the errno value of its failure (a pty
// or a driver without the calls: ENOTTY or EINVAL; a change without permission: EPERM).
class SerialDriver {
 public:
  virtual ~SerialDriver() = default;
  virtual int GetSerial(int fd, SerialInfo& info) noexcept = 0;
  virtual int SetSerial(int fd, const SerialInfo& info) noexcept = 0;
};

// The system's driver, through ioctl(). It holds no state, and its calls are async-signal-safe.
SerialDriver& SystemSerialDriver() noexcept;

// Clears the low-latency flag of `fd` where it is set, keeping the driver's other settings as they are now.
// Returns true when the flag is clear afterwards, false when the driver did not take the calls (a line that
// hung up, say). Async-signal-safe with the system's driver.
bool PutBackLowLatency(SerialDriver& driver, int fd) noexcept;

// The tty line of SerialPortPosix.cpp, not yet opened, whose driver calls go through `driver` (the system's
// is SystemSerialDriver()), for SerialPort(line, rate): so that a test can stand in for the driver. `driver`
// must outlive the line.
std::unique_ptr<SerialLine> MakeTtyLine(std::string device, LineRescue* rescue, SerialDriver& driver);

}  // namespace OpenBlt::Session
