// FirmwareFile.h on Windows: the narrow name is text in the calling thread's ANSI code page (as the component
// converts it), widened from there for CreateFileW; GetFileType and the file's attributes tell a regular
// file from a directory, a device or a pipe; ReadFile reads.
#include <windows.h>

#include <string>

#include "FirmwareFile.h"
#include "Win32Error.h"
#include "Win32Text.h"

namespace OpenBlt::Firmware {
namespace {

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

FirmwareFile::~FirmwareFile() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) {
    ::CloseHandle(AsHandle(handle_));
  }
}

bool FirmwareFile::Open(const char* path, std::string& error) {
  const std::wstring wide = Common::WidenThreadCodePage(path);
  if (wide.empty()) {
    error = *path == '\0' ? "cannot open: " + Common::Win32ErrorText(ERROR_PATH_NOT_FOUND)
                          : "cannot open: the name is not text in the thread's code page";
    return false;
  }
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory too, so that it is told apart from a file that cannot be
  // opened. A device or a pipe opens without waiting for anything.
  const HANDLE file =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot open: " + Common::Win32ErrorText(::GetLastError());
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  switch (::GetFileType(file)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      error = "not a regular file (a character device)";
      return false;
    case FILE_TYPE_PIPE:
      error = "not a regular file (a pipe)";
      return false;
    default:
      error = "not a regular file (an unknown kind of file)";
      return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    error = "cannot read: " + Common::Win32ErrorText(::GetLastError());
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = "is a directory";
    return false;
  }
  size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

std::optional<std::size_t> FirmwareFile::Read(char* buffer, std::size_t capacity, std::string& error) {
  // ReadFile takes 32-bit counts.
  const DWORD asked = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
  DWORD got = 0;
  if (!::ReadFile(AsHandle(handle_), buffer, asked, &got, nullptr)) {
    error = Common::Win32ErrorText(::GetLastError());
    return std::nullopt;
  }
  return got;
}

}  // namespace OpenBlt::Firmware
