// The serial device as the system shows it: whether two names are one device (a /dev/serial/by-id/... link
// and its target; COM3 and \\.\COM3), and who may open it. One file per system: DevicePosix.cpp (stat, the
// group database), DeviceWin32.cpp (the DOS device names).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace Cli {

// A device name as this system's users know one, for the help: "/dev/ttyUSB0", "COM3".
extern const char* const kExampleDevice;
// What --port takes on this system, for the help: "serial device of the ECU, e.g. /dev/ttyUSB0"; on Windows
// a COM port or a named pipe.
extern const char* const kPortHelp;
// What each new open of the port does to the line, for the help of --wait: on POSIX its close drops DTR
// (HUPCL); on Windows the driver keeps its modem lines as they are.
extern const char* const kReopenHelp;

// True when both names lead to one device (the same device number of a character device, else the same
// file); nullopt when either cannot be looked at (a missing node).
std::optional<bool> SameDevice(const std::string& first, const std::string& second);

// Who may open the device `port`, for a failure line that says why this process may not: "it belongs to the
// group dialout: add yourself with sudo usermod -aG dialout "$USER", then log in again", with the device's
// own group; nullopt where the device cannot be looked at or the system has no such rule (Windows).
std::optional<std::string> PermissionHint(const std::string& port);

// True when the open `stream` is the device `port` names (the same character device); false when it is not;
// nullopt when it cannot be told (the port cannot be looked at; on Windows, where a handle does not say which
// COM port it is).
std::optional<bool> StreamIsDevice(std::FILE* stream, const std::string& port);

}  // namespace Cli
