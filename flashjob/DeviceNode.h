// Whether the device a port name names is there, for the wait for a device node. One file per system:
// DeviceNodePosix.cpp (stat), DeviceNodeWin32.cpp (a COM port has no node: its open tells).
#pragma once

#include <string>

namespace FlashJob {

// False only while `narrowPort` (the name as the library opens it) leads to nothing yet: no such file, or no
// such folder on its way (links followed; a link whose target is not there yet counts as not there). A name
// that cannot be looked up for another reason (a loop of symbolic links, a folder it may not search) counts
// as there: waiting would not change it, and the try's open says why it fails, with a category and the
// system's code that end the wait (StartRetry.h). On Windows always true.
bool DeviceExists(const std::string& narrowPort);

}  // namespace FlashJob
