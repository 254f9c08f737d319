#include "SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "SessionError.h"

namespace OpenBlt::Session {
namespace {

struct RateEntry {
  std::uint32_t rate;
  speed_t speed;
};

constexpr RateEntry kStandardRates[] = {
    {50, B50},           {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},         {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

std::string ErrnoText(int error) {
  // Calls into the session module run one at a time under its lock, so the shared buffer is fine.
  return std::strerror(error);
}

// Milliseconds left until `deadline`, rounded up so that a wait never ends before it; 0 once it has passed.
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    return 0;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

}  // namespace

std::optional<speed_t> SerialPort::StandardSpeed(std::uint32_t baudRate) {
  for (const RateEntry& entry : kStandardRates) {
    if (entry.rate == baudRate) {
      return entry.speed;
    }
  }
  return std::nullopt;
}

SerialPort::SerialPort(std::string device, std::uint32_t baudRate, LineRescue* rescue, SerialDriver* driver)
    : device_(std::move(device)),
      rescue_(rescue),
      driver_(driver != nullptr ? driver : &SystemSerialDriver()) {
  const std::optional<speed_t> speed = StandardSpeed(baudRate);
  if (!speed) {
    throw SessionError(device_ + ": unsupported baud rate " + std::to_string(baudRate) +
                       " bit/s (standard rates only)");
  }
  if (device_.empty()) {
    throw SessionError("no serial port named in the transport settings");
  }

  // Non-blocking: opening a modem line must not wait for carrier, and every wait below is a bounded poll().
  fd_.Reset(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd_) {
    const int error = errno;
    Fail(error == EBUSY ? "in exclusive use by another program" : "", error, false);
  }
  // A host with a standard stream closed would otherwise print onto the ECU's line.
  if (fd_.Get() <= STDERR_FILENO) {
    const int moved = ::fcntl(fd_.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    fd_.Reset(moved);
    if (!fd_) {
      Fail("cannot move the line off the standard streams", error, false);
    }
  }
  // The lock comes before anything else: two programs that both checked TIOCGEXCL before either set
  // TIOCEXCL would both go on, and a privileged opener passes TIOCEXCL anyway. A program refused here has
  // changed nothing on the line.
  if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    Fail(error == EWOULDBLOCK ? "in exclusive use by another program" : "cannot lock the line",
         error == EWOULDBLOCK ? EBUSY : error, false);
  }
  if (::tcgetattr(fd_.Get(), &saved_) != 0) {
    const int error = errno;
    Fail(error == ENOTTY ? "not a terminal" : "cannot read the line settings", error, false);
  }
#ifdef TIOCGEXCL
  // TIOCEXCL does not keep out a privileged opener, so look whether another program holds the line already
  // (one that takes it exclusively without the lock).
  int alreadyExclusive = 0;
  if (::ioctl(fd_.Get(), TIOCGEXCL, &alreadyExclusive) == 0 && alreadyExclusive != 0) {
    Fail("in exclusive use by another program", EBUSY, false);
  }
#endif
  if (rescue_ != nullptr) {
    rescue_->Arm(fd_.Get(), saved_);
    rescue_->NoteExclusive();
  }
  exclusive_ = true;  // from here on the exclusive use is given up on close (harmless if the ioctl fails)
  if (::ioctl(fd_.Get(), TIOCEXCL) != 0) {
    Fail("cannot take the line exclusively", errno, false);
  }

  termios raw = saved_;
  ::cfmakeraw(&raw);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  raw.c_cflag |= CS8 | CLOCAL | CREAD;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::cfsetispeed(&raw, *speed) != 0 || ::cfsetospeed(&raw, *speed) != 0) {
    Fail("cannot set " + std::to_string(baudRate) + " bit/s", errno, false);
  }
  if (rescue_ != nullptr) {
    rescue_->NoteConfigured();
  }
  configured_ = true;  // from here on the saved settings are restored on close
  if (::tcsetattr(fd_.Get(), TCSANOW, &raw) != 0) {
    Fail("cannot set raw 8N1 at " + std::to_string(baudRate) + " bit/s", errno, false);
  }
  termios applied{};
  if (::tcgetattr(fd_.Get(), &applied) != 0) {
    Fail("cannot read the line settings", errno, false);
  }
  if (::cfgetospeed(&applied) != *speed || ::cfgetispeed(&applied) != *speed) {
    Fail("the device does not take " + std::to_string(baudRate) + " bit/s", EINVAL, false);
  }
  ::tcflush(fd_.Get(), TCIOFLUSH);
  RequestLowLatency();
}

void SerialPort::RequestLowLatency() noexcept {
  // A USB-serial adapter of the FTDI kind holds every short answer back for its latency timer (16 ms by
  // default, against 0.2 ms that a 2-byte answer takes on the line) unless the driver runs in low-latency
  // mode. That mode is a wish, not a need: a line whose driver has no such flag (a pty, a UART without it),
  // refuses it (no permission) or does not take the calls at all works as it is, only slower.
  SerialInfo info{};
  if (driver_->GetSerial(fd_.Get(), info) != 0 || (info.flags & kLowLatencyFlag) != 0) {
    return;  // no such call, or set already by someone else: nothing of ours to put back
  }
  if (rescue_ != nullptr) {
    rescue_->NoteLowLatency(driver_);
  }
  info.flags |= kLowLatencyFlag;
  lowLatency_ = driver_->SetSerial(fd_.Get(), info) == 0;
}

SerialPort::~SerialPort() {
  Close();
}

void SerialPort::Close() noexcept {
  if (!fd_) {
    return;
  }
  // An abandoned line may be another program's by now: leave it alone. A rescue that comes while the line
  // is restored here restores it once more, which is harmless.
  if (!Abandoned()) {
    // Nothing unsent may hold up the close, and the line is left as it was found. A line that this object
    // never configured (a refused open) is neither flushed nor restored: another program may be using it.
    // The low-latency flag goes back only where this object set it: one set by someone else stays.
    const bool lowLatencyBack = !lowLatency_ || PutBackLowLatency(*driver_, fd_.Get());
    bool restored = true;
    if (configured_) {
      ::tcflush(fd_.Get(), TCIOFLUSH);
      restored = ::tcsetattr(fd_.Get(), TCSANOW, &saved_) == 0;
    }
    const bool released = !exclusive_ || ::ioctl(fd_.Get(), TIOCNXCL) == 0;
    if (!restored || !released || !lowLatencyBack) {
      RestoreThroughFreshDescriptor(!restored, !released, !lowLatencyBack);
    }
  }
  const LineRescue::Release release = rescue_ != nullptr ? rescue_->Disarm() : LineRescue::Release::Kept;
  if (release != LineRescue::Release::AbandonedClosed) {
    fd_.Reset();  // releases the lock
  } else {
    fd_.Release();  // the rescue has closed it already: closing again could close another file
  }
}

void SerialPort::CheckNotAbandoned() {
  if (Abandoned()) {
    throw SessionError(device_ + ": the port was abandoned (BltSessionAbandonPort)",
                       SessionError::Kind::LineLost);
  }
}

void SerialPort::RestoreThroughFreshDescriptor(bool settings, bool exclusivity, bool lowLatency) noexcept {
  // A hung-up descriptor takes no settings any more, but the line may live on (a pty after a virtual hang-up)
  // and would stay exclusive. While our own descriptor is still open the name cannot pass to another device
  // (a pty's number, say, is free again only once every side is closed), so a fresh open of the same device
  // reaches this very line, or fails.
  struct stat own {};
  if (::fstat(fd_.Get(), &own) != 0) {
    return;
  }
  const Common::UniqueFd fresh(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fresh) {
    return;
  }
  struct stat other {};
  if (::fstat(fresh.Get(), &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == own.st_rdev) {
    if (settings) {
      ::tcsetattr(fresh.Get(), TCSANOW, &saved_);
    }
    if (lowLatency) {
      PutBackLowLatency(*driver_, fresh.Get());
    }
    if (exclusivity) {
      ::ioctl(fresh.Get(), TIOCNXCL);
    }
  }
}

void SerialPort::Fail(const std::string& what, int error, bool lineLost) {
  std::string text = device_ + ": ";
  if (!what.empty()) {
    text += what + " (" + ErrnoText(error) + ")";
  } else {
    text += ErrnoText(error);
  }
  // A failure while opening leaves nothing behind: the constructor never finishes, so close here.
  if (!lineLost) {
    Close();
  }
  throw SessionError(text, lineLost ? SessionError::Kind::LineLost : SessionError::Kind::Failed);
}

short SerialPort::WaitFor(short events, Clock::time_point deadline) {
  for (;;) {
    CheckNotAbandoned();
    pollfd entry{fd_.Get(), events, 0};
    const int ready = ::poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready > 0) {
      return entry.revents;
    }
    if (ready < 0) {
      const int error = errno;
      if (error != EINTR) {
        Fail("poll failed", error, true);
      }
    } else if (Clock::now() >= deadline) {
      return 0;
    }
    // Interrupted, or poll() rounded to milliseconds and woke early: wait out the rest.
  }
}

bool SerialPort::Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    CheckNotAbandoned();
    const ssize_t written = ::write(fd_.Get(), data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<std::size_t>(written);
      continue;
    }
    const int error = written < 0 ? errno : EAGAIN;
    if (error == EINTR) {
      continue;
    }
    if (error == EIO) {
      Fail("line hung up", error, true);
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
      Fail("write failed", error, true);
    }
    const short events = WaitFor(POLLOUT, deadline);
    if (events == 0) {
      return false;
    }
    if ((events & POLLHUP) != 0) {
      Fail("line hung up", EIO, true);
    }
    if ((events & (POLLERR | POLLNVAL)) != 0 && (events & POLLOUT) == 0) {
      Fail("line error", EIO, true);
    }
  }
  return true;
}

std::size_t SerialPort::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline) {
  for (;;) {
    const short events = WaitFor(POLLIN, deadline);
    CheckNotAbandoned();
    if (events == 0) {
      return 0;
    }
    if ((events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
      continue;
    }
    if ((events & POLLNVAL) != 0) {
      Fail("line error", EBADF, true);
    }
    // Read even on POLLHUP or POLLERR: input that arrived before the hang-up comes first, then the end of
    // file or the error tells what happened.
    const ssize_t got = ::read(fd_.Get(), buffer, capacity);
    if (got > 0) {
      return static_cast<std::size_t>(got);
    }
    if (got == 0) {
      // In raw mode with VMIN 0 an empty read only says "nothing there"; the hang-up shows in the poll.
      if ((events & (POLLHUP | POLLERR)) != 0) {
        Fail("line hung up", EIO, true);
      }
      continue;
    }
    const int error = errno;
    if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) {
      if ((events & POLLHUP) != 0) {
        Fail("line hung up", EIO, true);
      }
      continue;
    }
    Fail(error == EIO ? "line hung up" : "read failed", error, true);
  }
}

void SerialPort::DiscardInput() {
  CheckNotAbandoned();
  ::tcflush(fd_.Get(), TCIFLUSH);
}

}  // namespace OpenBlt::Session
