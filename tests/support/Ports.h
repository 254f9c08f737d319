// The state of a serial port as another program would find it.
#pragma once

#include <string>

namespace TestSupport {

// True when the tty at `path` can be opened and no one holds it exclusively.
bool PortIsFree(const std::string& path);

}  // namespace TestSupport
