#include "LineRescue.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace OpenBlt::Session {

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<SerialDriver*>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

void LineRescue::Arm(int fd, const termios& saved) noexcept {
  saved_ = saved;
  fd_.store(fd);
  configured_.store(false);
  exclusive_.store(false);
  lowLatencyDriver_.store(nullptr);
  closed_.store(false);
  state_.store(kArmed);
}

bool LineRescue::Abandoned() const noexcept {
  const int state = state_.load();
  return state == kAbandoning || state == kAbandoned;
}

LineRescue::Release LineRescue::Disarm() noexcept {
  for (;;) {
    int state = kArmed;
    if (state_.compare_exchange_strong(state, kIdle) || state == kIdle) {
      return Release::Kept;
    }
    if (state == kAbandoned) {
      state_.store(kIdle);
      return closed_.load() ? Release::AbandonedClosed : Release::AbandonedOpen;
    }
    // kAbandoning on another thread (a handler on this thread would have finished before we got here).
    sched_yield();
  }
}

void LineRescue::Abandon() noexcept {
  int state = kArmed;
  if (!state_.compare_exchange_strong(state, kAbandoning)) {
    return;
  }
  // Only async-signal-safe calls from here on: tcflush, tcsetattr, open, dup2, fcntl, close. The TIOCNXCL,
  // TIOCGSERIAL and TIOCSSERIAL ioctls are not on that list, but on Linux each is a plain system call, like
  // the ioctl behind tcsetattr.
  const int fd = fd_.load();
  if (SerialDriver* driver = lowLatencyDriver_.load()) {
    PutBackLowLatency(*driver, fd);
  }
  if (configured_.load()) {
    ::tcflush(fd, TCIOFLUSH);
    ::tcsetattr(fd, TCSANOW, &saved_);
  }
  if (exclusive_.load()) {
    ::ioctl(fd, TIOCNXCL);
  }
  // The lock goes with the last descriptor of the open file. /dev/null takes the number's place, so that a
  // call that the signal interrupted finds a valid descriptor and the number cannot pass to another file.
  const int null = ::open("/dev/null", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (null >= 0 && ::dup2(null, fd) == fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::close(null);
  } else {
    if (null >= 0) {
      ::close(null);
    }
    ::close(fd);
    closed_.store(true);
  }
  state_.store(kAbandoned);
}

}  // namespace OpenBlt::Session
