// The firmware module's C interface in every state: before BltFirmwareInit, after BltFirmwareTerminate, with
// an unknown parser, repeated calls, indexes out of range and null pointers; a refusal for the state is
// BLT_ERROR_STATE, and the structured last error is empty exactly when its text is.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ErrorInfo.h"
#include "FirmwareTestSupport.h"
#include "TempDir.h"
#include "TestData.h"
#include "openblt_ext.h"

namespace {

using FirmwareTest::ExpectNoSegments;
using TestSupport::ErrorInfo;
using TestSupport::FirmwareErrorInfo;

const ErrorInfo kStateError{BLT_ERROR_STATE, 0, 0};
using TestSupport::SRecord;

// Drives the module through sequences of init, load, terminate and queries, and checks the result
// code, the last-error text and the visible segments after them. The module is shared by all tests
// of the process, so the fixture terminates it both before and after each test, and a test starts
// uninitialized unless it calls BltFirmwareInit itself. Two files serve nearly all tests: one that
// loads into two segments and one that fails on its checksum.
class FirmwareModuleState : public testing::Test {
 protected:
  void SetUp() override {
    BltFirmwareTerminate();  // whatever an earlier test in this process left
    // The gap between the records gives two segments: index 0 at 0x1000 with the bytes 1, 2, 3,
    // and index 1 at 0x2000 with the single byte 4. The tests below rely on these numbers.
    good_ = dir_.Write("good.s19", SRecord('1', 0x1000, {1, 2, 3}) + "\n" + SRecord('1', 0x2000, {4}) + "\n");
    bad_ = dir_.Write("bad.s19", "S10510000102E8\n");
  }
  // GoogleTest runs this even when an ASSERT has ended the test early, so no loaded state leaks
  // into the next test.
  void TearDown() override { BltFirmwareTerminate(); }

  TestSupport::TempDir dir_;
  std::string good_;
  std::string bad_;
};

// The text handed out is the calling thread's copy: another thread's failure changes the module's last error,
// not the text this thread holds, until this thread asks again.
TEST_F(FirmwareModuleState, LastErrorTextIsTheCallingThreadsCopy) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_NE(BltFirmwareLoadFromFile(bad_.c_str(), 0), BLT_RESULT_OK);
  // The pointer is kept on purpose instead of a copy: the later comparison must read the same
  // memory again after the other thread has failed.
  const char* const mine = BltFirmwareGetLastError();
  const std::string expected = bad_ + ": line 1: checksum 0xE8, expected 0xE7";
  ASSERT_STREQ(mine, expected.c_str());
  std::string theirs;
  std::thread other([&] {
    BltFirmwareLoadFromFile(nullptr, 0);
    // Copied into a std::string while the thread is alive, since the text handed out belongs to
    // that thread.
    theirs = BltFirmwareGetLastError();
  });
  other.join();
  EXPECT_EQ(theirs, "no firmware file name given");
  EXPECT_STREQ(mine, expected.c_str());
  // Asking again may rewrite this thread's copy, so the old pointer is compared before this call
  // and not used after it.
  EXPECT_STREQ(BltFirmwareGetLastError(), "no firmware file name given");
}

TEST_F(FirmwareModuleState, LoadBeforeInitFails) {
  EXPECT_NE(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  EXPECT_STREQ(BltFirmwareGetLastError(), "firmware module not initialized");
  EXPECT_EQ(FirmwareErrorInfo(), kStateError);
  ExpectNoSegments();
}

TEST_F(FirmwareModuleState, LoadAfterTerminateFails) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  BltFirmwareTerminate();
  // Checked before the next load, so that it is the terminate, not the failing load, that must
  // have removed the segments.
  ExpectNoSegments();
  EXPECT_NE(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  EXPECT_STREQ(BltFirmwareGetLastError(), "firmware module not initialized");
  ExpectNoSegments();
}

// The overlap told is the last load's: a refused load, a new init and the end of the module forget it.
TEST_F(FirmwareModuleState, OverlapIsTheLastLoadsOnly) {
  const std::string overlapping =
      dir_.Write("overlap.s19", SRecord('1', 0x1000, {1, 2, 3}) + "\n" + SRecord('1', 0x1001, {7}) + "\n");
  std::uint32_t address = 0;
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(overlapping.c_str(), 0), BLT_RESULT_OK);
  EXPECT_EQ(BltFirmwareGetOverlap(&address), 1u);
  EXPECT_EQ(address, 0x1001u);
  ASSERT_NE(BltFirmwareLoadFromFile(bad_.c_str(), 0), BLT_RESULT_OK);
  EXPECT_EQ(BltFirmwareGetOverlap(&address), 0u);
  EXPECT_EQ(address, 0u);
  ASSERT_EQ(BltFirmwareLoadFromFile(overlapping.c_str(), 0), BLT_RESULT_OK);
  ASSERT_EQ(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  EXPECT_EQ(BltFirmwareGetOverlap(&address), 0u);
  ASSERT_EQ(BltFirmwareLoadFromFile(overlapping.c_str(), 0), BLT_RESULT_OK);
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_EQ(BltFirmwareGetOverlap(&address), 0u);
  ASSERT_EQ(BltFirmwareLoadFromFile(overlapping.c_str(), 0), BLT_RESULT_OK);
  BltFirmwareTerminate();
  EXPECT_EQ(BltFirmwareGetOverlap(&address), 0u);
}

TEST_F(FirmwareModuleState, UnknownParserMakesLoadsFail) {
  BltFirmwareInit(7);
  EXPECT_STREQ(BltFirmwareGetLastError(), "unknown firmware parser type 7");
  EXPECT_EQ(FirmwareErrorInfo(), kStateError);
  EXPECT_NE(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  EXPECT_STREQ(BltFirmwareGetLastError(), "unknown firmware parser type 7");
  EXPECT_EQ(FirmwareErrorInfo(), kStateError);
  ExpectNoSegments();
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_STREQ(BltFirmwareGetLastError(), "");
  EXPECT_EQ(FirmwareErrorInfo(), ErrorInfo{});
  EXPECT_EQ(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
}

TEST_F(FirmwareModuleState, NullFileNameFails) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile(nullptr, 0), BLT_RESULT_OK);
  EXPECT_STREQ(BltFirmwareGetLastError(), "no firmware file name given");
  EXPECT_EQ(FirmwareErrorInfo(), kStateError);
  ExpectNoSegments();
}

TEST_F(FirmwareModuleState, RepeatedInitAndTerminateAreSafe) {
  // SetUp has already terminated once, so these are the second and third calls in a row.
  BltFirmwareTerminate();
  BltFirmwareTerminate();
  ExpectNoSegments();
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);  // drops what was loaded
  ExpectNoSegments();
  ASSERT_EQ(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  // Two segments, not four: the second load does not add to the first one.
  EXPECT_EQ(BltFirmwareGetSegmentCount(), 2u);
}

TEST_F(FirmwareModuleState, GetSegmentOutOfRangeReturnsNullAndZeroes) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  // Valid indexes are 0 and 1. 2 is the first one past the end, and 0xFFFFFFFF would wrap to 0 if
  // a bounds check added 1 to it.
  for (const std::uint32_t index : {2u, 3u, 0xFFFFFFFFu}) {
    // Starting from 9 shows that the zeroes below were really written.
    std::uint32_t address = 9;
    std::uint32_t length = 9;
    EXPECT_EQ(BltFirmwareGetSegment(index, &address, &length), nullptr) << index;
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(length, 0u);
  }
}

TEST_F(FirmwareModuleState, NullOutputPointersAreTolerated) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  std::uint32_t value = 0;
  ASSERT_NE(BltFirmwareGetSegment(1, nullptr, nullptr), nullptr);
  // The assertion above makes this dereference valid; 4 is the only byte of segment 1.
  EXPECT_EQ(*BltFirmwareGetSegment(1, &value, nullptr), 4);
  EXPECT_EQ(value, 0x2000u);
  // The same variable now receives the length, so 3 replaces the address 0x2000 from before.
  ASSERT_NE(BltFirmwareGetSegment(0, nullptr, &value), nullptr);
  EXPECT_EQ(value, 3u);
  EXPECT_EQ(BltFirmwareGetSegment(5, nullptr, nullptr), nullptr);
}

TEST_F(FirmwareModuleState, SegmentDataStaysPutUntilInit) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  // The queries that follow must neither move nor free the data behind this pointer.
  const std::uint8_t* first = BltFirmwareGetSegment(0, nullptr, nullptr);
  BltFirmwareGetSegmentCount();
  BltFirmwareGetSegment(1, nullptr, nullptr);
  EXPECT_EQ(BltFirmwareGetSegment(0, nullptr, nullptr), first);
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(first[2], 3);
}

TEST_F(FirmwareModuleState, LoadReplacesEarlierContent) {
  const std::string other = dir_.Write("other.s19", SRecord('1', 0x4000, {9, 9}) + "\n");
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  ASSERT_EQ(BltFirmwareLoadFromFile(other.c_str(), 0), BLT_RESULT_OK);
  // Were the contents merged, the segments at 0x1000 and 0x2000 would be listed along with 0x4000.
  const auto segments = FirmwareTest::LoadedSegments();
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].address, 0x4000u);
}

TEST_F(FirmwareModuleState, LastErrorIsClearedBySuccess) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_STREQ(BltFirmwareGetLastError(), "");
  EXPECT_EQ(FirmwareErrorInfo(), ErrorInfo{});
  EXPECT_NE(BltFirmwareLoadFromFile(bad_.c_str(), 0), BLT_RESULT_OK);
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), bad_ + ": line 1: checksum 0xE8, expected 0xE7");
  EXPECT_EQ(FirmwareErrorInfo(), (ErrorInfo{BLT_ERROR_FILE_MALFORMED, 0, 1}));
  EXPECT_EQ(BltFirmwareLoadFromFile(good_.c_str(), 0), BLT_RESULT_OK);
  EXPECT_STREQ(BltFirmwareGetLastError(), "");
  EXPECT_EQ(FirmwareErrorInfo(), ErrorInfo{});
  BltFirmwareGetLastErrorInfo(nullptr);  // ignored
}

TEST_F(FirmwareModuleState, LastErrorIsNeverNull) {
  // Asked before any init, where no load has had a chance to set a text.
  ASSERT_NE(BltFirmwareGetLastError(), nullptr);
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_NE(BltFirmwareGetLastError(), nullptr);
}

}  // namespace
