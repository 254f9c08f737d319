// The serial device as the system shows it: whether two names are one device (a /dev/serial/by-id/... link
// and its target; COM3 and \\.\COM3). One file per system: DevicePosix.cpp (stat), DeviceWin32.cpp (the DOS
// device names).
#pragma once

#include <optional>
#include <string>

namespace Cli {

// A device name as this system's users know one, for the help: "/dev/ttyUSB0", "COM3".
extern const char* const kExampleDevice;

// True when both names lead to one device (the same device number of a character device, else the same
// file); nullopt when either cannot be looked at (a missing node).
std::optional<bool> SameDevice(const std::string& first, const std::string& second);

}  // namespace Cli
