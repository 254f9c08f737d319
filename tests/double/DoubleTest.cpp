// The double's extensions as a host's tests script them: read data from its memory, verify results and
// report, the stop result, the last error text, and abandon calls recorded in their place, also from a
// signal handler.
#include <gtest/gtest.h>
#include <csignal>

#include "OpenBltDouble.h"

namespace {

TEST(Double, ReadDataComesFromTheScriptedMemory) {
  Double::Script script;
  script.memoryAddress = 0x1000;
  script.memory = {0x11, 0x22, 0x33};
  // Calls are numbered from 0, so this refuses the second read.
  script.refuseReadCall = 1;
  Double::Reset(script);
  std::uint8_t data[5] = {};
  // Five bytes from 0x0FFF to 0x1003 reach one byte past the three scripted ones on either side,
  // which covers both edges of the range check.
  ASSERT_EQ(BltSessionReadData(0x0FFF, 5, data), BLT_RESULT_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + 5),
            (std::vector<std::uint8_t>{0xFF, 0x11, 0x22, 0x33, 0xFF}));
  // The address lies inside the memory, so the failure can come from `refuseReadCall` alone.
  EXPECT_NE(BltSessionReadData(0x1000, 1, data), BLT_RESULT_OK);
  const std::vector<Double::Call> reads = Double::CallsOf("BltSessionReadData");
  // The refused read counts too: a call is recorded before its answer is worked out.
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].args, (std::vector<std::uint64_t>{0x0FFF, 5}));
}

TEST(Double, VerifyAnswersAndReportsAsScripted) {
  Double::Script script;
  script.refuseVerifyCall = 1;
  // The report is handed out as written and not worked out from the calls: its mismatch address
  // 0x08004123 lies outside the two bytes verified at 0x08004100 below.
  script.verifyReport = {BLT_VERIFY_DIFFERS, 0x09, "CRC_32", 0, 254, 0x08004123, 0x5A, 0x5B, 0, 0};
  script.sessionLastError = "verify at 0x08004123: expected 0x5A, read 0x5B";
  Double::Reset(script);
  const std::uint8_t data[2] = {0x5A, 0x5B};
  // The first verify succeeds although the scripted report says the data differs; result and
  // report are scripted apart from each other.
  EXPECT_EQ(BltSessionVerifyData(0x08004000, 2, data), BLT_RESULT_OK);
  EXPECT_NE(BltSessionVerifyData(0x08004100, 2, data), BLT_RESULT_OK);
  t_blt_verify_report report{};
  BltSessionGetVerifyReport(&report);
  EXPECT_EQ(report.outcome, BLT_VERIFY_DIFFERS);
  EXPECT_STREQ(report.checksumName, "CRC_32");
  EXPECT_EQ(report.mismatchAddress, 0x08004123u);
  // The refused verify set the last error to the script's text again, the same text it had from
  // Reset on.
  EXPECT_STREQ(BltSessionGetLastError(), "verify at 0x08004123: expected 0x5A, read 0x5B");
  const std::vector<Double::Call> verifies = Double::CallsOf("BltSessionVerifyData");
  ASSERT_EQ(verifies.size(), 2u);
  EXPECT_EQ(verifies[1].args, (std::vector<std::uint64_t>{0x08004100, 2}));
  // The recorded bytes are a copy taken during the call, so a test can check what was handed over
  // even after the host's buffer has changed.
  EXPECT_EQ(verifies[1].data, (std::vector<std::uint8_t>{0x5A, 0x5B}));
}

TEST(Double, StopResultAsScripted) {
  Double::Script script;
  script.stopResult = BLT_STOP_END_REFUSED;
  Double::Reset(script);
  BltSessionStop();
  // BltSessionStop returns nothing, so its outcome is asked for in a second call, which is
  // recorded as well and shows up in the names below.
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_END_REFUSED);
  EXPECT_EQ(Double::CallNames(), (std::vector<std::string>{"BltSessionStop", "BltSessionGetStopResult"}));
  // The default script takes the place of the former one, so neither the refused stop nor its
  // error reaches the checks that follow.
  Double::Reset();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK);
  EXPECT_STREQ(BltSessionGetLastError(), "");
}

// Fit for a handler because the abandon call touches nothing but atomics; a function that goes
// through Record would allocate memory here.
void AbandonOnSignal(int) {
  BltSessionAbandonPort();
}

TEST(Double, AbandonIsRecordedInItsPlaceAlsoFromASignalHandler) {
  Double::Reset();
  BltSessionStart();
  BltSessionAbandonPort();
  BltSessionClearMemory(0x1000, 16);
  // The C library's signal() and raise(): Windows has these too.
  const auto previous = std::signal(SIGTERM, AbandonOnSignal);
  ASSERT_NE(previous, SIG_ERR);
  // raise() returns after the handler has run, so the abandon surely falls between the clear and
  // the stop, with two calls recorded before it.
  ASSERT_EQ(std::raise(SIGTERM), 0);
  // Puts the former handler back, as the signal setting belongs to the whole process and would
  // reach into later tests.
  std::signal(SIGTERM, previous);
  BltSessionStop();
  EXPECT_EQ(Double::AbandonCount(), 2u);
  // The abandons noted 1 and 2 earlier calls, which puts them behind the start and behind the
  // clear.
  EXPECT_EQ(Double::CallNames(),
            (std::vector<std::string>{"BltSessionStart", "BltSessionAbandonPort", "BltSessionClearMemory",
                                      "BltSessionAbandonPort", "BltSessionStop"}));
  Double::Reset();
  // The abandon log lies outside State, so this shows that Reset clears it too.
  EXPECT_EQ(Double::AbandonCount(), 0u);
  EXPECT_TRUE(Double::Calls().empty());
}

TEST(Double, AnswerListsDecideTheirCallsAndLeaveTheirLastErrors) {
  Double::Script script;
  script.sessionLastError = "scripted reason";
  script.sessionErrorInfo = {BLT_ERROR_NO_ANSWER, 0, 0};
  // Entry 0 fails with an error of its own and entry 1 succeeds with an empty one. Both differ
  // from the script's error, so each check below can tell which source was used.
  script.startAnswers = {
      {BLT_RESULT_ERROR_GENERIC, {"/dev/ttyX: No such file or directory", {BLT_ERROR_PORT_NOT_FOUND, 2, 0}}},
      {BLT_RESULT_OK, {}}};
  script.startResult = BLT_RESULT_ERROR_GENERIC;  // the third start and later: the plain rule
  Double::Reset(script);
  t_blt_error_info info{};
  EXPECT_STREQ(BltSessionGetLastError(), "scripted reason");  // the last error at first

  // Start number 0 takes the first entry, whose text and structured form replace the error that
  // Reset had installed.
  EXPECT_NE(BltSessionStart(), BLT_RESULT_OK);
  BltSessionGetLastErrorInfo(&info);
  EXPECT_STREQ(BltSessionGetLastError(), "/dev/ttyX: No such file or directory");
  EXPECT_EQ(info.category, BLT_ERROR_PORT_NOT_FOUND);
  EXPECT_EQ(info.systemCode, 2);

  // Start number 1 succeeds although `startResult` is an error, because the entry decides. Its
  // empty error clears the one from the first start.
  EXPECT_EQ(BltSessionStart(), BLT_RESULT_OK);
  BltSessionGetLastErrorInfo(&info);
  EXPECT_STREQ(BltSessionGetLastError(), "");
  EXPECT_EQ(info.category, BLT_ERROR_NONE);

  // Start number 2 is past the list's end, so `startResult` applies and the script's error
  // returns.
  EXPECT_NE(BltSessionStart(), BLT_RESULT_OK);
  BltSessionGetLastErrorInfo(&info);
  EXPECT_STREQ(BltSessionGetLastError(), "scripted reason");
  EXPECT_EQ(info.category, BLT_ERROR_NO_ANSWER);

  // Setting the verify mode leaves the last error as it is, as the library does.
  EXPECT_EQ(BltSessionSetVerifyMode(BLT_VERIFY_MODE_READBACK), BLT_RESULT_OK);
  EXPECT_EQ(Double::VerifyMode(), BLT_VERIFY_MODE_READBACK);
  EXPECT_STREQ(BltSessionGetLastError(), "scripted reason");
  // 4 lies above the highest known mode. The call fails with an error in the state category, not
  // the scripted one, and the mode set before stays.
  EXPECT_NE(BltSessionSetVerifyMode(4), BLT_RESULT_OK);
  EXPECT_EQ(Double::VerifyMode(), BLT_VERIFY_MODE_READBACK);
  BltSessionGetLastErrorInfo(&info);
  EXPECT_EQ(info.category, BLT_ERROR_STATE);
  const std::vector<Double::Call> modes = Double::CallsOf("BltSessionSetVerifyMode");
  // Both attempts are in the record, the refused one included.
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].args, (std::vector<std::uint64_t>{BLT_VERIFY_MODE_READBACK}));
}

TEST(Double, VerifyAnswersComeWithTheirReportsInTurn) {
  Double::Script script;
  // The second entry pairs a failure with a report and an error of its own, so the test can tell
  // that all three move on together from call to call.
  script.verifyAnswers = {
      {BLT_RESULT_OK, {BLT_VERIFY_EQUAL, 0x01, "ADD_11", 16, 0, 0, 0, 0, BLT_VERIFY_STRENGTH_WEAK, 16}, {}},
      {BLT_RESULT_ERROR_GENERIC,
       {BLT_VERIFY_IMPOSSIBLE, 0x01, "ADD_11", 0, 0, 0, 0, 0, BLT_VERIFY_STRENGTH_NONE, 0},
       {"checked by ADD_11 checksum only: errors that cancel are not caught",
        {BLT_ERROR_ERROR_ANSWER, 0, 0x20}}}};
  Double::Reset(script);
  const std::uint8_t data[16] = {};
  t_blt_verify_report report{};
  // The data is all zeros and plays no part in the answer; the call's number alone picks the
  // entry.
  EXPECT_EQ(BltSessionVerifyData(0x1000, 16, data), BLT_RESULT_OK);
  BltSessionGetVerifyReport(&report);
  EXPECT_EQ(report.strength, BLT_VERIFY_STRENGTH_WEAK);
  EXPECT_EQ(report.weakBytes, 16u);
  EXPECT_NE(BltSessionVerifyData(0x1010, 16, data), BLT_RESULT_OK);
  BltSessionGetVerifyReport(&report);
  EXPECT_EQ(report.outcome, BLT_VERIFY_IMPOSSIBLE);
  t_blt_error_info info{};
  BltSessionGetLastErrorInfo(&info);
  EXPECT_EQ(info.detail, 0x20u);
  // Past the list: the plain rules, the script's report.
  EXPECT_EQ(BltSessionVerifyData(0x1020, 16, data), BLT_RESULT_OK);
  BltSessionGetVerifyReport(&report);
  EXPECT_EQ(report.outcome, BLT_VERIFY_EQUAL);
  EXPECT_EQ(report.checksummedBytes, 0u);
}

TEST(Double, LoadsAnswerInTurnAndMayChangeTheFirmware) {
  Double::Script script;
  script.segments = {Double::MakeSegment(0x1000, 8)};
  // Without segments of its own, this answer leaves the firmware at 0x1000 in place.
  script.loadAnswers.push_back(Double::LoadSucceeds());
  script.loadAnswers.push_back(Double::LoadSucceeds(std::vector{Double::MakeSegment(0x2000, 4)}));
  script.loadAnswers.push_back(
      Double::LoadFails({"fw.srec: line 2: checksum 0xC3, expected 0x8A", {BLT_ERROR_FILE_MALFORMED, 0, 2}}));
  Double::Reset(script);
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  EXPECT_EQ(BltFirmwareLoadFromFile("fw.srec", 0), BLT_RESULT_OK);
  // ASSERT, not EXPECT: after a null for an index past the end, `address` and `length` would still
  // hold older values, and the checks on them would say nothing.
  ASSERT_NE(BltFirmwareGetSegment(0, &address, &length), nullptr);
  EXPECT_EQ(address, 0x1000u);
  EXPECT_EQ(BltFirmwareLoadFromFile("fw.srec", 0), BLT_RESULT_OK);
  // The same index now gives the segment at 0x2000, because the second load swapped the whole
  // list.
  ASSERT_NE(BltFirmwareGetSegment(0, &address, &length), nullptr);
  EXPECT_EQ(address, 0x2000u);
  EXPECT_EQ(length, 4u);
  EXPECT_NE(BltFirmwareLoadFromFile("fw.srec", 0), BLT_RESULT_OK);
  t_blt_error_info info{};
  BltFirmwareGetLastErrorInfo(&info);
  EXPECT_EQ(info.category, BLT_ERROR_FILE_MALFORMED);
  // The entry's structured error is handed out whole; its detail of 2 matches the line number in
  // the text.
  EXPECT_EQ(info.detail, 2u);
  EXPECT_STREQ(BltFirmwareGetLastError(), "fw.srec: line 2: checksum 0xC3, expected 0x8A");
}

TEST(Double, NamesTheScriptedOverlapAfterALoadThatSucceedsOnly) {
  Double::Script script;
  script.segments = {Double::MakeSegment(0x1000, 8)};
  script.overlap = 0x1004;
  script.loadAnswers = {Double::LoadSucceeds(),
                        Double::LoadFails({"fw.srec: bad", {BLT_ERROR_FILE_MALFORMED, 0, 1}})};
  Double::Reset(script);
  // Starts at 1, so that the 0 expected below proves that the call wrote to it.
  std::uint32_t address = 1;
  EXPECT_EQ(BltFirmwareGetOverlap(&address), 0u) << "nothing loaded yet";
  EXPECT_EQ(address, 0u);
  ASSERT_EQ(BltFirmwareLoadFromFile("fw.srec", 0), BLT_RESULT_OK);
  EXPECT_EQ(BltFirmwareGetOverlap(&address), 1u);
  EXPECT_EQ(address, 0x1004u);
  // The address may be null when the host wants just the yes or no.
  EXPECT_EQ(BltFirmwareGetOverlap(nullptr), 1u);
  // The overlap is still in the script; it disappears because the failed load clears the loaded
  // flag.
  EXPECT_NE(BltFirmwareLoadFromFile("fw.srec", 0), BLT_RESULT_OK);
  EXPECT_EQ(BltFirmwareGetOverlap(&address), 0u);
  EXPECT_EQ(address, 0u);
  // Four overlap queries were made, yet the two loads alone are listed.
  EXPECT_EQ(Double::CallNames(),
            (std::vector<std::string>{"BltFirmwareLoadFromFile", "BltFirmwareLoadFromFile"}))
      << "a query, not a call";
}

TEST(Double, HandsOutTheScriptedAwaitedAnswerAsAQuery) {
  Double::Script script;
  script.awaitedAnswer = t_blt_awaited_answer{0xD1, 10000, 250};
  Double::Reset(script);
  // Filled with zeros that differ from the scripted values, so the checks below cannot pass unless
  // the record was really written.
  t_blt_awaited_answer awaited{0, 0, 0};
  BltSessionGetAwaitedAnswer(&awaited);
  EXPECT_EQ(awaited.command, 0xD1);
  EXPECT_EQ(awaited.timeoutMs, 10000u);
  EXPECT_EQ(awaited.waitedMs, 250u);
  BltSessionGetAwaitedAnswer(nullptr);  // no record to fill: nothing happens
  EXPECT_TRUE(Double::CallNames().empty()) << "a query, not a call";
}

TEST(Double, RewordedTextsShareNoPhraseWithTheOriginal) {
  Double::Script script;
  script.reword = true;
  script.sessionLastError = "no answer to CONNECT on /dev/pts/3 within 20 tries of 50 ms";
  script.firmwareLastError = "fw.srec: No such file or directory";
  // The load has to fail: a successful one would clear the firmware error and leave no text to
  // reword.
  script.loadResult = BLT_RESULT_ERROR_GENERIC;
  Double::Reset(script);
  BltFirmwareLoadFromFile("fw.srec", 0);
  // Copied into strings at once, since the pointers handed out hold only until the text they refer
  // to is replaced.
  const std::string session = BltSessionGetLastError();
  const std::string firmware = BltFirmwareGetLastError();
  // Reset took a copy of the script, so the original texts are still here to compare with.
  EXPECT_EQ(session, Double::Reworded(script.sessionLastError));
  EXPECT_EQ(firmware, Double::Reworded(script.firmwareLastError));
  // Each phrase is searched for in both texts. Reversed word order and upper case break every one
  // of them: "no answer" turns into "ANSWER NO".
  for (const char* phrase : {"no answer", "CONNECT on", "No such file", "or directory"}) {
    EXPECT_EQ(session.find(phrase), std::string::npos) << session;
    EXPECT_EQ(firmware.find(phrase), std::string::npos) << firmware;
  }
  EXPECT_EQ(Double::Reworded(""), "");
}

// Needed for its address alone: the double stores the callback and the test compares pointers, so
// neither the parameters nor the result matter.
uint32_t NoKey(void*, uint8_t, uint8_t, uint8_t const*, uint8_t*, uint8_t*) {
  return 1;
}

TEST(Double, ExtensionsAreKeptAndNamed) {
  Double::Reset();
  EXPECT_EQ(BltExtVersion(), BLT_EXT_VERSION);
  EXPECT_STREQ(BltErrorCategoryName(BLT_ERROR_PORT_NOT_FOUND), "port-not-found");
  // Checks the last name in the table, which would no longer match if an entry were missing or
  // added before it.
  EXPECT_STREQ(BltErrorCategoryName(BLT_ERROR_INTERNAL), "internal");
  EXPECT_STREQ(BltErrorCategoryName(999), "unknown");
  BltSessionSetKeyCallback(NoKey, nullptr);
  EXPECT_EQ(Double::KeyCallback(), &NoKey);
  // Setting the library succeeds without the path being opened, so the file need not exist.
  EXPECT_EQ(BltSessionSetKeyLibrary("/opt/keys/libkey.so"), BLT_RESULT_OK);
  EXPECT_EQ(Double::KeyCallback(), nullptr);  // one source at a time
  // at(0) throws if the call was not recorded, which fails the test instead of reading past an
  // empty vector.
  EXPECT_EQ(Double::CallsOf("BltSessionSetKeyLibrary").at(0).text, "/opt/keys/libkey.so");
  EXPECT_EQ(Double::TraceHook(), nullptr);
}

}  // namespace
