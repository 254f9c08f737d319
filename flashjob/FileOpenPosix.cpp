// FileOpen.h on POSIX: the name's bytes as they are, O_CLOEXEC. Opened without blocking and taken only when
// it is a regular file: a FIFO's open would wait for a writer forever (the library refuses it anyway).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileOpen.h"

namespace FlashJob {

std::FILE* OpenFirmwareFile(const std::string& narrowPath) {
  const int fd = ::open(narrowPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    const int error = errno;
    ::close(fd);
    errno = error;
  }
  return file;
}

}  // namespace FlashJob
