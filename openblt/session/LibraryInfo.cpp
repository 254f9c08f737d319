// The library's entry points that hold no module state: the names of the failure categories of both modules
// (common/ErrorCategoryNames.h, which a double of the library shares) and the version of the extensions. They
// live in the session module's library, beside BltSessionGetLastErrorInfo.
#include "ErrorCategoryNames.h"
#include "openblt_ext.h"

extern "C" {

char const* BltErrorCategoryName(uint32_t category) {
  return Common::ErrorCategoryName(category);
}

uint32_t BltExtVersion(void) {
  return BLT_EXT_VERSION;
}

}  // extern "C"
