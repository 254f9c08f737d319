// Stand-ins for the flash library's verify call while the library does not define it yet: weak definitions,
// which the library's own take the place of once it has them. This file goes when the library has them.
#include "openblt_ext.h"

extern "C" {

__attribute__((weak)) uint32_t BltSessionVerifyData(uint32_t address, uint32_t len, uint8_t const* data) {
  static_cast<void>(address);
  static_cast<void>(len);
  static_cast<void>(data);
  return BLT_RESULT_ERROR_GENERIC;
}

}  // extern "C"
