// FileOpen.h on POSIX: the name's bytes as they are, O_CLOEXEC through fopen's "e" (and open's O_CLOEXEC).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileOpen.h"

namespace Cli {

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

std::FILE* OpenLogFile(const std::string& path, std::string& error) {
  const std::string cannot = "cannot open log file " + path + ": ";
  // Without O_NONBLOCK the open of a FIFO waits, beyond the reach of Ctrl-C's handling, for a reader that may
  // never come.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    const int openError = errno;
    struct stat status {};
    if (openError == ENXIO && ::stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
      error = cannot + "a FIFO that no program reads (" + std::strerror(openError) + ")";
    } else {
      error = cannot + std::strerror(openError);
    }
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd, &status) == 0 && !S_ISFIFO(status.st_mode)) {
    // A file or a device is written as usual; a FIFO stays non-blocking, so that a reader that stops reading
    // costs log lines (said once), never the flash.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  std::FILE* file = ::fdopen(fd, "ab");
  if (file == nullptr) {
    error = cannot + std::strerror(errno);
    ::close(fd);
  }
  return file;
}

}  // namespace Cli
