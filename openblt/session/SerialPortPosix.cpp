// The line of SerialPort.h on a POSIX tty (TtyLine, a SerialLine): the device opened exclusively as a raw 8N1
// line at a standard baud rate, in the driver's low-latency mode where it offers one (LowLatency.h), bounded
// writes and reads on a non-blocking descriptor, and the line settings and that mode restored when it is
// closed. Only a line that this object configured is ever flushed, configured or restored.
//
// A read that wants several bytes (the rest of a frame) must not wake at every byte the driver delivers (a
// line delivers them one or a few at a time, and a wait in poll() is woken at each): it takes what is there,
// sleeps for the time that the line needs for all of the rest but its last byte at the least (8N1: ten bits
// a byte; a hang-up meanwhile shows right after), and then waits for what is still missing with VMIN set to
// its count: with VTIME 0 the tty's line discipline reports input to poll() only once that many bytes are
// there (Linux's n_tty does). The descriptor is non-blocking, so VMIN never makes a read wait; where poll()
// does not heed it, the read only wakes more often.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "LineRescue.h"
#include "LowLatency.h"
#include "SerialLine.h"
#include "SessionError.h"
#include "TermiosSpeed.h"
#include "UniqueFd.h"

namespace OpenBlt::Session {
namespace {

std::string ErrnoText(int error) {
  // Calls into the session module run one at a time under its lock, so the shared buffer is fine.
  return std::strerror(error);
}

// The category of a refused open or set-up by its errno: a name with no device behind it, one held by another
// program, one this user may not open, one that is no tty; anything else is a failure of the port itself.
std::uint32_t OpenFailureCategory(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case ENAMETOOLONG:
      return BLT_ERROR_PORT_NOT_FOUND;
    case EBUSY:
      return BLT_ERROR_PORT_IN_USE;
    case EACCES:
    case EPERM:
      return BLT_ERROR_PORT_PERMISSION;
    case ENOTTY:
    case EISDIR:
      return BLT_ERROR_NOT_SERIAL_PORT;
    default:
      return BLT_ERROR_PORT_FAILED;
  }
}

}  // namespace

// The termios constant of each standard rate (SerialLine.h) that this system names.
std::optional<speed_t> TermiosSpeed(std::uint32_t baudRate) {
  if (!IsStandardRate(baudRate)) {
    return std::nullopt;
  }
  switch (baudRate) {
#define NF_TERMIOS_RATE(rate) \
  case rate:                  \
    return B##rate;
    NF_TERMIOS_RATE(50)
    NF_TERMIOS_RATE(75)
    NF_TERMIOS_RATE(110)
    NF_TERMIOS_RATE(134)
    NF_TERMIOS_RATE(150)
    NF_TERMIOS_RATE(200)
    NF_TERMIOS_RATE(300)
    NF_TERMIOS_RATE(600)
    NF_TERMIOS_RATE(1200)
    NF_TERMIOS_RATE(1800)
    NF_TERMIOS_RATE(2400)
    NF_TERMIOS_RATE(4800)
    NF_TERMIOS_RATE(9600)
    NF_TERMIOS_RATE(19200)
    NF_TERMIOS_RATE(38400)
    NF_TERMIOS_RATE(57600)
    NF_TERMIOS_RATE(115200)
    NF_TERMIOS_RATE(230400)
#ifdef B460800
    NF_TERMIOS_RATE(460800)
#endif
#ifdef B500000
    NF_TERMIOS_RATE(500000)
#endif
#ifdef B576000
    NF_TERMIOS_RATE(576000)
#endif
#ifdef B921600
    NF_TERMIOS_RATE(921600)
#endif
#ifdef B1000000
    NF_TERMIOS_RATE(1000000)
#endif
#ifdef B1152000
    NF_TERMIOS_RATE(1152000)
#endif
#ifdef B1500000
    NF_TERMIOS_RATE(1500000)
#endif
#ifdef B2000000
    NF_TERMIOS_RATE(2000000)
#endif
#ifdef B2500000
    NF_TERMIOS_RATE(2500000)
#endif
#ifdef B3000000
    NF_TERMIOS_RATE(3000000)
#endif
#ifdef B3500000
    NF_TERMIOS_RATE(3500000)
#endif
#ifdef B4000000
    NF_TERMIOS_RATE(4000000)
#endif
#undef NF_TERMIOS_RATE
    default:
      return std::nullopt;  // a standard rate that this system has no name for
  }
}

namespace {

struct TtyLine final : SerialLine {
  TtyLine(std::string device, LineRescue* rescue, SerialDriver& serialDriver)
      : SerialLine(std::move(device), rescue), driver(&serialDriver) {}

  void Open(std::uint32_t baudRate) override;
  void Close() noexcept override;
  bool Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) override;
  std::size_t Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                   std::size_t wanted) override;
  void DiscardInput() override;

  // Sets the driver's low-latency flag where it is clear and the driver takes it.
  void RequestLowLatency() noexcept;
  // Restores what the descriptor itself no longer takes (after a hang-up) through a second one.
  void RestoreThroughFreshDescriptor(bool settings, bool exclusivity, bool lowLatencyFlag) noexcept;
  // Throws the failure as "<device>: <what> (<errno text>)": a lost line (BLT_ERROR_LINE_LOST), or (not
  // `lineLost`) a refused open, which SerialPort closes, in the category that its errno tells.
  [[noreturn]] void Fail(const std::string& what, int error, bool lineLost);
  // The same for a refused open of the given category.
  [[noreturn]] void FailOpen(const std::string& what, int error, std::uint32_t category);
  // Waits until poll() reports one of `events` (or a hang-up or error) on the line, or `deadline` passes.
  // Returns the reported events, 0 when the deadline passed first. Throws SessionError (LineLost) when poll()
  // fails.
  short WaitFor(short events, Clock::time_point deadline);
  // Makes poll() report input once `count` bytes are there (VMIN, at most 255) where it differs from the
  // count in force. A line that refuses the change stays as it was: it only wakes more often.
  void WakeAt(std::size_t count) noexcept;
  // Reads what is there, at most `capacity` bytes, without waiting: the bytes read, 0 when none were there.
  // `events`: what poll() reported before, to tell a hang-up from an empty line. Throws SessionError
  // (LineLost) on a hang-up or a read error.
  std::size_t ReadThere(std::uint8_t* buffer, std::size_t capacity, short events);
  // LineRescue::GiveUp for this line, from a signal handler: only async-signal-safe calls.
  static bool GiveUp(void* line) noexcept;

  SerialDriver* driver;
  Common::UniqueFd fd;
  termios saved{};             // the settings as found; written before the rescue is armed
  termios raw{};               // the settings in force once configured (VMIN changes with each read)
  Clock::duration byteTime{};  // one byte's time on the line
  // What the close (and an abandonment) puts back, each noted before the change itself: restoring a change
  // that did not happen yet is harmless. Atomics, since a signal handler reads them.
  std::atomic<bool> configured{false};
  std::atomic<bool> exclusive{false};
  std::atomic<SerialDriver*> lowLatencyNoted{nullptr};  // the flag was clear and is about to be set
  bool lowLatency = false;                              // this object did set the driver's low-latency flag
};

}  // namespace

std::unique_ptr<SerialLine> MakeTtyLine(std::string device, LineRescue* rescue, SerialDriver& driver) {
  return std::make_unique<TtyLine>(std::move(device), rescue, driver);
}

std::unique_ptr<SerialLine> MakeSystemLine(std::string device, LineRescue* rescue) {
  return MakeTtyLine(std::move(device), rescue, SystemSerialDriver());
}

void TtyLine::Open(std::uint32_t baudRate) {
  const std::string& device = Device();
  const std::optional<speed_t> speed = TermiosSpeed(baudRate);
  if (!speed) {
    FailOpen("cannot set " + std::to_string(baudRate) + " bit/s", EINVAL, BLT_ERROR_RATE_NOT_SUPPORTED);
  }

  // Non-blocking: opening a modem line must not wait for carrier, and every wait below is a bounded poll().
  fd.Reset(::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    const int error = errno;
    Fail(error == EBUSY ? "in exclusive use by another program" : "", error, false);
  }
  // A host with a standard stream closed would otherwise print onto the ECU's line.
  if (fd.Get() <= STDERR_FILENO) {
    const int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    fd.Reset(moved);
    if (!fd) {
      Fail("cannot move the line off the standard streams", error, false);
    }
  }
  // The lock comes before anything else: two programs that both checked TIOCGEXCL before either set
  // TIOCEXCL would both go on, and a privileged opener passes TIOCEXCL anyway. A program refused here has
  // changed nothing on the line.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    Fail(error == EWOULDBLOCK ? "in exclusive use by another program" : "cannot lock the line",
         error == EWOULDBLOCK ? EBUSY : error, false);
  }
  if (::tcgetattr(fd.Get(), &saved) != 0) {
    const int error = errno;
    Fail(error == ENOTTY ? "not a terminal" : "cannot read the line settings", error, false);
  }
#ifdef TIOCGEXCL
  // TIOCEXCL does not keep out a privileged opener, so look whether another program holds the line already
  // (one that takes it exclusively without the lock).
  int alreadyExclusive = 0;
  if (::ioctl(fd.Get(), TIOCGEXCL, &alreadyExclusive) == 0 && alreadyExclusive != 0) {
    Fail("in exclusive use by another program", EBUSY, false);
  }
#endif
  if (Rescue() != nullptr) {
    Rescue()->Arm(GiveUp, this);
  }
  exclusive = true;  // from here on the exclusive use is given up on close (harmless if the ioctl fails)
  if (::ioctl(fd.Get(), TIOCEXCL) != 0) {
    Fail("cannot take the line exclusively", errno, false);
  }

  raw = saved;
  ::cfmakeraw(&raw);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  raw.c_cflag |= CS8 | CLOCAL | CREAD;
  // VMIN 1: poll() reports the first byte, as a read of one byte wants it (the descriptor is non-blocking,
  // so no read waits for it); a read of more sets its count for the time it waits (WakeAt).
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  byteTime = std::chrono::nanoseconds(10'000'000'000LL / baudRate);
  if (::cfsetispeed(&raw, *speed) != 0 || ::cfsetospeed(&raw, *speed) != 0) {
    FailOpen("cannot set " + std::to_string(baudRate) + " bit/s", errno, BLT_ERROR_RATE_NOT_SUPPORTED);
  }
  configured = true;  // from here on the saved settings are restored on close
  if (::tcsetattr(fd.Get(), TCSANOW, &raw) != 0) {
    Fail("cannot set raw 8N1 at " + std::to_string(baudRate) + " bit/s", errno, false);
  }
  termios applied{};
  if (::tcgetattr(fd.Get(), &applied) != 0) {
    Fail("cannot read the line settings", errno, false);
  }
  if (::cfgetospeed(&applied) != *speed || ::cfgetispeed(&applied) != *speed) {
    FailOpen("the device does not take " + std::to_string(baudRate) + " bit/s", EINVAL,
             BLT_ERROR_RATE_NOT_SUPPORTED);
  }
  ::tcflush(fd.Get(), TCIOFLUSH);
  RequestLowLatency();
}

void TtyLine::RequestLowLatency() noexcept {
  // A USB-serial adapter of the FTDI kind holds every short answer back for its latency timer (16 ms by
  // default, against 0.2 ms that a 2-byte answer takes on the line) unless the driver runs in low-latency
  // mode. That mode is a wish, not a need: a line whose driver has no such flag (a pty, a UART without it),
  // refuses it (no permission) or does not take the calls at all works as it is, only slower.
  SerialInfo info{};
  if (driver->GetSerial(fd.Get(), info) != 0 || (info.flags & kLowLatencyFlag) != 0) {
    return;  // no such call, or set already by someone else: nothing of ours to put back
  }
  lowLatencyNoted = driver;
  info.flags |= kLowLatencyFlag;
  lowLatency = driver->SetSerial(fd.Get(), info) == 0;
}

bool TtyLine::GiveUp(void* opaque) noexcept {
  // Only async-signal-safe calls from here on: tcflush, tcsetattr, open, dup2, fcntl, close. The TIOCNXCL,
  // TIOCGSERIAL and TIOCSSERIAL ioctls are not on that list, but on Linux each is a plain system call, like
  // the ioctl behind tcsetattr.
  TtyLine& line = *static_cast<TtyLine*>(opaque);
  const int descriptor = line.fd.Get();  // fixed while the rescue is armed
  if (SerialDriver* noted = line.lowLatencyNoted.load()) {
    PutBackLowLatency(*noted, descriptor);
  }
  if (line.configured.load()) {
    ::tcflush(descriptor, TCIOFLUSH);
    ::tcsetattr(descriptor, TCSANOW, &line.saved);
  }
  if (line.exclusive.load()) {
    ::ioctl(descriptor, TIOCNXCL);
  }
  // The lock goes with the last descriptor of the open file. /dev/null takes the number's place, so that a
  // call that the signal interrupted finds a valid descriptor and the number cannot pass to another file.
  const int null = ::open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (null >= 0 && ::dup2(null, descriptor) == descriptor) {
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    ::close(null);
    return false;
  }
  if (null >= 0) {
    ::close(null);
  }
  ::close(descriptor);
  return true;
}

void TtyLine::Close() noexcept {
  if (!fd) {
    return;
  }
  // An abandoned line may be another program's by now: leave it alone. A rescue that comes while the line
  // is restored here restores it once more, which is harmless.
  if (!Abandoned()) {
    // Nothing unsent may hold up the close, and the line is left as it was found. A line that this object
    // never configured (a refused open) is neither flushed nor restored: another program may be using it.
    // The low-latency flag goes back only where this object set it: one set by someone else stays.
    const bool lowLatencyBack = !lowLatency || PutBackLowLatency(*driver, fd.Get());
    bool restored = true;
    if (configured) {
      ::tcflush(fd.Get(), TCIOFLUSH);
      restored = ::tcsetattr(fd.Get(), TCSANOW, &saved) == 0;
    }
    const bool released = !exclusive || ::ioctl(fd.Get(), TIOCNXCL) == 0;
    if (!restored || !released || !lowLatencyBack) {
      RestoreThroughFreshDescriptor(!restored, !released, !lowLatencyBack);
    }
  }
  if (DisarmRescue()) {
    fd.Reset();  // releases the lock
  } else {
    fd.Release();  // the rescue has closed it already: closing again could close another file
  }
}

void TtyLine::RestoreThroughFreshDescriptor(bool settings, bool exclusivity, bool lowLatencyFlag) noexcept {
  // A hung-up descriptor takes no settings any more, but the line may live on (a pty after a virtual hang-up)
  // and would stay exclusive. While our own descriptor is still open the name cannot pass to another device
  // (a pty's number, say, is free again only once every side is closed), so a fresh open of the same device
  // reaches this very line, or fails.
  struct stat own {};
  if (::fstat(fd.Get(), &own) != 0) {
    return;
  }
  const Common::UniqueFd fresh(::open(Device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fresh) {
    return;
  }
  struct stat other {};
  if (::fstat(fresh.Get(), &other) == 0 && S_ISCHR(other.st_mode) && other.st_rdev == own.st_rdev) {
    if (settings) {
      ::tcsetattr(fresh.Get(), TCSANOW, &saved);
    }
    if (lowLatencyFlag) {
      PutBackLowLatency(*driver, fresh.Get());
    }
    if (exclusivity) {
      ::ioctl(fresh.Get(), TIOCNXCL);
    }
  }
}

void TtyLine::Fail(const std::string& what, int error, bool lineLost) {
  if (!lineLost) {
    FailOpen(what, error, OpenFailureCategory(error));
  }
  SerialLine::Fail(what, ErrnoText(error), ErrorInfo{BLT_ERROR_LINE_LOST, error, 0}, true);
}

void TtyLine::FailOpen(const std::string& what, int error, std::uint32_t category) {
  SerialLine::Fail(what, ErrnoText(error), ErrorInfo{category, error, 0}, false);
}

short TtyLine::WaitFor(short events, Clock::time_point deadline) {
  for (;;) {
    CheckNotAbandoned();
    pollfd entry{fd.Get(), events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(MillisecondsLeft(deadline)));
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

bool TtyLine::Write(const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    CheckNotAbandoned();
    const ssize_t written = ::write(fd.Get(), data, size);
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

void TtyLine::WakeAt(std::size_t count) noexcept {
  const auto vmin = static_cast<cc_t>(std::min<std::size_t>(count, 255));
  if (vmin == raw.c_cc[VMIN]) {
    return;
  }
  termios next = raw;
  next.c_cc[VMIN] = vmin;
  // TCSANOW changes nothing but the count: no output is waited for, no input dropped, and the drivers of
  // serial hardware leave the line alone when its rate and framing stay the same.
  if (::tcsetattr(fd.Get(), TCSANOW, &next) == 0) {
    raw = next;
  }
}

std::size_t TtyLine::ReadThere(std::uint8_t* buffer, std::size_t capacity, short events) {
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, capacity);
    if (got > 0) {
      return static_cast<std::size_t>(got);
    }
    // In raw mode with a non-blocking descriptor an empty read only says "nothing there"; a hang-up shows
    // in the poll.
    const int error = got < 0 ? errno : EAGAIN;
    if (error == EINTR) {
      continue;
    }
    if (error != EAGAIN && error != EWOULDBLOCK) {
      Fail(error == EIO ? "line hung up" : "read failed", error, true);
    }
    if ((events & (POLLHUP | POLLERR)) != 0) {
      Fail("line hung up", EIO, true);
    }
    return 0;
  }
}

std::size_t TtyLine::Read(std::uint8_t* buffer, std::size_t capacity, Clock::time_point deadline,
                          std::size_t wanted) {
  if (capacity == 0) {
    return 0;
  }
  wanted = std::clamp<std::size_t>(wanted, 1, capacity);
  std::size_t got = 0;
  bool paced = wanted == 1;
  for (;;) {
    CheckNotAbandoned();
    if (Clock::now() >= deadline) {
      // The deadline passed: what did come is read all the same.
      return got + ReadThere(buffer + got, capacity - got, 0);
    }
    if (!paced) {
      paced = true;
      got += ReadThere(buffer + got, capacity - got, 0);
      if (got >= wanted) {
        return got;
      }
      // The line time of all but the last of them; poll() wakes when that one comes.
      const auto before = static_cast<Clock::rep>(wanted - got - 1);
      std::this_thread::sleep_until(std::min(deadline, Clock::now() + before * byteTime));
      got += ReadThere(buffer + got, capacity - got, 0);
      if (got >= wanted) {
        return got;
      }
      continue;
    }
    WakeAt(wanted - got);
    const short events = WaitFor(POLLIN, deadline);
    CheckNotAbandoned();
    if ((events & POLLNVAL) != 0) {
      Fail("line error", EBADF, true);
    }
    if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    // Read even on POLLHUP or POLLERR: input that arrived before the hang-up comes first, then the end of
    // file or the error tells what happened.
    got += ReadThere(buffer + got, capacity - got, events);
    if (got >= wanted) {
      return got;
    }
  }
}

void TtyLine::DiscardInput() {
  CheckNotAbandoned();
  ::tcflush(fd.Get(), TCIFLUSH);
}

}  // namespace OpenBlt::Session
