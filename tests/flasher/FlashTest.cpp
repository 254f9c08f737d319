// Flashing firmware: the library calls of each path, progress, completion message, log and failures.
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <string>
#include <variant>

#include "FlasherFixture.h"

namespace FlasherTest {
namespace {

// Runs FlashFirmware against a scripted double of the library, which records every call and can
// refuse chosen ones. A test describes the segments in a script, connects with it, flashes, and
// then compares the recorded calls, the log entries and what the callbacks heard. A successful run
// erases all segments while progress goes from 0 to 50, programs them up to 100, sends the
// completion message and reports 100 once more. Recorded calls, log and callback history
// accumulate, so a test that looks at a second run resets them first.
constexpr std::uint32_t kBase = 0x08000000;

// What the host hears, in order: a progress value or a message.
using Heard = std::variant<std::int32_t, std::u16string>;

// Puts both callbacks into one list, so that a test can check the order of messages relative to
// progress values and not just their content.
class FlashTest : public FlasherFixture {
 protected:
  // The message arrives as a view and is copied into a string, because it is read again after the
  // callback has returned. A path of std::nullopt can be passed to replace the default.
  bool Flash(Core::HostText path = std::u16string_view(u"/tmp/app.srec")) {
    return flasher.FlashFirmware(
        path, [this](std::int32_t percent) { heard.emplace_back(percent); },
        [this](std::u16string_view message) { heard.emplace_back(std::u16string(message)); });
  }

  // Leaves the messages out, so indexes into the result count progress values only.
  std::vector<std::int32_t> Progress() const {
    std::vector<std::int32_t> values;
    for (const Heard& h : heard) {
      if (const auto* v = std::get_if<std::int32_t>(&h)) {
        values.push_back(*v);
      }
    }
    return values;
  }

  // (address, length) of every call of `function`.
  static std::vector<std::pair<std::uint64_t, std::uint64_t>> Blocks(const std::string& function) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;
    for (const Double::Call& call : Double::CallsOf(function)) {
      // at() throws if a call was recorded with fewer than two arguments, which fails the test
      // instead of reading out of bounds.
      blocks.emplace_back(call.args.at(0), call.args.at(1));
    }
    return blocks;
  }

  // Flash appends and never clears, so a test that flashes twice empties it in between.
  std::vector<Heard> heard;
};

// The upper bound is included when a step lands on it: from 16 to 50 by 2 ends with 50.
std::vector<std::int32_t> Range(std::int32_t from, std::int32_t to, std::int32_t step) {
  std::vector<std::int32_t> values;
  for (std::int32_t v = from; v <= to; v += step) {
    values.push_back(v);
  }
  return values;
}

TEST_F(FlashTest, WithoutSessionRefusesBeforeAnything) {
  // The path is absent as well. Were it converted before the session check, an exception would
  // come out instead of false and the log line.
  EXPECT_FALSE(flasher.FlashFirmware(std::nullopt, [this](std::int32_t p) { heard.emplace_back(p); }, {}));
  ExpectLog({{Level::Error, u"Flash aborted. OpenBLT session is not initialized.", std::u16string(kFlash)}});
  EXPECT_TRUE(Double::Calls().empty());
  EXPECT_TRUE(heard.empty());
}

TEST_F(FlashTest, TwoSegmentsProgramInTwoPhases) {
  Double::Script script;
  script.segments = {Double::MakeSegment(kBase, 32768), Double::MakeSegment(kBase + 0x10000, 32768)};
  Connect(script);
  // The session is opened again below with this callback, to show that the completion message goes
  // to the callback given to FlashFirmware and not to the one given at connection.
  bool initCallbackHeard = false;
  Double::Reset();
  ASSERT_TRUE(flasher.CloseBootloader());
  Double::Reset(script);
  ASSERT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"COM1"),
                                           [&](std::u16string_view) { initCallbackHeard = true; }, {}));
  // Drops the calls made while connecting, so that index 0 below is the first call of the flash
  // itself.
  Double::Reset(script);
  entries.clear();

  EXPECT_TRUE(Flash(u"C:/firmware/app.srec"));

  ExpectLog(
      {{Level::Info, u"Loading firmware payload from disk: C:/firmware/app.srec", std::u16string(kFlash)},
       {Level::Info, u"Firmware loaded successfully. Segments detected: 2", std::u16string(kFlash)},
       {Level::Info, u"Initiating flash memory erase phase...", std::u16string(kFlash)},
       {Level::Info, u"Erase phase complete. Memory cleared.", std::u16string(kFlash)},
       {Level::Info, u"Initiating flash memory programming phase...", std::u16string(kFlash)},
       {Level::Info, u"Programming phase complete. Firmware successfully written.", std::u16string(kFlash)}});

  // Library calls: load, count, erase both segments, then program both, fetching each segment twice.
  const auto& calls = Double::Calls();
  // Guards the fixed indexes that follow.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0].function, "BltFirmwareInit");
  EXPECT_EQ(calls[0].args, std::vector<std::uint64_t>{BLT_FIRMWARE_PARSER_SRECORD});
  EXPECT_EQ(calls[1].function, "BltFirmwareLoadFromFile");
  EXPECT_EQ(calls[1].text, "C:/firmware/app.srec");
  // The firmware is loaded with an address offset of 0.
  EXPECT_EQ(calls[1].args, std::vector<std::uint64_t>{0});
  EXPECT_EQ(calls[2].function, "BltFirmwareGetSegmentCount");
  std::vector<std::string> rest;
  // Runs of the same function are folded into one entry, so the 128 writes of a segment appear
  // once and the order of phases can be compared as a short list.
  for (std::size_t i = 3; i < calls.size(); ++i) {
    if (rest.empty() || rest.back() != calls[i].function) {
      rest.push_back(calls[i].function);
    }
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"BltFirmwareGetSegment", "BltSessionClearMemory",
                                            "BltFirmwareGetSegment", "BltSessionClearMemory",
                                            "BltFirmwareGetSegment", "BltSessionWriteData",
                                            "BltFirmwareGetSegment", "BltSessionWriteData"}));
  EXPECT_EQ(Blocks("BltSessionClearMemory"),
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{kBase, 32768}, {kBase + 0x10000, 32768}}));
  // Each segment of 32768 bytes takes 128 blocks of 256 bytes.
  EXPECT_EQ(Double::CallsOf("BltSessionWriteData").size(), 256u);

  // Progress: 0, one value per erase block, one per write block, the completion message, then 100 again.
  std::vector<std::int32_t> progress = Progress();
  // In order: the starting 0, two erase blocks, 256 write blocks, and the closing 100.
  ASSERT_EQ(progress.size(), 1u + 2u + 256u + 1u);
  EXPECT_EQ(std::vector<std::int32_t>(progress.begin(), progress.begin() + 3),
            (std::vector<std::int32_t>{0, 25, 50}));
  // Each segment holds half of the programming range of 50 points, so one block adds 25/128 of a
  // point, which is cut off to 50.
  EXPECT_EQ(progress[3], 50);        // first write block of 128 in the first segment
  EXPECT_EQ(progress[3 + 127], 75);  // its last write block
  EXPECT_EQ(progress[3 + 128], 75);  // first write block of the second segment
  EXPECT_EQ(progress[3 + 255], 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  // One entry more than there are progress values: the single completion message.
  ASSERT_EQ(heard.size(), progress.size() + 1);
  EXPECT_EQ(heard[heard.size() - 2], Heard(std::u16string(u"Programming complete.")));
  EXPECT_EQ(heard.back(), Heard(std::int32_t{100}));
  EXPECT_FALSE(initCallbackHeard);
}

// Sizes at and just past a block limit, with the blocks they must be split into.
struct BlockCase {
  const char* name;
  std::uint32_t length;
  std::vector<std::uint32_t> eraseBlocks;
  std::size_t fullWrites;   // blocks of 256 bytes
  std::uint32_t lastWrite;  // length of the last, partial write block; 0 for none
};

// Combines the flash helpers with a parameter; WithParamInterface is used because the base class
// is already a fixture.
class BlockTest : public FlashTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockTest, ErasesAndWritesInBoundedBlocks) {
  const BlockCase& c = GetParam();
  Double::Script script;
  // The odd start address shows that blocks are counted from the start of the segment and not
  // aligned to round addresses.
  script.segments = {Double::MakeSegment(kBase + 0x123, c.length)};
  const std::vector<std::uint8_t> bytes = script.segments[0].data;
  Connect(script);

  ASSERT_TRUE(Flash());

  std::vector<std::pair<std::uint64_t, std::uint64_t>> expectedErase;
  std::uint64_t at = kBase + 0x123;
  // Each block must start where the one before ended.
  for (std::uint32_t block : c.eraseBlocks) {
    expectedErase.emplace_back(at, block);
    at += block;
  }
  EXPECT_EQ(Blocks("BltSessionClearMemory"), expectedErase);

  // Write blocks follow each other and carry exactly the segment's bytes.
  const auto writes = Double::CallsOf("BltSessionWriteData");
  // The partial block is an extra call, and there must be none when the length is a multiple of
  // 256.
  ASSERT_EQ(writes.size(), c.fullWrites + (c.lastWrite != 0 ? 1 : 0));
  std::vector<std::uint8_t> written;
  std::uint64_t next = kBase + 0x123;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // Checks for gaps and overlaps by following the lengths actually written.
    EXPECT_EQ(writes[i].args[0], next) << "block " << i;
    const std::uint64_t expectedLength = i < c.fullWrites ? 256u : c.lastWrite;
    EXPECT_EQ(writes[i].args[1], expectedLength) << "block " << i;
    next += writes[i].args[1];
    written.insert(written.end(), writes[i].data.begin(), writes[i].data.end());
  }
  EXPECT_EQ(written, bytes);
}

// 100000 bytes are three erase blocks of 32768 and one of 1696, and 390 full write blocks, which
// cover 99840 bytes, plus one of 160.
INSTANTIATE_TEST_SUITE_P(
    Sizes, BlockTest,
    ::testing::Values(BlockCase{"erase32768", 32768, {32768}, 128, 0},
                      BlockCase{"erase32769", 32769, {32768, 1}, 128, 1},
                      BlockCase{"write256", 256, {256}, 1, 0}, BlockCase{"write257", 257, {257}, 1, 1},
                      BlockCase{"bytes100000", 100000, {32768, 32768, 32768, 1696}, 390, 160}),
    [](const ::testing::TestParamInfo<BlockCase>& p) { return p.param.name; });

TEST_F(FlashTest, LargeSegmentErasesWithProportionalProgress) {
  Double::Script script;
  script.segments = {Double::MakeSegment(kBase, 100000)};
  Connect(script);
  ASSERT_TRUE(Flash());
  const std::vector<std::int32_t> progress = Progress();
  // Erasing spans 50 points by bytes done, with fractions cut off: 32768 of 100000 gives 16.4, so
  // 16; 65536 gives 32; 98304 gives 49.
  EXPECT_EQ(std::vector<std::int32_t>(progress.begin(), progress.begin() + 5),
            (std::vector<std::int32_t>{0, 16, 32, 49, 50}));
  // Five values up to the end of the erase, 391 write blocks and the closing 100.
  ASSERT_EQ(progress.size(), 5u + 391u + 1u);
  EXPECT_EQ(progress[5], 50);  // 256 of 100000 bytes programmed
  EXPECT_EQ(progress[5 + 390], 100);
}

TEST_F(FlashTest, ManySmallSegmentsShareTheScaleEqually) {
  Double::Script script;
  for (std::uint32_t i = 0; i < 25; ++i) {
    // Lengths run from 1 to 241 bytes, so every segment takes one erase block and one write block.
    // Their shares of the scale are equal all the same: 50 points over 25 segments is 2 per
    // segment in each phase.
    script.segments.push_back(Double::MakeSegment(kBase + i * 0x1000, 1 + i * 10));
  }
  Connect(script);
  ASSERT_TRUE(Flash());

  // 6/25 + 1/25 is just below 0.28 in double precision: the seventh erase value is 13, not 14.
  std::vector<std::int32_t> expected{0, 2, 4, 6, 8, 10, 12, 13};
  // Goes on from 16: the value after the 13 is back on the even scale.
  for (std::int32_t v : Range(16, 50, 2))
    expected.push_back(v);
  for (std::int32_t v : Range(52, 100, 2))
    expected.push_back(v);
  // The last write block has already reported 100; this is the repeat after the completion
  // message.
  expected.push_back(100);
  EXPECT_EQ(Progress(), expected);
}

TEST_F(FlashTest, LoadRefusalAndEmptyFirmwareStopBeforeProgress) {
  Connect(LoadRefused());
  EXPECT_FALSE(Flash(u"missing.srec"));
  ExpectLog({{Level::Info, u"Loading firmware payload from disk: missing.srec", std::u16string(kFlash)},
             {Level::Error, u"BltFirmwareLoadFromFile() failed. File may be missing or corrupt.",
              std::u16string(kFlash)}});
  EXPECT_EQ(Double::CallNames(), (std::vector<std::string>{"BltFirmwareInit", "BltFirmwareLoadFromFile"}));
  // Not even the starting 0 is reported before the firmware is known to have segments.
  EXPECT_TRUE(heard.empty());

  // The session stays open after the refusal. The double now has a script without segments, so the
  // load succeeds and the count is what stops the flash.
  Double::Reset();
  entries.clear();
  EXPECT_FALSE(Flash(u"empty.srec"));
  ExpectLog(
      {{Level::Info, u"Loading firmware payload from disk: empty.srec", std::u16string(kFlash)},
       {Level::Error, u"Firmware file is empty or contains zero valid segments.", std::u16string(kFlash)}});
  EXPECT_EQ(Double::CallNames(), (std::vector<std::string>{"BltFirmwareInit", "BltFirmwareLoadFromFile",
                                                           "BltFirmwareGetSegmentCount"}));
  EXPECT_TRUE(heard.empty());
}

// One way in which a segment can turn out unusable, the phase in which it happens, and how much
// work is done before.
struct ResolveCase {
  const char* name;
  bool nullData;   // else a length of 0
  unsigned fetch;  // 0: erase phase, 1: programming phase
  std::u16string message;
  // Erase calls expected before the stop. A failure during programming comes after all four
  // segments have been erased.
  std::size_t clears;
  // Two writes for each of the two segments before index 2, or none if the erase phase stops.
  std::size_t writes;
};

class ResolveTest : public FlashTest, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(ResolveTest, UnavailableSegmentStopsAtOnce) {
  const ResolveCase& c = GetParam();
  // Only the segment at index 2 gets a fault, set for one particular fetch, since each segment is
  // fetched once per phase.
  Double::Script script;
  for (std::uint32_t i = 0; i < 4; ++i) {
    // 300 bytes need one erase block and two write blocks, of 256 and 44 bytes.
    script.segments.push_back(Double::MakeSegment(kBase + i * 0x10000, 300));
  }
  (c.nullData ? script.segments[2].nullOnFetch : script.segments[2].zeroLengthOnFetch).insert(c.fetch);
  Connect(script);

  EXPECT_FALSE(Flash());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back().level, Level::Error);
  EXPECT_EQ(entries.back().message, c.message);
  EXPECT_FALSE(entries.back().hasException);
  EXPECT_EQ(Double::CallsOf("BltSessionClearMemory").size(), c.clears);
  EXPECT_EQ(Double::CallsOf("BltSessionWriteData").size(), c.writes);
  // The failed fetch must be the last library call: later segments are not touched.
  EXPECT_EQ(Double::CallNames().back(), "BltFirmwareGetSegment");
  // A failed flash must not send the completion message.
  for (const Heard& h : heard) {
    EXPECT_FALSE(std::holds_alternative<std::u16string>(h));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Segments, ResolveTest,
    ::testing::Values(ResolveCase{"nullInErase", true, 0,
                                  u"Could not resolve segment info at index 2 during erase phase.", 2, 0},
                      ResolveCase{"emptyInErase", false, 0,
                                  u"Could not resolve segment info at index 2 during erase phase.", 2, 0},
                      ResolveCase{"nullInProgramming", true, 1,
                                  u"Could not resolve segment info at index 2 during programming phase.", 4,
                                  4},
                      ResolveCase{"emptyInProgramming", false, 1,
                                  u"Could not resolve segment info at index 2 during programming phase.", 4,
                                  4}),
    [](const ::testing::TestParamInfo<ResolveCase>& p) { return p.param.name; });

TEST_F(FlashTest, RefusedEraseBlockNamesItsOwnAddress) {
  Double::Script script;
  script.segments = {Double::MakeSegment(kBase, 100000)};
  // Counted from 0, so the third block is refused. It starts at 134217728 + 2 * 32768 = 134283264,
  // the address expected in the message.
  script.refuseClearCall = 2;
  Connect(script);

  EXPECT_FALSE(Flash());
  EXPECT_EQ(entries.back().message, u"BltSessionClearMemory() failed at base address: 134283264");
  EXPECT_EQ(entries.back().level, Level::Error);
  EXPECT_EQ(Double::CallNames().back(), "BltSessionClearMemory");
  // The refused call is counted too.
  EXPECT_EQ(Double::CallsOf("BltSessionClearMemory").size(), 3u);
  EXPECT_TRUE(Double::CallsOf("BltSessionWriteData").empty());
  // The refused block adds no progress value; 32 belongs to the second one.
  EXPECT_EQ(Progress(), (std::vector<std::int32_t>{0, 16, 32}));
}

TEST_F(FlashTest, RefusedWriteBlockNamesItsOwnAddress) {
  Double::Script script;
  // The first segment takes four write blocks, three of 256 bytes and one of 232. The second ends
  // at the very top of the address space.
  script.segments = {Double::MakeSegment(kBase, 1000), Double::MakeSegment(0xFFFFF000u, 0x1000)};
  // The refused block starts at 0xFFFFF000 + 3 * 256 = 0xFFFFF300, which is 4294963968. An address
  // held in a signed 32-bit value would print as negative.
  script.refuseWriteCall = 4 + 3;  // fourth block of the second segment
  Connect(script);

  EXPECT_FALSE(Flash());
  EXPECT_EQ(entries.back().message, u"BltSessionWriteData() failed at base address: 4294963968");
  EXPECT_EQ(Double::CallNames().back(), "BltSessionWriteData");
  const std::vector<std::int32_t> progress = Progress();
  // The starting 0, one erase value for each segment, and seven writes that succeeded.
  EXPECT_EQ(progress.size(), 1u + 2u + 7u);
  for (const Heard& h : heard) {
    EXPECT_FALSE(std::holds_alternative<std::u16string>(h));
  }

  // The object stays connected: a later flash runs from the start and reloads the firmware.
  script.refuseWriteCall.reset();
  // Only the double is reset; there is no new Connect, so the second flash uses the session from
  // before.
  Double::Reset(script);
  heard.clear();
  EXPECT_TRUE(Flash());
  EXPECT_EQ(Double::CallNames().front(), "BltFirmwareInit");
}

TEST_F(FlashTest, AbsentPathRaisesAfterTheLoadingLine) {
  Connect();
  // The log line is written first, with nothing after the colon, and the conversion of the path
  // raises afterwards, before any library call is made.
  try {
    Flash(std::nullopt);
    FAIL() << "no exception";
  } catch (const Core::ArgumentNullException& e) {
    EXPECT_STREQ(e.what(), "NULLPTR is not supported for this conversion.");
  }
  ExpectLog({{Level::Info, u"Loading firmware payload from disk: ", std::u16string(kFlash)}});
  EXPECT_TRUE(Double::Calls().empty());
  EXPECT_TRUE(heard.empty());
}

// "fw\0x" as a NUL-terminated path would load fw, another file than the host named: refused as an
// unconvertible text after the loading line, before the firmware module is touched.
TEST_F(FlashTest, PathWithANulIsRefusedAsUnconvertibleBeforeAnyLibraryCall) {
  Connect();
  const std::u16string path(u"fw\0x", 4);
  try {
    Flash(std::u16string_view(path));
    FAIL() << "no exception";
  } catch (const Core::ArgumentException& e) {
    EXPECT_EQ(dynamic_cast<const Core::ArgumentNullException*>(&e), nullptr);
    EXPECT_STREQ(
        e.what(),
        "Conversion from WideChar to MultiByte failed.  Please check the content of the string and/or "
        "locale settings.");
  }
  ExpectLog({{Level::Info, u"Loading firmware payload from disk: " + path, std::u16string(kFlash)}});
  EXPECT_TRUE(Double::Calls().empty());
  EXPECT_TRUE(heard.empty());
}

TEST_F(FlashTest, PathReachesLoaderAsNarrowText) {
  Connect(LoadRefused());
  // The load is refused, but the double has still recorded the text it was given, which is all
  // this test needs.
  EXPECT_FALSE(Flash(std::u16string_view(u"/fw/\u00fcber.srec")));
#ifdef _WIN32
  // The literal is split after the escape, because 'b' and 'e' are hex digits and would be read as
  // part of it.
  const std::string narrow =
      "/fw/\xFC"
      "ber.srec";  // code page 1252
#else
  const std::string narrow =
      "/fw/\xC3\xBC"
      "ber.srec";  // UTF-8
#endif
  EXPECT_EQ(Double::CallsOf("BltFirmwareLoadFromFile").at(0).text, narrow);
}

// A type used only here, so that catching it shows the callback's own exception came through and
// was not replaced by another.
struct CallbackError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Selects the callback call that throws and the library call that must be the last one before it.
struct ThrowCase {
  const char* name;
  std::size_t throwAtProgressCall;  // 0-based; npos: onMessage throws instead
  std::string lastCall;
};

// Calls the flasher directly instead of through Flash, because its callbacks must throw and not
// record.
class CallbackThrowTest : public FlashTest, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(CallbackThrowTest, ErrorReachesCallerAndStopsLibraryCalls) {
  const ThrowCase& c = GetParam();
  Double::Script script;
  // 40000 bytes take two erase blocks and 157 write blocks, 600 bytes take one and three. That
  // makes three erase blocks and 160 write blocks in all.
  script.segments = {Double::MakeSegment(kBase, 40000), Double::MakeSegment(kBase + 0x20000, 600)};
  Connect(script);

  std::size_t progressCalls = 0;
  std::size_t callsAtThrow = 0;
  const auto progress = [&](std::int32_t) {
    // Compares before counting up, so call 0 is the starting progress value. With npos the
    // comparison never holds and only the message callback throws.
    if (progressCalls++ == c.throwAtProgressCall) {
      // Remembers how many library calls had been made, to show afterwards that none followed the
      // exception.
      callsAtThrow = Double::Calls().size();
      throw CallbackError("progress refused");
    }
  };
  const auto message = [&](std::u16string_view) {
    if (c.throwAtProgressCall == std::string::npos) {
      callsAtThrow = Double::Calls().size();
      throw CallbackError("message refused");
    }
  };
  // Connecting has already written log entries; only those added by the flash are searched for
  // errors.
  const std::size_t entriesBefore = entries.size();
  try {
    flasher.FlashFirmware(std::u16string_view(u"app.srec"), progress, message);
    FAIL() << "no exception";
  } catch (const CallbackError& e) {
    EXPECT_STREQ(e.what(),
                 c.throwAtProgressCall == std::string::npos ? "message refused" : "progress refused");
  }
  EXPECT_EQ(Double::Calls().size(), callsAtThrow);
  EXPECT_EQ(Double::CallNames().back(), c.lastCall);
  for (std::size_t i = entriesBefore; i < entries.size(); ++i) {
    // An exception from a callback is passed to the caller and is not logged as an error of the
    // flash.
    EXPECT_NE(entries[i].level, Level::Error) << DescribeLog();
  }
  if (c.throwAtProgressCall == std::string::npos) {
    // The starting 0, three erase values and 160 write values.
    EXPECT_EQ(progressCalls, 1u + 3u + 160u);  // no final 100 after the message failed
  }

  // Still connected: closing stops the session.
  Double::Reset();
  // If the exception had dropped the session, there would be nothing to stop here.
  EXPECT_TRUE(flasher.CloseBootloader());
  EXPECT_EQ(Double::CallNames().front(), "BltSessionStop");
}

// Progress call 2 follows the second erase block. Calls 1 to 3 belong to the erase phase, so call
// 10 follows the seventh write block.
INSTANTIATE_TEST_SUITE_P(Callbacks, CallbackThrowTest,
                         ::testing::Values(ThrowCase{"atFirstProgress", 0, "BltFirmwareGetSegmentCount"},
                                           ThrowCase{"duringErase", 2, "BltSessionClearMemory"},
                                           ThrowCase{"duringProgramming", 10, "BltSessionWriteData"},
                                           ThrowCase{"inCompletionMessage", std::string::npos,
                                                     "BltSessionWriteData"}),
                         [](const ::testing::TestParamInfo<ThrowCase>& p) { return p.param.name; });

TEST_F(FlashTest, EmptyCallbacksAreSkipped) {
  Double::Script script;
  script.segments = {Double::MakeSegment(kBase, 300)};
  Connect(script);
  // Both callbacks are empty, so the flash has to test them before calling. It must still do all
  // its work: 300 bytes in two write blocks.
  EXPECT_TRUE(flasher.FlashFirmware(std::u16string_view(u"app.srec"), {}, {}));
  EXPECT_EQ(Double::CallsOf("BltSessionWriteData").size(), 2u);
}

}  // namespace
}  // namespace FlasherTest
