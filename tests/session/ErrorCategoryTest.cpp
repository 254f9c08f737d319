// The failure categories as hosts see them: every category's number and name (BltErrorCategoryName), a name
// for numbers that are none, and the extensions' version (BltExtVersion).
#include <gtest/gtest.h>

#include <cstdint>

#include "openblt_ext.h"

namespace SessionTest {
namespace {

struct CategoryCase {
  std::uint32_t category;  // the macro
  std::uint32_t number;    // what it stands for: the number is the interface, as the name is
  const char* name;
};

constexpr CategoryCase kCategories[] = {
    {BLT_ERROR_NONE, 0, "none"},
    {BLT_ERROR_PORT_NOT_FOUND, 1, "port-not-found"},
    {BLT_ERROR_PORT_IN_USE, 2, "port-in-use"},
    {BLT_ERROR_PORT_PERMISSION, 3, "port-permission"},
    {BLT_ERROR_NOT_SERIAL_PORT, 4, "not-serial-port"},
    {BLT_ERROR_RATE_NOT_SUPPORTED, 5, "rate-not-supported"},
    {BLT_ERROR_PORT_FAILED, 6, "port-failed"},
    {BLT_ERROR_LINE_LOST, 7, "line-lost"},
    {BLT_ERROR_NO_ANSWER, 8, "no-answer"},
    {BLT_ERROR_ERROR_ANSWER, 9, "error-answer"},
    {BLT_ERROR_MALFORMED_ANSWER, 10, "malformed-answer"},
    {BLT_ERROR_NO_PROGRAMMING, 11, "no-programming"},
    {BLT_ERROR_ECU_LOCKED, 12, "ecu-locked"},
    {BLT_ERROR_KEY_LIBRARY, 13, "key-library"},
    {BLT_ERROR_KEY_REFUSED, 14, "key-refused"},
    {BLT_ERROR_STATE, 15, "state"},
    {BLT_ERROR_FILE_NOT_FOUND, 16, "file-not-found"},
    {BLT_ERROR_FILE_NOT_REGULAR, 17, "file-not-regular"},
    {BLT_ERROR_FILE_UNREADABLE, 18, "file-unreadable"},
    {BLT_ERROR_FILE_MALFORMED, 19, "file-malformed"},
    {BLT_ERROR_FILE_NO_DATA, 20, "file-no-data"},
    {BLT_ERROR_FILE_TOO_LARGE, 21, "file-too-large"},
    {BLT_ERROR_INTERNAL, 22, "internal"},
    {BLT_ERROR_VERIFY_DIFFERS, 23, "verify-differs"},
};

TEST(ErrorCategory, EveryCategoryHasItsNumberAndName) {
  for (const CategoryCase& c : kCategories) {
    EXPECT_EQ(c.category, c.number) << c.name;
    EXPECT_STREQ(BltErrorCategoryName(c.category), c.name) << c.number;
  }
}

TEST(ErrorCategory, ANumberThatIsNoCategoryIsUnknown) {
  for (const std::uint32_t number : {24u, 100u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(BltErrorCategoryName(number), "unknown") << number;
  }
}

TEST(ExtVersion, IsTheHeadersVersion) {
  EXPECT_EQ(BltExtVersion(), BLT_EXT_VERSION);
  EXPECT_EQ(BltExtVersion(), 3u);
}

}  // namespace
}  // namespace SessionTest
