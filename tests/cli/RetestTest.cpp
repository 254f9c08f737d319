// nativeflash for the line: --verify-only compares and changes nothing, --if-changed leaves out the flash of
// what the ECU holds already and flashes what it does not, each told in its result line, its exit status and
// its JSON; what the simulated ECU heard is read from its command log (--sim-command-log), its flash
// preloaded with --sim-memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Files.h"
#include "HexText.h"
#include "TempDir.h"
#include "ToolFiles.h"

namespace CliTest {
namespace {

using json = nlohmann::json;
using TestSupport::ChildResult;
using TestSupport::RunChild;
using TestSupport::TempDir;

// The byte at which the "other" image differs from the example firmware.
constexpr std::uint32_t kChanged = 0x08004100;

// The example firmware with the byte at kChanged inverted, as S-records.
std::string OtherImage(const TempDir& dir) {
  return WriteDemoWithByteInverted(dir.File("other.srec"), kChanged);
}

struct SimulatedRun {
  ChildResult result;
  std::vector<std::string> commands;  // the simulated ECU's command log
};

// nativeflash on its own unpaced simulated ECU, preloaded with `preload` (none when empty), with `args`.
SimulatedRun RunOn(const TempDir& dir, const std::string& preload, std::vector<std::string> args) {
  const std::string log = dir.File("commands.log");
  std::vector<std::string> all{"--simulate", "--sim-baud", "0", "--sim-command-log", log};
  if (!preload.empty()) {
    all.insert(all.end(), {"--sim-memory", preload});
  }
  all.insert(all.end(), args.begin(), args.end());
  all.push_back(kDemoFirmware);
  SimulatedRun run{RunChild(kNativeflash, all), {}};
  run.commands = Lines(TestSupport::ReadFile(log));
  return run;
}

std::size_t Commands(const SimulatedRun& run, const std::string& name) {
  return static_cast<std::size_t>(
      std::count_if(run.commands.begin(), run.commands.end(),
                    [&](const std::string& line) { return line == name || line.rfind(name + " ", 0) == 0; }));
}

// A session that programmed nothing: no erase, no programming, no reset, and DISCONNECT at its end.
void ExpectNothingProgrammed(const SimulatedRun& run) {
  for (const char* command : {"PROGRAM_CLEAR", "PROGRAM", "PROGRAM_MAX", "PROGRAM_RESET"}) {
    EXPECT_EQ(Commands(run, command), 0u) << command;
  }
  ASSERT_FALSE(run.commands.empty());
  EXPECT_EQ(run.commands.back(), "DISCONNECT");
}

json ResultOf(const ChildResult& result) {
  const std::vector<std::string> lines = Lines(result.out);
  EXPECT_FALSE(lines.empty()) << Describe(result);
  return lines.empty() ? json() : json::parse(lines.back());
}

TEST(ForTheLine, VerifyOnlyOfAnEcuThatHoldsTheFileIsEqualAndChangesNothing) {
  TempDir dir;
  const SimulatedRun run = RunOn(dir, kDemoFirmware, {"--verify-only"});
  ASSERT_TRUE(run.result.exited) << Describe(run.result);
  EXPECT_EQ(run.result.exitCode, 0) << Describe(run.result);
  EXPECT_TRUE(Contains(run.result.out,
                       "equal: " + kDemoFirmware +
                           " is on the ECU (2 segments, 20480 bytes), verified by CRC_32 checksum in "))
      << run.result.out;
  EXPECT_TRUE(Contains(run.result.out, "; nothing was changed, the ECU stays in its bootloader"))
      << run.result.out;
  ExpectNothingProgrammed(run);
  EXPECT_EQ(Commands(run, "BUILD_CHECKSUM"), 3u) << "two 8 KiB chunks and the 4 KiB segment";
}

TEST(ForTheLine, VerifyOnlyOfAnotherImageExitsOneWithTheFirstDifference) {
  TempDir dir;
  const SimulatedRun run = RunOn(dir, OtherImage(dir), {"--verify-only"});
  ASSERT_TRUE(run.result.exited) << Describe(run.result);
  EXPECT_EQ(run.result.exitCode, 1) << Describe(run.result);
  EXPECT_TRUE(Contains(
      run.result.err, "nativeflash: " + kDemoFirmware + " differs from the ECU's memory, first at " +
                          Common::Hex32(kChanged) + " (verify at " + Common::Hex32(kChanged) + ": expected "))
      << run.result.err;
  ExpectNothingProgrammed(run);
  const ChildResult jsonRun =
      RunChild(kNativeflash, {"--json", "--simulate", "--sim-baud", "0", "--sim-memory", OtherImage(dir),
                              "--verify-only", kDemoFirmware});
  const json result = ResultOf(jsonRun);
  EXPECT_EQ(result.value("job", ""), "verify-only");
  EXPECT_EQ(result.value("outcome", ""), "different");
  EXPECT_EQ(result["failure"].value("kind", ""), "different");
  EXPECT_EQ(result["failure"].value("category", ""), "verify-differs");
  EXPECT_EQ(result["difference"].value("address", 0u), kChanged);
  EXPECT_FALSE(result.value("ok", true));
}

TEST(ForTheLine, IfChangedOfAnEcuThatHoldsTheFileSaysAlreadyOnTheEcuAndFlashesNothing) {
  TempDir dir;
  const SimulatedRun run = RunOn(dir, kDemoFirmware, {"--if-changed"});
  ASSERT_TRUE(run.result.exited) << Describe(run.result);
  EXPECT_EQ(run.result.exitCode, 0) << Describe(run.result);
  EXPECT_TRUE(Contains(run.result.out, "already on the ECU: " + kDemoFirmware +
                                           " (2 segments, 20480 bytes), verified by CRC_32 checksum in "))
      << run.result.out;
  EXPECT_TRUE(Contains(run.result.out, "nothing was erased or programmed, the ECU stays in its bootloader"))
      << run.result.out;
  EXPECT_FALSE(Contains(run.result.out, "flashed ")) << run.result.out;
  ExpectNothingProgrammed(run);
  const ChildResult jsonRun =
      RunChild(kNativeflash, {"--json", "--simulate", "--sim-baud", "0", "--sim-memory", kDemoFirmware,
                              "--if-changed", kDemoFirmware});
  const json result = ResultOf(jsonRun);
  EXPECT_TRUE(result.value("ok", false)) << jsonRun.out;
  EXPECT_EQ(result.value("job", ""), "if-changed");
  EXPECT_EQ(result.value("outcome", ""), "already-on-ecu");
  EXPECT_TRUE(result.value("verified", false));
  EXPECT_TRUE(result["precheck"].value("equal", false));
}

// A CRC that differs is a change at once: one BUILD_CHECKSUM, no reading back, then the flash and its verify
// in the same session.
TEST(ForTheLine, IfChangedOfAnotherImageFlashesAndVerifiesIt) {
  TempDir dir;
  const SimulatedRun run = RunOn(dir, OtherImage(dir), {"--if-changed"});
  ASSERT_TRUE(run.result.exited) << Describe(run.result);
  EXPECT_EQ(run.result.exitCode, 0) << Describe(run.result);
  EXPECT_TRUE(
      Contains(run.result.out, "--if-changed: " + kDemoFirmware +
                                   " is not on the ECU, so it is flashed: its CRC_32 checksum of 8192 bytes "
                                   "at 0x08004000 differs ("))
      << run.result.out;
  EXPECT_TRUE(Contains(run.result.out, "flashed " + kDemoFirmware + ": 2 segments, 20480 bytes in "))
      << run.result.out;
  EXPECT_TRUE(Contains(run.result.out, "verified: the simulated ECU's memory equals " + kDemoFirmware))
      << run.result.out;
  const auto firstErase = std::find_if(run.commands.begin(), run.commands.end(), [](const std::string& line) {
    return line.rfind("PROGRAM_CLEAR", 0) == 0;
  });
  ASSERT_NE(firstErase, run.commands.end());
  EXPECT_EQ(std::count_if(run.commands.begin(), firstErase,
                          [](const std::string& line) { return line.rfind("BUILD_CHECKSUM", 0) == 0; }),
            1);
  EXPECT_EQ(Commands(run, "UPLOAD"), 0u);
  EXPECT_EQ(Commands(run, "CONNECT"), 1u) << "one session";
  EXPECT_EQ(run.commands.back(), "PROGRAM_RESET");
}

// An ECU whose checksum is an additive sum is read back, strongly, before a flash is left out.
TEST(ForTheLine, IfChangedReadsBackAnEcuThatSumsAdditively) {
  TempDir dir;
  const SimulatedRun run = RunOn(dir, kDemoFirmware, {"--if-changed", "--sim-checksum", "ADD_11"});
  ASSERT_TRUE(run.result.exited) << Describe(run.result);
  EXPECT_EQ(run.result.exitCode, 0) << Describe(run.result);
  EXPECT_TRUE(
      Contains(run.result.out, "already on the ECU: " + kDemoFirmware +
                                   " (2 segments, 20480 bytes), verified by reading back 20480 bytes in "))
      << run.result.out;
  EXPECT_GT(Commands(run, "UPLOAD"), 0u);
  ExpectNothingProgrammed(run);
}

// An ECU that cannot be verified in a session that programmed nothing fails a verify-only, saying why.
struct UnverifiableCase {
  const char* name;
  std::vector<std::string> ecu;  // the simulated ECU's options
  const char* reason;
};

void PrintTo(const UnverifiableCase& unverifiable, std::ostream* os) {
  *os << unverifiable.name;
}

class VerifyOnlyUnverifiable : public testing::TestWithParam<UnverifiableCase> {};

TEST_P(VerifyOnlyUnverifiable, ExitsOneSayingWhy) {
  TempDir dir;
  std::vector<std::string> args{"--verify-only"};
  args.insert(args.end(), GetParam().ecu.begin(), GetParam().ecu.end());
  const SimulatedRun run = RunOn(dir, kDemoFirmware, args);
  ASSERT_TRUE(run.result.exited) << Describe(run.result);
  EXPECT_EQ(run.result.exitCode, 1) << Describe(run.result);
  EXPECT_TRUE(Contains(run.result.err,
                       "nativeflash: verifying " + kDemoFirmware + " failed: the ECU cannot be verified: "))
      << run.result.err;
  EXPECT_TRUE(Contains(run.result.err, GetParam().reason)) << run.result.err;
  EXPECT_FALSE(Contains(run.result.err, "--no-verify"))
      << "a verify-only run has no flash to leave the verify out of";
  ExpectNothingProgrammed(run);
}

INSTANTIATE_TEST_SUITE_P(
    Tool, VerifyOnlyUnverifiable,
    testing::Values(
        UnverifiableCase{"RefusesReadsWhileProgramming",
                         {"--sim-refuse-reads-while-programming"},
                         "with ERR_PGM_ACTIVE (no checksum while programming is active; a session that "
                         "programmed nothing does not end programming)"},
        UnverifiableCase{"AnAdditiveSumAloneInModeStrong",
                         {"--sim-checksum", "ADD_11", "--sim-no-upload"},
                         "checked by ADD_11 checksum only: errors that cancel are not caught; pass "
                         "--verify checksum to accept it (weak)"}),
    [](const testing::TestParamInfo<UnverifiableCase>& param) { return param.param.name; });

TEST(ForTheLine, VerifyOnlyJsonSaysEqual) {
  const ChildResult run = RunChild(kNativeflash, {"--json", "--simulate", "--sim-baud", "0", "--sim-memory",
                                                  kDemoFirmware, "--verify-only", kDemoFirmware});
  ASSERT_TRUE(run.exited) << Describe(run);
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(run.err, "");
  const json result = ResultOf(run);
  EXPECT_TRUE(result.value("ok", false));
  EXPECT_EQ(result.value("job", ""), "verify-only");
  EXPECT_EQ(result.value("outcome", ""), "equal");
  EXPECT_EQ(result["verify"].value("checksummedBytes", 0u), 20480u);
  EXPECT_TRUE(result["failure"].is_null());
}

}  // namespace
}  // namespace CliTest
