// The component's entry points by C name, for a host that loads the shared library at run time
// (LoadLibraryW and GetProcAddress, dlopen and dlsym) instead of linking it: an object made by
// CreateNativeFlasher is driven through INativeFlashHandler and given back to DestroyNativeFlasher.
//
// Only what the pinned interface holds crosses the module boundary (INativeFlashHandler.h, HostTypes.h,
// AppLogger.h), and both sides must be built by the same compiler and standard library: the texts and
// callbacks are C++ types. A host in another compiler or language takes the C interface (capi/) instead.
#pragma once

#include "INativeFlashHandler.h"
#include "nativeflasher_export.h"

extern "C" {

// A new NativeFlasher; null when there is no memory for it.
NATIVEFLASHER_API Core::Hardware::INativeFlashHandler* CreateNativeFlasher() noexcept;

// Destroys an object made by CreateNativeFlasher (null is nothing), in the module that made it. Like dropping
// a NativeFlasher, it closes nothing: CloseBootloader first.
NATIVEFLASHER_API void DestroyNativeFlasher(Core::Hardware::INativeFlashHandler* flasher) noexcept;

// The two as GetProcAddress hands them out.
using CreateNativeFlasherFunction = Core::Hardware::INativeFlashHandler* (*)() noexcept;
using DestroyNativeFlasherFunction = void (*)(Core::Hardware::INativeFlashHandler*) noexcept;
}
