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
  script.refuseReadCall = 1;
  Double::Reset(script);
  std::uint8_t data[5] = {};
  ASSERT_EQ(BltSessionReadData(0x0FFF, 5, data), BLT_RESULT_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + 5),
            (std::vector<std::uint8_t>{0xFF, 0x11, 0x22, 0x33, 0xFF}));
  EXPECT_NE(BltSessionReadData(0x1000, 1, data), BLT_RESULT_OK);
  const std::vector<Double::Call> reads = Double::CallsOf("BltSessionReadData");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].args, (std::vector<std::uint64_t>{0x0FFF, 5}));
}

TEST(Double, VerifyAnswersAndReportsAsScripted) {
  Double::Script script;
  script.refuseVerifyCall = 1;
  script.verifyReport = {BLT_VERIFY_DIFFERS, 0x09, "CRC_32", 0, 254, 0x08004123, 0x5A, 0x5B, 0, 0};
  script.sessionLastError = "verify at 0x08004123: expected 0x5A, read 0x5B";
  Double::Reset(script);
  const std::uint8_t data[2] = {0x5A, 0x5B};
  EXPECT_EQ(BltSessionVerifyData(0x08004000, 2, data), BLT_RESULT_OK);
  EXPECT_NE(BltSessionVerifyData(0x08004100, 2, data), BLT_RESULT_OK);
  t_blt_verify_report report{};
  BltSessionGetVerifyReport(&report);
  EXPECT_EQ(report.outcome, BLT_VERIFY_DIFFERS);
  EXPECT_STREQ(report.checksumName, "CRC_32");
  EXPECT_EQ(report.mismatchAddress, 0x08004123u);
  EXPECT_STREQ(BltSessionGetLastError(), "verify at 0x08004123: expected 0x5A, read 0x5B");
  const std::vector<Double::Call> verifies = Double::CallsOf("BltSessionVerifyData");
  ASSERT_EQ(verifies.size(), 2u);
  EXPECT_EQ(verifies[1].args, (std::vector<std::uint64_t>{0x08004100, 2}));
  EXPECT_EQ(verifies[1].data, (std::vector<std::uint8_t>{0x5A, 0x5B}));
}

TEST(Double, StopResultAsScripted) {
  Double::Script script;
  script.stopResult = BLT_STOP_END_REFUSED;
  Double::Reset(script);
  BltSessionStop();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_END_REFUSED);
  EXPECT_EQ(Double::CallNames(), (std::vector<std::string>{"BltSessionStop", "BltSessionGetStopResult"}));
  Double::Reset();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK);
  EXPECT_STREQ(BltSessionGetLastError(), "");
}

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
  ASSERT_EQ(std::raise(SIGTERM), 0);
  std::signal(SIGTERM, previous);
  BltSessionStop();
  EXPECT_EQ(Double::AbandonCount(), 2u);
  EXPECT_EQ(Double::CallNames(),
            (std::vector<std::string>{"BltSessionStart", "BltSessionAbandonPort", "BltSessionClearMemory",
                                      "BltSessionAbandonPort", "BltSessionStop"}));
  Double::Reset();
  EXPECT_EQ(Double::AbandonCount(), 0u);
  EXPECT_TRUE(Double::Calls().empty());
}

}  // namespace
