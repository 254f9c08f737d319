// The line settings of a pty as the POSIX session tests compare them: what the library changes while a
// session runs and must put back as it found them when the session ends.
#pragma once

#include <gtest/gtest.h>
#include <termios.h>

namespace SessionTest {

// Expects `after` to hold the modes and the speed of `before`.
inline void ExpectSettingsAsFound(const termios& before, const termios& after) {
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

}  // namespace SessionTest
