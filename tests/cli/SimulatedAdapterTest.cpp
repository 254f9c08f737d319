// nativeflash on a simulated ECU that meets it as real hardware would: answers held back by an adapter's
// latency timer (--sim-answer-latency-ms), a reset the ECU does not answer; never a latency hint for its pty.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ToolFiles.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;
using TestSupport::RunChild;

std::string Describe(const ChildResult& result) {
  return "stdout:\n" + result.out + "\nstderr:\n" + result.err;
}

// Up to four arguments; the first null ends them.
using Arguments = std::array<const char*, 4>;

// `first`, then the case's arguments, then the example firmware.
std::vector<std::string> CommandLine(std::vector<std::string> first, const Arguments& arguments) {
  // Entries that a case leaves out are null, because aggregate initialisation fills the rest of
  // the array. WithoutSimulate uses all four slots, so there is no null to stop at and the array's
  // end bounds the loop.
  for (const char* argument : arguments) {
    if (argument == nullptr) {
      break;
    }
    first.emplace_back(argument);
  }
  // The firmware goes last, as the positional argument after the options. {"--simulate"} with
  // {"--sim-fault", "x"} gives --simulate --sim-fault x FIRMWARE.
  first.push_back(kDemoFirmware);
  return first;
}

struct AdapterCase {
  const char* name;
  Arguments options;
};

// Each case must still end in a verified flash with exit code 0. A reset that gets silence or an
// error for an answer therefore does not count as a failed flash.
constexpr AdapterCase kAdapterCases[] = {
    {"AnswersHeldBack", {"--sim-answer-latency-ms", "2"}},
    {"UnansweredReset", {"--sim-fault", "silent:PROGRAM_RESET"}},
    {"ResetAnsweredWithAnError", {"--sim-fault", "error:PROGRAM_RESET"}},
};

class SimulatedAdapter : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(SimulatedAdapter, FlashesVerifiesAndGivesNoLatencyHint) {
  const ChildResult result =
      RunChild(kNativeflash, CommandLine({"--simulate", "--sim-baud", "0"}, GetParam().options));
  // Stops here if the program did not exit by itself, since there is then no exit code to compare.
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.out, "verified: the simulated ECU's memory equals " + kDemoFirmware +
                                       " (2 segments, 20480 bytes)\n"))
      << Describe(result);
  // The run may print no hint at all and may not mention latency in other words either, so both
  // texts are searched for.
  EXPECT_FALSE(Contains(result.out, "hint:")) << Describe(result);
  EXPECT_FALSE(Contains(result.out, "latency")) << Describe(result);
}

INSTANTIATE_TEST_SUITE_P(Cases, SimulatedAdapter, ::testing::ValuesIn(kAdapterCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct UsageCase {
  const char* name;
  Arguments arguments;
  const char* named;  // a part of the usage error
};

// The last member is what the error has to name: the option that is missing, the option whose
// value is refused, or the refused value itself. 60001 is one millisecond more than a minute.
constexpr UsageCase kUsageCases[] = {
    {"WithoutSimulate", {"--port", "/dev/ttyUSB0", "--sim-answer-latency-ms", "16"}, "--simulate"},
    {"Negative", {"--simulate", "--sim-answer-latency-ms", "-1"}, "--sim-answer-latency-ms"},
    {"NotANumber", {"--simulate", "--sim-answer-latency-ms", "soon"}, "soon"},
    {"AboveAMinute", {"--simulate", "--sim-answer-latency-ms", "60001"}, "60001"},
};

class AnswerLatencyUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(AnswerLatencyUsage, IsRefusedWithExitTwo) {
  // The command line starts empty here, unlike in the flashing test, so that WithoutSimulate can
  // really lack --simulate. The other cases bring it along themselves.
  const ChildResult result = RunChild(kNativeflash, CommandLine({}, GetParam().arguments));
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 2) << Describe(result);
  EXPECT_TRUE(Contains(result.err, GetParam().named)) << Describe(result);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnswerLatencyUsage, ::testing::ValuesIn(kUsageCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(AnswerLatencyHelp, NamesTheOption) {
  const ChildResult result = RunChild(kNativeflash, {"--help"});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.out, "--sim-answer-latency-ms MS")) << result.out;
}

}  // namespace
}  // namespace CliTest
