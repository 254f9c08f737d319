// FirmwareFile.h on Windows: the narrow name is text in the calling thread's ANSI code page (as the component
// converts it), widened from there for CreateFileW; GetFileType and the file's attributes tell a regular
// file from a directory, a device or a pipe; ReadFile reads.
#include <windows.h>

#include <string>
#include <utility>

#include "FirmwareFile.h"
#include "Win32Error.h"
#include "Win32Text.h"

namespace OpenBlt::Firmware {
namespace {

HANDLE AsHandle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The category of a refused open by its system error: no such file, or one that cannot be read (access
// denied, in use with a share mode that keeps readers out, ...).
std::uint32_t OpenFailureCategory(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return BLT_ERROR_FILE_NOT_FOUND;
    default:
      return BLT_ERROR_FILE_UNREADABLE;
  }
}

void Fail(LoadError& error, std::string text, std::uint32_t category, DWORD systemCode) {
  error.text = std::move(text);
  error.category = category;
  error.systemCode = static_cast<std::int32_t>(systemCode);
}

}  // namespace

FirmwareFile::~FirmwareFile() {
  if (AsHandle(handle_) != INVALID_HANDLE_VALUE) {
    ::CloseHandle(AsHandle(handle_));
  }
}

bool FirmwareFile::Open(const char* path, LoadError& error) {
  const std::wstring wide = Win32::WidenThreadCodePage(path);
  if (wide.empty()) {
    if (*path == '\0') {
      Fail(error, "cannot open: " + Win32::ErrorText(ERROR_PATH_NOT_FOUND), BLT_ERROR_FILE_NOT_FOUND,
           ERROR_PATH_NOT_FOUND);
    } else {
      Fail(error, "cannot open: the name is not text in the thread's code page", BLT_ERROR_STATE, 0);
    }
    return false;
  }
  // FILE_FLAG_BACKUP_SEMANTICS opens a directory too, so that it is told apart from a file that cannot be
  // opened. A device or a pipe opens without waiting for anything.
  const HANDLE file =
      ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    Fail(error, "cannot open: " + Win32::ErrorText(code), OpenFailureCategory(code), code);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  switch (::GetFileType(file)) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      Fail(error, "not a regular file (a character device)", BLT_ERROR_FILE_NOT_REGULAR, 0);
      return false;
    case FILE_TYPE_PIPE:
      Fail(error, "not a regular file (a pipe)", BLT_ERROR_FILE_NOT_REGULAR, 0);
      return false;
    default:
      Fail(error, "not a regular file (an unknown kind of file)", BLT_ERROR_FILE_NOT_REGULAR, 0);
      return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) {
    const DWORD code = ::GetLastError();
    Fail(error, "cannot read: " + Win32::ErrorText(code), BLT_ERROR_FILE_UNREADABLE, code);
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    Fail(error, "is a directory", BLT_ERROR_FILE_NOT_REGULAR, 0);
    return false;
  }
  size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

std::optional<std::size_t> FirmwareFile::Read(char* buffer, std::size_t capacity, LoadError& error) {
  // ReadFile takes 32-bit counts.
  const DWORD asked = capacity > 0x40000000 ? 0x40000000 : static_cast<DWORD>(capacity);
  DWORD got = 0;
  if (!::ReadFile(AsHandle(handle_), buffer, asked, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    Fail(error, Win32::ErrorText(code), BLT_ERROR_FILE_UNREADABLE, code);
    return std::nullopt;
  }
  return got;
}

}  // namespace OpenBlt::Firmware
