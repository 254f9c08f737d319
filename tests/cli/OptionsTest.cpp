#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Cli {
namespace {

ParseResult Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "nativeflash");
  std::vector<const char*> argv;
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* errorText;  // expected in the error output
};

void PrintTo(const UsageCase& usage, std::ostream* os) {
  *os << usage.name;
}

class BadUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(BadUsage, ExitsTwoWithAReason) {
  const ParseResult result = Parse(GetParam().args);
  EXPECT_FALSE(result.options.has_value());
  EXPECT_EQ(result.exitCode, kExitUsage);
  EXPECT_NE(result.err.find(GetParam().errorText), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, BadUsage,
    testing::Values(
        UsageCase{"NoArguments", {}, "FIRMWARE is required"},
        UsageCase{"NoPortNorSimulate", {"fw.srec"}, "Either --port DEVICE or --simulate is required"},
        UsageCase{"PortAndSimulate", {"--port", "/dev/ttyUSB0", "--simulate", "fw.srec"}, "excludes"},
        UsageCase{"QuietAndVerbose", {"-q", "-v", "--simulate", "fw.srec"}, "excludes"},
        UsageCase{"UnknownOption", {"--simulate", "--speed", "9", "fw.srec"}, "--speed"},
        UsageCase{"TwoFiles", {"--simulate", "a.srec", "b.srec"}, "b.srec"},
        UsageCase{"SimBaudWithoutSimulate",
                  {"--port", "/dev/ttyS0", "--sim-baud", "9600", "fw.srec"},
                  "requires --simulate"},
        UsageCase{"SimBaudNotANumber", {"--simulate", "--sim-baud", "fast", "fw.srec"}, "fast"},
        UsageCase{"SimBaudNegative", {"--simulate", "--sim-baud", "-1", "fw.srec"}, "--sim-baud"},
        UsageCase{"BadFault",
                  {"--simulate", "--sim-fault", "no-such-fault", "fw.srec"},
                  "--sim-fault no-such-fault: "},
        UsageCase{"PathNotUtf8", {"--simulate", "fw\xff.srec"}, "not valid UTF-8"},
        UsageCase{"PortNotUtf8", {"--port", "/dev/tty\xc3", "fw.srec"}, "not valid UTF-8"}),
    [](const testing::TestParamInfo<UsageCase>& param) { return param.param.name; });

TEST(Options, PortRun) {
  const ParseResult result = Parse({"--port", "/dev/ttyUSB0", "-v", "--log", "flash.log", "fw.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_EQ(result.options->firmware, "fw.srec");
  EXPECT_EQ(result.options->port, "/dev/ttyUSB0");
  EXPECT_FALSE(result.options->simulate);
  EXPECT_EQ(result.options->verbosity, Verbosity::Verbose);
  EXPECT_EQ(result.options->logFile, "flash.log");
}

TEST(Options, SimulateRunWithItsOptions) {
  const ParseResult result = Parse({"--simulate", "-q", "--sim-baud", "0", "Prüfstand/ä.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_TRUE(result.options->simulate);
  EXPECT_FALSE(result.options->port.has_value());
  EXPECT_EQ(result.options->verbosity, Verbosity::Quiet);
  EXPECT_EQ(result.options->simBaud, 0u);
  EXPECT_EQ(result.options->firmware, "Prüfstand/ä.srec");
}

TEST(Options, SimulatorPacesAtTheComponentsLineRateByDefault) {
  const ParseResult result = Parse({"--simulate", "fw.srec"});
  ASSERT_TRUE(result.options.has_value());
  EXPECT_EQ(result.options->simBaud, 115200u);
  EXPECT_EQ(result.options->verbosity, Verbosity::Normal);
  EXPECT_TRUE(result.options->simFaults.empty());
}

TEST(Options, HelpNamesTheExitStatuses) {
  const ParseResult result = Parse({"--help"});
  EXPECT_FALSE(result.options.has_value());
  EXPECT_EQ(result.exitCode, kExitFlashed);
  for (const char* text : {"--port", "--simulate", "--quiet", "--verbose", "--log", "--sim-baud",
                           "--sim-fault", "Exit status", "  2  bad usage"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  }
}

TEST(Options, Version) {
  const ParseResult result = Parse({"--version"});
  EXPECT_FALSE(result.options.has_value());
  EXPECT_EQ(result.exitCode, kExitFlashed);
  EXPECT_EQ(result.out, "nativeflash " NF_VERSION "\n");
}

}  // namespace
}  // namespace Cli
