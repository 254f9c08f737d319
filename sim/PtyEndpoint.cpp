#include "PtyEndpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <vector>

namespace Sim {

namespace {

// Between two probes of the input latency: long enough for the reader to be asleep in poll().
constexpr std::chrono::microseconds kProbePause{200};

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

std::chrono::nanoseconds PtyEndpoint::MeasureInputLatency(int probes) {
  using Clock = std::chrono::steady_clock;
  const Common::UniqueFd slave(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!slave) {
    return std::chrono::nanoseconds(0);
  }
  // As a flasher does: another thread writes while this one sleeps in poll().
  std::atomic<int> turn{-1};
  std::atomic<Clock::rep> writtenAt{0};
  std::atomic<bool> stop{false};
  std::thread writer;
  try {
    writer = std::thread([&] {
      for (int i = 0; i < probes; ++i) {
        turn.wait(i - 1);
        if (stop.load()) {
          return;
        }
        std::this_thread::sleep_for(kProbePause);  // the reader is asleep in poll() by then
        writtenAt.store(Clock::now().time_since_epoch().count());
        const std::uint8_t probe = 0x55;
        if (::write(slave.Get(), &probe, 1) != 1) {
          return;
        }
      }
    });
  } catch (const std::system_error&) {
    return std::chrono::nanoseconds(0);
  }
  std::vector<std::chrono::nanoseconds> samples;
  for (int i = 0; i < probes; ++i) {
    turn.store(i);
    turn.notify_one();
    pollfd entry{fd_.Get(), POLLIN, 0};
    if (::poll(&entry, 1, 100) != 1 || (entry.revents & POLLIN) == 0) {
      break;
    }
    samples.push_back(Clock::now() - Clock::time_point(Clock::duration(writtenAt.load())));
    std::uint8_t drained[16];
    while (::read(fd_.Get(), drained, sizeof drained) > 0) {
    }
  }
  stop.store(true);
  turn.store(probes);
  turn.notify_one();
  writer.join();
  if (samples.empty()) {
    return std::chrono::nanoseconds(0);
  }
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2),
                   samples.end());
  return samples[samples.size() / 2];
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
