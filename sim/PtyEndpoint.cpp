#include "PtyEndpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace Sim {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), "pseudo-terminal: " + what);
}

}  // namespace

PtyEndpoint::PtyEndpoint() {
  fd_.Reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!fd_) {
    ThrowErrno("posix_openpt failed");
  }
  try {
    if (grantpt(fd_.Get()) != 0) {
      ThrowErrno("grantpt failed");
    }
    if (unlockpt(fd_.Get()) != 0) {
      ThrowErrno("unlockpt failed");
    }
    char name[128];
    if (ptsname_r(fd_.Get(), name, sizeof name) != 0) {
      ThrowErrno("ptsname failed");
    }
    slavePath_ = name;
    // On the master side, the terminal attributes are those of the slave side: make it raw there, so that the
    // line discipline passes every byte unchanged (no echo, no CR/LF mapping, no special characters) even
    // before the flasher sets its own mode.
    termios attributes{};
    if (tcgetattr(fd_.Get(), &attributes) != 0) {
      ThrowErrno("tcgetattr on " + slavePath_ + " failed");
    }
    cfmakeraw(&attributes);
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
    if (tcsetattr(fd_.Get(), TCSANOW, &attributes) != 0) {
      ThrowErrno("tcsetattr on " + slavePath_ + " failed");
    }
    const int flags = fcntl(fd_.Get(), F_GETFL);
    if (flags < 0 || fcntl(fd_.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      ThrowErrno("making " + slavePath_ + " non-blocking failed");
    }
  } catch (...) {
    Close();
    throw;
  }
}

PtyEndpoint::~PtyEndpoint() {
  Close();
}

void PtyEndpoint::Close() {
  fd_.Reset();
}

PtyEndpoint::ReadStatus PtyEndpoint::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t& received,
                                          int& error) {
  received = 0;
  error = 0;
  for (;;) {
    const ssize_t n = ::read(fd_.Get(), buffer, capacity);
    if (n > 0) {
      received = static_cast<std::size_t>(n);
      return ReadStatus::Data;
    }
    if (n == 0 || errno == EIO) {
      return ReadStatus::NoPeer;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return ReadStatus::Empty;
    }
    error = errno;
    return ReadStatus::Failed;
  }
}

bool PtyEndpoint::Write(const std::uint8_t* data, std::size_t length) {
  int waits = 0;
  while (length > 0 && fd_) {
    const ssize_t n = ::write(fd_.Get(), data, length);
    if (n > 0) {
      data += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits < 100) {
      ++waits;
      pollfd entry{fd_.Get(), POLLOUT, 0};
      ::poll(&entry, 1, 10);
      continue;
    }
    return false;
  }
  return length == 0;
}

bool PtyEndpoint::HangUp() {
  Common::UniqueFd slave(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (slave) {
    // The flasher's descriptor becomes useless and can no longer release the exclusive use it took; free the
    // line here, as a real line is free again once it has dropped.
    ::ioctl(slave.Get(), TIOCNXCL);
    const bool hungUp = ::ioctl(slave.Get(), TIOCVHANGUP) == 0;
    slave.Reset();
    if (hungUp) {
      tcflush(fd_.Get(), TCIOFLUSH);
      termios attributes{};
      if (tcgetattr(fd_.Get(), &attributes) == 0) {
        cfmakeraw(&attributes);
        tcsetattr(fd_.Get(), TCSANOW, &attributes);
      }
      return true;
    }
  }
  Close();
  return false;
}

}  // namespace Sim
