// PtyPeer's end on a pseudo-terminal: it holds the master side; the library opens the slave side by its path.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "PeerEnd.h"
#include "UniqueFd.h"

namespace SessionTest {

struct PtyPeer::End::State {
  Common::UniqueFd master;
  std::string slavePath;
};

PtyPeer::End::End() : state(std::make_unique<State>()) {
  Common::UniqueFd& master = state->master;
  master.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) {
    throw std::system_error(errno, std::generic_category(), "posix_openpt");
  }
  if (::grantpt(master.Get()) != 0 || ::unlockpt(master.Get()) != 0) {
    throw std::system_error(errno, std::generic_category(), "grantpt/unlockpt");
  }
  char name[128];
  if (::ptsname_r(master.Get(), name, sizeof name) != 0) {
    throw std::system_error(errno, std::generic_category(), "ptsname_r");
  }
  state->slavePath = name;
  // The master side passes bytes as they are; the library sets the slave side raw itself.
  ::fcntl(master.Get(), F_SETFL, ::fcntl(master.Get(), F_GETFL) | O_NONBLOCK);
}

PtyPeer::End::~End() = default;

std::string PtyPeer::End::Name() const {
  return state->slavePath;
}

bool PtyPeer::End::Open() const {
  return static_cast<bool>(state->master);
}

std::optional<std::size_t> PtyPeer::End::Read(std::uint8_t* buffer, std::size_t capacity,
                                              std::chrono::milliseconds wait) {
  pollfd entry{state->master.Get(), POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) {
    return 0;
  }
  const ssize_t got = ::read(state->master.Get(), buffer, capacity);
  if (got <= 0) {
    return std::nullopt;  // EIO while no one holds the slave side
  }
  return static_cast<std::size_t>(got);
}

std::size_t PtyPeer::End::Write(const std::uint8_t* data, std::size_t size) {
  const ssize_t written = ::write(state->master.Get(), data, size);
  return written > 0 ? static_cast<std::size_t>(written) : 0;
}

void PtyPeer::End::VirtualHangUp() {
  const Common::UniqueFd slave(::open(state->slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (slave) {
    ::ioctl(slave.Get(), TIOCVHANGUP);
  }
}

void PtyPeer::End::HangUp() {
  state->master.Reset();
}

}  // namespace SessionTest
