/*
 * Reads and changes a serial line's driver flags through ioctl, and clears the low-latency flag by
 * a read, change and write of the whole settings record.
 */
#include "LowLatency.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace OpenBlt::Session {
namespace {

class SystemDriver final : public SerialDriver {
 public:
  constexpr SystemDriver() = default;

  int GetSerial(int fd, SerialInfo& info) noexcept override {
#ifdef TIOCGSERIAL
    // errno is read only after a failed call, since a successful one does not reset it.
    return ::ioctl(fd, TIOCGSERIAL, &info) == 0 ? 0 : errno;
#else
    (void)fd;
    (void)info;
    return ENOTTY;
#endif
  }

  int SetSerial(int fd, const SerialInfo& info) noexcept override {
#ifdef TIOCSSERIAL
    return ::ioctl(fd, TIOCSSERIAL, &info) == 0 ? 0 : errno;
#else
    (void)fd;
    (void)info;
    return ENOTTY;
#endif
  }
};

// Constant-initialised at namespace scope (no guard on first use, which a signal handler may be) and
// stateless.
constinit SystemDriver systemDriver;

}  // namespace

SerialDriver& SystemSerialDriver() noexcept {
  return systemDriver;
}

bool PutBackLowLatency(SerialDriver& driver, int fd) noexcept {
  SerialInfo info{};
  if (driver.GetSerial(fd, info) != 0) {
    return false;
  }
  if ((info.flags & kLowLatencyFlag) == 0) {
    // An already clear flag needs no write, so a driver that would refuse the change still counts
    // as success.
    return true;
  }
  info.flags &= ~kLowLatencyFlag;
  return driver.SetSerial(fd, info) == 0;
}

}  // namespace OpenBlt::Session
