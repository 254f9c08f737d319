// LineEndpoint.h on POSIX: the master side of a pseudo-terminal (PtyEndpoint.h), polled beside an eventfd
// that Wake() makes readable.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "LineEndpoint.h"
#include "PtyEndpoint.h"
#include "UniqueFd.h"

namespace Sim {
namespace {

// How long to rest when no one has the slave side open: the pty then reports a hang-up on every poll.
constexpr std::chrono::milliseconds kNoPeerRest{5};

// A sleep ends late by a wake-up latency of its own.
constexpr std::chrono::microseconds kSleepLateness{100};

}  // namespace

struct LineEndpoint::System {
  PtyEndpoint pty;
  Common::UniqueFd wakeFd;
  bool noPeer = false;  // the last poll found no one with the slave side open
};

LineEndpoint::LineEndpoint(const std::string& name) {
  if (!name.empty()) {
    throw std::invalid_argument("the simulated ECU's pseudo-terminal is named by the system, not '" + name +
                                "'");
  }
  system_ = std::make_unique<System>();
  system_->wakeFd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!system_->wakeFd) {
    throw std::system_error(errno, std::generic_category(), "simulator: eventfd failed");
  }
}

LineEndpoint::~LineEndpoint() = default;

const std::string& LineEndpoint::PortName() const {
  return system_->pty.SlavePath();
}

LineEndpoint::Input LineEndpoint::Receive(std::uint8_t* buffer, std::size_t capacity,
                                          std::optional<Clock::time_point> deadline) {
  System& line = *system_;
  Input input;
  if (line.noPeer && !SleepUntil(Clock::now() + kNoPeerRest)) {
    input.event = Event::Woken;
    return input;
  }
  if (line.pty.Fd() < 0) {
    // The line was hung up for good: wait for Wake().
    SleepUntil(Clock::time_point::max());
    input.event = Event::Woken;
    return input;
  }
  pollfd entries[2] = {{line.wakeFd.Get(), POLLIN, 0}, {line.pty.Fd(), POLLIN, 0}};
  int timeout = -1;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    timeout = static_cast<int>(std::max<decltype(left)>(left, 0));
  }
  const int ready = ::poll(entries, 2, timeout);
  input.at = Clock::now();
  if (ready < 0 && errno != EINTR) {
    input.event = Event::Failed;
    input.error = "simulator: poll on " + PortName() + " failed: " + std::strerror(errno);
    return input;
  }
  if (ready > 0 && entries[0].revents != 0) {
    input.event = Event::Woken;
    return input;
  }
  line.noPeer = false;
  if (ready > 0 && (entries[1].revents & POLLIN) != 0) {
    int error = 0;
    switch (line.pty.Read(buffer, capacity, input.received, error)) {
      case PtyEndpoint::ReadStatus::Data:
        input.event = Event::Data;
        break;
      case PtyEndpoint::ReadStatus::Empty:
        break;
      case PtyEndpoint::ReadStatus::NoPeer:
        line.noPeer = true;
        input.event = Event::PeerGone;
        break;
      case PtyEndpoint::ReadStatus::Failed:
        input.event = Event::Failed;
        input.error = "simulator: read from " + PortName() + " failed: " + std::strerror(error);
        break;
    }
  } else if (ready > 0 && (entries[1].revents & (POLLHUP | POLLERR)) != 0) {
    line.noPeer = true;  // the flasher closed the port
    input.event = Event::PeerGone;
  }
  return input;
}

bool LineEndpoint::Write(const std::uint8_t* data, std::size_t length) {
  return system_->pty.Write(data, length);
}

bool LineEndpoint::SleepUntil(Clock::time_point deadline) {
  for (;;) {
    const Clock::time_point now = Clock::now();
    pollfd entry{system_->wakeFd.Get(), POLLIN, 0};
    timespec wait{0, 0};
    if (deadline > now) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
      wait.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      wait.tv_nsec = static_cast<long>(left % 1'000'000'000);
    }
    const int ready = ::ppoll(&entry, 1, &wait, nullptr);
    if (ready > 0) {
      return false;
    }
    if (ready == 0 && Clock::now() >= deadline) {
      return true;
    }
  }
}

LineEndpoint::Clock::duration LineEndpoint::SleepLateness() const {
  return kSleepLateness;
}

void LineEndpoint::Wake() {
  const std::uint64_t one = 1;
  while (::write(system_->wakeFd.Get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool LineEndpoint::HangUp() {
  return system_->pty.HangUp();
}

std::chrono::nanoseconds LineEndpoint::MeasureInputLatency(int probes) {
  return system_->pty.MeasureInputLatency(probes);
}

void LineEndpoint::TuneServingThread() {
#ifdef __linux__
  // Sleeps end when asked, not up to the default 50 us later: the line's byte times are 87 us at 115200
  // bit/s.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace Sim
