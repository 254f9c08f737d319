// RS-232 transport on a POSIX tty: the device opened exclusively as a raw 8N1 line at a standard baud rate,
// in the driver's low-latency mode where it offers one, bounded writes and reads on a non-blocking
// descriptor, and the line settings and that mode restored when it is closed. Only a line that this object
// configured is ever flushed, configured or restored.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "LineRescue.h"
#include "LowLatency.h"
#include "UniqueFd.h"

namespace OpenBlt::Session {

using Clock = std::chrono::steady_clock;

class SerialPort {
 public:
  // Opens `device` (O_RDWR | O_NOCTTY | O_CLOEXEC, non-blocking) on a descriptor above the standard streams,
  // locks it (flock, exclusive, before anything else), takes it exclusively (TIOCEXCL, after checking that
  // no one else holds it so) and sets raw 8N1 without flow control at `baudRate` bit/s. Throws SessionError
  // naming the device and the reason: missing device, no permission, not a tty, already in exclusive use, a
  // rate that is not a standard one. A refused open leaves the line untouched.
  // Last, it asks the driver for low latency (the flag ASYNC_LOW_LATENCY) where the flag is clear; where the
  // driver has no such flag (a pty), refuses it (no permission) or has not the calls, the line goes on as it
  // is.
  // `rescue`, when given, is armed with the line for BltSessionAbandonPort and must outlive this object.
  // `driver`: the driver's serial settings calls; null for the system's. It must outlive this object.
  SerialPort(std::string device, std::uint32_t baudRate, LineRescue* rescue = nullptr,
             SerialDriver* driver = nullptr);
  // Drops unsent output and pending input, clears the low-latency flag if this object set it, restores the
  // saved line settings, gives up exclusivity, closes (which releases the lock). After an abandonment it only
  // closes what is left.
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  const std::string& Device() const { return device_; }

  // Writes all `size` bytes, starting with a single write() and waiting for room only when the line is full.
  // Returns false when `deadline` passed before everything was written. Throws SessionError (LineLost) on a
  // hang-up or a write error.
  bool Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline);

  // Waits until input is there or `deadline` passes and reads what is there, at most `capacity` bytes.
  // Returns the number of bytes read, 0 when the deadline passed first. Throws SessionError (LineLost) on a
  // hang-up or a read error.
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline);

  // Discards whatever input the kernel holds for this line.
  void DiscardInput();

  // True once the line was abandoned (LineRescue::Abandon): every further use throws SessionError (LineLost).
  bool Abandoned() const { return rescue_ != nullptr && rescue_->Abandoned(); }

  // The termios speed constant for a standard rate, nullopt for any other rate.
  static std::optional<speed_t> StandardSpeed(std::uint32_t baudRate);

 private:
  // Throws the failure as "<device>: <what> (<errno text>)". A failure that is not a lost line happens while
  // opening, so it closes the descriptor first.
  [[noreturn]] void Fail(const std::string& what, int error, bool lineLost);
  // Waits until poll() reports one of `events` (or a hang-up or error) on the line, or `deadline` passes.
  // Returns the reported events, 0 when the deadline passed first. Throws SessionError (LineLost) when poll()
  // fails.
  short WaitFor(short events, Clock::time_point deadline);
  // Throws SessionError (LineLost) when the line was abandoned.
  void CheckNotAbandoned();
  // Sets the driver's low-latency flag where it is clear and the driver takes it.
  void RequestLowLatency() noexcept;
  void Close() noexcept;
  // Restores what the descriptor itself no longer takes (after a hang-up) through a second one.
  void RestoreThroughFreshDescriptor(bool settings, bool exclusivity, bool lowLatency) noexcept;

  std::string device_;
  LineRescue* rescue_;
  SerialDriver* driver_;
  Common::UniqueFd fd_;
  bool exclusive_ = false;
  bool configured_ = false;
  bool lowLatency_ = false;  // this object set the driver's low-latency flag
  termios saved_{};
};

}  // namespace OpenBlt::Session
