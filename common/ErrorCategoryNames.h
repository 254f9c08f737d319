// The names of the flash library's failure categories (BLT_ERROR_* of openblt_ext.h), as BltErrorCategoryName
// gives them: one constant table for the library and for any double of it, so that both name a category
// alike. Include it where openblt_ext.h is on the include path.
#pragma once

#include <cstdint>

#include "openblt_ext.h"

namespace Common {

struct ErrorCategoryEntry {
  std::uint32_t category;
  const char* name;
};

inline constexpr ErrorCategoryEntry kErrorCategories[] = {
    {BLT_ERROR_NONE, "none"},
    {BLT_ERROR_PORT_NOT_FOUND, "port-not-found"},
    {BLT_ERROR_PORT_IN_USE, "port-in-use"},
    {BLT_ERROR_PORT_PERMISSION, "port-permission"},
    {BLT_ERROR_NOT_SERIAL_PORT, "not-serial-port"},
    {BLT_ERROR_RATE_NOT_SUPPORTED, "rate-not-supported"},
    {BLT_ERROR_PORT_FAILED, "port-failed"},
    {BLT_ERROR_LINE_LOST, "line-lost"},
    {BLT_ERROR_NO_ANSWER, "no-answer"},
    {BLT_ERROR_ERROR_ANSWER, "error-answer"},
    {BLT_ERROR_MALFORMED_ANSWER, "malformed-answer"},
    {BLT_ERROR_NO_PROGRAMMING, "no-programming"},
    {BLT_ERROR_ECU_LOCKED, "ecu-locked"},
    {BLT_ERROR_KEY_LIBRARY, "key-library"},
    {BLT_ERROR_KEY_REFUSED, "key-refused"},
    {BLT_ERROR_STATE, "state"},
    {BLT_ERROR_FILE_NOT_FOUND, "file-not-found"},
    {BLT_ERROR_FILE_NOT_REGULAR, "file-not-regular"},
    {BLT_ERROR_FILE_UNREADABLE, "file-unreadable"},
    {BLT_ERROR_FILE_MALFORMED, "file-malformed"},
    {BLT_ERROR_FILE_NO_DATA, "file-no-data"},
    {BLT_ERROR_FILE_TOO_LARGE, "file-too-large"},
    {BLT_ERROR_INTERNAL, "internal"},
    {BLT_ERROR_VERIFY_DIFFERS, "verify-differs"},
};

// "port-not-found"; "unknown" for a number that is no category.
constexpr const char* ErrorCategoryName(std::uint32_t category) {
  for (const ErrorCategoryEntry& entry : kErrorCategories) {
    if (entry.category == category) {
      return entry.name;
    }
  }
  return "unknown";
}

}  // namespace Common
