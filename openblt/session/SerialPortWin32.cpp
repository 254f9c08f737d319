// The line of SerialPort.h on a Win32 COM port (ComPortLine, a SerialLine): CreateFileW on \\.\COMn with
// share mode 0 (Windows' exclusive use), 8N1 at a standard rate without flow control (SetCommState),
// PurgeComm to discard, and the line's settings and timeouts put back before the handle is closed, on every
// path.
//
// Reading: the bytes wanted (the rest of a frame) with the read timeouts (0, 0, time left), which returns
// once they are all there or the time is up, then the bytes that ClearCommError counts in the input queue
// with (MAXDWORD, 0, 0), which returns at once with what is there. The pattern behaves the same on Windows
// and under wine. A total timeout of 0 would mean "no timeout", so the time left is at least 1 ms; once the
// deadline has passed only the queued bytes are read. A peer that hangs up looks like silence to reads; a
// port that is gone (an unplugged adapter) fails ClearCommError and WriteFile, which lose the line.
//
// A name of a named pipe (\\.\pipe\NAME) makes that line instead of a COM port: NamedPipeLine.h.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "LineRescue.h"
#include "NamedPipeLine.h"
#include "SerialLine.h"
#include "SessionError.h"
#include "Win32Error.h"
#include "Win32Text.h"

namespace OpenBlt::Session {
namespace {

// "COM3" is opened as \\.\COM3 (the only form that reaches COM10 and above); a name that starts with two
// backslashes (\\.\COM12) is taken as it is.
std::wstring DevicePath(const std::string& device) {
  return Win32::WidenThreadCodePage((device.rfind("\\\\", 0) == 0 ? device : "\\\\.\\" + device).c_str());
}

// The category of a refused open by its system error. A COM port that another program holds is refused with
// ERROR_ACCESS_DENIED: on a port that is in use, not a matter of permission.
std::uint32_t OpenFailureCategory(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_DEV_NOT_EXIST:
      return BLT_ERROR_PORT_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return BLT_ERROR_PORT_IN_USE;
    default:
      return BLT_ERROR_PORT_FAILED;
  }
}

// A COM port's timeout for the time left until `deadline`: at least 1 ms, since a total timeout of 0 means
// none at all.
DWORD TimeoutLeft(Clock::time_point deadline) {
  return std::max<DWORD>(MillisecondsLeft(deadline), 1);
}

struct ComPortLine final : SerialLine {
  ComPortLine(std::string device, LineRescue* rescue) : SerialLine(std::move(device), rescue) {}

  void Open(std::uint32_t baudRate) override;
  void Close() noexcept override;
  bool Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) override;
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                   std::size_t wanted) override;
  void DiscardInput() override;

  // Throws the failure as "<device>: <what> (<system text>)": a lost line (BLT_ERROR_LINE_LOST), or (not
  // `lineLost`) a refused open, which SerialPort closes, in the category that its error tells.
  [[noreturn]] void Fail(const std::string& what, DWORD error, bool lineLost);
  // The same for a refused open of the given category.
  [[noreturn]] void FailOpen(const std::string& what, DWORD error, std::uint32_t category);
  // Sets the line's timeouts where they differ from the ones in force.
  void SetTimeouts(DWORD readInterval, DWORD readTotal, DWORD writeTotal);
  // The bytes waiting in the input queue; loses the line when the port is gone.
  DWORD Queued();
  // Reads the queued bytes, at most `capacity`, without waiting: the bytes read.
  std::size_t ReadQueued(std::uint8_t* buffer, std::size_t capacity);
  // LineRescue::GiveUp for this line, from the console control handler's thread: the settings put back, the
  // handle closed (which ends the exclusive use).
  static bool GiveUp(void* line) noexcept;

  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB saved{};                          // the settings as found; written before the rescue is armed
  COMMTIMEOUTS savedTimeouts{};         // the timeouts as found
  std::atomic<bool> configured{false};  // noted before the settings are changed
  COMMTIMEOUTS timeouts{};              // in force now, where `timeoutsKnown`
  bool timeoutsKnown = false;
};

}  // namespace

std::unique_ptr<SerialLine> MakeSystemLine(std::string device, LineRescue* rescue) {
  // No driver settings calls on this system: a COM port driver's latency is its own setting.
  if (IsNamedPipeName(device)) {
    return std::make_unique<NamedPipeLine>(std::move(device), rescue);
  }
  return std::make_unique<ComPortLine>(std::move(device), rescue);
}

void ComPortLine::Open(std::uint32_t baudRate) {
  const std::string& device = Device();
  const std::wstring path = DevicePath(device);
  if (path.empty()) {
    throw SessionError(device + ": the name is not text in the thread's code page");
  }
  // Share mode 0: no other program may open the port while this one holds it.
  handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    Fail(error == ERROR_ACCESS_DENIED ? "in use by another program" : "", error, false);
  }
  saved.DCBlength = sizeof saved;
  if (!::GetCommState(handle, &saved)) {
    FailOpen("not a serial port", ::GetLastError(), BLT_ERROR_NOT_SERIAL_PORT);
  }
  if (!::GetCommTimeouts(handle, &savedTimeouts)) {
    Fail("cannot read the port's timeouts", ::GetLastError(), false);
  }
  if (Rescue() != nullptr) {
    Rescue()->Arm(GiveUp, this);
  }

  // 8N1, binary, nothing that stops or changes the data: no XON/XOFF, no CTS/DSR handshake, no error or NUL
  // replacement. DTR and RTS stay as they were unless they were handshake lines.
  DCB raw = saved;
  raw.BaudRate = baudRate;
  raw.ByteSize = 8;
  raw.Parity = NOPARITY;
  raw.StopBits = ONESTOPBIT;
  raw.fBinary = TRUE;
  raw.fParity = FALSE;
  raw.fOutxCtsFlow = FALSE;
  raw.fOutxDsrFlow = FALSE;
  raw.fDsrSensitivity = FALSE;
  raw.fTXContinueOnXoff = TRUE;
  raw.fOutX = FALSE;
  raw.fInX = FALSE;
  raw.fErrorChar = FALSE;
  raw.fNull = FALSE;
  raw.fAbortOnError = FALSE;
  if (raw.fDtrControl == DTR_CONTROL_HANDSHAKE) {
    raw.fDtrControl = DTR_CONTROL_ENABLE;
  }
  if (raw.fRtsControl == RTS_CONTROL_HANDSHAKE || raw.fRtsControl == RTS_CONTROL_TOGGLE) {
    raw.fRtsControl = RTS_CONTROL_ENABLE;
  }
  configured = true;  // from here on the saved settings are put back on close
  if (!::SetCommState(handle, &raw)) {
    // A driver refuses a DCB it cannot take, of the given settings the rate, as an invalid parameter.
    const DWORD error = ::GetLastError();
    FailOpen("cannot set 8N1 at " + std::to_string(baudRate) + " bit/s", error,
             error == ERROR_INVALID_PARAMETER ? BLT_ERROR_RATE_NOT_SUPPORTED : BLT_ERROR_PORT_FAILED);
  }
  DCB applied{};
  applied.DCBlength = sizeof applied;
  if (!::GetCommState(handle, &applied)) {
    Fail("cannot read the port's settings", ::GetLastError(), false);
  }
  if (applied.BaudRate != baudRate) {
    FailOpen("the device does not take " + std::to_string(baudRate) + " bit/s", ERROR_INVALID_PARAMETER,
             BLT_ERROR_RATE_NOT_SUPPORTED);
  }
  ::PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
}

bool ComPortLine::GiveUp(void* opaque) noexcept {
  ComPortLine& line = *static_cast<ComPortLine*>(opaque);
  const HANDLE port = line.handle;  // fixed while the rescue is armed
  ::PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
  if (line.configured.load()) {
    ::SetCommState(port, &line.saved);
    ::SetCommTimeouts(port, &line.savedTimeouts);
  }
  ::CancelIoEx(port, nullptr);
  ::CloseHandle(port);
  return true;
}

void ComPortLine::Close() noexcept {
  if (handle == INVALID_HANDLE_VALUE) {
    return;
  }
  // An abandoned line is closed already: leave it alone. Otherwise nothing unsent may hold up the close, and
  // a port that this object configured is left with the settings and timeouts it had.
  if (!Abandoned()) {
    ::PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (configured) {
      ::SetCommState(handle, &saved);
      ::SetCommTimeouts(handle, &savedTimeouts);
    }
  }
  if (DisarmRescue()) {
    ::CloseHandle(handle);  // ends the exclusive use
  }
  handle = INVALID_HANDLE_VALUE;
}

void ComPortLine::Fail(const std::string& what, DWORD error, bool lineLost) {
  if (!lineLost) {
    FailOpen(what, error, OpenFailureCategory(error));
  }
  SerialLine::Fail(what, Win32::ErrorText(error),
                   ErrorInfo{BLT_ERROR_LINE_LOST, static_cast<std::int32_t>(error), 0}, true);
}

void ComPortLine::FailOpen(const std::string& what, DWORD error, std::uint32_t category) {
  SerialLine::Fail(what, Win32::ErrorText(error), ErrorInfo{category, static_cast<std::int32_t>(error), 0},
                   false);
}

void ComPortLine::SetTimeouts(DWORD readInterval, DWORD readTotal, DWORD writeTotal) {
  COMMTIMEOUTS wanted{};
  wanted.ReadIntervalTimeout = readInterval;
  wanted.ReadTotalTimeoutMultiplier = 0;
  wanted.ReadTotalTimeoutConstant = readTotal;
  wanted.WriteTotalTimeoutMultiplier = 0;
  wanted.WriteTotalTimeoutConstant = writeTotal;
  if (timeoutsKnown && std::memcmp(&wanted, &timeouts, sizeof wanted) == 0) {
    return;
  }
  if (!::SetCommTimeouts(handle, &wanted)) {
    timeoutsKnown = false;
    Fail("cannot set the port's timeouts", ::GetLastError(), true);
  }
  timeouts = wanted;
  timeoutsKnown = true;
}

DWORD ComPortLine::Queued() {
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(handle, &errors, &status)) {
    Fail("the port is gone", ::GetLastError(), true);
  }
  return status.cbInQue;
}

bool ComPortLine::Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    CheckNotAbandoned();
    if (Clock::now() >= deadline) {
      return false;
    }
    SetTimeouts(MAXDWORD, 0, TimeoutLeft(deadline));
    const DWORD asked = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(handle, data, asked, &written, nullptr)) {
      Fail("write failed", ::GetLastError(), true);
    }
    data += written;
    size -= written;
  }
  return true;
}

std::size_t ComPortLine::ReadQueued(std::uint8_t* buffer, std::size_t capacity) {
  const DWORD queued = static_cast<DWORD>(std::min<std::size_t>(Queued(), capacity));
  if (queued == 0) {
    return 0;
  }
  SetTimeouts(MAXDWORD, 0, 0);
  DWORD got = 0;
  if (!::ReadFile(handle, buffer, queued, &got, nullptr)) {
    Fail("read failed", ::GetLastError(), true);
  }
  return got;
}

std::size_t ComPortLine::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                              std::size_t wanted) {
  if (capacity == 0) {
    return 0;
  }
  wanted = std::clamp<std::size_t>(wanted, 1, capacity);
  std::size_t got = 0;
  for (;;) {
    CheckNotAbandoned();
    if (Clock::now() >= deadline) {
      // The deadline passed: what did come is read all the same; a port that is gone loses the line here.
      return got + ReadQueued(buffer + got, capacity - got);
    }
    SetTimeouts(0, TimeoutLeft(deadline), 0);
    DWORD read = 0;
    if (!::ReadFile(handle, buffer + got, static_cast<DWORD>(wanted - got), &read, nullptr)) {
      Fail("read failed", ::GetLastError(), true);
    }
    CheckNotAbandoned();
    got += read;
    if (got >= wanted) {
      return got + ReadQueued(buffer + got, capacity - got);
    }
    // Fewer than wanted: the timeout ran out, perhaps a little early (the next turn waits out the rest), or
    // the port is gone, which loses the line here; a silent peer is only silence.
    Queued();
  }
}

void ComPortLine::DiscardInput() {
  CheckNotAbandoned();
  ::PurgeComm(handle, PURGE_RXCLEAR);
}

}  // namespace OpenBlt::Session
