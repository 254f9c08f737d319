// On a terminal nativeflash draws one progress bar and redraws it in place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ChildProcess.h"
#include "ToolFiles.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;
using TestSupport::RunChildOnTerminal;

TEST(Terminal, ProgressBarIsRedrawnInPlace) {
  const ChildResult result =
      RunChildOnTerminal(kNativeflash, {"--simulate", "--sim-baud", "0", kDemoFirmware});
  ASSERT_TRUE(result.exited) << result.out;
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // Output processing is off on this terminal: every carriage return is one the program wrote.
  EXPECT_GE(Count(result.out, "\rerasing "), 2u) << result.out;
  EXPECT_GE(Count(result.out, "\rprogramming "), 10u) << result.out;
  EXPECT_TRUE(Contains(result.out, "\rprogramming  66% [")) << "programming ends at two thirds\n"
                                                            << result.out;
  EXPECT_TRUE(Contains(result.out, "\rverifying   100% [")) << result.out;
  EXPECT_TRUE(Contains(result.out, "20.0/20.0 KiB")) << result.out;
  EXPECT_TRUE(Contains(result.out, " left")) << result.out;
  // No plain progress lines on a terminal.
  EXPECT_FALSE(Contains(result.out, "bytes\n")) << result.out;
  EXPECT_TRUE(Contains(result.out, "verified: the simulated ECU's memory equals")) << result.out;
}

// TERM=dumb: a terminal that moves no cursor gets the plain lines that a pipe gets.
TEST(Terminal, DumbTerminalGetsPlainLines) {
  const char* term = std::getenv("TERM");
  const std::string saved = term != nullptr ? term : "";
  ::setenv("TERM", "dumb", 1);  // the child inherits it
  const ChildResult result =
      RunChildOnTerminal(kNativeflash, {"--simulate", "--sim-baud", "0", kDemoFirmware});
  if (term != nullptr) {
    ::setenv("TERM", saved.c_str(), 1);
  } else {
    ::unsetenv("TERM");
  }
  ASSERT_TRUE(result.exited) << result.out;
  EXPECT_EQ(result.exitCode, 0) << result.out;
  EXPECT_FALSE(Contains(result.out, "\r")) << "no redraws\n" << result.out;
  EXPECT_FALSE(Contains(result.out, "\x1b[")) << "no escapes\n" << result.out;
  EXPECT_TRUE(Contains(result.out, "verifying   100%  20480/20480 bytes\n")) << result.out;
}

}  // namespace
}  // namespace CliTest
