// The firmware file as the loader reads it, on every system: opened by its narrow name for reading and
// refused unless it is a regular file (a FIFO, a device or a directory is refused at once, without waiting
// for it), its size, and reads of what follows. One file per system: FirmwareFilePosix.cpp (open, fstat,
// read), FirmwareFileWin32.cpp (the name taken in the thread's ANSI code page, CreateFileW, ReadFile); CMake
// picks one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "LoadError.h"

namespace OpenBlt::Firmware {

class FirmwareFile {
 public:
  FirmwareFile() = default;
  ~FirmwareFile();  // closes the file
  FirmwareFile(const FirmwareFile&) = delete;
  FirmwareFile& operator=(const FirmwareFile&) = delete;

  // Opens `path` for reading. False, with the reason in `error` ("cannot open: No such file or directory",
  // "is a directory", "not a regular file (a FIFO)") and its category (FILE_NOT_FOUND, FILE_NOT_REGULAR,
  // FILE_UNREADABLE; STATE for a name that cannot be one), when it cannot be read as a regular file.
  bool Open(const char* path, LoadError& error);

  // The size in bytes that the file system gave at the open: a hint only, reading goes on to the end.
  std::uint64_t Size() const { return size_; }

  // Reads at most `capacity` bytes into `buffer`: the number read, 0 at the end of the file; nullopt when
  // the read failed, with the system's reason in `error` (FILE_UNREADABLE).
  std::optional<std::size_t> Read(char* buffer, std::size_t capacity, LoadError& error);

 private:
  std::intptr_t handle_ = -1;  // the system's descriptor or handle; -1 while none is open
  std::uint64_t size_ = 0;
};

}  // namespace OpenBlt::Firmware
