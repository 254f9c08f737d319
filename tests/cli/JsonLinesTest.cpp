// The JSON Lines schema (JsonLines.h): each event's line is pinned key by key, so that a renamed or moved key
// fails here and not in a program that reads them; what the writer makes, the reader takes back; and the
// README's example lines are what the writer makes of them.
#include "JsonLines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files.h"

namespace Cli {
namespace {

using Core::Utils::AppLogger;

// A failed connect, with the fields that need no value left at their defaults. The pinned line
// still shows them: job is never set here but comes out as "flash", and the unset verify comes out
// as null.
ResultEvent Failed() {
  ResultEvent result;
  result.exitCode = 1;
  result.file = "demo.srec";
  result.port = "/dev/ttyUSB9";
  result.sha256 = "974b";
  result.bytes = 20480;
  result.seconds = 0.5;
  // The four strings are, in order, kind, message, reason and category. The message ends in a
  // closing parenthesis, so that in the pinned JSON a parenthesis is followed directly by a quote;
  // that is why its raw string there needs the x delimiter.
  result.failure =
      Failure{"connect", "cannot open /dev/ttyUSB9: No such file or directory (BltSessionStart() failed.)",
              "/dev/ttyUSB9: No such file or directory", "port-not-found"};
  // The key "tries" is in the pinned line only because of this value: the other results leave the
  // field alone, and their lines have no such key.
  result.tries = 2;
  result.outcome = "cannot-connect";
  result.version = "0.1.0";
  result.time = "2025-01-31T13:05:09.042Z";
  return result;
}

// The base that Different() and AlreadyOnEcu() copy and then alter, so a value changed here
// changes three pinned result lines, not one.
ResultEvent Flashed() {
  ResultEvent result;
  result.exitCode = 0;
  result.file = "demo.srec";
  result.port = "/dev/pts/0";
  result.sha256 = "974b";
  result.bytes = 20480;
  result.seconds = 2.01;
  // The members are in another order than the keys of the line: method, checksum, bytes
  // checksummed, bytes read back, bytes skipped and seconds come first, then the two strengths,
  // which the line puts right after the method.
  result.verify = VerifySummary{"checksum", "CRC_32", 20480, 0, 0, 0.01, "strong", "strong"};
  result.outcome = "flashed";
  result.version = "0.1.0";
  result.time = "2025-01-31T13:05:11.042Z";
  return result;
}

// --verify-only that found the ECU's memory different at its first byte.
ResultEvent Different() {
  ResultEvent result = Flashed();
  result.job = "verify-only";
  result.outcome = "different";
  result.exitCode = 1;
  // Replaces the whole summary taken over from Flashed(): the 20480 bytes move from the
  // checksummed count to the read-back count, and the checksum's name is empty. The line then has
  // "verified":false although a verify object is present, so having a summary does not by itself
  // mean verified.
  result.verify = VerifySummary{"read back", "", 0, 20480, 0, 0.5, "strong", "strong"};
  result.failure = Failure{"different", "demo.srec differs from the ECU's memory, first at 0x08004000", "",
                           "verify-differs"};
  // JSON has no hexadecimal numbers, so the line holds these in decimal: 0x08004000 is 134234112,
  // 0xA5 is 165 and 0xFF is 255. Only the failure's message keeps the address in hexadecimal.
  result.difference = Difference{0x08004000, 0xA5, 0xFF};
  return result;
}

// --if-changed that found the file on the ECU.
ResultEvent AlreadyOnEcu() {
  ResultEvent result = Flashed();
  result.job = "if-changed";
  result.outcome = "already-on-ecu";
  // Equal, with an empty finding and an empty reason. Both empty strings are still written,
  // whereas a result without a precheck has no "precheck" key at all.
  result.precheck = PrecheckSummary{true, "", ""};
  return result;
}

// The comparison before an --if-changed flash.
ProgressSnapshot Prechecking() {
  // The rate and the component's percentage stay unset, and their keys are then missing from the
  // pinned line instead of being written as zero.
  ProgressSnapshot snapshot;
  snapshot.phase = Phase::Verifying;
  // Percent is a value of its own, not worked out from the bytes: 10240 of 20480 would be 50, yet
  // the line must say 12.
  snapshot.percent = 12;
  snapshot.bytesDone = 10240;
  snapshot.totalBytes = 20480;
  snapshot.precheck = true;
  return snapshot;
}

ProgressSnapshot Programming() {
  ProgressSnapshot snapshot;
  snapshot.phase = Phase::Programming;
  snapshot.percent = 53;
  snapshot.bytesDone = 12451;
  snapshot.totalBytes = 20480;
  // The fraction is there on purpose for the test: the line must hold 11264, which is the rate cut
  // off, where rounding would give 11265.
  snapshot.bytesPerSecond = 11264.7;
  snapshot.componentPercent = 80;
  return snapshot;
}

// One event with the exact line it must become. An empty tag has ecu 0 and adds nothing to the
// line; a tag with another number adds "ecu" as the last key.
struct PinnedCase {
  const char* name;
  Event event;
  JsonLines::Tag tag;
  const char* line;
};

// googletest finds this by the parameter's type, so it must stay in the namespace of PinnedCase.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const PinnedCase& pinned, std::ostream* os) {
  *os << pinned.name;
}

class Pinned : public testing::TestWithParam<PinnedCase> {};

TEST_P(Pinned, LineHasEveryKeyInItsPlace) {
  // The whole text is compared, not parsed JSON, so the order of the keys, the spacing and the
  // form of each number count too.
  EXPECT_EQ(JsonLines::Encode(GetParam().event, GetParam().tag), GetParam().line);
}

TEST_P(Pinned, ReaderTakesBackWhatTheWriterMade) {
  // Starts from the pinned text, not from a fresh Encode(), so a fault in the writer cannot hide
  // one in the reader.
  const std::optional<JsonLines::Decoded> decoded = JsonLines::Decode(GetParam().line);
  ASSERT_TRUE(decoded.has_value());
  // The index tells which kind of event came back; the events themselves are compared by way of
  // their lines. That allows for what the line drops: a rate of 11264.7 is read back as 11264 and
  // still gives the same line.
  EXPECT_EQ(decoded->event.index(), GetParam().event.index());
  EXPECT_EQ(decoded->tag.ecu, GetParam().tag.ecu);
  EXPECT_EQ(JsonLines::Encode(decoded->event, GetParam().tag), GetParam().line);
}

// Each case's name becomes part of the test's name, so it must be unique and made of letters and
// digits. Durations are given in milliseconds and written as seconds, 11600 as 11.6. In a summary
// "failed" is the ECUs less those that succeeded, not less those flashed: 3 ECUs with 3 succeeded
// and 1 flashed give 0 failed.
INSTANTIATE_TEST_SUITE_P(
    JsonLines, Pinned,
    testing::Values(
        PinnedCase{"Start",
                   StartEvent{"demo.srec", "/dev/pts/0", 2, 20480, "974b"},
                   {},
                   R"({"type":"start","file":"demo.srec","port":"/dev/pts/0","segments":2,"bytes":20480,)"
                   R"("sha256":"974b"})"},
        PinnedCase{
            "Log",
            AppLogger::LogEntry{AppLogger::LogLevel::Warning, u"the ECU answered the reset with an error",
                                false, u"nativeflash", u"nativeflash"},
            {},
            R"({"type":"log","level":"warning","operation":"nativeflash","source":"nativeflash",)"
            R"("message":"the ECU answered the reset with an error"})"},
        PinnedCase{"Progress",
                   Programming(),
                   {},
                   R"({"type":"progress","phase":"programming","percent":53,"bytesDone":12451,)"
                   R"("bytesTotal":20480,"bytesPerSecond":11264,"componentPercent":80})"},
        PinnedCase{"ProgressOfThePrecheck",
                   Prechecking(),
                   {},
                   R"({"type":"progress","phase":"verifying","percent":12,"bytesDone":10240,)"
                   R"("bytesTotal":20480,"precheck":true})"},
        PinnedCase{"Waiting",
                   WaitEvent{"/dev/ttyUSB0", std::chrono::milliseconds(11600), 3, "no answer to CONNECT"},
                   {},
                   R"({"type":"waiting","port":"/dev/ttyUSB0","secondsLeft":11.6,"tries":3,)"
                   R"("reason":"no answer to CONNECT"})"},
        PinnedCase{"Waited",
                   WaitEndEvent{"/dev/ttyUSB0", true, 3, std::chrono::milliseconds(5800), 4.2},
                   {},
                   R"({"type":"waited","port":"/dev/ttyUSB0","connected":true,"tries":3,"secondsLeft":5.8,)"
                   R"("seconds":4.2})"},
        PinnedCase{
            "ResultFlashed",
            Flashed(),
            {},
            R"({"type":"result","ok":true,"exitCode":0,"job":"flash","outcome":"flashed","file":"demo.srec",)"
            R"("port":"/dev/pts/0","sha256":"974b","bytes":20480,"seconds":2.01,"verified":true,)"
            R"("verify":{"method":"checksum","mode":"strong","strength":"strong","checksum":"CRC_32",)"
            R"("checksummedBytes":20480,"readBackBytes":0,"skippedBytes":0,"seconds":0.01},"failure":null,)"
            R"("version":"0.1.0","time":"2025-01-31T13:05:11.042Z"})"},
        PinnedCase{
            "ResultDifferentOfAVerifyOnly",
            Different(),
            {},
            R"({"type":"result","ok":false,"exitCode":1,"job":"verify-only","outcome":"different",)"
            R"("file":"demo.srec","port":"/dev/pts/0","sha256":"974b","bytes":20480,"seconds":2.01,)"
            R"("verified":false,"verify":{"method":"read back","mode":"strong","strength":"strong",)"
            R"("checksum":"","checksummedBytes":0,"readBackBytes":20480,"skippedBytes":0,"seconds":0.5},)"
            R"("failure":{"kind":"different","message":"demo.srec differs from the ECU's memory, first at )"
            R"(0x08004000","reason":"","category":"verify-differs"},"difference":{"address":134234112,)"
            R"("expected":165,"read":255},"version":"0.1.0","time":"2025-01-31T13:05:11.042Z"})"},
        PinnedCase{"ResultAlreadyOnTheEcu",
                   AlreadyOnEcu(),
                   {},
                   R"({"type":"result","ok":true,"exitCode":0,"job":"if-changed","outcome":"already-on-ecu",)"
                   R"("file":"demo.srec","port":"/dev/pts/0","sha256":"974b","bytes":20480,"seconds":2.01,)"
                   R"("verified":true,"verify":{"method":"checksum","mode":"strong","strength":"strong",)"
                   R"("checksum":"CRC_32","checksummedBytes":20480,"readBackBytes":0,"skippedBytes":0,)"
                   R"("seconds":0.01},"failure":null,"precheck":{"equal":true,"finding":"","reason":""},)"
                   R"("version":"0.1.0","time":"2025-01-31T13:05:11.042Z"})"},
        PinnedCase{
            "ResultFailedOfOneEcuOfSeveral", Failed(), JsonLines::Tag{2, "/dev/ttyUSB9"},
            R"({"type":"result","ok":false,"exitCode":1,"job":"flash","outcome":"cannot-connect",)"
            R"("file":"demo.srec","port":"/dev/ttyUSB9","sha256":"974b","bytes":20480,"seconds":0.5,"verified":false,"verify":null,)"
            R"("failure":{"kind":"connect","message":"cannot open /dev/ttyUSB9: No such file or )"
            R"x(directory (BltSessionStart() failed.)","reason":"/dev/ttyUSB9: No such file or directory",)x"
            R"("category":"port-not-found"},"tries":2,"version":"0.1.0","time":"2025-01-31T13:05:09.042Z",)"
            R"("ecu":2})"},
        PinnedCase{"Summary",
                   SummaryEvent{1, "flash", 4, 3, 3, "demo.srec"},
                   {},
                   R"({"type":"summary","ok":false,"exitCode":1,"job":"flash","ecus":4,"succeeded":3,)"
                   R"("flashed":3,"failed":1,"file":"demo.srec"})"},
        PinnedCase{"SummaryOfAnIfChanged",
                   SummaryEvent{0, "if-changed", 3, 3, 1, "demo.srec"},
                   {},
                   R"({"type":"summary","ok":true,"exitCode":0,"job":"if-changed","ecus":3,"succeeded":3,)"
                   R"("flashed":1,"failed":0,"file":"demo.srec"})"}),
    [](const testing::TestParamInfo<PinnedCase>& param) { return param.param.name; });

// Looks at the fields themselves, which the comparison of lines does not do. Each get_if pointer
// points into the decoded optional beside it, and the ASSERTs end the test before an empty
// optional or a null pointer is used.
TEST(JsonLines, ReaderTakesTheFieldsBack) {
  const std::optional<JsonLines::Decoded> decoded = JsonLines::Decode(JsonLines::Encode(Failed()));
  ASSERT_TRUE(decoded.has_value());
  const ResultEvent* result = std::get_if<ResultEvent>(&decoded->event);
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->Ok());
  EXPECT_EQ(result->port, "/dev/ttyUSB9");
  ASSERT_TRUE(result->failure.has_value());
  EXPECT_EQ(result->failure->category, "port-not-found");
  EXPECT_EQ(result->tries, 2u);
  // The line says "verify":null, which must come back as an absent summary and not as one full of
  // zeros.
  EXPECT_FALSE(result->verify.has_value());
  EXPECT_EQ(result->job, "flash");
  EXPECT_EQ(result->outcome, "cannot-connect");
  const std::optional<JsonLines::Decoded> different = JsonLines::Decode(JsonLines::Encode(Different()));
  ASSERT_TRUE(different.has_value());
  const ResultEvent* compared = std::get_if<ResultEvent>(&different->event);
  ASSERT_NE(compared, nullptr);
  EXPECT_EQ(compared->job, "verify-only");
  ASSERT_TRUE(compared->difference.has_value());
  EXPECT_EQ(compared->difference->address, 0x08004000u);
  EXPECT_EQ(compared->difference->expected, 0xA5);
  EXPECT_EQ(compared->difference->read, 0xFF);
  const std::optional<JsonLines::Decoded> already = JsonLines::Decode(JsonLines::Encode(AlreadyOnEcu()));
  ASSERT_TRUE(already.has_value());
  const ResultEvent* skipped = std::get_if<ResultEvent>(&already->event);
  ASSERT_NE(skipped, nullptr);
  ASSERT_TRUE(skipped->precheck.has_value());
  EXPECT_TRUE(skipped->precheck->equal);
  // Succeeded and flashed differ here, 3 and 1, so a reader that mixed them up would be noticed.
  const std::optional<JsonLines::Decoded> summary =
      JsonLines::Decode(JsonLines::Encode(SummaryEvent{0, "if-changed", 3, 3, 1, "demo.srec"}));
  ASSERT_TRUE(summary.has_value());
  const SummaryEvent* fleet = std::get_if<SummaryEvent>(&summary->event);
  ASSERT_NE(fleet, nullptr);
  EXPECT_EQ(fleet->job, "if-changed");
  EXPECT_EQ(fleet->succeeded, 3u);
  EXPECT_EQ(fleet->flashed, 1u);
  const std::optional<JsonLines::Decoded> progress = JsonLines::Decode(JsonLines::Encode(Programming()));
  ASSERT_TRUE(progress.has_value());
  const ProgressSnapshot* snapshot = std::get_if<ProgressSnapshot>(&progress->event);
  ASSERT_NE(snapshot, nullptr);
  EXPECT_EQ(snapshot->componentPercent, 80);
  // The line carries no time left; the reader works it out from the bytes still to do and the
  // rate.
  ASSERT_TRUE(snapshot->secondsLeft.has_value()) << "from the rate";
  // 8029 bytes at 11264 per second, about 0.7128 s. The divisor is the rate as written: the
  // original 11264.7 would be off by about 0.00004, far outside the tolerance.
  EXPECT_NEAR(*snapshot->secondsLeft, (20480.0 - 12451.0) / 11264.0, 1e-9);
  // Programming() writes no "precheck" key, and a missing key must read as false.
  EXPECT_FALSE(snapshot->precheck);
  const std::optional<JsonLines::Decoded> precheck = JsonLines::Decode(JsonLines::Encode(Prechecking()));
  ASSERT_TRUE(precheck.has_value());
  const ProgressSnapshot* comparing = std::get_if<ProgressSnapshot>(&precheck->event);
  ASSERT_NE(comparing, nullptr);
  EXPECT_TRUE(comparing->precheck);
}

TEST(JsonLines, LinesThatAreNoEventsOfTheSchemaAreRefused) {
  // From the outside in: no text, no JSON, JSON that is no object, an unknown type, no type, and a
  // known type with an unknown phase. Refusing means an empty optional; an exception thrown by the
  // parser would fail the test.
  for (const char* line : {"", "not json", "[1,2]", R"({"type":"bar"})", R"({"no":"type"})",
                           R"({"type":"progress","phase":"dancing"})"}) {
    EXPECT_FALSE(JsonLines::Decode(line).has_value()) << line;
  }
}

TEST(JsonLines, TimeIsUtcToTheMillisecond) {
  // 2025-01-31T13:05:09.042Z: 1738328709 s after the epoch.
  const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1738328709042));
  // The remaining 42 ms must be padded to three digits: ".42" would mean 420 ms.
  EXPECT_EQ(JsonLines::UtcTimestamp(time), "2025-01-31T13:05:09.042Z");
}

// The README's JSON lines (the fenced lines that start as an event does) are what the writer makes of them.
TEST(JsonLines, ReadmeExamplesAreTheWritersLines) {
  const std::string readme = TestSupport::ReadFile(README_PATH);
  std::size_t examples = 0;
  bool fenced = false;
  for (const std::string& line : TestSupport::Lines(readme)) {
    // An opening fence may carry a language after the backticks, so only the start of the line is
    // compared. Opening and closing fences both just flip the flag, so they have to come in pairs.
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    // Searching backwards from position 0 can match only at the start, so an indented example, or
    // one whose first key is not "type", is passed over.
    if (!fenced || line.rfind("{\"type\":", 0) != 0) {
      continue;
    }
    ++examples;
    const std::optional<JsonLines::Decoded> decoded = JsonLines::Decode(line);
    ASSERT_TRUE(decoded.has_value()) << line;
    // An example without an ECU number is written again with an empty tag. The result must match
    // character for character, spaces included.
    EXPECT_EQ(JsonLines::Encode(decoded->event, decoded->tag.ecu != 0 ? decoded->tag : JsonLines::Tag{}),
              line);
  }
  // Without a minimum the test would pass having compared nothing, for instance if the examples
  // were moved out of their fences.
  EXPECT_GE(examples, 6u) << "the README's examples were not found";
}

}  // namespace
}  // namespace Cli
