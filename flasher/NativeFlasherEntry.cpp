/*
 * Creates and deletes NativeFlasher objects inside this module, returning null when memory runs
 * out.
 */
#include "NativeFlasherEntry.h"

#include <new>

#include "NativeFlasher.h"

extern "C" {

Core::Hardware::INativeFlashHandler* CreateNativeFlasher() noexcept {
  return new (std::nothrow) Native::NativeFlasher();
}

void DestroyNativeFlasher(Core::Hardware::INativeFlashHandler* flasher) noexcept {
  delete flasher;
}
}
