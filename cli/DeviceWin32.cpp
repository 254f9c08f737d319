// Device.h on Windows: a COM port is a DOS device name (COM3, or \\.\COM3 as the library also takes it). It
// has no node to wait for: a port that is not there (an adapter unplugged or being enumerated again) fails
// the open, and the wait tries the open again, so every name counts as there. Two names are one device when
// they are the same name or lead to the same device object. The library's reasons end with the system's text
// for the Win32 error.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "Device.h"
#include "Utf.h"
#include "Win32Error.h"

namespace Cli {
namespace {

// "COM3" for "COM3", "com3" and "\\.\COM3".
std::string DosName(const std::string& path) {
  std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

// The device object that a DOS device name leads to ("\Device\Serial0"); nullopt when there is none.
std::optional<std::u16string> Target(const std::string& path) {
  const std::u16string name = Core::ToUtf16(DosName(path));
  wchar_t target[1024];
  if (::QueryDosDeviceW(reinterpret_cast<const wchar_t*>(name.c_str()), target, 1024) == 0) {
    return std::nullopt;
  }
  return std::u16string(reinterpret_cast<const char16_t*>(target));
}

bool EndsWithError(const std::string& text, DWORD error) {
  const std::string errorText = Common::Win32ErrorText(error);
  return text.size() >= errorText.size() &&
         text.compare(text.size() - errorText.size(), errorText.size(), errorText) == 0;
}

}  // namespace

const char* const kExampleDevice = "COM3";
const char* const kPortHelp =
    "serial port of the ECU, e.g. COM3, or a named pipe \\\\.\\pipe\\NAME (a virtual machine's serial port)";
const char* const kReopenHelp = "Each try opens the port anew.";

bool DeviceExists(const std::string&) {
  return true;
}

std::optional<bool> SameDevice(const std::string& first, const std::string& second) {
  if (DosName(first) == DosName(second)) {
    return true;
  }
  const std::optional<std::u16string> a = Target(first);
  const std::optional<std::u16string> b = Target(second);
  if (!a || !b) {
    return std::nullopt;
  }
  return *a == *b;
}

std::optional<bool> StreamIsDevice(std::FILE*, const std::string&) {
  return std::nullopt;
}

bool DeviceFailureMayPass(const std::string& libraryReason, bool) {
  // Not there (yet), or gone while it was used: an adapter that is being enumerated again. A port that is
  // there but refused (ERROR_ACCESS_DENIED: another program holds it) is final.
  return EndsWithError(libraryReason, ERROR_FILE_NOT_FOUND) ||
         EndsWithError(libraryReason, ERROR_PATH_NOT_FOUND) ||
         EndsWithError(libraryReason, ERROR_GEN_FAILURE) ||
         EndsWithError(libraryReason, ERROR_DEVICE_NOT_CONNECTED) ||
         EndsWithError(libraryReason, ERROR_BAD_COMMAND) ||
         EndsWithError(libraryReason, ERROR_OPERATION_ABORTED);
}

}  // namespace Cli
