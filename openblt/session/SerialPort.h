// The RS-232 line to the ECU, as the rest of the session module sees it on every system: a device opened by
// name as a raw 8N1 line at a standard baud rate, without flow control and for this program alone, bounded
// writes and reads, input discarded, and the line put back as it was found and released when the object
// goes. It drives one SerialLine (SerialLine.h, the portable part: SerialPort.cpp opens and closes every kind
// alike); one file per system makes and implements the lines: SerialPortPosix.cpp (a tty: termios, flock,
// TIOCEXCL, poll), SerialPortWin32.cpp (a COM port: CreateFileW, DCB, COMMTIMEOUTS; or a named pipe,
// \\.\pipe\NAME, which has no rate or settings: NamedPipeLine.h); CMake picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Clock.h"

namespace OpenBlt::Session {

class LineRescue;
class SerialLine;

class SerialPort {
 public:
  // Opens `device` for this program alone and sets raw 8N1 without flow control at `baudRate` bit/s. Throws
  // SessionError naming the device and the reason: a missing device, no permission, not a serial line, in
  // use by another program, a rate that is not a standard one. A refused open leaves the line untouched.
  // `rescue`, when given, is armed with the line for BltSessionAbandonPort and must outlive this object.
  SerialPort(std::string device, std::uint32_t baudRate, LineRescue* rescue = nullptr);
  // The same for a line made otherwise (one whose driver a test stands in for: LowLatency.h).
  SerialPort(std::unique_ptr<SerialLine> line, std::uint32_t baudRate);
  // Closes the line: drops unsent output and pending input, puts back what opening changed (the line
  // settings and every mode the open set) and releases it. After an abandonment it only closes what is left.
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  const std::string& Device() const;

  // Writes all `size` bytes. Returns false when `deadline` passed before everything was written. Throws
  // SessionError (LineLost) on a hang-up or a write error.
  bool Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline);

  // Waits until `wanted` bytes (1 to `capacity`) are there or `deadline` passes and reads what is there, at
  // most `capacity` bytes: the rest of a frame that its LEN announced is one wait, not one per byte that
  // arrives. Returns the number of bytes read: fewer than `wanted` only once the deadline passed, 0 when
  // nothing came by then. A deadline that has passed already reads what is there without waiting. Throws
  // SessionError (LineLost) on a hang-up or a read error.
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                   std::size_t wanted = 1);

  // Discards whatever input the system holds for this line.
  void DiscardInput();

  // True once the line was abandoned (LineRescue::Abandon): every further use throws SessionError (LineLost).
  bool Abandoned() const;

 private:
  std::unique_ptr<SerialLine> line_;
};

}  // namespace OpenBlt::Session
