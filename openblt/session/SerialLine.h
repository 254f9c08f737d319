// The portable part of the serial lines behind SerialPort.h: what every kind of line does alike on every
// system (a POSIX tty, a Win32 COM port, a Win32 named pipe, a test's line), so that each system's file keeps
// only its system calls. A line is a SerialLine; SerialPort (SerialPort.cpp) opens it after the preconditions
// that every line shares and closes it on every path. Here too: the standard rates, the open's preconditions
// and their texts, the one format of a failure's text, the check that the line was not abandoned, the end of
// the rescue, and the deadline arithmetic of the waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

// One line of one kind, as SerialPort drives it: made unopened by its system's file, opened once, closed once
// (after a refused open too), used in between. Write, Read and DiscardInput are SerialPort's.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  SerialLine(const SerialLine&) = delete;
  SerialLine& operator=(const SerialLine&) = delete;

  const std::string& Device() const { return device_; }
  // True once the line was abandoned (LineRescue::Abandon).
  bool Abandoned() const;
  // Throws SessionError (LineLost) when the line was abandoned.
  void CheckNotAbandoned() const;

  // False for a kind of line without a rate (a named pipe): its open takes any.
  virtual bool HasRate() const { return true; }
  // Opens the line at `baudRate` (a standard rate where HasRate()), for this program alone, and arms the
  // rescue once it holds the line. Throws SessionError naming the device and the reason.
  virtual void Open(std::uint32_t baudRate) = 0;
  // Puts back what Open changed and releases the line, also after a refused open (with what it got to);
  // after an abandonment only closes what is left. Called once.
  virtual void Close() noexcept = 0;

  virtual bool Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) = 0;
  virtual std::size_t Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                           std::size_t wanted) = 0;
  virtual void DiscardInput() = 0;

 protected:
  // `rescue`: armed by Open for BltSessionAbandonPort, or null.
  SerialLine(std::string device, LineRescue* rescue);

  LineRescue* Rescue() const { return rescue_; }
  // Ends the rescue (if any) once Close has put the line back: true when the line's descriptor or handle is
  // still to be closed, false when an abandonment closed it already (closing it again could close another).
  bool DisarmRescue() noexcept;
  // Throws SessionError "DEVICE: WHAT (SYSTEM TEXT)" with `info`, a lost line where `lineLost`.
  [[noreturn]] void Fail(const std::string& what, const std::string& systemText, ErrorInfo info,
                         bool lineLost) const;

 private:
  std::string device_;
  LineRescue* rescue_;
};

// The line that `device` names on this system, not yet opened: each system's file makes it (a tty; a COM port
// or a named pipe), a test's line file in its place.
std::unique_ptr<SerialLine> MakeSystemLine(std::string device, LineRescue* rescue);

}  // namespace OpenBlt::Session
