// nativeflash and a protected ECU: unlocked with the example key library given by --seed-key or
// NATIVEFLASH_SEED_KEY (also for every ECU of a fleet, with seeds that change per connect), and each way it
// fails: no key source (the line says how to give one), a wrong key (one GET_SEED sequence and one UNLOCK,
// never a second, not even with --wait), a library that is missing, and a name that is not a path.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Files.h"
#include "TempDir.h"
#include "ToolFiles.h"
#include "ToolProcess.h"

namespace CliTest {
namespace {

using json = nlohmann::json;
using TestSupport::ChildResult;
using TestSupport::ReadFile;
using TestSupport::RunChild;
using TestSupport::TempDir;

std::size_t CommandsNamed(const std::vector<std::string>& log, const std::string& name) {
  return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& line) {
    return line == name || line.rfind(name + " ", 0) == 0;
  }));
}

TEST(SeedKey, AProtectedEcuIsUnlockedWithTheKeyLibraryFlashedAndVerified) {
  TempDir dir;
  const std::string log = dir.File("commands.log");
  const ChildResult result =
      RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", "--sim-protect", "example:64", "--seed-key",
                              kExampleKeyLibrary, "--sim-command-log", log, kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.out, ", programming locked (the example's keys, 64-byte seeds)")) << result.out;
  EXPECT_TRUE(Contains(result.out, "verified: the simulated ECU's memory equals " + kDemoFirmware))
      << result.out;
  const std::vector<std::string> commands = Lines(ReadFile(log));
  EXPECT_EQ(CommandsNamed(commands, "GET_SEED"), 1u);
  EXPECT_EQ(CommandsNamed(commands, "UNLOCK"), 1u);
}

TEST(SeedKey, TheEnvironmentNamesTheLibraryToo) {
  ToolProcess process;
  process.environment = {std::string("NATIVEFLASH_SEED_KEY=") + kExampleKeyLibrary};
  const ChildResult result =
      RunTool({"--simulate", "--sim-baud", "0", "--sim-protect", "example", kDemoFirmware}, process);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
}

// Three ECUs, each in a nativeflash of its own: the library reaches every one, whether named by the option or
// by the environment, and each ECU's seed is its own (a generator per ECU process, drawing anew per connect).
TEST(SeedKey, EveryEcuOfAFleetIsUnlocked) {
  for (const bool byOption : {true, false}) {
    ToolProcess process;
    std::vector<std::string> args{"--simulate=3", "--sim-baud", "0", "--sim-protect", "example:8"};
    if (byOption) {
      args.insert(args.end(), {"--seed-key", kExampleKeyLibrary});
    } else {
      process.environment = {std::string("NATIVEFLASH_SEED_KEY=") + kExampleKeyLibrary};
    }
    args.push_back(kDemoFirmware);
    const ChildResult result = RunTool(args, process);
    ASSERT_TRUE(result.exited) << Describe(result);
    EXPECT_EQ(result.exitCode, 0) << (byOption ? "--seed-key: " : "NATIVEFLASH_SEED_KEY: ")
                                  << Describe(result);
    EXPECT_TRUE(Contains(result.out, "3 of 3 ECUs flashed")) << result.out;
  }
}

TEST(SeedKey, WithoutAKeySourceTheLineSaysTheEcuIsLockedAndHowToGiveALibrary) {
  const ChildResult result = RunChild(
      kNativeflash, {"--json", "--simulate", "--sim-baud", "0", "--sim-protect", "example", kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  const json event = json::parse(Lines(result.out).back());
  const std::string message = event["failure"].value("message", "");
  EXPECT_EQ(event["failure"].value("category", ""), "ecu-locked");
  EXPECT_TRUE(Contains(message,
                       "(the ECU is locked: programming needs a key (GET_STATUS: PROTECTION 0x10), and "
                       "no key source is given: "))
      << message;
  EXPECT_TRUE(Contains(message,
                       "; give the ECU maker's key library with --seed-key LIBRARY (or "
                       "NATIVEFLASH_SEED_KEY)"))
      << message;
}

// A wrong key is sent once: the simulated ECU disconnects, and neither nativeflash nor its wait tries again.
TEST(SeedKey, AWrongKeyFailsAfterOneKeyAttemptEvenWithAWait) {
  TempDir dir;
  const std::string log = dir.File("commands.log");
  const ChildResult wrong =
      RunChild(kNativeflash, {"--simulate", "--sim-baud", "0", "--sim-protect", "reject:255", "--seed-key",
                              kExampleKeyLibrary, "--wait", "30", "--sim-command-log", log, kDemoFirmware});
  ASSERT_TRUE(wrong.exited) << Describe(wrong);
  EXPECT_EQ(wrong.exitCode, 1) << Describe(wrong);
  EXPECT_TRUE(Contains(wrong.err, "UNLOCK: the ECU refuses the key from key library " + kExampleKeyLibrary +
                                      " (error 0x25 ERR_ACCESS_LOCKED)"))
      << wrong.err;
  EXPECT_TRUE(Contains(wrong.err,
                       "; nativeflash does not try again: make sure the key library is the one for this "
                       "ECU first"))
      << wrong.err;
  // One connect; the seed of 255 bytes in two GET_SEED answers, the key in two UNLOCK packets, the second
  // refused; nothing after it.
  EXPECT_EQ(Lines(ReadFile(log)),
            (std::vector<std::string>{"CONNECT mode=0x00", "GET_STATUS", "GET_SEED mode=0 resource=0x10",
                                      "GET_SEED mode=1 resource=0x10", "UNLOCK length=255 key bytes=253",
                                      "UNLOCK length=2 key bytes=2"}));
}

struct KeyFailureCase {
  const char* name;
  std::vector<std::string> args;  // before the file
  int exitCode;
  const char* text;  // on standard error
};

void PrintTo(const KeyFailureCase& failure, std::ostream* os) {
  *os << failure.name;
}

class KeyLibraryFailure : public testing::TestWithParam<KeyFailureCase> {};

TEST_P(KeyLibraryFailure, IsToldWithItsReason) {
  std::vector<std::string> args{"--simulate", "--sim-baud", "0", "--sim-protect", "example"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  args.push_back(kDemoFirmware);
  const ChildResult result = RunChild(kNativeflash, args);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, GetParam().exitCode) << Describe(result);
  EXPECT_TRUE(Contains(result.err, GetParam().text)) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Tool, KeyLibraryFailure,
    testing::Values(
        KeyFailureCase{
            "Missing",
            {"--seed-key", "./no-such-key-library.so"},
            1,
            "nativeflash: key library ./no-such-key-library.so: cannot be loaded: ./no-such-key-library.so: "
            "cannot open shared object file: No such file or directory (BltSessionStart() failed."},
        KeyFailureCase{
            "NotAPath",
            {"--seed-key", "libkey.so"},
            2,
            "nativeflash: bad argument: --seed-key libkey.so: BltSessionSetKeyLibrary: key library "
            "'libkey.so': "}),
    [](const testing::TestParamInfo<KeyFailureCase>& param) { return param.param.name; });

}  // namespace
}  // namespace CliTest
