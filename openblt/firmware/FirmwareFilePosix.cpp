// FirmwareFile.h on POSIX: open(2) without blocking, fstat(2) for the kind and the size, read(2).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "FirmwareFile.h"

namespace OpenBlt::Firmware {
namespace {

// "a FIFO", "a character device", ...: what a file that is neither a regular file nor a directory is.
const char* FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "an unknown kind of file";
}

// The category of a refused open by its errno: no such file, a name that is no file to read, or one that
// cannot be read (no permission, no descriptor left, ...).
std::uint32_t OpenFailureCategory(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return BLT_ERROR_FILE_NOT_FOUND;
    case EISDIR:
    case ENXIO:
    case ENODEV:
      return BLT_ERROR_FILE_NOT_REGULAR;
    default:
      return BLT_ERROR_FILE_UNREADABLE;
  }
}

void Fail(LoadError& error, std::string text, std::uint32_t category, int systemCode) {
  error.text = std::move(text);
  error.category = category;
  error.systemCode = systemCode;
}

}  // namespace

FirmwareFile::~FirmwareFile() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
  }
}

bool FirmwareFile::Open(const char* path, LoadError& error) {
  // Non-blocking, so that a FIFO (or a terminal) named as the file cannot hold up the open; anything but a
  // regular file is refused before the first read.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int code = errno;
    Fail(error, std::string("cannot open: ") + std::strerror(code), OpenFailureCategory(code), code);
    return false;
  }
  handle_ = fd;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    Fail(error, std::string("cannot read: ") + std::strerror(code), BLT_ERROR_FILE_UNREADABLE, code);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    Fail(error, "is a directory", BLT_ERROR_FILE_NOT_REGULAR, 0);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    Fail(error, std::string("not a regular file (") + FileKind(info.st_mode) + ")",
         BLT_ERROR_FILE_NOT_REGULAR, 0);
    return false;
  }
  size_ = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return true;
}

std::optional<std::size_t> FirmwareFile::Read(char* buffer, std::size_t capacity, LoadError& error) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer, capacity);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    const int code = errno;
    if (code != EINTR) {
      Fail(error, std::strerror(code), BLT_ERROR_FILE_UNREADABLE, code);
      return std::nullopt;
    }
  }
}

}  // namespace OpenBlt::Firmware
