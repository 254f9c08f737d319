// The RS-232 line to the ECU, as the rest of the session module sees it on every system: a device opened by
// name as a raw 8N1 line at a standard baud rate, without flow control and for this program alone, bounded
// writes and reads, input discarded, and the line put back as it was found and released when the object
// goes. One file per system implements it: SerialPortPosix.cpp (a tty: termios, flock, TIOCEXCL, poll),
// SerialPortWin32.cpp (a COM port: CreateFileW, DCB, COMMTIMEOUTS; or a named pipe, \\.\pipe\NAME, which has
// no rate or settings: NamedPipeLine.h); CMake picks one. What they share is in SerialLine.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Clock.h"

namespace OpenBlt::Session {

class LineRescue;
class SerialDriver;

class SerialPort {
 public:
  // Opens `device` for this program alone and sets raw 8N1 without flow control at `baudRate` bit/s. Throws
  // SessionError naming the device and the reason: a missing device, no permission, not a serial line, in
  // use by another program, a rate that is not a standard one. A refused open leaves the line untouched.
  // `rescue`, when given, is armed with the line for BltSessionAbandonPort and must outlive this object.
  // `driver`: the driver's serial settings calls where a system has them (LowLatency.h, Linux), for a test to
  // stand in; null for the system's. It must outlive this object.
  SerialPort(std::string device, std::uint32_t baudRate, LineRescue* rescue = nullptr,
             SerialDriver* driver = nullptr);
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
  struct Line;  // the system's side of the line, in its file
  std::unique_ptr<Line> line_;
};

}  // namespace OpenBlt::Session
