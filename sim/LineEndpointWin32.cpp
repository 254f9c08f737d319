// LineEndpoint.h on Windows: the server end of a named pipe, \\.\pipe\NAME, in byte mode with a single
// instance (so a second flasher is refused while one holds it, as a serial port is), for local clients only,
// opened for overlapped I/O: every wait watches the event that Wake() sets beside the I/O's own.
//
// The pipe's life with its flashers: the server listens (ConnectNamedPipe) until one opens it; a read that
// fails with ERROR_BROKEN_PIPE says the flasher closed its end, and the server disconnects that connection
// and listens for the next flasher. A hang-up disconnects the flasher, whose end then fails
// (ERROR_PIPE_NOT_CONNECTED), and listens again. A flasher that opens the pipe in between finds it busy and
// waits for it (WaitNamedPipe), as the session module's pipe line does.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "LineEndpoint.h"
#include "UniqueHandle.h"
#include "Win32Error.h"
#include "Win32Text.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace Sim {
namespace {

using Win32::UniqueHandle;

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
// The pipe's buffers: a frame is at most 256 bytes.
constexpr DWORD kBufferSize = 4096;
// Pipe names of its own: ecusim-PID-N, with the first N that no other pipe has.
constexpr int kOwnNameTries = 1000;
// How long a write waits for a flasher that reads nothing.
constexpr DWORD kWriteWaitMs = 1000;
// A timer of the system ends its wait up to about a millisecond late (wine's do too).
constexpr std::chrono::microseconds kSleepLateness{1500};
// Between two probes of the input latency: long enough for the reader to be asleep in its wait; and how long
// a probe may take at most, far more than it does.
constexpr DWORD kProbePauseMs = 1;
constexpr DWORD kProbeWaitMs = 1000;

// The NAME of \\.\pipe\NAME, as given or with the prefix already there; empty when it cannot be one.
std::string PipeName(const std::string& given) {
  std::string name = given;
  const std::size_t prefix = sizeof kPipePrefix - 1;
  if (name.size() >= prefix &&
      std::equal(kPipePrefix, kPipePrefix + prefix, name.begin(),
                 [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
    name.erase(0, prefix);
  }
  const bool printable = std::all_of(name.begin(), name.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F && c != '\\';
  });
  return printable && name.size() <= 200 ? name : std::string();
}

// The milliseconds to wait until `deadline`, rounded up; INFINITE for none.
DWORD WaitTime(std::optional<LineEndpoint::Clock::time_point> deadline) {
  if (!deadline) {
    return INFINITE;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - LineEndpoint::Clock::now());
  return static_cast<DWORD>(std::clamp<long long>(left.count(), 0, 60'000));
}

[[noreturn]] void ThrowFailure(const std::string& what, DWORD error) {
  throw std::system_error(static_cast<int>(error), std::system_category(),
                          "simulator: " + what + " (" + Win32::ErrorText(error) + ")");
}

// The flasher closed its end of the pipe, or is no longer connected.
bool PeerGone(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

}  // namespace

struct LineEndpoint::System {
  ~System();
  // Waits for the next flasher: sets `connected` where one is there already, else `listening`. False, with
  // the system's error in `error`, when the pipe refuses.
  bool Listen(DWORD& error);
  // Ends the connection of the flasher and listens for the next.
  bool Reconnect(DWORD& error);

  std::string portName;
  UniqueHandle pipe;
  UniqueHandle wake;     // manual reset: set by Wake(), never reset
  UniqueHandle io;       // the event of the connect or read in progress
  UniqueHandle written;  // the event of a write
  UniqueHandle timer;    // SleepUntil's, high resolution where the system has one
  OVERLAPPED connect{};  // the ConnectNamedPipe in progress while `listening`
  bool listening = false;
  bool connected = false;
};

LineEndpoint::System::~System() {
  if (listening) {
    // The connect's OVERLAPPED is this object's: the I/O must have ended before it goes.
    ::CancelIoEx(pipe.Get(), &connect);
    DWORD ignored = 0;
    ::GetOverlappedResult(pipe.Get(), &connect, &ignored, TRUE);
  }
}

bool LineEndpoint::System::Listen(DWORD& error) {
  for (;;) {
    connect = OVERLAPPED{};
    connect.hEvent = io.Get();
    ::ResetEvent(io.Get());
    if (::ConnectNamedPipe(pipe.Get(), &connect)) {
      connected = true;
      return true;
    }
    error = ::GetLastError();
    switch (error) {
      case ERROR_IO_PENDING:
        listening = true;
        return true;
      case ERROR_PIPE_CONNECTED:  // a flasher opened it before the call
        connected = true;
        return true;
      case ERROR_NO_DATA:  // a flasher opened it and closed it again before the call
        ::DisconnectNamedPipe(pipe.Get());
        continue;
      default:
        return false;
    }
  }
}

bool LineEndpoint::System::Reconnect(DWORD& error) {
  ::DisconnectNamedPipe(pipe.Get());
  connected = false;
  listening = false;
  return Listen(error);
}

LineEndpoint::LineEndpoint(const std::string& name) : system_(std::make_unique<System>()) {
  System& line = *system_;
  std::string pipeName = PipeName(name);
  if (!name.empty() && pipeName.empty()) {
    throw std::invalid_argument("'" + name +
                                "' cannot name a pipe: printable ASCII without backslashes, at most 200");
  }
  const DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE;
  const DWORD pipeMode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  for (int n = 1; n <= kOwnNameTries; ++n) {
    const std::string tried =
        name.empty() ? "ecusim-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(n)
                     : pipeName;
    line.portName = kPipePrefix + tried;
    line.pipe.Reset(::CreateNamedPipeW(Win32::WidenThreadCodePage(line.portName.c_str()).c_str(), openMode,
                                       pipeMode, 1, kBufferSize, kBufferSize, 0, nullptr));
    if (line.pipe) {
      break;
    }
    // A pipe of that name is served already: Windows says ERROR_ACCESS_DENIED, wine ERROR_PIPE_BUSY.
    const DWORD error = ::GetLastError();
    const bool taken = error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY;
    if (!name.empty() || !taken || n == kOwnNameTries) {
      ThrowFailure(taken ? "cannot serve " + line.portName + ": another program serves a pipe of that name"
                         : "cannot make the pipe " + line.portName,
                   error);
    }
  }
  line.wake.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  line.io.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  line.written.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!line.wake || !line.io || !line.written) {
    ThrowFailure("cannot make the events of " + line.portName, ::GetLastError());
  }
  line.timer.Reset(
      ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS));
  if (!line.timer) {
    line.timer.Reset(::CreateWaitableTimerW(nullptr, FALSE, nullptr));  // a system before high resolution
  }
  if (!line.timer) {
    ThrowFailure("cannot make a timer", ::GetLastError());
  }
  if (DWORD error = 0; !line.Listen(error)) {
    ThrowFailure("cannot listen on " + line.portName, error);
  }
}

LineEndpoint::~LineEndpoint() = default;

const std::string& LineEndpoint::PortName() const {
  return system_->portName;
}

LineEndpoint::Input LineEndpoint::Receive(std::uint8_t* buffer, std::size_t capacity,
                                          std::optional<Clock::time_point> deadline) {
  System& line = *system_;
  Input input;
  const HANDLE events[2] = {line.wake.Get(), line.io.Get()};
  const auto failed = [&](const std::string& what, DWORD error) {
    input.event = Event::Failed;
    input.error = "simulator: " + what + " " + line.portName + " failed: " + Win32::ErrorText(error);
    return input;
  };
  for (;;) {
    if (!line.connected) {
      DWORD error = 0;
      if (!line.listening && !line.Listen(error)) {
        return failed("listening on", error);
      }
      if (!line.connected) {
        const DWORD waited = ::WaitForMultipleObjects(2, events, FALSE, WaitTime(deadline));
        if (waited == WAIT_OBJECT_0) {
          input.event = Event::Woken;
          return input;
        }
        if (waited == WAIT_TIMEOUT) {
          return input;  // the connect stays in progress
        }
        if (waited == WAIT_FAILED) {
          return failed("waiting on", ::GetLastError());  // the connect stays in progress
        }
        DWORD ignored = 0;
        line.listening = false;
        if (!::GetOverlappedResult(line.pipe.Get(), &line.connect, &ignored, FALSE)) {
          error = ::GetLastError();
          if (error != ERROR_NO_DATA) {
            return failed("listening on", error);
          }
          ::DisconnectNamedPipe(line.pipe.Get());  // it came and went
          continue;
        }
        line.connected = true;
      }
    }
    OVERLAPPED read{};
    read.hEvent = line.io.Get();
    ::ResetEvent(line.io.Get());
    const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(capacity, kBufferSize));
    DWORD waited = WAIT_OBJECT_0 + 1;
    DWORD waitError = ERROR_SUCCESS;
    if (!::ReadFile(line.pipe.Get(), buffer, asked, nullptr, &read)) {
      const DWORD error = ::GetLastError();
      if (error != ERROR_IO_PENDING) {
        if (!PeerGone(error)) {
          return failed("read from", error);
        }
        if (DWORD listenError = 0; !line.Reconnect(listenError)) {
          return failed("listening on", listenError);
        }
        input.event = Event::PeerGone;
        return input;
      }
      waited = ::WaitForMultipleObjects(2, events, FALSE, WaitTime(deadline));
      if (waited == WAIT_FAILED) {
        waitError = ::GetLastError();
      }
      if (waited != WAIT_OBJECT_0 + 1) {
        ::CancelIoEx(line.pipe.Get(), &read);  // woken or run out; the buffer is the read's until it ends
      }
    }
    DWORD got = 0;
    const BOOL ended = ::GetOverlappedResult(line.pipe.Get(), &read, &got, TRUE);
    input.at = Clock::now();
    if (ended && got > 0) {
      input.event = Event::Data;
      input.received = got;
      return input;
    }
    if (waited == WAIT_FAILED) {
      return failed("waiting on", waitError);
    }
    const DWORD error = ended ? ERROR_SUCCESS : ::GetLastError();
    if (!ended && PeerGone(error)) {
      if (DWORD listenError = 0; !line.Reconnect(listenError)) {
        return failed("listening on", listenError);
      }
      input.event = Event::PeerGone;
      return input;
    }
    if (!ended && error != ERROR_OPERATION_ABORTED) {
      return failed("read from", error);
    }
    if (waited == WAIT_OBJECT_0) {
      input.event = Event::Woken;
      return input;
    }
    if (waited == WAIT_TIMEOUT) {
      return input;
    }
    // A write of no bytes by the flasher: wait on.
  }
}

bool LineEndpoint::Write(const std::uint8_t* data, std::size_t length) {
  System& line = *system_;
  if (!line.connected || length == 0) {
    return length == 0;
  }
  OVERLAPPED write{};
  write.hEvent = line.written.Get();
  ::ResetEvent(line.written.Get());
  if (!::WriteFile(line.pipe.Get(), data, static_cast<DWORD>(length), nullptr, &write)) {
    if (::GetLastError() != ERROR_IO_PENDING) {
      return false;  // the flasher has gone; the next read tells
    }
    if (::WaitForSingleObject(line.written.Get(), kWriteWaitMs) != WAIT_OBJECT_0) {
      ::CancelIoEx(line.pipe.Get(), &write);
    }
  }
  DWORD put = 0;
  return ::GetOverlappedResult(line.pipe.Get(), &write, &put, TRUE) && put == length;
}

bool LineEndpoint::SleepUntil(Clock::time_point deadline) {
  System& line = *system_;
  const HANDLE events[2] = {line.wake.Get(), line.timer.Get()};
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (deadline <= now) {
      return ::WaitForSingleObject(line.wake.Get(), 0) != WAIT_OBJECT_0;
    }
    if (deadline == Clock::time_point::max()) {
      ::WaitForSingleObject(line.wake.Get(), INFINITE);
      return false;
    }
    // Relative due times are negative, in units of 100 ns; rounded up, so that the timer never fires early.
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
    LARGE_INTEGER due{};
    due.QuadPart = -((left + 99) / 100);
    DWORD waited = 0;
    if (::SetWaitableTimer(line.timer.Get(), &due, 0, nullptr, nullptr, FALSE)) {
      waited = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    } else {
      waited = ::WaitForSingleObject(line.wake.Get(), WaitTime(deadline));
    }
    if (waited == WAIT_OBJECT_0) {
      return false;
    }
    if (waited == WAIT_FAILED) {
      ::Sleep(1);  // no busy loop where the system refuses the wait
    }
  }
}

LineEndpoint::Clock::duration LineEndpoint::SleepLateness() const {
  return kSleepLateness;
}

void LineEndpoint::Wake() {
  ::SetEvent(system_->wake.Get());
}

bool LineEndpoint::HangUp() {
  DWORD error = 0;
  return system_->Reconnect(error);
}

std::chrono::nanoseconds LineEndpoint::MeasureInputLatency(int probes) {
  System& line = *system_;
  // As a flasher does: its end of the pipe, and another thread that writes while this one waits.
  const UniqueHandle flasher(::CreateFileW(Win32::WidenThreadCodePage(line.portName.c_str()).c_str(),
                                           GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                           nullptr));
  if (!flasher) {
    return std::chrono::nanoseconds(0);
  }
  if (line.listening) {
    DWORD ignored = 0;
    if (::WaitForSingleObject(line.io.Get(), 1000) != WAIT_OBJECT_0 ||
        !::GetOverlappedResult(line.pipe.Get(), &line.connect, &ignored, FALSE)) {
      return std::chrono::nanoseconds(0);
    }
    line.listening = false;
    line.connected = true;
  }
  // The reader's turn to the writer: an event of the system's, set once per probe (the writer waits on it
  // with a bound, so that no probe can hold the start up for good).
  const UniqueHandle turn(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!turn) {
    return std::chrono::nanoseconds(0);
  }
  std::atomic<Clock::rep> writtenAt{0};
  std::atomic<bool> stop{false};
  std::thread writer;
  try {
    writer = std::thread([&] {
      for (int i = 0; i < probes; ++i) {
        if (::WaitForSingleObject(turn.Get(), kProbeWaitMs) != WAIT_OBJECT_0 || stop.load()) {
          return;
        }
        ::Sleep(kProbePauseMs);  // the reader is asleep in its wait by then
        writtenAt.store(Clock::now().time_since_epoch().count());
        const std::uint8_t probe = 0x55;
        DWORD put = 0;
        if (!::WriteFile(flasher.Get(), &probe, 1, &put, nullptr)) {
          return;
        }
      }
    });
  } catch (const std::system_error&) {
    return std::chrono::nanoseconds(0);
  }
  std::vector<std::chrono::nanoseconds> samples;
  for (int i = 0; i < probes; ++i) {
    OVERLAPPED read{};
    read.hEvent = line.io.Get();
    ::ResetEvent(line.io.Get());
    std::uint8_t received = 0;
    const BOOL started = ::ReadFile(line.pipe.Get(), &received, 1, nullptr, &read);
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
      break;
    }
    ::SetEvent(turn.Get());
    if (::WaitForSingleObject(line.io.Get(), kProbeWaitMs) != WAIT_OBJECT_0) {
      ::CancelIoEx(line.pipe.Get(), &read);
    }
    DWORD got = 0;
    const BOOL ended = ::GetOverlappedResult(line.pipe.Get(), &read, &got, TRUE);
    if (!ended || got != 1) {
      break;
    }
    samples.push_back(Clock::now() - Clock::time_point(Clock::duration(writtenAt.load())));
  }
  stop.store(true);
  ::SetEvent(turn.Get());
  writer.join();
  // The probe's flasher goes: the next one finds the pipe listening, with nothing of the probes left.
  if (DWORD error = 0; !line.Reconnect(error)) {
    return std::chrono::nanoseconds(0);
  }
  if (samples.empty()) {
    return std::chrono::nanoseconds(0);
  }
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                   samples.end());
  return samples[samples.size() / 2];
}

void LineEndpoint::TuneServingThread() {
  // Nothing: SleepUntil's high-resolution timer is what makes the waits end on time here.
}

}  // namespace Sim
