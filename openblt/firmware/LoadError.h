// Why a firmware file was not loaded: the reason's text and its category, system code and detail, as
// BltFirmwareGetLastError and BltFirmwareGetLastErrorInfo (openblt_ext.h) hand them out.
#pragma once

#include <cstdint>
#include <string>

#include "openblt_ext.h"

namespace OpenBlt::Firmware {

struct LoadError {
  std::string text;
  std::uint32_t category = BLT_ERROR_NONE;  // BLT_ERROR_FILE_* (INTERNAL for the unexpected)
  std::int32_t systemCode = 0;              // errno or GetLastError() where the system failed
  std::uint32_t detail = 0;                 // the line of a malformed record or of data past 0xFFFFFFFF
};

}  // namespace OpenBlt::Firmware
