// NamedPipeLine.h: the client end of a byte-mode named pipe, opened for overlapped I/O, so that every read
// and write waits on an event of its own with the time left and cancels what has not ended by then.
//
// The failures of a pipe, as Windows and wine report them: no server under the name, ERROR_FILE_NOT_FOUND;
// the server's instance taken (or its server between two clients), ERROR_PIPE_BUSY until WaitNamedPipe sees
// it free; the server gone, ERROR_BROKEN_PIPE or ERROR_NO_DATA; this client disconnected by its server,
// ERROR_PIPE_NOT_CONNECTED.
#include "NamedPipeLine.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "LineRescue.h"
#include "SerialLine.h"
#include "SessionError.h"
#include "Win32Error.h"
#include "Win32Text.h"

namespace OpenBlt::Session {
namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";

// The most one transfer moves; a longer write is made of several.
constexpr DWORD kLargestTransfer = 0x10000;

// A read of input that PeekNamedPipe has reported ends at once; this bounds it all the same.
constexpr std::chrono::milliseconds kDiscardRead{100};

// What a failed open of the pipe is, for programs.
std::uint32_t OpenFailureCategory(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return BLT_ERROR_PORT_NOT_FOUND;
    case ERROR_PIPE_BUSY:
      return BLT_ERROR_PORT_IN_USE;
    case ERROR_ACCESS_DENIED:
      return BLT_ERROR_PORT_PERMISSION;
    default:
      return BLT_ERROR_PORT_FAILED;
  }
}

// The server closed its end of the pipe, or disconnected this client.
bool PeerGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

bool IsNamedPipeName(const std::string& device) {
  const std::size_t length = sizeof kPipePrefix - 1;
  return device.size() > length &&
         std::equal(kPipePrefix, kPipePrefix + length, device.begin(), [](char prefix, char given) {
           return prefix == std::tolower(static_cast<unsigned char>(given));
         });
}

NamedPipeLine::NamedPipeLine(std::string device, LineRescue* rescue)
    : SerialLine(std::move(device), rescue) {}

void NamedPipeLine::Open(std::uint32_t) {
  const std::wstring path = Win32::WidenThreadCodePage(Device().c_str());
  if (path.empty()) {
    throw SessionError(Device() + ": the name is not text in the thread's code page",
                       ErrorInfo{BLT_ERROR_PORT_NOT_FOUND, 0, 0});
  }
  done_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done_) {
    Fail("cannot make an event for its I/O", ::GetLastError(), BLT_ERROR_INTERNAL, false);
  }
  // A server takes its next client only after it has seen the last one go: a busy pipe is waited for a
  // while (WaitNamedPipe returns once the instance listens again) before it counts as another program's.
  const Clock::time_point busyUntil = Clock::now() + std::chrono::milliseconds(kBusyWaitMs);
  for (;;) {
    handle_ = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ != INVALID_HANDLE_VALUE) {
      break;
    }
    const DWORD error = ::GetLastError();
    const std::uint32_t waitMs = MillisecondsLeft(busyUntil);
    if (error == ERROR_PIPE_BUSY && waitMs > 0) {
      ::WaitNamedPipeW(path.c_str(), waitMs);  // 0 would mean the server's default time
      continue;
    }
    Fail(error == ERROR_PIPE_BUSY ? "in use by another program" : "", error, OpenFailureCategory(error),
         false);
  }
  if (Rescue() != nullptr) {
    Rescue()->Arm(GiveUp, this);
  }
}

void NamedPipeLine::Close() noexcept {
  if (handle_ != INVALID_HANDLE_VALUE) {
    // Every transfer has ended before its call returned: nothing is in flight that the close could cut.
    if (DisarmRescue()) {
      ::CloseHandle(handle_);  // ends the connection: the server's instance is free for its next client
    }
    handle_ = INVALID_HANDLE_VALUE;
  }
  done_.Reset();
}

bool NamedPipeLine::GiveUp(void* opaque) noexcept {
  NamedPipeLine& line = *static_cast<NamedPipeLine*>(opaque);
  const HANDLE pipe = line.handle_;  // fixed while the rescue is armed
  ::CancelIoEx(pipe, nullptr);       // a transfer that waits on the main thread ends now
  ::CloseHandle(pipe);
  return true;
}

void NamedPipeLine::Fail(const std::string& what, DWORD error, std::uint32_t category, bool lineLost) const {
  SerialLine::Fail(what, Win32::ErrorText(error), ErrorInfo{category, static_cast<std::int32_t>(error), 0},
                   lineLost);
}

DWORD NamedPipeLine::Transfer(bool reading, void* buffer, DWORD size, Clock::time_point deadline) {
  OVERLAPPED transfer{};
  transfer.hEvent = done_.Get();
  ::ResetEvent(done_.Get());
  const BOOL started = reading ? ::ReadFile(handle_, buffer, size, nullptr, &transfer)
                               : ::WriteFile(handle_, buffer, size, nullptr, &transfer);
  DWORD error = started ? ERROR_SUCCESS : ::GetLastError();
  if (!started && error != ERROR_IO_PENDING) {
    CheckNotAbandoned();
    Fail(PeerGone(error) ? "the other end closed the pipe"
         : reading       ? "read failed"
                         : "write failed",
         error, BLT_ERROR_LINE_LOST, true);
  }
  if (!started) {
    const DWORD waited = ::WaitForSingleObject(done_.Get(), MillisecondsLeft(deadline));
    if (waited != WAIT_OBJECT_0) {
      // Run out (or the wait failed): cancel, then wait for the end all the same, since `buffer` and
      // `transfer` belong to the I/O until it has ended. What it moved before the cancel counts.
      ::CancelIoEx(handle_, &transfer);
    }
  }
  // Waits on `done_`, not on the handle, which an abandonment may have closed meanwhile.
  DWORD moved = 0;
  const BOOL ended = ::GetOverlappedResult(handle_, &transfer, &moved, TRUE);
  error = ended ? ERROR_SUCCESS : ::GetLastError();
  CheckNotAbandoned();
  if (!ended && error != ERROR_OPERATION_ABORTED) {
    Fail(PeerGone(error) ? "the other end closed the pipe"
         : reading       ? "read failed"
                         : "write failed",
         error, BLT_ERROR_LINE_LOST, true);
  }
  return moved;
}

bool NamedPipeLine::Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    CheckNotAbandoned();
    if (Clock::now() >= deadline) {
      return false;
    }
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, kLargestTransfer));
    const DWORD written = Transfer(false, const_cast<std::uint8_t*>(data), asked, deadline);
    data += written;
    size -= written;
  }
  return true;
}

std::size_t NamedPipeLine::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                                std::size_t) {
  if (capacity == 0) {
    return 0;
  }
  for (;;) {
    CheckNotAbandoned();
    // A read of a byte-mode pipe ends as soon as any input is there, with what is there.
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(capacity, kLargestTransfer));
    const DWORD got = Transfer(true, buffer, asked, deadline);
    if (got > 0) {
      return got;
    }
    if (Clock::now() >= deadline) {
      return 0;
    }
    // A wait that ended a little early, or a write of no bytes by the server: wait out the rest.
  }
}

void NamedPipeLine::DiscardInput() {
  CheckNotAbandoned();
  std::uint8_t scrap[256];
  for (;;) {
    DWORD waiting = 0;
    // A pipe whose server has gone has nothing to discard; the next write or read loses the line.
    if (!::PeekNamedPipe(handle_, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) {
      return;
    }
    if (Transfer(true, scrap, std::min<DWORD>(waiting, sizeof scrap), Clock::now() + kDiscardRead) == 0) {
      return;
    }
  }
}

}  // namespace OpenBlt::Session
