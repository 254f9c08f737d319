/*
 * Opens the tty and asks for its exclusive flag, since a privileged process can open even an
 * exclusively held one.
 */
#include "Ports.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace TestSupport {

bool PortIsFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  int exclusive = 0;
  const bool free = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive == 0;
  ::close(fd);
  return free;
}

}  // namespace TestSupport
