// The process-wide key source of the flash library as the C interface sets it (nf_set_key_library,
// nf_set_key_callback). A host's callback reaches the library through one trampoline of this file, so that
// the interface knows when a key callback runs on a thread (calls from inside it would wait for the
// library's lock that the start holds) and frees a replaced callback's record only once the library can no
// longer call it.
#pragma once

#include <string>

#include "HostTypes.h"
#include "nativeflasher_c.h"

namespace NativeC {

// True while a host's key callback runs on the calling thread.
bool InKeyCallback();

// The key library at `path` (absent or empty: none) as the process's key source. NF_TRUE, or
// NF_ERROR_ARGUMENT with the library's reason in `error` for a name that is not a path. The component's
// argument exceptions of the conversion pass through.
int SetKeyLibrary(Core::HostText path, std::string& error);

// `callback` (null: none) with `context` as the process's key source. NF_TRUE; std::bad_alloc passes through
// with the source left as it was.
int SetKeyCallback(nf_key_fn callback, void* context);

}  // namespace NativeC
