// The parts of a run over several ECUs and of --wait, driven directly: the status of an ECU from its
// child's events, its line, the compact form, the table, the child's arguments, the status block on the
// console, and which failed starts may pass when tried again.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Console.h"
#include "Files.h"
#include "FleetRun.h"
#include "FleetStatus.h"
#include "MemoryStream.h"
#include "TempDir.h"
#include "TestData.h"
#ifdef _WIN32
#endif

namespace Cli {
namespace {

using json = nlohmann::ordered_json;

// A child's event as its JSON line, read as the parent reads it.
void Apply(EcuStatus& status, const json& line) {
  // Dumping the event and decoding it again sends it through JsonLines::Decode, so a test cannot
  // give ApplyEvent anything that the line format is unable to carry.
  const std::optional<JsonLines::Decoded> decoded = JsonLines::Decode(line.dump());
  // ASSERT_TRUE leaves only this function, which therefore has to return void. If a line does not
  // decode, the test is marked failed but its caller goes on with the status unchanged.
  ASSERT_TRUE(decoded.has_value()) << line.dump();
  ApplyEvent(status, decoded->event);
}

// Brings an ECU into the middle of its work with a start and one progress event. Only the
// percentage is the caller's. The byte counts are fixed, so Programming(port, 40) still shows
// 12902 / 1024 = 12.6 KiB of 20.0 KiB, at 11468 / 1024 = 11.2 KiB/s. No number is set and the
// label is already the port, so the start event leaves the label as it is.
EcuStatus Programming(const std::string& port, int percent) {
  EcuStatus ecu;
  ecu.label = port;
  ecu.port = port;
  Apply(ecu, json{{"type", "start"}, {"port", port}, {"bytes", 20480}});
  Apply(ecu, json{{"type", "progress"},
                  {"phase", "programming"},
                  {"percent", percent},
                  {"bytesDone", 12902},
                  {"bytesTotal", 20480},
                  {"bytesPerSecond", 11468}});
  return ecu;
}

// Takes the ECU of Programming on to its result event. Both branches fill the verify and failure
// keys, with null where one does not apply, so a good and a bad result carry the same set of keys.
EcuStatus Finished(const std::string& port, bool ok) {
  EcuStatus ecu = Programming(port, 100);
  json result{{"type", "result"}, {"ok", ok}, {"exitCode", ok ? 0 : 1}, {"bytes", 20480}, {"seconds", 1.94}};
  if (ok) {
    result["verify"] = {{"method", "checksum"}, {"checksum", "CRC_32"}};
    result["failure"] = nullptr;
  } else {
    result["verify"] = nullptr;
    result["failure"] = {{"kind", "flash"}, {"message", "flashing demo.srec failed: why"}, {"reason", "r"}};
  }
  Apply(ecu, result);
  return ecu;
}

// 12 is the length of a label such as /dev/ttyUSB0, so the text starts right after the gap of two
// blanks. Once the result is in, its words replace the phase, percentage and speed that the
// progress event left in the status.
TEST(FleetStatus, LineOfAnEcuAtWorkAndDone) {
  EXPECT_EQ(RenderEcuLine(Programming("/dev/ttyUSB0", 63), 12, 80),
            "/dev/ttyUSB0  programming  63%  12.6 KiB/20.0 KiB  11.2 KiB/s");
  EXPECT_EQ(RenderEcuLine(Finished("/dev/ttyUSB1", true), 12, 80),
            "/dev/ttyUSB1  flashed, verified by CRC_32 checksum");
  EXPECT_EQ(RenderEcuLine(Finished("/dev/ttyUSB2", false), 12, 80),
            "/dev/ttyUSB2  failed: flashing demo.srec failed: why");
  // Uncut, the line has 12 + 2 + 38 = 52 characters. For 30 columns it is cut to 29: a line
  // reaching the last column could wrap, and a redraw that moves the cursor up by the number of
  // lines would then land on the wrong row.
  EXPECT_EQ(RenderEcuLine(Finished("/dev/ttyUSB2", false), 12, 30).size(), 29u) << "never wraps";
}

// Two good results that must not claim a verification. A verify object with the method "none"
// reads "nothing compared", while a null verify reads "not verified".
TEST(FleetStatus, LineOfAnEcuFlashedWithoutACompareSaysSo) {
  EcuStatus skippedAll = Programming("/dev/ttyUSB3", 100);
  Apply(skippedAll, json{{"type", "result"},
                         {"ok", true},
                         {"exitCode", 0},
                         {"verify", {{"method", "none"}, {"checksum", ""}}},
                         {"failure", nullptr}});
  EXPECT_EQ(RenderEcuLine(skippedAll, 12, 80), "/dev/ttyUSB3  flashed, nothing compared");
  EcuStatus noVerify = Programming("/dev/ttyUSB4", 100);
  Apply(noVerify,
        json{{"type", "result"}, {"ok", true}, {"exitCode", 0}, {"verify", nullptr}, {"failure", nullptr}});
  EXPECT_EQ(RenderEcuLine(noVerify, 12, 80), "/dev/ttyUSB4  flashed, not verified");
}

// A verify-only or if-changed ECU's line and table row say what its job found, not "flashed".
TEST(FleetStatus, AnEcuThatWasComparedSaysWhatItsJobFound) {
  // Builds a result with the given outcome. It leaves out bytes and seconds, which the table row
  // at the end of this test depends on, and its failure has a message but no kind or reason, so
  // decoding has to accept that too.
  const auto resultOf = [](bool ok, const char* outcome) {
    EcuStatus ecu = Programming("/dev/ttyUSB0", 100);
    Apply(ecu,
          json{{"type", "result"},
               {"ok", ok},
               {"exitCode", ok ? 0 : 1},
               {"outcome", outcome},
               {"verify", {{"method", "checksum"}, {"checksum", "CRC_32"}}},
               {"failure", ok ? json(nullptr) : json{{"message", "fw.srec differs from the ECU's memory"}}}});
    return ecu;
  };
  EXPECT_EQ(RenderEcuLine(resultOf(true, "equal"), 12, 80),
            "/dev/ttyUSB0  equal, verified by CRC_32 checksum");
  EXPECT_EQ(RenderEcuLine(resultOf(true, "already-on-ecu"), 12, 80),
            "/dev/ttyUSB0  already there, verified by CRC_32 checksum");
  EXPECT_EQ(RenderEcuLine(resultOf(false, "different"), 12, 80),
            "/dev/ttyUSB0  different: fw.srec differs from the ECU's memory");
  // ResultWord gives the short word of the table. A failed compare with the outcome "different"
  // has a word of its own, while "verify-differs" falls under the general FAILED.
  EXPECT_EQ(ResultWord(resultOf(true, "flashed")), "flashed");
  EXPECT_EQ(ResultWord(resultOf(false, "different")), "DIFFERENT");
  EXPECT_EQ(ResultWord(resultOf(false, "verify-differs")), "FAILED");
  // Row 0 is the header, hence at(1). Bytes and time are taken from the result event: the progress
  // event reported 12902 bytes, yet the row shows 0 and 0.0 s because this result names neither.
  EXPECT_EQ(RenderTable({resultOf(true, "already-on-ecu")}).at(1),
            "/dev/ttyUSB0  already there  CRC_32 checksum  0      0.0 s");
}

// No start event has come yet, so the label is set by hand. The 11.6 seconds left are shown as
// whole seconds, here 12.
TEST(FleetStatus, WaitingLineCountsTheTries) {
  EcuStatus ecu;
  ecu.label = "/dev/ttyUSB0";
  Apply(ecu, json{{"type", "waiting"}, {"secondsLeft", 11.6}, {"tries", 3}});
  EXPECT_EQ(RenderEcuLine(ecu, 12, 100),
            "/dev/ttyUSB0  waiting for the bootloader: reset or power the ECU (12 s left, 3 tries)");
}

TEST(FleetStatus, ChildThatEndsWithoutAResultFailedWithTheReason) {
  EcuStatus ecu = Programming("/dev/ttyUSB0", 63);
  // The status is still open at 63%, so the end of the child closes it: finished, not ok, with the
  // given text as the reason.
  ChildEnded(ecu, "its nativeflash was ended by signal 9 without a result");
  EXPECT_TRUE(ecu.finished);
  EXPECT_FALSE(ecu.ok);
  EXPECT_EQ(ecu.reason, "its nativeflash was ended by signal 9 without a result");
  // Here the result was applied first, and the later end of the child must not touch it. If
  // ChildEnded overwrote a finished status, an ECU that was flashed would turn into a failed one.
  EcuStatus flashed = Finished("/dev/ttyUSB1", true);
  ChildEnded(flashed, "ignored: the result came first");
  EXPECT_TRUE(flashed.ok);
}

// One line per ECU while they fit below a free row, else the compact form.
struct FleetCase {
  const char* name;
  std::size_t ecus;
  // Height of the terminal, including the row that stays free, so the block has at most rows - 1
  // lines.
  std::size_t rows;
  std::vector<std::string> lines;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of
// FleetCase. Without it, a failing case would be printed as the raw bytes of the struct.
void PrintTo(const FleetCase& fleet, std::ostream* os) {
  *os << fleet.name;
}

class FleetBlock : public testing::TestWithParam<FleetCase> {};

TEST_P(FleetBlock, FitsTheTerminal) {
  std::vector<EcuStatus> ecus;
  for (std::size_t i = 0; i < GetParam().ecus; ++i) {
    const std::string port = "/dev/ttyUSB" + std::to_string(i);
    // Index 1 has failed, index 2 is flashed and the others are at 40%. A fleet of 12 therefore
    // counts as 1 flashed, 1 failed and 10 running.
    ecus.push_back(i == 1 ? Finished(port, false) : i == 2 ? Finished(port, true) : Programming(port, 40));
  }
  EXPECT_EQ(RenderFleet(ecus, 80, GetParam().rows), GetParam().lines);
}

// Five ECUs in 5 rows would need 6 with the free one, so the compact form takes over. Its cells
// grow with the longest name: up to ttyUSB4 a cell has 19 characters and four of them (76) fit in
// 80 columns. With ttyUSB10 and ttyUSB11 a cell has 20, four would fill all 80, and so three stand
// on a line. In 3 rows there is room for 2 lines, the count and the first three ECUs; the other
// nine appear only in the count.
INSTANTIATE_TEST_SUITE_P(
    Fleet, FleetBlock,
    testing::Values(FleetCase{"LinePerEcu",
                              3,
                              4,
                              {"/dev/ttyUSB0  programming  40%  12.6 KiB/20.0 KiB  11.2 KiB/s",
                               "/dev/ttyUSB1  failed: flashing demo.srec failed: why",
                               "/dev/ttyUSB2  flashed, verified by CRC_32 checksum"}},
                    FleetCase{"CompactWhenTheRowsAreTooFew",
                              5,
                              5,
                              {"5 ECUs: 1 flashed, 1 failed, 3 running",
                               "ttyUSB0 40%        ttyUSB1 FAILED     ttyUSB2 ok         ttyUSB3 40%",
                               "ttyUSB4 40%"}},
                    FleetCase{"CompactCutToTheRows",
                              12,
                              3,
                              {"12 ECUs: 1 flashed, 1 failed, 10 running",
                               "ttyUSB0  40%        ttyUSB1  FAILED     ttyUSB2  ok"}}),
    [](const testing::TestParamInfo<FleetCase>& param) { return param.param.name; });

TEST(FleetStatus, TableSaysWhichFailedAndWhy) {
  EXPECT_EQ(RenderTable({Finished("/dev/ttyUSB0", true), Finished("/dev/ttyUSB1", false)}),
            (std::vector<std::string>{
                "port          result   verified         bytes  time   reason",
                "/dev/ttyUSB0  flashed  CRC_32 checksum  20480  1.9 s",
                "/dev/ttyUSB1  FAILED   -                -      1.9 s  flashing demo.srec failed: why"}));
}

TEST(FleetStatus, SimulatedEcuIsNamedByItsNumberAndPort) {
  EcuStatus ecu;
  // With a number set, the start event extends the label instead of leaving it: "#2" becomes "#2
  // /dev/pts/7", since the port of a simulated ECU is known only once its child reports it.
  ecu.number = 2;
  ecu.label = "#2";
  Apply(ecu, json{{"type", "start"}, {"port", "/dev/pts/7"}});
  EXPECT_EQ(ecu.label, "#2 /dev/pts/7");
  EXPECT_EQ(ecu.port, "/dev/pts/7");
}

TEST(FleetRun, ChildOfASimulatedEcuGetsItsFaultsOnly) {
  Options options;
  options.firmware = "fw.srec";
  options.simulate = true;
  options.simulateCount = 3;
  options.simBaud = 0;
  // The wait is held in milliseconds but handed on in seconds, so 2500 becomes "2.500000".
  options.wait = std::chrono::milliseconds(2500);
  // The first member is the number of the ECU that gets the fault, and 0 means every ECU. Child 2
  // therefore gets both faults, in their order here. The number itself is not passed on, because
  // the child simulates one ECU, which is also why it gets a bare --simulate without the count.
  options.simFaults = {{2, "error:PROGRAM#3", {}}, {0, "busy:SET_MTA", {}}};
  EXPECT_EQ(ChildArguments(options, 2),
            (std::vector<std::string>{"--json", "-v", "--wait", "2.500000", "--simulate", "--sim-baud", "0",
                                      "--sim-boot-delay", "0", "--sim-fault", "error:PROGRAM#3",
                                      "--sim-fault", "busy:SET_MTA", "--", "fw.srec"}));
  // Child 1 gets one fault only: --sim-fault stands at index 9 and its text at index 10.
  EXPECT_EQ(ChildArguments(options, 1).at(10), "busy:SET_MTA");

  // While unset, the latency added no option to the lists above. Once set, the option and its
  // value take indexes 9 and 10, ahead of the faults. The end of the iterator range is exclusive,
  // hence + 11.
  options.simAnswerLatencyMs = 16;
  const std::vector<std::string> held = ChildArguments(options, 1);
  EXPECT_EQ(std::vector<std::string>(held.begin() + 9, held.begin() + 11),
            (std::vector<std::string>{"--sim-answer-latency-ms", "16"}));
}

// ECUs count from 1, so ECU 2 gets the second port. The "--" keeps a file name with a leading dash
// from being read as an option. The skip range is written as a hexadecimal address of eight digits
// and a decimal length.
TEST(FleetRun, ChildOfAPortGetsItsPortAndTheVerifyOptions) {
  Options options;
  options.firmware = "-odd.srec";
  options.ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
  options.verifySkips = {{0x08004188, 4}};
  EXPECT_EQ(ChildArguments(options, 2),
            (std::vector<std::string>{"--json", "-v", "--verify-skip", "0x08004188:4", "--port",
                                      "/dev/ttyUSB1", "--", "-odd.srec"}));
}

// The mode is spelled out when it differs from the default. The previous test leaves it alone, and
// its child gets no --verify.
TEST(FleetRun, ChildGetsAVerifyModeOtherThanStrong) {
  Options options;
  options.firmware = "fw.srec";
  options.ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
  options.verifyMode = FlashJob::VerifyMode::Checksum;
  EXPECT_EQ(ChildArguments(options, 1),
            (std::vector<std::string>{"--json", "-v", "--verify", "checksum", "--port", "/dev/ttyUSB0", "--",
                                      "fw.srec"}));
}

// What every ECU's process takes along: the job's kind, the key library (the environment's too, as an
// option), the simulated ECU's preload and protection; a trace or a command log names one ECU, so none.
TEST(FleetRun, ChildGetsTheKindTheKeyLibraryAndTheSimulatedEcusPreloadAndProtection) {
  Options options;
  options.firmware = "fw.srec";
  options.simulate = true;
  options.simulateCount = 2;
  options.simBaud = 0;
  options.kind = FlashJob::JobKind::IfChanged;
  options.seedKey = "/opt/keys/libkey.so";
  options.simMemory = "old.srec";
  // The protection is handed on as the text the user gave, so the child parses the same words as
  // the parent did.
  options.simProtectText = "example:8";
  EXPECT_EQ(
      ChildArguments(options, 2),
      (std::vector<std::string>{"--json", "-v", "--if-changed", "--seed-key", "/opt/keys/libkey.so",
                                "--simulate", "--sim-baud", "0", "--sim-boot-delay", "0", "--sim-memory",
                                "old.srec", "--sim-protect", "example:8", "--", "fw.srec"}));
  // The option for the kind of job comes directly after --json and -v, at index 2, where
  // --if-changed stood in the list above.
  options.kind = FlashJob::JobKind::VerifyOnly;
  EXPECT_EQ(ChildArguments(options, 1).at(2), "--verify-only");
}

TEST(FleetRun, ChildWithoutVerifyGetsNoSkipRanges) {
  // The ranges of NATIVEFLASH_VERIFY_SKIP beside --no-verify: the child takes --no-verify alone.
  Options options;
  options.firmware = "fw.srec";
  options.ports = {"/dev/ttyUSB0", "/dev/ttyUSB1"};
  options.verifyMode = FlashJob::VerifyMode::None;
  options.verifySkips = {{0x08004188, 4}};
  EXPECT_EQ(ChildArguments(options, 1), (std::vector<std::string>{"--json", "-v", "--no-verify", "--port",
                                                                  "/dev/ttyUSB0", "--", "fw.srec"}));
}

// What a child's command line says, parsed as the child parses it: the run's options for that ECU alone
// (--json -v added, its port or one simulated ECU with its faults), for every set of options in the table.
struct RoundTripCase {
  const char* name;
  std::vector<std::string> args;  // the parent's
  std::size_t ecu;                // 1-based
};

void PrintTo(const RoundTripCase& trip, std::ostream* os) {
  *os << trip.name;
}

// Parses arguments as a process would get them, with the program name as the first one.
// skipEnvironment is the text of the variable with the skip ranges, and null means that it is not
// set.
ParseResult ParseArgs(std::vector<std::string> args, const char* skipEnvironment = nullptr) {
  args.insert(args.begin(), "nativeflash");
  std::vector<const char*> argv;
  // argv keeps pointers into the strings of args. The loop variable must stay a reference, and
  // args must not change after this loop, or ParseOptions would read dangling pointers.
  for (const std::string& arg : args) {
    argv.push_back(arg.c_str());
  }
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), skipEnvironment);
}

// Faults are compared by their text alone, because the ECU number differs on purpose: the parent's
// "2:error:PROGRAM#3" reaches the child as "error:PROGRAM#3".
std::vector<std::string> FaultTexts(const std::vector<SimFault>& faults) {
  std::vector<std::string> texts;
  for (const SimFault& fault : faults) {
    texts.push_back(fault.text);
  }
  return texts;
}

class ChildArgumentsRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(ChildArgumentsRoundTrip, ParseBackToTheRunsOptionsForThatEcu) {
  // Every case also has a skip range from the environment. The child is parsed without it, so the
  // range can reach the child only through its arguments.
  const ParseResult parent = ParseArgs(GetParam().args, "0x08010000:2");
  ASSERT_TRUE(parent.options.has_value()) << parent.err;
  const Options& o = *parent.options;
  const std::size_t ecu = GetParam().ecu;
  const ParseResult child = ParseArgs(ChildArguments(o, ecu));  // the parent unsets the variable for it
  ASSERT_TRUE(child.options.has_value()) << child.err;
  const Options& c = *child.options;
  // These two hold even for a run started with -q, as in the second case: the parent decides what
  // to print, and it needs the child's events for that.
  EXPECT_TRUE(c.json);
  EXPECT_EQ(c.verbosity, Verbosity::Verbose);
  EXPECT_FALSE(c.logFile.has_value()) << "the parent writes the one log file";
  EXPECT_EQ(c.firmware, o.firmware);
  EXPECT_EQ(c.simulate, o.simulate);
  EXPECT_EQ(c.simulateCount, 1u);
  // A simulated ECU has no port to name. Otherwise the child gets exactly one, found at ecu - 1
  // because ECUs count from 1.
  EXPECT_EQ(c.ports, o.simulate ? std::vector<std::string>{} : std::vector<std::string>{o.ports.at(ecu - 1)});
  EXPECT_EQ(c.wait, o.wait);
  EXPECT_EQ(c.verifyMode, o.verifyMode);
  // A run that does not verify passes no ranges on, not even the one from the environment.
  EXPECT_EQ(c.verifySkips, Verifies(o) ? o.verifySkips : std::vector<SkipRange>{});
  // A child on a real port gets no --sim-baud and so ends up with the parser's default, 115200.
  EXPECT_EQ(c.simBaud, o.simulate ? o.simBaud : 115200u);
  EXPECT_EQ(c.simBootDelay, o.simBootDelay);
  EXPECT_EQ(c.simAnswerLatencyMs, o.simAnswerLatencyMs);
  EXPECT_EQ(FaultTexts(c.simFaults), FaultTexts(FaultsOf(o, static_cast<std::uint32_t>(ecu))));
  EXPECT_EQ(c.simChecksum, o.simChecksum);
  EXPECT_EQ(c.simUpload, o.simUpload);
  EXPECT_EQ(c.simRefuseReadsWhileProgramming, o.simRefuseReadsWhileProgramming);
  EXPECT_EQ(c.simSignatureAt, o.simSignatureAt);
  EXPECT_EQ(c.kind, o.kind);
  EXPECT_EQ(c.seedKey, o.seedKey);
  EXPECT_EQ(c.simMemory, o.simMemory);
  EXPECT_EQ(c.simProtectText, o.simProtectText);
}

// Some cases matter for what must not arrive: -q and --log stay with the parent, and in
// SimulatedWithoutChecksum the fault belongs to ECU 1 while the child is that of ECU 2, so its
// list of faults is empty.
INSTANTIATE_TEST_SUITE_P(
    FleetRun, ChildArgumentsRoundTrip,
    testing::Values(
        RoundTripCase{"Ports", {"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "fw.srec"}, 2},
        RoundTripCase{"PortsWithWaitVerifyAndSkips",
                      {"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--wait", "2.5", "--verify", "checksum",
                       "--verify-skip", "0x08004188:4", "-q", "--log", "fleet.log", "fw.srec"},
                      1},
        RoundTripCase{
            "PortsWithoutVerify", {"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--no-verify", "fw.srec"}, 2},
        RoundTripCase{
            "FileThatLooksLikeAnOption", {"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--", "-odd.srec"}, 1},
        RoundTripCase{"SimulatedWithEverything",
                      {"--simulate=3",
                       "--sim-baud",
                       "0",
                       "--sim-boot-delay",
                       "1500",
                       "--sim-answer-latency-ms",
                       "16",
                       "--sim-fault",
                       "2:error:PROGRAM#3",
                       "--sim-fault",
                       "busy:SET_MTA",
                       "--sim-checksum",
                       "ADD_11",
                       "--sim-no-upload",
                       "--sim-refuse-reads-while-programming",
                       "--sim-signature-at",
                       "0x08004188",
                       "--verify",
                       "readback",
                       "--wait",
                       "0.25",
                       "fw.srec"},
                      2},
        RoundTripCase{
            "SimulatedWithoutChecksum",
            {"--simulate=2", "--sim-checksum", "none", "--sim-fault", "1:silent-connect", "fw.srec"},
            2},
        RoundTripCase{"PortsVerifyOnlyWithAKeyLibrary",
                      {"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1", "--verify-only", "--seed-key",
                       "./keys/libkey.so", "fw.srec"},
                      2},
        RoundTripCase{"SimulatedIfChangedOnAProtectedPreloadedEcu",
                      {"--simulate=2", "--if-changed", "--sim-memory", "old.srec", "--sim-protect",
                       "example:64", "--seed-key", "./libexample_seedkey.so", "fw.srec"},
                      1}),
    [](const testing::TestParamInfo<RoundTripCase>& param) { return param.param.name; });

#ifndef _WIN32
// A child that writes a good result and then ends as its case says: the exit status has the last word.
struct ExitCase {
  const char* name;
  const char* end;      // the child's last shell command
  const char* flashed;  // the count line
  const char* reason;   // of each ECU in the table; "" when flashed
};

void PrintTo(const ExitCase& exitCase, std::ostream* os) {
  *os << exitCase.name;
}

class ChildExit : public testing::TestWithParam<ExitCase> {};

// A shell script takes the place of the child program. It ignores its arguments, opens no port,
// prints one good result and ends as the case says, so that only the way it ends can make the
// difference.
TEST_P(ChildExit, DecidesWhetherAnEcuFlashed) {
  TestSupport::TempDir dir;
  const std::string child = dir.Write(
      "child.sh",
      std::string("#!/bin/sh\n"
                  "echo '{\"type\":\"result\",\"ok\":true,\"exitCode\":0,\"bytes\":4,\"seconds\":0.1,"
                  "\"verified\":true,\"verify\":{\"method\":\"checksum\",\"mode\":\"strong\",\"strength\":"
                  "\"strong\",\"checksum\":\"CRC_32\"},"
                  "\"failure\":null}'\n") +
          GetParam().end + "\n");
  // RunFleet starts the script as a program, which fails unless the file is executable.
  std::filesystem::permissions(child, std::filesystem::perms::owner_all);
  Options options;
  options.firmware = dir.Write("fw.srec", TestSupport::SRecord('3', 0x08004000, {1, 2, 3, 4}) + "\n");
  options.ports = {dir.File("ttyA"), dir.File("ttyB")};
  // The table and the JSON lines are separate ways of reporting the same run, and both have to
  // follow the exit status.
  for (const bool jsonLines : {false, true}) {
    options.json = jsonLines;
    CliTest::MemoryStream out;
    CliTest::MemoryStream err;
    Console console(out.File(), err.File());
    const int code = RunFleet(options, console, nullptr, child);
    // An empty reason marks the case where the ECUs count as flashed. Searching for it further
    // down then succeeds at once, so that check has weight only for the failing cases.
    const bool flashed = GetParam().reason[0] == '\0';
    EXPECT_EQ(code, flashed ? kExitFlashed : kExitFailed) << out.Text() << err.Text();
    if (!jsonLines) {
      EXPECT_NE(out.Text().find(GetParam().flashed), std::string::npos) << out.Text();
      EXPECT_EQ(TestSupport::Lines(out.Text()).size(), 4u) << "a table of two and the count\n" << out.Text();
      // The two blanks tie the word to a table cell. The count line also contains "flashed", but a
      // line break follows it there.
      EXPECT_NE(out.Text().find(std::string(flashed ? "flashed" : "FAILED") + "  "), std::string::npos)
          << out.Text();
      EXPECT_NE(out.Text().find(GetParam().reason), std::string::npos) << out.Text();
      continue;
    }
    std::size_t results = 0;
    for (const std::string& line : TestSupport::Lines(out.Text())) {
      const json event = json::parse(line);
      if (event["type"] == "result") {
        ++results;
        EXPECT_EQ(event["ok"], flashed) << line;
        // The child itself wrote "verified":true, so on a bad exit the parent has to correct this
        // field as well as "ok".
        EXPECT_EQ(event["verified"], flashed) << line;
        if (!flashed) {
          EXPECT_EQ(event["failure"]["message"], GetParam().reason) << line;
        }
      }
    }
    // One result per ECU: the child's own good result must not be printed next to the corrected
    // one.
    EXPECT_EQ(results, 2u) << out.Text();
  }
}

// In "Killed" the shell sends signal 9 to itself, $$ being its own process id. It then has no exit
// code at all, and the reason names the signal instead.
INSTANTIATE_TEST_SUITE_P(
    FleetRun, ChildExit,
    testing::Values(ExitCase{"Exit0", "exit 0", "2 of 2 ECUs flashed", ""},
                    ExitCase{"Exit1", "exit 1", "0 of 2 ECUs flashed",
                             "its nativeflash reported the ECU flashed but exited 1"},
                    ExitCase{"Killed", "kill -KILL $$", "0 of 2 ECUs flashed",
                             "its nativeflash reported the ECU flashed but was ended by signal 9"}),
    [](const testing::TestParamInfo<ExitCase>& param) { return param.param.name; });
#endif

// The cursor rests on the last line of the block, with no line break after it. Redrawing three
// lines therefore means going up two, and the erase after each line removes what a longer older
// text would leave behind. A log line first clears the block and then has it drawn again with the
// same texts. EndStatus adds the line break that lets later output start below the block.
TEST(Console, BlockOfLinesIsRedrawnInPlace) {
  CliTest::MemoryStream out;
  CliTest::MemoryStream err;
  Console console(out.File(), err.File());
  console.StatusLines({"a 1", "b 1", "c 1"});
  console.StatusLines({"a 2", "b 2", "c 2"});
  console.Err("a log line");
  console.StatusLines({"a 3"});
  console.EndStatus();
  EXPECT_EQ(out.Text(),
            "\ra 1\x1b[K\nb 1\x1b[K\nc 1\x1b[K"
            "\r\x1b[2Aa 2\x1b[K\nb 2\x1b[K\nc 2\x1b[K"
            "\r\x1b[2A\x1b[J"  // cleared for the log line on standard error
            "\ra 2\x1b[K\nb 2\x1b[K\nc 2\x1b[K"
            "\r\x1b[2Aa 3\x1b[K\x1b[J"  // shorter: the rest is erased
            "\n");
  EXPECT_EQ(err.Text(), "a log line\n");
}

}  // namespace
}  // namespace Cli
