// A stand-in for the flash library's verify call while the library does not define it yet: a weak definition,
// which the library's own takes the place of once it has one. Until then verify answers that this build of
// the library cannot verify (NF_ERROR_UNVERIFIABLE). This file goes when the library has the call.
#include "PendingLibraryCalls.h"
#include "openblt_ext.h"

extern "C" {

__attribute__((weak)) uint32_t BltSessionVerifyData(uint32_t address, uint32_t len, uint8_t const* data) {
  static_cast<void>(address);
  static_cast<void>(len);
  static_cast<void>(data);
  return NativeC::kVerifyCallMissing;
}

}  // extern "C"
