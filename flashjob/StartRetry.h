// Whether a failed start of the session can pass when it is tried again (a wait policy): the ECU was not yet
// in its bootloader, its adapter not yet there or gone for a moment, or its node not yet given its
// permissions; or whether it is final (not a serial port, programming locked, no programming resource, in
// exclusive use by another program, ...). Judged from the library's failure category alone, never from the
// wording of a text.
#pragma once

#include "JobResult.h"

namespace FlashJob {

// `nodeIsNew`: the device node appeared only a moment ago, so that a permission denied may yet pass (the
// system sets a new node's owner and mode a little after it appears).
bool StartFailureMayPass(const LibraryError& failure, bool nodeIsNew);

}  // namespace FlashJob
