// SerialPort.h on a Win32 COM port: CreateFileW on \\.\COMn with share mode 0 (Windows' exclusive use), 8N1
// at a standard rate without flow control (SetCommState), PurgeComm to discard, and the line's settings and
// timeouts put back before the handle is closed, on every path.
//
// Reading: the bytes wanted (the rest of a frame) with the read timeouts (0, 0, time left), which returns
// once they are all there or the time is up, then the bytes that ClearCommError counts in the input queue
// with (MAXDWORD, 0, 0), which returns at once with what is there. The pattern behaves the same on Windows
// and under wine. A total timeout of 0 would mean "no timeout", so the time left is at least 1 ms; once the
// deadline has passed only the queued bytes are read. A peer that hangs up looks like silence to reads; a
// port that is gone (an unplugged adapter) fails ClearCommError and WriteFile, which lose the line.
//
// A name of a named pipe (\\.\pipe\NAME) opens that instead of a COM port: NamedPipeLine.h.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include "LineRescue.h"
#include "NamedPipeLine.h"
#include "SerialPort.h"
#include "SessionError.h"
#include "Win32Error.h"
#include "Win32Text.h"

namespace OpenBlt::Session {
namespace {

// The same rates as on the POSIX line: a COM port driver may take others, an ECU's bootloader does not.
constexpr DWORD kStandardRates[] = {50,      75,      110,     134,     150,     200,    300,     600,
                                    1200,    1800,    2400,    4800,    9600,    19200,  38400,   57600,
                                    115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                                    1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

bool IsStandardRate(std::uint32_t baudRate) {
  return std::find(std::begin(kStandardRates), std::end(kStandardRates), baudRate) !=
         std::end(kStandardRates);
}

// "COM3" is opened as \\.\COM3 (the only form that reaches COM10 and above); a name that starts with two
// backslashes (\\.\COM12) is taken as it is.
std::wstring DevicePath(const std::string& device) {
  return Common::WidenThreadCodePage((device.rfind("\\\\", 0) == 0 ? device : "\\\\.\\" + device).c_str());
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

// "<device>: <what> (<system text>)", or "<device>: <system text>" without `what`.
std::string FailureText(const std::string& device, const std::string& what, DWORD error) {
  return device + ": " +
         (what.empty() ? Common::Win32ErrorText(error) : what + " (" + Common::Win32ErrorText(error) + ")");
}

// Milliseconds left until `deadline`, rounded up so that a wait never ends before it, at least 1 (a total
// timeout of 0 means none at all) and at most a minute (longer waits are made of several).
DWORD MillisecondsLeft(Clock::time_point deadline) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(ms, 1, 60'000));
}

}  // namespace

struct SerialPort::Line {
  Line(std::string name, LineRescue* lineRescue) : device(std::move(name)), rescue(lineRescue) {}

  void Open(std::uint32_t baudRate);
  void Close() noexcept;
  // Throws the failure as "<device>: <what> (<system text>)": a lost line (BLT_ERROR_LINE_LOST), or (not
  // `lineLost`) a refused open, which the constructor closes, in the category that its error tells.
  [[noreturn]] void Fail(const std::string& what, DWORD error, bool lineLost);
  // The same for a refused open of the given category.
  [[noreturn]] void FailOpen(const std::string& what, DWORD error, std::uint32_t category);
  // Sets the line's timeouts where they differ from the ones in force.
  void SetTimeouts(DWORD readInterval, DWORD readTotal, DWORD writeTotal);
  // The bytes waiting in the input queue; loses the line when the port is gone.
  DWORD Queued();
  // Reads the queued bytes, at most `capacity`, without waiting: the bytes read.
  std::size_t ReadQueued(std::uint8_t* buffer, std::size_t capacity);
  bool Abandoned() const { return rescue != nullptr && rescue->Abandoned(); }
  void CheckNotAbandoned();
  // LineRescue::GiveUp for this line, from the console control handler's thread: the settings put back, the
  // handle closed (which ends the exclusive use).
  static bool GiveUp(void* line) noexcept;

  std::string device;
  LineRescue* rescue;
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB saved{};                          // the settings as found; written before the rescue is armed
  COMMTIMEOUTS savedTimeouts{};         // the timeouts as found
  std::atomic<bool> configured{false};  // noted before the settings are changed
  COMMTIMEOUTS timeouts{};              // in force now, where `timeoutsKnown`
  bool timeoutsKnown = false;
  std::unique_ptr<NamedPipeLine> pipe;  // set instead of `handle` when the name is a named pipe's
};

SerialPort::SerialPort(std::string device, std::uint32_t baudRate, LineRescue* rescue, SerialDriver* driver)
    : line_(std::make_unique<Line>(std::move(device), rescue)) {
  (void)driver;  // no driver settings calls on this system: a COM port driver's latency is its own setting
  if (IsNamedPipeName(line_->device)) {
    line_->pipe = std::make_unique<NamedPipeLine>(line_->device, rescue);  // a pipe has no rate
    return;
  }
  try {
    line_->Open(baudRate);
  } catch (...) {
    // No destructor runs for a port that was never opened: a refused open (a failed call, or no memory
    // for its text) closes here what it holds, disarms the rescue and puts back what it changed.
    line_->Close();
    throw;
  }
}

void SerialPort::Line::Open(std::uint32_t baudRate) {
  if (!IsStandardRate(baudRate)) {
    throw SessionError(
        device + ": unsupported baud rate " + std::to_string(baudRate) + " bit/s (standard rates only)",
        ErrorInfo{BLT_ERROR_RATE_NOT_SUPPORTED});
  }
  if (device.empty()) {
    throw SessionError("no serial port named in the transport settings");
  }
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
  if (rescue != nullptr) {
    rescue->Arm(GiveUp, this);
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

bool SerialPort::Line::GiveUp(void* opaque) noexcept {
  Line& line = *static_cast<Line*>(opaque);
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

SerialPort::~SerialPort() {
  line_->Close();
}

const std::string& SerialPort::Device() const {
  return line_->device;
}

bool SerialPort::Abandoned() const {
  return line_->Abandoned();
}

void SerialPort::Line::Close() noexcept {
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
  const LineRescue::Release release = rescue != nullptr ? rescue->Disarm() : LineRescue::Release::Kept;
  if (release != LineRescue::Release::AbandonedClosed) {
    ::CloseHandle(handle);  // ends the exclusive use
  }
  handle = INVALID_HANDLE_VALUE;
}

void SerialPort::Line::CheckNotAbandoned() {
  if (Abandoned()) {
    throw SessionError(device + ": the port was abandoned (BltSessionAbandonPort)",
                       SessionError::Kind::LineLost);
  }
}

void SerialPort::Line::Fail(const std::string& what, DWORD error, bool lineLost) {
  if (!lineLost) {
    FailOpen(what, error, OpenFailureCategory(error));
  }
  throw SessionError(FailureText(device, what, error),
                     ErrorInfo{BLT_ERROR_LINE_LOST, static_cast<std::int32_t>(error), 0},
                     SessionError::Kind::LineLost);
}

void SerialPort::Line::FailOpen(const std::string& what, DWORD error, std::uint32_t category) {
  throw SessionError(FailureText(device, what, error),
                     ErrorInfo{category, static_cast<std::int32_t>(error), 0});
}

void SerialPort::Line::SetTimeouts(DWORD readInterval, DWORD readTotal, DWORD writeTotal) {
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

DWORD SerialPort::Line::Queued() {
  DWORD errors = 0;
  COMSTAT status{};
  if (!::ClearCommError(handle, &errors, &status)) {
    Fail("the port is gone", ::GetLastError(), true);
  }
  return status.cbInQue;
}

bool SerialPort::Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  if (line_->pipe) {
    return line_->pipe->Write(data, size, deadline);
  }
  Line& line = *line_;
  while (size > 0) {
    line.CheckNotAbandoned();
    if (Clock::now() >= deadline) {
      return false;
    }
    line.SetTimeouts(MAXDWORD, 0, MillisecondsLeft(deadline));
    const DWORD asked = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(line.handle, data, asked, &written, nullptr)) {
      line.Fail("write failed", ::GetLastError(), true);
    }
    data += written;
    size -= written;
  }
  return true;
}

std::size_t SerialPort::Line::ReadQueued(std::uint8_t* buffer, std::size_t capacity) {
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

std::size_t SerialPort::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                             std::size_t wanted) {
  if (line_->pipe) {
    // A byte-mode pipe's read ends with whatever input is there; the frame's reader asks again for the rest.
    return line_->pipe->Read(buffer, capacity, deadline);
  }
  Line& line = *line_;
  if (capacity == 0) {
    return 0;
  }
  wanted = std::clamp<std::size_t>(wanted, 1, capacity);
  std::size_t got = 0;
  for (;;) {
    line.CheckNotAbandoned();
    if (Clock::now() >= deadline) {
      // The deadline passed: what did come is read all the same; a port that is gone loses the line here.
      return got + line.ReadQueued(buffer + got, capacity - got);
    }
    line.SetTimeouts(0, MillisecondsLeft(deadline), 0);
    DWORD read = 0;
    if (!::ReadFile(line.handle, buffer + got, static_cast<DWORD>(wanted - got), &read, nullptr)) {
      line.Fail("read failed", ::GetLastError(), true);
    }
    line.CheckNotAbandoned();
    got += read;
    if (got >= wanted) {
      return got + line.ReadQueued(buffer + got, capacity - got);
    }
    // Fewer than wanted: the timeout ran out, perhaps a little early (the next turn waits out the rest), or
    // the port is gone, which loses the line here; a silent peer is only silence.
    line.Queued();
  }
}

void SerialPort::DiscardInput() {
  if (line_->pipe) {
    return line_->pipe->DiscardInput();
  }
  line_->CheckNotAbandoned();
  ::PurgeComm(line_->handle, PURGE_RXCLEAR);
}

}  // namespace OpenBlt::Session
