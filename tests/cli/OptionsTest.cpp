/*
 * Checks how a command line and the values of two environment variables become either a set of
 * options or a refusal with an exit status and a reason. No process is started: the tests call the
 * parser directly and hand it the environment's values as arguments, so the variables of the
 * machine play no part. A parse gives options when the run may go ahead; otherwise it gives an
 * exit code with a text, on out for help and version and on err for bad usage. Tables of cases
 * drive the refusals, the forms of --simulate and the order of arguments, and single tests cover
 * defaults and the meaning of each value.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "nativeflasher_c.h"
#include "openblt_ext.h"

namespace Cli {
namespace {

// Takes the arguments without the program's name and adds it, as a real argv has it in front. A
// null verifySkipEnvironment stands for a variable that is not set, which is also the default; ""
// stands for one that is set but empty.
ParseResult Parse(std::vector<std::string> args, const char* verifySkipEnvironment = nullptr) {
  args.insert(args.begin(), "nativeflash");
  std::vector<const char*> argv;
  // The pointers lead into the strings of args, so this loop has to come after the insert above: a
  // later change to args could move the strings and leave the pointers dangling.
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), verifySkipEnvironment);
}

// A command line that must be refused, with a piece of the message that shows it was refused for
// the right reason.
struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  const char* errorText;  // expected in the error output
};

// Shows the case by its name in GoogleTest's messages, where the struct would otherwise appear as
// raw bytes.
void PrintTo(const UsageCase& usage, std::ostream* os) {
  *os << usage.name;
}

// The case's name becomes the end of the test's name, as in
// Options/BadUsage.ExitsTwoWithAReason/WaitNan, so the names in a table must be unique and hold
// only letters, digits and underscores.
class BadUsage : public testing::TestWithParam<UsageCase> {};

// The text is looked for anywhere in the error output. A case can therefore give the whole message
// where the wording matters, or only the offending value, such as "b.srec" for a second file.
TEST_P(BadUsage, ExitsTwoWithAReason) {
  const ParseResult result = Parse(GetParam().args);
  EXPECT_FALSE(result.options.has_value());
  EXPECT_EQ(result.exitCode, kExitUsage);
  EXPECT_NE(result.err.find(GetParam().errorText), std::string::npos) << result.err;
}

// The limits are tested from just outside: 0 and 33 for the count of 1..32, -1 for the wait,
// 5000000 for the baud rate. NaN has cases of its own because it is neither below 0 nor above
// 86400, so a check for those two alone would let it pass. The byte 0xFF never occurs in UTF-8,
// and 0xC3 opens a two-byte character that the end of the string cuts off. --verify-skip is
// refused both with --no-verify and with --verify none, which mean the same but give different
// messages.
INSTANTIATE_TEST_SUITE_P(
    Options, BadUsage,
    testing::Values(
        UsageCase{"NoArguments", {}, "nativeflash: FIRMWARE is required"},
        UsageCase{
            "NoPortNorSimulate", {"fw.srec"}, "nativeflash: Either --port DEVICE or --simulate is required"},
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
        UsageCase{"PortNotUtf8", {"--port", "/dev/tty\xc3", "fw.srec"}, "not valid UTF-8"},
        UsageCase{
            "SimChecksumUnknown", {"--simulate", "--sim-checksum", "MD5", "fw.srec"}, "--sim-checksum MD5: "},
        UsageCase{"SimChecksumWithoutSimulate",
                  {"--port", "/dev/ttyS0", "--sim-checksum", "none", "fw.srec"},
                  "requires --simulate"},
        UsageCase{"SimNoUploadWithoutSimulate",
                  {"--port", "/dev/ttyS0", "--sim-no-upload", "fw.srec"},
                  "requires --simulate"},
        UsageCase{"SimSignatureNotAnAddress",
                  {"--simulate", "--sim-signature-at", "vector", "fw.srec"},
                  "--sim-signature-at vector: not a 32-bit address"},
        UsageCase{"SimulateNone", {"--simulate=0", "fw.srec"}, "nativeflash: --simulate: 0 is not in 1..32"},
        UsageCase{"SimulateTooMany",
                  {"--simulate", "33", "fw.srec"},
                  "nativeflash: --simulate: 33 is not in 1..32"},
        UsageCase{"SamePortTwice",
                  {"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB0", "fw.srec"},
                  "--port /dev/ttyUSB0 is given twice"},
        UsageCase{"FaultForAnEcuBeyondTheCount",
                  {"--simulate=4", "--sim-fault", "5:error:PROGRAM#3", "fw.srec"},
                  "--sim-fault 5:error:PROGRAM#3: ECU 5 is not one of the 4 simulated ECUs (1 to 4)"},
        UsageCase{"FaultForEcuZero",
                  {"--simulate=4", "--sim-fault", "0:error:PROGRAM#3", "fw.srec"},
                  "ECU 0 is not one of the 4"},
        UsageCase{"TargetedFaultMalformed",
                  {"--simulate=4", "--sim-fault", "2:no-such-fault", "fw.srec"},
                  "--sim-fault 2:no-such-fault: "},
        UsageCase{"WaitNegative",
                  {"--simulate", "--wait", "-1", "fw.srec"},
                  "nativeflash: --wait: -1 is not in 0..86400"},
        UsageCase{"WaitNotANumber",
                  {"--simulate", "--wait", "long", "fw.srec"},
                  "nativeflash: --wait: long is not a number"},
        UsageCase{"WaitNan", {"--simulate", "--wait", "nan", "fw.srec"}, "--wait: nan is not in 0..86400"},
        UsageCase{"WaitNanInCapitals",
                  {"--simulate", "--wait", "NaN", "fw.srec"},
                  "--wait: NaN is not in 0..86400"},
        UsageCase{"SimBaudAboveTheTop",
                  {"--simulate", "--sim-baud", "5000000", "fw.srec"},
                  "nativeflash: --sim-baud: 5000000 is not in 0..4000000"},
        UsageCase{"SimBootDelayWithoutSimulate",
                  {"--port", "/dev/ttyS0", "--sim-boot-delay", "3000", "fw.srec"},
                  "requires --simulate"},
        UsageCase{"VerifySkipAndNoVerify",
                  {"--simulate", "--no-verify", "--verify-skip", "0x08004188:4", "fw.srec"},
                  "excludes"},
        UsageCase{"VerifySkipAndVerifyNone",
                  {"--simulate", "--verify", "none", "--verify-skip", "0x08004188:4", "fw.srec"},
                  "--verify-skip needs a verify"},
        UsageCase{"VerifyModeUnknown", {"--simulate", "--verify", "crc", "fw.srec"}, "--verify"},
        UsageCase{"VerifyAndNoVerify",
                  {"--simulate", "--verify", "checksum", "--no-verify", "fw.srec"},
                  "excludes"},
        UsageCase{
            "VerifyOnlyAndIfChanged", {"--simulate", "--verify-only", "--if-changed", "fw.srec"}, "excludes"},
        UsageCase{
            "VerifyOnlyAndNoVerify", {"--simulate", "--verify-only", "--no-verify", "fw.srec"}, "excludes"},
        UsageCase{"VerifyOnlyAndVerifyNone",
                  {"--simulate", "--verify-only", "--verify", "none", "fw.srec"},
                  "--verify-only needs a verify mode: --verify none leaves it nothing to do"},
        UsageCase{"TraceOfSeveralEcus",
                  {"--simulate=2", "--trace", "t.txt", "fw.srec"},
                  "--trace t.txt: one trace file takes the packets of one ECU only"},
        UsageCase{"CommandLogOfSeveralEcus",
                  {"--simulate=2", "--sim-command-log", "c.log", "fw.srec"},
                  "--sim-command-log c.log: one command log takes the commands of one simulated ECU only"},
        UsageCase{"SimMemoryWithoutSimulate",
                  {"--port", "/dev/ttyS0", "--sim-memory", "old.srec", "fw.srec"},
                  "requires --simulate"},
        UsageCase{"SimProtectWithoutSimulate",
                  {"--port", "/dev/ttyS0", "--sim-protect", "example", "fw.srec"},
                  "requires --simulate"},
        UsageCase{"SimProtectUnknown",
                  {"--simulate", "--sim-protect", "secret", "fw.srec"},
                  "--sim-protect secret: invalid protection 'secret': unknown algorithm"},
        UsageCase{"SimProtectSeedTooLong",
                  {"--simulate", "--sim-protect", "reject:300", "fw.srec"},
                  "--sim-protect reject:300: "},
        UsageCase{
            "SeedKeyEmpty", {"--simulate", "--seed-key", "", "fw.srec"}, "--seed-key: the path is empty"}),
    [](const testing::TestParamInfo<UsageCase>& param) { return param.param.name; });

}  // namespace

// Stands outside the unnamed namespace because GoogleTest looks for it through the namespace of
// the argument's type, and that lookup does not enter an unnamed namespace inside it. A range of 4
// bytes at 0x08004188 prints as 0x8004188:0x4. The closing std::dec matters to whatever is written
// to the same stream next.
void PrintTo(const SkipRange& range, std::ostream* os) {
  *os << std::hex << "0x" << range.address << ":0x" << range.length << std::dec;
}

namespace {

// Malformed ADDR:LEN values, each given to --verify-skip and in NATIVEFLASH_VERIFY_SKIP.
struct SkipCase {
  const char* name;
  const char* value;
  const char* reason;  // expected in the error output
};

void PrintTo(const SkipCase& skip, std::ostream* os) {
  *os << skip.name;
}

// One table for two suites, so that the option and the variable refuse the same values for the
// same reasons. The text is parted at the first colon: of "0x08004188:4:1" the length is "4:1",
// which is why the length is blamed and not the form. In PastTheTop the last byte would lie at
// 0xFFFFFFFE + 3 - 1 = 0x100000000, one beyond the 32-bit addresses.
constexpr SkipCase kMalformedSkips[] = {
    {"Empty", "", "is not ADDR:LEN"},
    {"NoLength", "0x08004188", "is not ADDR:LEN"},
    {"EmptyLength", "0x08004188:", "the length is not a number from 1 on"},
    {"EmptyAddress", ":4", "the address is not a 32-bit number"},
    {"ZeroLength", "0x08004188:0", "the length is not a number from 1 on"},
    {"NegativeLength", "0x08004188:-4", "the length is not a number from 1 on"},
    {"AddressNotANumber", "vector:4", "the address is not a 32-bit number"},
    {"BareHexPrefix", "0x:4", "the address is not a 32-bit number"},
    {"AddressAbove32Bits", "0x100000000:4", "the address is not a 32-bit number"},
    {"ThreeFields", "0x08004188:4:1", "the length is not a number from 1 on"},
    {"Blank", "0x08004188: 4", "the length is not a number from 1 on"},
    {"PastTheTop", "0xFFFFFFFE:3", "the range passes 0xFFFFFFFF"},
};

class MalformedSkipOption : public testing::TestWithParam<SkipCase> {};

// Each value is given to --verify-skip as an argument of its own, so the empty one also reaches
// the parser as a value.
TEST_P(MalformedSkipOption, ExitsTwoNamingTheOptionAndTheValue) {
  const ParseResult result = Parse({"--simulate", "--verify-skip", GetParam().value, "fw.srec"});
  EXPECT_FALSE(result.options.has_value());
  EXPECT_EQ(result.exitCode, kExitUsage);
  // The quotes are part of the expected text: for the empty value the message has to read
  // --verify-skip '', which still shows what was wrong.
  EXPECT_NE(result.err.find("--verify-skip '" + std::string(GetParam().value) + "'"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(GetParam().reason), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Options, MalformedSkipOption, testing::ValuesIn(kMalformedSkips),
                         [](const testing::TestParamInfo<SkipCase>& param) { return param.param.name; });

class MalformedSkipEnvironment : public testing::TestWithParam<SkipCase> {};

// Covers the same values as MalformedSkipOption, here as an element of the variable's list.
TEST_P(MalformedSkipEnvironment, ExitsTwoNamingTheVariableAndTheValue) {
  // The bad range behind a good one: every element is checked (an empty one too, unlike an empty variable).
  const std::string value = std::string("0x08004188:4,") + GetParam().value;
  const ParseResult result = Parse({"--simulate", "fw.srec"}, value.c_str());
  EXPECT_FALSE(result.options.has_value());
  EXPECT_EQ(result.exitCode, kExitUsage);
  // Only the bad element is quoted, not the whole list, so the user sees which one to mend. For
  // the case Empty the list is "0x08004188:4,", and the empty text behind its last comma is the
  // element refused.
  EXPECT_NE(result.err.find("NATIVEFLASH_VERIFY_SKIP: '" + std::string(GetParam().value) + "'"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(GetParam().reason), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Options, MalformedSkipEnvironment, testing::ValuesIn(kMalformedSkips),
                         [](const testing::TestParamInfo<SkipCase>& param) { return param.param.name; });

// An empty element is refused at the start and in the middle of a list as well. The third value
// shows that only the comma parts the ranges: with a semicolon the text stays one element, whose
// length "4;0x1:1" is no number.
TEST(Options, MalformedSkipEnvironmentListsExitTwo) {
  for (const char* value : {",0x08004188:4", "0x08004188:4,,0x0800418C:4", "0x08004188:4;0x1:1"}) {
    const ParseResult result = Parse({"--simulate", "fw.srec"}, value);
    EXPECT_EQ(result.exitCode, kExitUsage) << value;
    EXPECT_NE(result.err.find("NATIVEFLASH_VERIFY_SKIP: "), std::string::npos) << result.err;
  }
}

// Without an option or a variable the verify is on, in its strong mode and over every byte.
TEST(Options, VerifiesByDefault) {
  const ParseResult result = Parse({"--simulate", "fw.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_EQ(result.options->verifyMode, FlashJob::VerifyMode::Strong);
  EXPECT_TRUE(result.options->verifySkips.empty());
}

// Gives the same mode as --verify none, which VerifyModes checks.
TEST(Options, NoVerify) {
  const ParseResult result = Parse({"--simulate", "--no-verify", "fw.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_EQ(result.options->verifyMode, FlashJob::VerifyMode::None);
}

// Takes each word that --verify accepts to its mode. A word outside this list is refused, as the
// case VerifyModeUnknown in the table above shows with "crc".
TEST(Options, VerifyModes) {
  for (const auto& [text, mode] : {std::pair{"strong", FlashJob::VerifyMode::Strong},
                                   std::pair{"checksum", FlashJob::VerifyMode::Checksum},
                                   std::pair{"readback", FlashJob::VerifyMode::ReadBack},
                                   std::pair{"none", FlashJob::VerifyMode::None}}) {
    const ParseResult result = Parse({"--simulate", "--verify", text, "fw.srec"});
    ASSERT_TRUE(result.options.has_value()) << text << ": " << result.err;
    EXPECT_EQ(result.options->verifyMode, mode) << text;
  }
}

// The variable adds to the options' ranges and does not replace them; its ranges come after
// theirs. Numbers may be decimal or hexadecimal, with 0x or 0X: 134234368 is 0x08004100, and a
// length of 0x10 is 16.
TEST(Options, SkipRangesOfTheOptionsThenOfTheEnvironment) {
  const ParseResult result =
      Parse({"--simulate", "--verify-skip", "0x08004188:4", "--verify-skip", "134234368:0x10", "fw.srec"},
            "0x0800401c:4,0X08010000:2");
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_EQ(result.options->verifySkips,
            (std::vector<SkipRange>{{0x08004188, 4}, {0x08004100, 16}, {0x0800401C, 4}, {0x08010000, 2}}));
}

// An empty variable counts as one that is not set. This differs from an empty element in a list,
// which MalformedSkipEnvironment expects to be refused.
TEST(Options, EmptySkipEnvironmentIsNoRange) {
  const ParseResult result = Parse({"--simulate", "fw.srec"}, "");
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_TRUE(result.options->verifySkips.empty());
}

// The first range ends exactly at 0xFFFFFFFC + 4 - 1 = 0xFFFFFFFF and is allowed, while the case
// PastTheTop goes one byte further. Address plus length is 0x100000000 here, which in 32 bits
// would wrap to 0, so the limit cannot be checked with a plain 32-bit sum. The second range has
// the greatest length that fits.
TEST(Options, SkipRangeUpToTheTopOfTheAddressSpace) {
  std::string error;
  EXPECT_EQ(ParseSkipRange("0xFFFFFFFC:4", error), (SkipRange{0xFFFFFFFC, 4})) << error;
  EXPECT_EQ(ParseSkipRange("0:0xFFFFFFFF", error), (SkipRange{0, 0xFFFFFFFF})) << error;
}

// The kind of job and the verify mode are set apart from each other. --if-changed may go with
// --no-verify, while --verify-only may not, as the cases of BadUsage show, but it does take a
// weaker mode such as checksum.
TEST(Options, KindsOfJob) {
  EXPECT_EQ(Parse({"--simulate", "fw.srec"}).options->kind, FlashJob::JobKind::Flash);
  EXPECT_EQ(Parse({"--simulate", "--verify-only", "fw.srec"}).options->kind, FlashJob::JobKind::VerifyOnly);
  EXPECT_EQ(Parse({"--simulate", "--if-changed", "--no-verify", "fw.srec"}).options->kind,
            FlashJob::JobKind::IfChanged);
  const ParseResult checksum = Parse({"--simulate", "--verify-only", "--verify", "checksum", "fw.srec"});
  ASSERT_TRUE(checksum.options) << checksum.err;
  EXPECT_EQ(checksum.options->verifyMode, FlashJob::VerifyMode::Checksum);
}

// --seed-key names the key library, else NATIVEFLASH_SEED_KEY does; an empty variable names none.
TEST(Options, KeyLibraryOfTheOptionOrTheEnvironment) {
  // Builds its own argv because Parse above has no argument for this variable, which ParseOptions
  // takes as its fourth. The arguments are complete before pointers to them are taken. The lambda
  // returns by value, so the path is copied out before the temporary parse result is gone.
  const auto keyOf = [](std::vector<std::string> args, const char* environment) {
    args.insert(args.begin(), "--simulate");
    args.push_back("fw.srec");
    std::vector<const char*> argv{"nativeflash"};
    for (const std::string& arg : args) {
      argv.push_back(arg.c_str());
    }
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), nullptr, environment).options->seedKey;
  };
  // The four calls go through the choices in turn: nothing given, an empty variable, the variable
  // alone, and both, where the option wins.
  EXPECT_EQ(keyOf({}, nullptr), std::nullopt);
  EXPECT_EQ(keyOf({}, ""), std::nullopt);
  EXPECT_EQ(keyOf({}, "/opt/keys/env.so"), "/opt/keys/env.so");
  EXPECT_EQ(keyOf({"--seed-key", "./option.so"}, "/opt/keys/env.so"), "./option.so");
}

// The value of --sim-protect has three fields: "example:16:generator=9" names the algorithm, a
// seed length of 16 and 9 as the seed of the generator. The three file options keep their names as
// they were written.
TEST(Options, SimulatedEcuPreloadedProtectedAndLogged) {
  const ParseResult result =
      Parse({"--simulate", "--sim-memory", "old.srec", "--sim-command-log", "c.log", "--sim-protect",
             "example:16:generator=9", "--trace", "t.txt", "fw.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_EQ(result.options->simMemory, "old.srec");
  EXPECT_EQ(result.options->simCommandLog, "c.log");
  EXPECT_EQ(result.options->traceFile, "t.txt");
  // Ends the test if no protection was set, because the lines below read through the optional.
  ASSERT_TRUE(result.options->simProtect);
  EXPECT_EQ(result.options->simProtect->algorithm, Sim::KeyAlgorithm::Example);
  EXPECT_EQ(result.options->simProtect->seedLength, 16u);
  EXPECT_EQ(result.options->simProtect->generatorSeed, 9u);
}

// A single port is kept as a list of one, the same form that several ports have, and leaves
// simulate false.
TEST(Options, PortRun) {
  const ParseResult result = Parse({"--port", "/dev/ttyUSB0", "-v", "--log", "flash.log", "fw.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_EQ(result.options->firmware, "fw.srec");
  EXPECT_EQ(result.options->ports, std::vector<std::string>{"/dev/ttyUSB0"});
  EXPECT_FALSE(result.options->simulate);
  EXPECT_EQ(result.options->verbosity, Verbosity::Verbose);
  EXPECT_EQ(result.options->logFile, "flash.log");
}

// A baud rate of 0 is the lowest value allowed and must arrive as 0, not as the default of 115200.
// The path has letters beyond ASCII, which must come through unchanged, in contrast to the paths
// in BadUsage that are not valid UTF-8.
TEST(Options, SimulateRunWithItsOptions) {
  const ParseResult result = Parse({"--simulate", "-q", "--sim-baud", "0", "Prüfstand/ä.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_TRUE(result.options->simulate);
  EXPECT_TRUE(result.options->ports.empty());
  EXPECT_EQ(result.options->verbosity, Verbosity::Quiet);
  EXPECT_EQ(result.options->simBaud, 0u);
  EXPECT_EQ(result.options->firmware, "Prüfstand/ä.srec");
}

// --sim-no-upload is a switch that turns something off: simUpload is true until it is given. The
// checksum's name is accepted in lower case.
TEST(Options, SimulatedEcuVariants) {
  const ParseResult result =
      Parse({"--simulate", "--sim-checksum", "add_44", "--sim-no-upload",
             "--sim-refuse-reads-while-programming", "--sim-signature-at", "0x08004188", "fw.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_EQ(result.options->simChecksum, Sim::ChecksumType::Add44);
  EXPECT_FALSE(result.options->simUpload);
  EXPECT_TRUE(result.options->simRefuseReadsWhileProgramming);
  EXPECT_EQ(result.options->simSignatureAt, 0x08004188u);
  // "none" is a value like the others and sets the option to ChecksumType::None. That is not the
  // same as leaving --sim-checksum out, where the next test expects an empty optional.
  EXPECT_EQ(Parse({"--simulate", "--sim-checksum", "none", "fw.srec"}).options->simChecksum,
            Sim::ChecksumType::None);
}

// Pins the values of a run that gives no further option. The checksum and the signature's address
// stay empty optionals, so later code can tell "not given" from every value a user could give.
TEST(Options, SimulatorPacesAtTheComponentsLineRateByDefault) {
  const ParseResult result = Parse({"--simulate", "fw.srec"});
  ASSERT_TRUE(result.options.has_value());
  EXPECT_EQ(result.options->simBaud, 115200u);
  EXPECT_EQ(result.options->verbosity, Verbosity::Normal);
  EXPECT_TRUE(result.options->simFaults.empty());
  EXPECT_FALSE(result.options->simChecksum.has_value());
  EXPECT_TRUE(result.options->simUpload);
  EXPECT_FALSE(result.options->simRefuseReadsWhileProgramming);
  EXPECT_FALSE(result.options->simSignatureAt.has_value());
}

// The forms of --simulate: a count in the option's own forms, and the file after a bare --simulate.
struct SimulateCase {
  const char* name;
  std::vector<std::string> args;
  std::uint32_t count;
};

void PrintTo(const SimulateCase& simulate, std::ostream* os) {
  *os << simulate.name;
}

class SimulateForm : public testing::TestWithParam<SimulateCase> {};

// EcuCount has to give the same number as simulateCount, as a simulated run has no ports to count.
TEST_P(SimulateForm, TakesTheCountAndLeavesTheFile) {
  const ParseResult result = Parse(GetParam().args);
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_TRUE(result.options->simulate);
  EXPECT_EQ(result.options->simulateCount, GetParam().count);
  EXPECT_EQ(result.options->firmware, "fw.srec");
  EXPECT_EQ(EcuCount(*result.options), GetParam().count);
}

// After a bare --simulate or -s the parser must tell a count from the next argument: "8" is taken
// as the count, while "fw.srec" stays the file and "--sim-baud" stays an option, both leaving the
// count at 1. Most uses 32, the greatest count allowed; the cases SimulateNone and SimulateTooMany
// of BadUsage lie just beyond the two ends.
INSTANTIATE_TEST_SUITE_P(
    Options, SimulateForm,
    testing::Values(SimulateCase{"Bare", {"--simulate", "fw.srec"}, 1},
                    SimulateCase{"BareAfterTheFile", {"fw.srec", "--simulate"}, 1},
                    SimulateCase{"Short", {"-s", "fw.srec"}, 1},
                    SimulateCase{"Equals", {"--simulate=8", "fw.srec"}, 8},
                    SimulateCase{"Separate", {"--simulate", "8", "fw.srec"}, 8},
                    SimulateCase{"ShortSeparate", {"-s", "4", "fw.srec"}, 4},
                    SimulateCase{"Most", {"--simulate=32", "fw.srec"}, 32},
                    SimulateCase{"BeforeOtherOptions", {"--simulate", "--sim-baud", "0", "fw.srec"}, 1}),
    [](const testing::TestParamInfo<SimulateCase>& param) { return param.param.name; });

// The long and the short form fill one list in the order given. It is not sorted: /dev/ttyACM0 was
// written last and stays last, though it comes before the others in the alphabet. EcuCount is the
// number of ports here. The wait must be an empty optional and not zero, since 0 is a value that
// --wait accepts.
TEST(Options, SeveralPortsInTheirOrder) {
  const ParseResult result =
      Parse({"-p", "/dev/ttyUSB0", "--port", "/dev/ttyUSB1", "-p", "/dev/ttyACM0", "--json", "fw.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_EQ(result.options->ports,
            (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"}));
  EXPECT_EQ(EcuCount(*result.options), 3u);
  EXPECT_TRUE(result.options->json);
  EXPECT_FALSE(result.options->wait.has_value());
}

// Every order a person writes: options before and after FIRMWARE, and an option that may repeat taking one
// value each time, so that it never takes the file.
struct OrderCase {
  // Every member has a default, so a case names only what differs from a plain run, and a new
  // member can be added without touching the cases already written.
  const char* name = "";
  std::vector<std::string> args = {};
  std::vector<std::string> ports = {};  // none: --simulate
  std::vector<std::string> faults = {};
  std::vector<SkipRange> skips = {};
  Verbosity verbosity = Verbosity::Normal;
  bool json = false;
  FlashJob::VerifyMode verify = FlashJob::VerifyMode::Strong;
};

void PrintTo(const OrderCase& order, std::ostream* os) {
  *os << order.name;
}

class ArgumentOrder : public testing::TestWithParam<OrderCase> {};

// Checks every field of the case each time, the unnamed ones against their defaults. So an option
// that was lost, or one that was set without being given, fails the test as well.
TEST_P(ArgumentOrder, FindsTheFileAndEveryOption) {
  const OrderCase& order = GetParam();
  const ParseResult result = Parse(order.args);
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_EQ(result.options->firmware, "app.srec");
  EXPECT_EQ(result.options->ports, order.ports);
  // The faults are compared by the text they were given as, which needs no comparison of the
  // parsed faults and reads well in a failure message.
  std::vector<std::string> faults;
  for (const SimFault& fault : result.options->simFaults) {
    faults.push_back(fault.text);
  }
  EXPECT_EQ(faults, order.faults);
  // A case without ports must be a simulated run, since one of the two is required and they
  // exclude each other.
  EXPECT_EQ(result.options->simulate, order.ports.empty());
  EXPECT_EQ(result.options->verifySkips, order.skips);
  EXPECT_EQ(result.options->verbosity, order.verbosity);
  EXPECT_EQ(result.options->json, order.json);
  EXPECT_EQ(result.options->verifyMode, order.verify);
}

// The cases with something on both sides of the file show that a repeated option goes on with the
// same list after it. In FaultsAroundTheFile the first --sim-fault even stands before --simulate,
// which it requires: that rule is checked on the whole command line, not argument by argument. The
// "--" in the last case ends the options, and what follows is the file.
INSTANTIATE_TEST_SUITE_P(
    Options, ArgumentOrder,
    testing::Values(OrderCase{.name = "PortBeforeTheFile",
                              .args = {"--port", "/dev/ttyUSB0", "app.srec"},
                              .ports = {"/dev/ttyUSB0"}},
                    OrderCase{.name = "OptionAfterTheFile",
                              .args = {"--port", "/dev/ttyUSB0", "app.srec", "--no-verify"},
                              .ports = {"/dev/ttyUSB0"},
                              .verify = FlashJob::VerifyMode::None},
                    OrderCase{.name = "ShortPortThenQuiet",
                              .args = {"-p", "/dev/ttyUSB0", "app.srec", "-q"},
                              .ports = {"/dev/ttyUSB0"},
                              .verbosity = Verbosity::Quiet},
                    OrderCase{.name = "FileFirst",
                              .args = {"app.srec", "-p", "/dev/ttyUSB0", "--json"},
                              .ports = {"/dev/ttyUSB0"},
                              .json = true},
                    OrderCase{.name = "PortWithEquals",
                              .args = {"--port=/dev/ttyUSB0", "app.srec", "-v"},
                              .ports = {"/dev/ttyUSB0"},
                              .verbosity = Verbosity::Verbose},
                    OrderCase{.name = "TwoPortsThenTheFile",
                              .args = {"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "app.srec"},
                              .ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
                    OrderCase{.name = "PortsAroundTheFile",
                              .args = {"-p", "/dev/ttyUSB0", "app.srec", "-p", "/dev/ttyUSB1"},
                              .ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
                    OrderCase{.name = "SkipRangeThenTheFile",
                              .args = {"--port", "/dev/ttyUSB0", "--verify-skip", "0x08004188:4", "app.srec"},
                              .ports = {"/dev/ttyUSB0"},
                              .skips = {{0x08004188, 4}}},
                    OrderCase{.name = "SkipRangesAroundTheFile",
                              .args = {"--verify-skip", "0x08004188:4", "app.srec", "--verify-skip",
                                       "0x08010000:2", "-p", "/dev/ttyUSB0"},
                              .ports = {"/dev/ttyUSB0"},
                              .skips = {{0x08004188, 4}, {0x08010000, 2}}},
                    OrderCase{.name = "FaultThenTheFile",
                              .args = {"--simulate", "--sim-fault", "error:PROGRAM_MAX#10", "app.srec"},
                              .faults = {"error:PROGRAM_MAX#10"}},
                    OrderCase{.name = "FaultsAroundTheFile",
                              .args = {"--sim-fault", "silent:PROGRAM_RESET", "app.srec", "--simulate",
                                       "--sim-fault", "error:PROGRAM#3"},
                              .faults = {"silent:PROGRAM_RESET", "error:PROGRAM#3"}},
                    OrderCase{
                        .name = "LogAndWaitAfterTheFile",
                        .args = {"app.srec", "--log", "flash.log", "--wait", "3", "--port", "/dev/ttyUSB0"},
                        .ports = {"/dev/ttyUSB0"}},
                    OrderCase{.name = "AfterTheEndOfOptions",
                              .args = {"-p", "/dev/ttyUSB0", "--", "app.srec"},
                              .ports = {"/dev/ttyUSB0"}}),
    [](const testing::TestParamInfo<OrderCase>& param) { return param.param.name; });

// The two options have different units: --wait takes seconds, with fractions, so 2.5 becomes 2500
// ms, while --sim-boot-delay is given in milliseconds.
TEST(Options, WaitInSecondsAndTheBootDelay) {
  const ParseResult result = Parse({"--simulate", "--sim-boot-delay", "3000", "--wait", "2.5", "fw.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  EXPECT_EQ(result.options->wait, std::chrono::milliseconds(2500));
  EXPECT_EQ(result.options->simBootDelay, std::chrono::milliseconds(3000));
}

// A fault without a number applies to each of the four ECUs, one with a number only to that ECU.
// The order of the command line is kept within each list: ECU 2 has its own fault before the
// common one, ECU 4 after it.
TEST(Options, FaultsForEveryEcuAndForOne) {
  const ParseResult result = Parse({"--simulate=4", "--sim-fault", "2:error:PROGRAM#3", "--sim-fault",
                                    "silent:CONNECT", "--sim-fault", "4:noise:100:both", "fw.srec"});
  ASSERT_TRUE(result.options.has_value()) << result.err;
  // Gathers the texts of the faults that one ECU gets. The number in front is not part of the
  // text, so "2:error:PROGRAM#3" is expected as "error:PROGRAM#3".
  const auto texts = [&](std::uint32_t ecu) {
    std::vector<std::string> found;
    for (const SimFault& fault : FaultsOf(*result.options, ecu)) {
      found.push_back(fault.text);
    }
    return found;
  };
  EXPECT_EQ(texts(1), std::vector<std::string>{"silent:CONNECT"});
  EXPECT_EQ(texts(2), (std::vector<std::string>{"error:PROGRAM#3", "silent:CONNECT"}));
  EXPECT_EQ(texts(3), std::vector<std::string>{"silent:CONNECT"});
  EXPECT_EQ(texts(4), (std::vector<std::string>{"silent:CONNECT", "noise:100:both"}));
  // Beyond the text, the parsed fault must be right too: the first one for ECU 2 has to be an
  // error at a command.
  EXPECT_EQ(FaultsOf(*result.options, 2).front().fault.kind, Sim::FaultKind::ErrorAtCommand);
}

// A call for help gives no options, so nothing is flashed, but it is no error either: the status
// is the one for success and the text goes to out, not to err.
TEST(Options, HelpNamesTheExitStatuses) {
  const ParseResult result = Parse({"--help"});
  EXPECT_FALSE(result.options.has_value());
  EXPECT_EQ(result.exitCode, kExitFlashed);
  for (const char* text : {"--port", "--simulate", "--quiet", "--verbose", "--log", "--json", "--wait",
                           "--sim-boot-delay", "--sim-baud", "--sim-fault", "--no-verify", "--verify-skip",
                           "--verify MODE", "NATIVEFLASH_VERIFY_SKIP", "Exit status", "  2  bad usage"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  }
}

// The help names this system's ports and speaks of nothing that only the other system has.
TEST(Options, HelpSpeaksOfThisSystemsPortsOnly) {
  const ParseResult result = Parse({"--help"});
#ifdef _WIN32
  // named has to appear in the help and foreign must not. The words are found inside longer ones
  // too, so "pty" also keeps a word like "empty" out of the help on Windows. The doubled
  // backslashes stand for the name \\.\pipe\NAME.
  const std::vector<const char*> named = {"e.g. COM3", "a named pipe \\\\.\\pipe\\NAME", "Ctrl-C"};
  const std::vector<const char*> foreign = {"/dev/", "HUPCL",   "DTR",    "pseudo-terminal",
                                            "pty",   "SIGTERM", "SIGHUP", "sysfs"};
#else
  // Outside Windows the lists are turned round: the port's path, the note on DTR and the signal
  // must be there, and the Windows names must not.
  const std::vector<const char*> named = {"e.g. /dev/ttyUSB0", "drops DTR (HUPCL)", "SIGTERM"};
  const std::vector<const char*> foreign = {"COM3", "named pipe", "Ctrl-Break", "Device Manager"};
#endif
  for (const char* text : named) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  }
  for (const char* text : foreign) {
    EXPECT_EQ(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  }
}

// The version, the commit where the source is a checkout, the build type, and the interfaces' versions: the
// loaded library's extensions and the C interface's header.
TEST(Options, VersionSaysWhatWasBuiltFromWhat) {
  // Like --help, --version ends without options and with the status for success, and its text goes
  // to out.
  const ParseResult result = Parse({"--version"});
  EXPECT_FALSE(result.options.has_value());
  EXPECT_EQ(result.exitCode, kExitFlashed);
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  // The strings of the first two lines are joined to the macros by the compiler, so
  // NF_TOOL_VERSION and NF_BUILD_TYPE have to be string literals; the two interface versions are
  // numbers and go through to_string.
  std::vector<std::string> expected{
      "nativeflash " NF_TOOL_VERSION, "build type " NF_BUILD_TYPE,
      "flash library extensions (openblt_ext.h) version " + std::to_string(BLT_EXT_VERSION),
      "C interface (nativeflasher_c.h) version " + std::to_string(NF_VERSION)};
  // The commit changes with the source, so its line is checked by pattern, 12 hexadecimal digits
  // with an optional "-dirty", and then taken out so that the rest can be compared exactly. Built
  // from anything but a checkout, the output must not have this line: it would stay in lines and
  // fail the comparison.
  if (NF_SOURCE_IS_CHECKOUT) {
    // Makes sure that there is a second line before lines[1] is read and erased.
    ASSERT_GE(lines.size(), 2u) << result.out;
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("commit [0-9a-f]{12}(-dirty)?"))) << lines[1];
    lines.erase(lines.begin() + 1);
  }
  EXPECT_EQ(lines, expected) << result.out;
}

}  // namespace
}  // namespace Cli
