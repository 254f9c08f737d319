// Whether the device a port name names is there, for the wait for a device node. One file per system:
// DeviceNodePosix.cpp (stat), DeviceNodeWin32.cpp (a COM port has no node: its open tells).
#pragma once

#include <string>

namespace FlashJob {

// True when `narrowPort` (the name as the library opens it) names an existing file (links followed); on
// Windows always.
bool DeviceExists(const std::string& narrowPort);

}  // namespace FlashJob
