// StandardStreams.h on POSIX: /dev/null on a closed descriptor, SIGPIPE ignored; lines end in LF as they are.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "StandardStreams.h"

namespace Cli {

bool SecureStandardStreams(std::string& error) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lower descriptors are open by now, so open() returns `fd` itself.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      const int code = errno;
      error = "cannot open /dev/null for the closed descriptor " + std::to_string(fd) + ": " +
              std::strerror(code);
      return false;
    }
    if (opened != fd) {
      const bool moved = dup2(opened, fd) == fd;
      const int code = errno;
      close(opened);
      if (!moved) {
        error = "cannot put /dev/null on the closed descriptor " + std::to_string(fd) + ": " +
                std::strerror(code);
        return false;
      }
    }
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  return true;
}

void WriteLfLineEnds(std::FILE*) {}

}  // namespace Cli
