// A line of SerialPort.h on a Win32 named pipe, \\.\pipe\NAME: the byte stream that virtual machines give
// their serial ports on the host and that the simulated ECU serves on Windows. A pipe has no settings, rate
// or modem lines, so nothing is set or put back; the rest is the portable part (SerialLine.h):
// - exclusive by the server's one instance: while another client holds it, the open is refused;
// - deadlines by overlapped I/O on the pipe's handle: a wait that runs out cancels its I/O (CancelIoEx) and
//   takes what the I/O did before it ended;
// - discarding input reads what PeekNamedPipe reports, until it reports nothing;
// - a server that closes its end, or disconnects this client, loses the line.
// Include it from Windows-only files.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "Clock.h"
#include "SerialLine.h"
#include "UniqueHandle.h"

namespace OpenBlt::Session {

// True when `device` names a named pipe of this machine: it starts with \\.\pipe\ (in any case).
bool IsNamedPipeName(const std::string& device);

class NamedPipeLine final : public SerialLine {
 public:
  // A server that is between two clients (its last one has closed, it has not taken up the next yet) is
  // waited for so long before the pipe counts as in use by another program.
  static constexpr DWORD kBusyWaitMs = 1000;

  // The pipe `device`, not yet opened. `rescue`, when given, is armed with the line for BltSessionAbandonPort
  // and must outlive this object.
  NamedPipeLine(std::string device, LineRescue* rescue);

  // A pipe has no rate: any is taken, and none is set.
  bool HasRate() const override { return false; }
  // Opens the pipe as a client of its server. Throws SessionError naming the pipe and the reason: no server
  // serves that name, the server's instance is in use by another program, the name is not text in the
  // thread's code page.
  void Open(std::uint32_t baudRate) override;
  // Ends this client's connection; after an abandonment it only closes what is left.
  void Close() noexcept override;

  bool Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) override;
  // A byte-mode pipe's read ends with whatever input is there, `wanted` or not; the frame's reader asks again
  // for the rest.
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                   std::size_t wanted) override;
  void DiscardInput() override;

 private:
  // One overlapped transfer (`reading` or writing) on the pipe, waited for until `deadline` and cancelled
  // then. Returns the bytes it moved; loses the line when the pipe has broken.
  DWORD Transfer(bool reading, void* buffer, DWORD size, Clock::time_point deadline);
  // Throws SessionError "DEVICE: WHAT (SYSTEM TEXT)" of `category`, a lost line where `lineLost`.
  [[noreturn]] void Fail(const std::string& what, DWORD error, std::uint32_t category, bool lineLost) const;
  // LineRescue::GiveUp for this line, from the console control handler's thread: its I/O cancelled and the
  // handle closed, which ends the connection.
  static bool GiveUp(void* line) noexcept;

  Win32::UniqueHandle done_;  // the event of the transfer in progress (one at a time)
  // The pipe: not an owner of its own, since an abandonment closes it on another thread (GiveUp).
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace OpenBlt::Session
