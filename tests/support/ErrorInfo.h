// The structured last error of the flash library's modules (t_blt_error_info) as the tests compare it: equal
// field by field, printed with the category's name.
#pragma once

#include <cstdint>
#include <ostream>

#include "ErrorCategoryNames.h"
#include "openblt_ext.h"

namespace TestSupport {

struct ErrorInfo {
  std::uint32_t category = BLT_ERROR_NONE;
  std::int32_t systemCode = 0;
  std::uint32_t detail = 0;
  bool operator==(const ErrorInfo&) const = default;
};

inline void PrintTo(const ErrorInfo& info, std::ostream* out) {
  *out << Common::ErrorCategoryName(info.category) << " (system code " << info.systemCode << ", detail 0x"
       << std::hex << info.detail << std::dec << ")";
}

// Each module's, as BltSessionGetLastErrorInfo and BltFirmwareGetLastErrorInfo give it.
inline ErrorInfo SessionErrorInfo() {
  t_blt_error_info info{0xDEAD, -1, 0xDEAD};
  BltSessionGetLastErrorInfo(&info);
  return ErrorInfo{info.category, info.systemCode, info.detail};
}

inline ErrorInfo FirmwareErrorInfo() {
  t_blt_error_info info{0xDEAD, -1, 0xDEAD};
  BltFirmwareGetLastErrorInfo(&info);
  return ErrorInfo{info.category, info.systemCode, info.detail};
}

}  // namespace TestSupport
