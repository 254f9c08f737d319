// The serial device as the file system shows it: whether its node is there, and whether two names are one
// device (a /dev/serial/by-id/... link and its target). One file per system: DevicePosix.cpp; on Windows a
// COM port has no node to wait for (the wait there polls the port's open instead).
#pragma once

#include <optional>
#include <string>

namespace Cli {

// True when `path` names an existing file (links followed).
bool DeviceExists(const std::string& path);

// True when both names lead to one device (the same device number of a character device, else the same
// file); nullopt when either cannot be looked at (a missing node).
std::optional<bool> SameDevice(const std::string& first, const std::string& second);

}  // namespace Cli
