// A stdio stream that collects what is written to it, for the tests of the console and the displays: a
// memory stream on POSIX (open_memstream), a temporary file in binary mode on Windows, which has none. The
// Windows file is named by GetTempFileNameW, which makes the file and so takes a name no other process holds:
// the C runtime's tmpfile() picks a name first and opens it after, and with many test processes at once it
// now and then picks one that another process's file still holds, and returns null (EACCES).
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <stdexcept>
#endif

namespace CliTest {

#ifdef _WIN32
class MemoryStream {
 public:
  MemoryStream() : file_(OpenTemporaryFile()) {}
  ~MemoryStream() { std::fclose(file_); }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* File() { return file_; }
  std::string Text() {
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file_)) > 0;) {
      text.append(chunk, got);
    }
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  // The file goes when it is closed ("D"); a stream that cannot be had fails the test that asked for it.
  static std::FILE* OpenTemporaryFile() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t path[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH || GetTempFileNameW(folder, L"nfm", 0, path) == 0) {
      throw std::runtime_error("MemoryStream: no temporary file name (error " +
                               std::to_string(GetLastError()) + ")");
    }
    std::FILE* file = _wfopen(path, L"w+bD");
    if (file == nullptr) {
      DeleteFileW(path);
      throw std::runtime_error("MemoryStream: cannot open its temporary file (errno " +
                               std::to_string(errno) + ")");
    }
    return file;
  }

  std::FILE* file_;
};
#else
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&buffer_, &size_)) {}
  ~MemoryStream() {
    std::fclose(file_);
    std::free(buffer_);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* File() { return file_; }
  std::string Text() {
    std::fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};
#endif

}  // namespace CliTest
