// Device.h on Windows: a COM port is a DOS device name (COM3, or \\.\COM3 as the library also takes it). Two
// names are one device when they are the same name or lead to the same device object.
#include <windows.h>

#include <algorithm>
#include <cctype>

#include "Device.h"
#include "Utf.h"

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

}  // namespace

const char* const kExampleDevice = "COM3";
const char* const kPortHelp =
    "serial port of the ECU, e.g. COM3, or a named pipe \\\\.\\pipe\\NAME (a virtual machine's serial port)";
const char* const kReopenHelp = "Each try opens the port anew.";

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

// A COM port that another program holds is refused as in use (ERROR_ACCESS_DENIED); Windows has no group
// that a user joins for serial ports.
std::optional<std::string> PermissionHint(const std::string&) {
  return std::nullopt;
}

std::optional<bool> StreamIsDevice(std::FILE*, const std::string&) {
  return std::nullopt;
}

}  // namespace Cli
