// --json: every line of standard output is one JSON object with its type, in the order of a flash; the
// result says how it ended, standard error stays empty. A good flash and each kind of failure.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TempDir.h"
#include "ToolFiles.h"

namespace CliTest {
namespace {

using json = nlohmann::json;
using TestSupport::ChildResult;
using TestSupport::RunChild;
using TestSupport::TempDir;

// The cases are built before the first test body runs, when no temporary directory exists yet. So
// args is a function that the test calls with its own TempDir, and a case can name or write a file
// in it.
struct JsonCase {
  const char* name;
  std::function<std::vector<std::string>(const TempDir&)> args;
  int exitCode;
  std::vector<std::string> firstTypes;  // the types the output starts with, in order
  const char* failureKind;              // of the (first) failing result; "" when every ECU flashed
  std::size_t results;                  // result events, one per ECU
};

// GoogleTest finds this function through the namespace of JsonCase and calls it wherever it prints
// a parameter. Without it, a failure would show the struct's raw bytes.
void PrintTo(const JsonCase& jsonCase, std::ostream* os) {
  *os << jsonCase.name;
}

// The events keep the order of the lines, so callers take front() and back() as the first and the
// last thing the tool printed. A line that is JSON of the wrong shape is recorded as a failure but
// still returned, so the later checks run on the full list. Empty output gives an empty list,
// which is why callers check for that before they use back().
std::vector<json> ParseLines(const std::string& out) {
  std::vector<json> events;
  for (const std::string& line : Lines(out)) {
    json event = json::parse(line);  // throws, and so fails the test, on a line that is not JSON
    EXPECT_TRUE(event.is_object()) << line;
    EXPECT_TRUE(event.contains("type")) << line;
    // The shape is checked before this move, since afterwards the local event no longer holds the
    // object.
    events.push_back(std::move(event));
  }
  return events;
}

// Writes a file of a single S3 record, spoiled in one character so that the tool has to refuse it.
std::string CorruptFile(const TempDir& dir) {
  std::string line = S3Record(0x08004000, {1, 2, 3, 4});
  // The second-last character becomes '1' if it was '0' and '0' in every other case, so the record
  // is sure to differ from the valid one whatever digit stood there.
  line[line.size() - 2] = line[line.size() - 2] == '0' ? '1' : '0';
  return dir.Write("bad.srec", line);
}

class JsonOutput : public testing::TestWithParam<JsonCase> {};

// Runs the tool once per case and checks from the outside in: how the process ended, the types its
// output starts with, then the contents of each result event. Failing results are gathered on the
// way, and their number and the first kind of failure are compared after the loop.
TEST_P(JsonOutput, ParsesLineByLineInTheOrderOfTheRun) {
  TempDir dir;
  // The option common to all cases goes first, so that each case's own arguments keep their order
  // with the firmware last.
  std::vector<std::string> args{"--json"};
  for (const std::string& arg : GetParam().args(dir)) {
    args.push_back(arg);
  }
  const ChildResult result = RunChild(kNativeflash, args);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, GetParam().exitCode) << Describe(result);
  EXPECT_EQ(result.err, "") << "standard error gets nothing but a crash";
  const std::vector<json> events = ParseLines(result.out);
  // Stops the test here if there are fewer events than expected types, since the loop below would
  // otherwise index past the end. A case with an empty list, like FourEcusOneFails, passes this
  // with any output and leaves the order open.
  ASSERT_GE(events.size(), GetParam().firstTypes.size()) << result.out;
  for (std::size_t i = 0; i < GetParam().firstTypes.size(); ++i) {
    EXPECT_EQ(events[i]["type"], GetParam().firstTypes[i]) << "event " << i << ": " << events[i].dump();
  }

  std::vector<json> results;
  // Stays empty when every result is ok, which is what the "" of GoodFlash is compared with.
  std::string failureKind;
  for (const json& event : events) {
    if (event["type"] == "result") {
      results.push_back(event);
      // Both fields of one result must tell the same story: ok is true exactly when that ECU's own
      // exit code is 0.
      EXPECT_EQ(event["ok"], event["exitCode"] == 0) << event.dump();
      EXPECT_EQ(event["file"].get<std::string>().empty(), false) << event.dump();
      // Looks into failure only for a result that is not ok, because a good one carries null
      // there. Only the first failing result sets the kind; later ones are still counted in
      // results.
      if (!event["ok"].get<bool>() && failureKind.empty()) {
        failureKind = event["failure"]["kind"];
        EXPECT_FALSE(event["failure"]["message"].get<std::string>().empty()) << event.dump();
      }
      // The case FourEcusOneFails comes through here too, with its three good ECUs, so these
      // values hold for a flash that succeeds beside a failing one.
      if (event["ok"].get<bool>()) {
        EXPECT_TRUE(event["verified"].get<bool>()) << event.dump();
        EXPECT_EQ(event["verify"]["method"], "checksum") << event.dump();
        EXPECT_EQ(event["verify"]["checksum"], "CRC_32") << event.dump();
        // The size of the demo firmware's data, 20 * 1024 bytes. It is written out here and in the
        // test of the phases below, so another demo image means changing both.
        EXPECT_EQ(event["bytes"], 20480) << event.dump();
        // regex_match has to match the whole string, so this asks for exactly 64 lower-case
        // digits, two for each of the 32 bytes of a SHA-256 digest.
        EXPECT_TRUE(std::regex_match(event["sha256"].get<std::string>(), std::regex("[0-9a-f]{64}")))
            << event.dump();
        EXPECT_EQ(event["failure"], nullptr);
      }
    }
  }
  EXPECT_EQ(results.size(), GetParam().results) << result.out;
  EXPECT_EQ(failureKind, GetParam().failureKind) << result.out;
  // Holds for a single ECU only. With several, a summary event follows the results, as
  // SeveralEcusTagEveryEventAndEndWithASummary checks.
  if (GetParam().results == 1) {
    EXPECT_EQ(events.back()["type"], "result") << "the result comes last";
  }
}

// Each failing case ends at another stage, told apart by the kind: "file", "connect", "wait" and
// "flash". The exit code is 1 for all four, so the kind is what shows that the run failed for the
// intended reason.
INSTANTIATE_TEST_SUITE_P(
    Tool, JsonOutput,
    testing::Values(
        JsonCase{"GoodFlash",
                 [](const TempDir&) {
                   return std::vector<std::string>{"--simulate", "--sim-baud", "0", kDemoFirmware};
                 },
                 0,
                 {"start", "log"},
                 "",
                 1},
        JsonCase{"CorruptFile",
                 [](const TempDir& dir) {
                   // A bad file is found before an ECU is set up, so no start event comes. The
                   // first event is a result, there is one result and the last event is a result:
                   // together these say that the output is this one line.
                   return std::vector<std::string>{"--simulate", "--sim-baud", "0", CorruptFile(dir)};
                 },
                 1,
                 {"result"},
                 "file",
                 1},
        JsonCase{"MissingPort",
                 [](const TempDir& dir) {
                   // Nothing creates ttyUSB9 in the fresh temporary directory, so the port is
                   // missing whatever is plugged into the machine that runs the test.
                   return std::vector<std::string>{"--port", dir.File("ttyUSB9"), kDemoFirmware};
                 },
                 1,
                 {"start", "log", "log", "result"},
                 "connect",
                 1},
        JsonCase{"WaitTimesOut",
                 [](const TempDir&) {
                   // The boot delay is in milliseconds and the wait in seconds: ten minutes
                   // against one second, so the wait runs out long before the ECU would answer.
                   return std::vector<std::string>{"--simulate", "--sim-baud", "0", "--sim-boot-delay",
                                                   "600000",     "--wait",     "1", kDemoFirmware};
                 },
                 1,
                 {"start", "log", "waiting"},
                 "wait",
                 1},
        JsonCase{"FourEcusOneFails",
                 [](const TempDir&) {
                   // The leading "2:" aims the fault at the second ECU alone. The other three
                   // succeed, yet the run as a whole exits with 1.
                   return std::vector<std::string>{"--simulate=4",           "--sim-baud", "0", "--sim-fault",
                                                   "2:error:PROGRAM_MAX#10", kDemoFirmware};
                 },
                 1,
                 {},
                 "flash",
                 4}),
    [](const testing::TestParamInfo<JsonCase>& param) { return param.param.name; });

// Follows the progress events of one good flash from the first to the last, then compares the
// start event with the final result.
TEST(Json, GoodFlashReportsEveryPhaseToTheEndAndTheSameDigestTwice) {
  const ChildResult result =
      RunChild(kNativeflash, {"--json", "--simulate", "--sim-baud", "0", kDemoFirmware});
  ASSERT_EQ(result.exitCode, 0) << Describe(result);
  const std::vector<json> events = ParseLines(result.out);
  std::vector<std::string> phases;
  json last;
  for (const json& event : events) {
    if (event["type"] == "progress") {
      const std::string phase = event["phase"];
      // Adds a phase only when it differs from the one before, so erasing, erasing, programming
      // gives two entries. A phase that came back later would be added again and fail the
      // comparison below.
      if (phases.empty() || phases.back() != phase) {
        phases.push_back(phase);
      }
      EXPECT_EQ(event["bytesTotal"], 20480) << event.dump();
      // Ends up as the final progress event. If none came it stays null, and the checks on its
      // fields below fail without throwing.
      last = event;
    }
  }
  EXPECT_EQ(phases, (std::vector<std::string>{"erasing", "programming", "verifying"}));
  // The last phase is verifying, so the count must reach the full size there and not just while
  // programming.
  EXPECT_EQ(last["percent"], 100);
  EXPECT_EQ(last["bytesDone"], 20480);
  // The digest and the port stand in the first and in the last event; equal values show that both
  // speak of the same file and the same ECU.
  const json& start = events.front();
  EXPECT_EQ(start["segments"], 2);
  EXPECT_EQ(start["bytes"], 20480);
  EXPECT_EQ(start["file"], kDemoFirmware);
  EXPECT_EQ(start["sha256"], events.back()["sha256"]);
  EXPECT_EQ(start["port"], events.back()["port"]);
}

// The skipped range runs from 0x08000000 to 0x080FFFFF, one MiB that covers the whole demo image,
// so no byte is left to compare. Although it counts as bad usage, with exit code 2 and not 1, it
// is still told as a result event on standard output.
TEST(Json, SkipOfEveryByteIsRefusedAsBadUsage) {
  // A verify of nothing is no verify: refused before any ECU is touched, and the result says why.
  const ChildResult result = RunChild(kNativeflash, {"--json", "--simulate", "--sim-baud", "0",
                                                     "--verify-skip", "0x08000000:0x100000", kDemoFirmware});
  ASSERT_EQ(result.exitCode, 2) << Describe(result);
  const std::vector<json> events = ParseLines(result.out);
  ASSERT_FALSE(events.empty());
  const json& end = events.back();
  ASSERT_EQ(end["type"], "result") << end.dump();
  EXPECT_EQ(end["ok"], false) << end.dump();
  EXPECT_EQ(end["verified"], false) << end.dump();
  EXPECT_EQ(end["failure"]["kind"], "usage") << end.dump();
  for (const json& event : events) {
    EXPECT_NE(event["type"], "start") << "no ECU is set up: " << event.dump();
  }
}

// Makes the same run as the case WaitTimesOut, which checks how the output starts; this one checks
// what the events say. The failure has to give the reason of the last try, and a "waited" event
// has to close the waiting with connected false.
TEST(Json, WaitThatTimesOutCountsItsTries) {
  const ChildResult result =
      RunChild(kNativeflash, {"--json", "--simulate", "--sim-baud", "0", "--sim-boot-delay", "600000",
                              "--wait", "1", kDemoFirmware});
  const std::vector<json> events = ParseLines(result.out);
  ASSERT_FALSE(events.empty());
  const json& end = events.back();
  EXPECT_EQ(end["tries"], 1) << end.dump();
  EXPECT_TRUE(Contains(end["failure"]["reason"], "no answer to CONNECT")) << end.dump();
  bool waited = false;
  for (const json& event : events) {
    if (event["type"] == "waited") {
      waited = true;
      EXPECT_EQ(event["connected"], false);
    }
  }
  EXPECT_TRUE(waited) << result.out;
}

// Uses the run of FourEcusOneFails and checks that a reader can sort the mixed events by ECU.
TEST(Json, SeveralEcusTagEveryEventAndEndWithASummary) {
  const ChildResult result = RunChild(kNativeflash, {"--json", "--simulate=4", "--sim-baud", "0",
                                                     "--sim-fault", "2:error:PROGRAM_MAX#10", kDemoFirmware});
  const std::vector<json> events = ParseLines(result.out);
  ASSERT_FALSE(events.empty());
  // Leaves out the last event, the summary, which is about the whole run and not one ECU. Writing
  // i + 1 < size() avoids size() - 1, which would wrap round to a huge number for an empty list.
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_TRUE(events[i].contains("ecu") && events[i].contains("port")) << events[i].dump();
  }
  for (const json& event : events) {
    if (event["type"] == "result") {
      // ECUs are numbered from 1, so ok must be true for 1, 3 and 4 and false for 2, the target of
      // the fault.
      EXPECT_EQ(event["ok"], event["ecu"] != 2) << event.dump();
    }
  }
  const json& summary = events.back();
  EXPECT_EQ(summary["type"], "summary");
  // One failed ECU out of four is enough for exit code 1; flashed and failed add up to the four
  // simulated ECUs.
  EXPECT_EQ(summary["exitCode"], 1);
  EXPECT_EQ(summary["flashed"], 3);
  EXPECT_EQ(summary["failed"], 1);
}

// The shell gets the tool as $0 and its options as "$@". It closes descriptors 3 to 9 before it
// sets the limit, so that nothing inherited from the test program takes one of the few places.
// exec then puts the tool in the shell's own process, which keeps the limit and makes the tool's
// exit status the one seen here.
TEST(Json, EcuWhoseNativeflashCannotStartHasAResultOfItsOwn) {
  // Eight descriptors: the standard three, the parent's signal pipe, and three more, so that a child's first
  // pipe opens and its second cannot; the failure is then told with descriptors to spare (the undefined
  // behaviour sanitizer's type checks need some).
  const ChildResult result =
      RunChild("/bin/sh", {"-c", "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 8; exec \"$0\" \"$@\"",
                           kNativeflash, "--json", "--simulate=2", "--sim-baud", "0", kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_EQ(result.err, "") << "standard error gets nothing but a crash";
  const std::vector<json> events = ParseLines(result.out);
  std::vector<int> failed;
  for (const json& event : events) {
    if (event["type"] == "result") {
      EXPECT_EQ(event["ok"], false) << event.dump();
      EXPECT_EQ(event["failure"]["kind"], "stopped") << event.dump();
      EXPECT_TRUE(
          Contains(event["failure"]["message"], "cannot start its nativeflash: pipe2 for a child's errors: "))
          << event.dump();
      failed.push_back(event["ecu"]);
    }
  }
  // Both ECUs must report, in the order 1, 2: the failure to start the first must not keep the
  // second from having its result.
  EXPECT_EQ(failed, (std::vector<int>{1, 2})) << result.out;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["type"], "summary") << result.out;
  EXPECT_EQ(events.back()["failed"], 2) << result.out;
}

}  // namespace
}  // namespace CliTest
