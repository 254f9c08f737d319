// Whether a failed start of the session can pass when it is tried again (--wait): the ECU was not yet in
// its bootloader, or its adapter not yet there, or not yet given its permissions; or whether it is final
// (not a terminal, programming locked, no programming resource, in exclusive use by another program, ...).
// Judged from the library's reason for the failure.
#pragma once

#include <string>

namespace Cli {

// `nodeIsNew`: the device node appeared only a moment ago, so that a permission denied may yet pass (the
// system sets a new node's owner and mode a little after it appears).
bool StartFailureMayPass(const std::string& libraryReason, bool nodeIsNew);

}  // namespace Cli
