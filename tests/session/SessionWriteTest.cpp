// BltSessionClearMemory and BltSessionWriteData on the wire: command bytes in both byte orders, packet sizes,
// the redundant SET_MTA left out, the PROGRAM_MAX fallback, busy retries, error answers; BltSessionStop.
#include <algorithm>
#include <ostream>

#include "SessionFixture.h"

namespace SessionTest {
namespace {

using Session = SessionFixture;

// Expected PROGRAM_MAX packet as hex text, built from `count` bytes of `data` starting at `from`.
// Nothing checks the range, so `from + count` must stay within `data.size()`.
std::string ProgramMax(const std::vector<std::uint8_t>& data, std::size_t from, std::size_t count) {
  return Hex(ProgramMaxPacket(data.data() + from, count));
}

// Same for PROGRAM: `Program(data, 254, 2)` is the packet with bytes 254 and 255. The range is the
// caller's duty here too.
std::string Program(const std::vector<std::uint8_t>& data, std::size_t from, std::size_t count) {
  return Hex(ProgramPacket(data.data() + from, count));
}

// The expected packets are written out as hex instead of being built with SetMtaPacket and
// ProgramClearPacket, so the byte order is checked against fixed text and not against another
// encoder.
struct ByteOrderCase {
  bool bigEndian;
  const char* setMta;        // SET_MTA 0x08004000
  const char* programClear;  // PROGRAM_CLEAR 0x8000
};

// GoogleTest finds this overload by argument-dependent lookup and prints the word in failure
// messages. Without it the parameter would appear as a dump of raw bytes, pointers included.
void PrintTo(const ByteOrderCase& order, std::ostream* out) {
  *out << (order.bigEndian ? "big" : "little");
}

class ByteOrder : public SessionFixture, public ::testing::WithParamInterface<ByteOrderCase> {
 protected:
  // GetParam() is valid only while a parameterized test runs, so the model is built on demand in
  // the test body.
  SlaveModel Model() const {
    SlaveModel model;
    model.bigEndian = GetParam().bigEndian;
    return model;
  }
};

TEST_P(ByteOrder, ClearMemorySetsTheMtaThenClearsTheRange) {
  PtyPeer peer(Model());
  StartOn(peer);
  ASSERT_EQ(BltSessionClearMemory(0x08004000, 0x8000), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(LastError(), "");
  // Comparing whole vectors checks order and number as well as content: one more packet, or the
  // clear before the SET_MTA, fails the test.
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{GetParam().setMta, GetParam().programClear}));
}

// A PROGRAM_MAX packet has one command byte, so a MAX_CTO_PGM of 255 leaves 254 data bytes. A
// block of 256 therefore goes out as 254 + 2, and the last 2 bytes need PROGRAM, which carries a
// count.
TEST_P(ByteOrder, WriteDataSendsFullPacketsWithProgramMaxAndTheRestWithProgram) {
  PtyPeer peer(Model());
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(512);
  ASSERT_EQ(BltSessionWriteData(0x08004000, 256, data.data()), BLT_RESULT_OK) << LastError();
  // 0x08004100 is 0x08004000 + 256, exactly where the MTA stands after the first call's 254 + 2
  // bytes. Any other address would need a SET_MTA.
  ASSERT_EQ(BltSessionWriteData(0x08004100, 256, data.data() + 256), BLT_RESULT_OK) << LastError();
  // The second block starts where the first ended: no SET_MTA before it.
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{GetParam().setMta, ProgramMax(data, 0, 254), Program(data, 254, 2),
                                      ProgramMax(data, 256, 254), Program(data, 510, 2)}));
}

// The two orders differ only in the last four bytes of each packet: 0x08004000 is 00 40 00 08 in
// little endian and 08 00 40 00 in big endian, and the length 0x8000 is 00 80 00 00 or 00 00 80
// 00.
INSTANTIATE_TEST_SUITE_P(
    Orders, ByteOrder,
    ::testing::Values(ByteOrderCase{false, "F6 00 00 00 00 40 00 08", "D1 00 00 00 00 80 00 00"},
                      ByteOrderCase{true, "F6 00 00 00 08 00 40 00", "D1 00 00 00 00 00 80 00"}),
    [](const ::testing::TestParamInfo<ByteOrderCase>& caseInfo) {
      // GoogleTest takes letters, digits and underscores in these names, and they must be unique
      // within the suite.
      return caseInfo.param.bigEndian ? "BigEndian" : "LittleEndian";
    });

TEST_F(Session, WriteElsewhereSetsTheMtaAgain) {
  PtyPeer peer;
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(16);
  ASSERT_EQ(BltSessionWriteData(0x00001000, 16, data.data()), BLT_RESULT_OK) << LastError();
  // The first write leaves the MTA at 0x1010, so a write at 0x2000 can't continue from it. With 16
  // bytes each block is too short for a full PROGRAM_MAX and goes out as one PROGRAM.
  ASSERT_EQ(BltSessionWriteData(0x00002000, 16, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{Hex(SetMtaPacket(0x1000)), Program(data, 0, 16),
                                                        Hex(SetMtaPacket(0x2000)), Program(data, 0, 16)}));
}

TEST_F(Session, ClearMakesTheMtaUnknown) {
  PtyPeer peer;
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(32);
  ASSERT_EQ(BltSessionWriteData(0x00001000, 16, data.data()), BLT_RESULT_OK) << LastError();
  ASSERT_EQ(BltSessionClearMemory(0x00004000, 0x1000), BLT_RESULT_OK) << LastError();
  // 0x1010 is where the first write ended, so without the clear in between this write would go out
  // with no SET_MTA. Choosing an address that doesn't follow on would prove nothing about the
  // clear.
  ASSERT_EQ(BltSessionWriteData(0x00001010, 16, data.data() + 16), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(0x1000)), Program(data, 0, 16),
                                      Hex(SetMtaPacket(0x4000)), Hex(ProgramClearPacket(0x1000)),
                                      Hex(SetMtaPacket(0x1010)), Program(data, 16, 16)}));
}

// A failed PROGRAM leaves the MTA unknown: the next write sets it again, and the session goes on.
struct FailedProgramCase {
  // Serves both as the printed parameter and as the end of the test's name, so it has to be unique
  // in the list and made of letters, digits or underscores.
  const char* name;
  // What the slave answers to the first PROGRAM; later ones get the model's normal answer.
  Reply reply;
  // The complete error text, compared as a whole, so a change of wording in the library has to be
  // made here as well.
  const char* error;
};

void PrintTo(const FailedProgramCase& failure, std::ostream* out) {
  *out << failure.name;
}

class FailedProgram : public SessionFixture, public ::testing::WithParamInterface<FailedProgramCase> {};

TEST_P(FailedProgram, FailsTheCallAndMakesTheMtaUnknown) {
  // The prepared reply is used up by the first PROGRAM. That lets the second write succeed and
  // show that the session has recovered.
  PtyPeer peer(ModelAnsweringFirst(0xD0, GetParam().reply));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(32);
  EXPECT_NE(BltSessionWriteData(0x00001000, 16, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), GetParam().error);
  // The address follows on from the failed write, so a SET_MTA before this one can only come from
  // the failure. The success also has to empty the last error text.
  ASSERT_EQ(BltSessionWriteData(0x00001010, 16, data.data() + 16), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(LastError(), "");
  // The failed PROGRAM appears once: neither silence nor a garbled answer makes the call send it
  // again. Repeating is kept for busy answers, see RetriesABusyCommandAndKeepsTheMta.
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{Hex(SetMtaPacket(0x1000)), Program(data, 0, 16),
                                                        Hex(SetMtaPacket(0x1010)), Program(data, 16, 16)}));
}

// Reply{{0x02, 0xFE}} gives the raw bytes on the line: a length of 2 followed by one byte, hence
// "1 of 2 bytes". The cases made with Answer reach the session as complete answers with the wrong
// content or length.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedProgram,
    ::testing::Values(
        FailedProgramCase{"ErrorAnswer", Error(0x31), "PROGRAM at 0x00001000: error 0x31 ERR_GENERIC"},
        FailedProgramCase{"NoAnswer", Silence(), "no answer to PROGRAM at 0x00001000 within 250 ms"},
        FailedProgramCase{"CutAnswer", Reply{{0x02, 0xFE}},
                          "incomplete answer to PROGRAM at 0x00001000 within 250 ms (1 of 2 bytes)"},
        FailedProgramCase{"Garbage", Answer({0x42}),
                          "PROGRAM at 0x00001000: answer starts with 0x42, neither 0xFF nor 0xFE"},
        // PROGRAM 0xD0 with a bit flipped on the line is PROGRAM_START 0xD2, whose answer has 7 bytes.
        FailedProgramCase{"AnsweredLikeProgramStart", Answer({0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}),
                          "PROGRAM at 0x00001000: answer of 7 bytes is too long (1 expected)"},
        FailedProgramCase{"ErrorAnswerWithoutCode", Answer({0xFE}),
                          "PROGRAM at 0x00001000: answer of 1 byte is too short (2 expected)"}),
    [](const ::testing::TestParamInfo<FailedProgramCase>& caseInfo) { return caseInfo.param.name; });

// A positive answer longer than its command's fails the call and makes the MTA unknown.
struct AnswerLengthCase {
  const char* name;
  // Command that gets the odd answer. It also picks the call under test: 0xD1 runs a clear, the
  // others a write.
  std::uint8_t command;
  Reply reply;
  const char* error;
};

void PrintTo(const AnswerLengthCase& length, std::ostream* out) {
  *out << length.name;
}

class AnswerLength : public SessionFixture, public ::testing::WithParamInterface<AnswerLengthCase> {};

TEST_P(AnswerLength, OfAnotherCommandFailsTheCall) {
  PtyPeer peer(ModelAnsweringFirst(GetParam().command, GetParam().reply));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(256);
  const bool clear = GetParam().command == 0xD1;
  // Kept as a lambda because the very same call is made twice, first to fail and then to succeed.
  // It holds `data` and `clear` by reference, which is fine as both live until the end of the
  // test.
  const auto call = [&] {
    return clear ? BltSessionClearMemory(0x08004000, 0x100)
                 : BltSessionWriteData(0x08004000, 256, data.data());
  };
  EXPECT_NE(call(), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), GetParam().error);
  // Number of packets sent by the failed call, which is also the index of the first packet of the
  // repeated one. For ProgramMax that is 2 (SET_MTA, PROGRAM_MAX), so at(2) must be a SET_MTA;
  // at() throws if the repeat sent nothing.
  const std::size_t before = AfterStart(peer).size();
  ASSERT_EQ(call(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(AfterStart(peer).at(before), Hex(SetMtaPacket(0x08004000)));  // the MTA was taken as unknown
}

// Program reports 0x080040FE, the address of the packet and not of the call: the 254 bytes of
// PROGRAM_MAX went before it, and 0x4000 + 0xFE = 0x40FE.
INSTANTIATE_TEST_SUITE_P(
    Answers, AnswerLength,
    ::testing::Values(
        AnswerLengthCase{"SetMta", 0xF6, Answer({0xFF, 0x00}),
                         "SET_MTA at 0x08004000: answer of 2 bytes is too long (1 expected)"},
        AnswerLengthCase{"ProgramClear", 0xD1, Answer({0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}),
                         "PROGRAM_CLEAR at 0x08004000: answer of 7 bytes is too long (1 expected)"},
        AnswerLengthCase{"ProgramMax", 0xC9, Answer({0xFF, 0x00}),
                         "PROGRAM_MAX at 0x08004000: answer of 2 bytes is too long (1 expected)"},
        AnswerLengthCase{"Program", 0xD0, Answer({0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}),
                         "PROGRAM at 0x080040FE: answer of 7 bytes is too long (1 expected)"}),
    [](const ::testing::TestParamInfo<AnswerLengthCase>& caseInfo) { return caseInfo.param.name; });

// The refused PROGRAM_MAX makes the session set the MTA again and send the block from its first
// byte, as 253 + 3. The fallback is remembered across calls: the second write starts with PROGRAM
// at once, and needs no SET_MTA as its address follows on.
TEST_F(Session, FallsBackToProgramWhenProgramMaxIsUnknown) {
  PtyPeer peer(ModelAnswering(0xC9, Error(0x20)));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(512);
  ASSERT_EQ(BltSessionWriteData(0x08004000, 256, data.data()), BLT_RESULT_OK) << LastError();
  ASSERT_EQ(BltSessionWriteData(0x08004100, 256, data.data() + 256), BLT_RESULT_OK) << LastError();
  // PROGRAM carries MAX_CTO_PGM - 2 = 253 bytes; PROGRAM_MAX is not tried again.
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{
                                  Hex(SetMtaPacket(0x08004000)), ProgramMax(data, 0, 254),
                                  Hex(SetMtaPacket(0x08004000)), Program(data, 0, 253), Program(data, 253, 3),
                                  Program(data, 256, 253), Program(data, 509, 3)}));
}

// The model slave with MAX_CTO `maxCto` and MAX_CTO_PGM `maxCtoPgm`.
SlaveModel WithMaxCto(std::uint8_t maxCto, std::uint8_t maxCtoPgm) {
  SlaveModel model;
  model.maxCto = maxCto;
  model.maxCtoPgm = maxCtoPgm;
  return model;
}

// With 8 bytes per packet PROGRAM_MAX carries 7, so 16 bytes become 7 + 7 + 2. The loop over
// several full packets shows here, which the 256-byte blocks never reach.
TEST_F(Session, SmallMaxCto) {
  PtyPeer peer(WithMaxCto(8, 8));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(16);
  ASSERT_EQ(BltSessionWriteData(0x00001000, 16, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{Hex(SetMtaPacket(0x1000)), ProgramMax(data, 0, 7),
                                                        ProgramMax(data, 7, 7), Program(data, 14, 2)}));
}

// PROGRAM loses a second byte to its count and carries 6 of 8, so the block is cut anew after the
// fallback: 6 + 6 + 4. The 7 bytes of the refused PROGRAM_MAX don't count as written.
TEST_F(Session, SmallMaxCtoWithoutProgramMax) {
  PtyPeer peer(ModelAnswering(0xC9, Error(0x20), WithMaxCto(8, 8)));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(16);
  ASSERT_EQ(BltSessionWriteData(0x00001000, 16, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{Hex(SetMtaPacket(0x1000)), ProgramMax(data, 0, 7),
                                                        Hex(SetMtaPacket(0x1000)), Program(data, 0, 6),
                                                        Program(data, 6, 6), Program(data, 12, 4)}));
}

// A MAX_CTO_PGM of 0 must not be used as a size. The session takes MAX_CTO, here 16, so
// PROGRAM_MAX carries 15 bytes and 32 become 15 + 15 + 2.
TEST_F(Session, MaxCtoPgmZeroMeansMaxCto) {
  PtyPeer peer(WithMaxCto(16, 0));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(32);
  ASSERT_EQ(BltSessionWriteData(0x00001000, 32, data.data()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{Hex(SetMtaPacket(0x1000)), ProgramMax(data, 0, 15),
                                                        ProgramMax(data, 15, 15), Program(data, 30, 2)}));
}

TEST_F(Session, RetriesABusyCommandAndKeepsTheMta) {
  // Three busy answers (0x10) and then the normal one, so the same PROGRAM_MAX is expected four
  // times.
  PtyPeer peer(ModelAnsweringFirst(0xC9, Error(0x10), 3));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(512);
  ASSERT_EQ(BltSessionWriteData(0x08004000, 256, data.data()), BLT_RESULT_OK) << LastError();
  ASSERT_EQ(BltSessionWriteData(0x08004100, 256, data.data() + 256), BLT_RESULT_OK) << LastError();
  const std::string first = ProgramMax(data, 0, 254);
  // No SET_MTA stands between the repeats or before the second block. Busy means the command
  // wasn't carried out, so the MTA stays known, unlike after the other errors.
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{Hex(SetMtaPacket(0x08004000)), first, first, first,
                                                        first, Program(data, 254, 2),
                                                        ProgramMax(data, 256, 254), Program(data, 510, 2)}));
}

TEST_F(Session, BusyBeyondT7FailsTheCall) {
  // The slave answers busy to every SET_MTA, so only the time limit can end the call. The 250 ms
  // count from the first busy answer and not from each repeat.
  PtyPeer peer(ModelAnswering(0xF6, Error(0x10)));
  StartOn(peer);
  EXPECT_NE(BltSessionClearMemory(0x08004000, 0x1000), BLT_RESULT_OK);
  EXPECT_EQ(LastError(),
            "SET_MTA at 0x08004000: slave still busy (ERR_CMD_BUSY) 250 ms after its first busy answer");
  // The slave answered, with ERR_CMD_BUSY: an error answer, not a missing one.
  EXPECT_EQ(LastInfo(), (TestSupport::ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, 0x10}));
  // How many repeats fit into the time limit depends on the machine, so the test asks for two or
  // more. It also requires that all of them are SET_MTA: the PROGRAM_CLEAR must not go out while
  // the address is not accepted.
  const std::vector<std::string> sent = AfterStart(peer);
  EXPECT_GE(sent.size(), 2u);
  EXPECT_TRUE(std::all_of(sent.begin(), sent.end(),
                          [](const std::string& p) { return p == Hex(SetMtaPacket(0x08004000)); }));
}

// Error answers and the reason kept for them; the session stays usable.
struct ErrorAnswerCase {
  std::uint8_t command;
  std::uint8_t code;
  const char* error;
};

void PrintTo(const ErrorAnswerCase& answer, std::ostream* out) {
  *out << answer.error;
}

class ErrorAnswer : public SessionFixture, public ::testing::WithParamInterface<ErrorAnswerCase> {};

TEST_P(ErrorAnswer, FailsTheCallWithTheErrorsName) {
  PtyPeer peer(ModelAnsweringFirst(GetParam().command, Error(GetParam().code)));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(256);
  // Picks a call that sends the command under test. SET_MTA opens a clear as well as a write, so
  // 0xF6 could use either; 0xC9 and 0xD0 need the write of 256 bytes, which sends both as 254 + 2.
  const std::uint32_t result = GetParam().command == 0xD1 || GetParam().command == 0xF6
                                   ? BltSessionClearMemory(0x08004000, 0x8000)
                                   : BltSessionWriteData(0x08004000, 256, data.data());
  EXPECT_NE(result, BLT_RESULT_OK);
  EXPECT_EQ(LastError(), GetParam().error);
  // The slave's error code is also handed out as a number, so a host need not parse the text.
  EXPECT_EQ(LastInfo(), (TestSupport::ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, GetParam().code}));
  // The prepared error is used up by now, so this call gets normal answers and must succeed
  // whatever the code was.
  EXPECT_EQ(BltSessionClearMemory(0x08004000, 0x8000), BLT_RESULT_OK) << LastError();
}

// Code 0x99 has no known name, and its text ends after the number. Two pairs are left out because
// they don't fail the call at once: 0x10, which is retried, and 0x20 on PROGRAM_MAX, which leads
// to the fallback.
INSTANTIATE_TEST_SUITE_P(
    Codes, ErrorAnswer,
    ::testing::Values(
        ErrorAnswerCase{0xD1, 0x00, "PROGRAM_CLEAR at 0x08004000: error 0x00 ERR_CMD_SYNCH"},
        ErrorAnswerCase{0xD1, 0x12, "PROGRAM_CLEAR at 0x08004000: error 0x12 ERR_PGM_ACTIVE"},
        ErrorAnswerCase{0xD1, 0x20, "PROGRAM_CLEAR at 0x08004000: error 0x20 ERR_CMD_UNKNOWN"},
        ErrorAnswerCase{0xD1, 0x21, "PROGRAM_CLEAR at 0x08004000: error 0x21 ERR_CMD_SYNTAX"},
        ErrorAnswerCase{0xD1, 0x22, "PROGRAM_CLEAR at 0x08004000: error 0x22 ERR_OUT_OF_RANGE"},
        ErrorAnswerCase{0xD1, 0x23, "PROGRAM_CLEAR at 0x08004000: error 0x23 ERR_WRITE_PROTECTED"},
        ErrorAnswerCase{0xD1, 0x24, "PROGRAM_CLEAR at 0x08004000: error 0x24 ERR_ACCESS_DENIED"},
        ErrorAnswerCase{0xD1, 0x25, "PROGRAM_CLEAR at 0x08004000: error 0x25 ERR_ACCESS_LOCKED"},
        ErrorAnswerCase{0xD1, 0x29, "PROGRAM_CLEAR at 0x08004000: error 0x29 ERR_SEQUENCE"},
        ErrorAnswerCase{0xD1, 0x30, "PROGRAM_CLEAR at 0x08004000: error 0x30 ERR_MEMORY_OVERFLOW"},
        ErrorAnswerCase{0xD1, 0x31, "PROGRAM_CLEAR at 0x08004000: error 0x31 ERR_GENERIC"},
        ErrorAnswerCase{0xD1, 0x32, "PROGRAM_CLEAR at 0x08004000: error 0x32 ERR_VERIFY"},
        ErrorAnswerCase{0xD1, 0x99, "PROGRAM_CLEAR at 0x08004000: error 0x99"},
        ErrorAnswerCase{0xF6, 0x22, "SET_MTA at 0x08004000: error 0x22 ERR_OUT_OF_RANGE"},
        ErrorAnswerCase{0xC9, 0x24, "PROGRAM_MAX at 0x08004000: error 0x24 ERR_ACCESS_DENIED"},
        ErrorAnswerCase{0xD0, 0x31, "PROGRAM at 0x080040FE: error 0x31 ERR_GENERIC"}));

// A length of zero is settled before the other checks: neither the null pointer nor the last
// address matters, and nothing is sent, not even a SET_MTA.
TEST_F(Session, EmptyCallsSucceedWithoutATrace) {
  PtyPeer peer;
  StartOn(peer);
  EXPECT_EQ(BltSessionClearMemory(0x08004000, 0), BLT_RESULT_OK);
  EXPECT_EQ(BltSessionWriteData(0x08004000, 0, nullptr), BLT_RESULT_OK);
  EXPECT_EQ(BltSessionWriteData(0xFFFFFFFF, 0, Pattern(1).data()), BLT_RESULT_OK);
  EXPECT_TRUE(AfterStart(peer).empty());
}

TEST_F(Session, WriteWithoutDataFails) {
  PtyPeer peer;
  StartOn(peer);
  // Null data with a length above zero is an error of the caller. It is reported as
  // BLT_ERROR_STATE before the first packet, so the slave's MTA isn't touched.
  EXPECT_NE(BltSessionWriteData(0x00001000, 4, nullptr), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionWriteData: no data for 4 bytes at 0x00001000");
  EXPECT_EQ(LastInfo(), TestSupport::ErrorInfo{BLT_ERROR_STATE});
  EXPECT_TRUE(AfterStart(peer).empty());
}

TEST_F(Session, RangesPastTheAddressSpaceFail) {
  PtyPeer peer;
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(512);
  // 0xFFFFFF00 + 512 is 0x100000100, which in 32 bits would wrap to 0x100. The range has to be
  // checked without that overflow, or the write would carry on at the bottom of memory. The clear
  // is the same with 0xFFFFF000 + 0x2000.
  EXPECT_NE(BltSessionWriteData(0xFFFFFF00, 512, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionWriteData: 512 bytes at 0xFFFFFF00 pass the end of the address space");
  EXPECT_NE(BltSessionClearMemory(0xFFFFF000, 0x2000), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionClearMemory: 8192 bytes at 0xFFFFF000 pass the end of the address space");
  EXPECT_TRUE(AfterStart(peer).empty());
  // Up to the last address is fine.
  ASSERT_EQ(BltSessionWriteData(0xFFFFFFFF, 1, data.data()), BLT_RESULT_OK) << LastError();
  // One byte at 0xFFFFFFFF ends exactly at 2^32 and is allowed. These are the only packets seen,
  // as the two refused calls sent nothing.
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{"F6 00 00 00 FF FF FF FF", Program(data, 0, 1)}));
}

TEST_F(Session, StopEndsProgrammingResetsAndFreesThePort) {
  PtyPeer peer;
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(16);
  ASSERT_EQ(BltSessionWriteData(0x00001000, 16, data.data()), BLT_RESULT_OK) << LastError();
  // "D0 00" is a PROGRAM with a count of zero, which ends programming; "CF" is PROGRAM_RESET. The
  // end has to come first, since the slave leaves the session with the reset.
  BltSessionStop();
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(0x1000)), Program(data, 0, 16), "D0 00", "CF"}));
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
  // The session is stopped, the setup kept: a new start connects again.
  EXPECT_NE(BltSessionWriteData(0x00001010, 16, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionWriteData: no session started");
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();
  // Three packets for the first start, four up to its stop (SET_MTA, PROGRAM, end, reset) and
  // three for the second start. The write refused in between adds none.
  EXPECT_EQ(Hex(peer.Packets()).size(), 3u + 4u + 3u);
}

// Erases a little, so that the session has programmed: its stop ends programming and resets. The packets
// that the erase sent.
std::vector<std::string> EraseALittle() {
  EXPECT_EQ(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK) << BltSessionGetLastError();
  return {Hex(SetMtaPacket(0x08004000)), Hex(ProgramClearPacket(0x100))};
}

// Whatever becomes of PROGRAM_RESET, the stop closes the port; only an error answer in time is kept, as a
// warning.
struct StopCase {
  const char* name;
  // Answer to PROGRAM_RESET; the end of programming before it is answered normally.
  Reply reset;
  const char* error;
  // Expected BltSessionGetStopResult(), the way to learn how the stop went, as BltSessionStop()
  // itself returns nothing here.
  std::uint32_t result;
};

void PrintTo(const StopCase& stop, std::ostream* out) {
  *out << stop.name;
}

class Stop : public SessionFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(Stop, ClosesThePortWhateverTheResetBrings) {
  PtyPeer peer(ModelAnswering(0xCF, GetParam().reset));
  StartOn(peer);
  const std::vector<std::string> erased = EraseALittle();
  BltSessionStop();
  // Read after the stop: the error text and the stop result outlive the session that they belong
  // to.
  EXPECT_EQ(LastError(), GetParam().error);
  EXPECT_EQ(BltSessionGetStopResult(), GetParam().result);
  EXPECT_EQ(AfterStart(peer), Concat(erased, {"D0 00", "CF"}));
  if (!GetParam().reset.hangUp) {  // a hung-up pty is gone
    EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
  }
}

// Changes its own copy of the reply and returns it. The 175 ms must stay between the two limits:
// below 100 ms the answer would be in time and RefusedLate would turn into Refused.
Reply Late(Reply reply) {
  reply.delay = std::chrono::milliseconds(175);  // after the 100 ms the reset waits, before T5 (250 ms)
  return reply;
}

// Silence, a hang-up or an unreadable answer all count as a good stop, because a slave that resets
// may not get to answer. The one result that differs is an error answer within the wait.
INSTANTIATE_TEST_SUITE_P(
    Resets, Stop,
    ::testing::Values(StopCase{"Answered", Positive(), "", BLT_STOP_OK},
                      StopCase{"AnsweredAtLength", Answer({0xFF, 0x01, 0x02}), "", BLT_STOP_OK},
                      StopCase{"Silent", Silence(), "", BLT_STOP_OK},
                      StopCase{"HangUp", HangUp(), "", BLT_STOP_OK},
                      StopCase{"Garbage", Answer({0x42}), "", BLT_STOP_OK},
                      StopCase{"RefusedLate", Late(Error(0x31)), "", BLT_STOP_OK},
                      StopCase{"Refused", Error(0x31), "PROGRAM_RESET: error 0x31 ERR_GENERIC",
                               BLT_STOP_RESET_REFUSED}),
    [](const ::testing::TestParamInfo<StopCase>& caseInfo) { return caseInfo.param.name; });

// The end of programming fails: the reset is sent all the same, the port closed, and the stop result says
// the image may be incomplete.
struct EndCase {
  const char* name;
  // Answer to "D0 00" alone; the other packets, the reset included, go to the model.
  Reply end;
  const char* error;
};

void PrintTo(const EndCase& end, std::ostream* out) {
  *out << end.name;
}

class RefusedEnd : public SessionFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RefusedEnd, StillResetsAndIsTheStopsResult) {
  // Compares the whole packet, because data writes start with 0xD0 too and must not get this
  // reply. Model and reply are captured by value, so the peer's responder doesn't depend on
  // anything outside itself.
  PtyPeer peer([model = SlaveModel{}, end = GetParam().end](const Packet& packet, std::size_t) {
    return packet == Packet{0xD0, 0x00} ? end : model.Respond(packet);
  });
  StartOn(peer);
  const std::vector<std::string> erased = EraseALittle();
  BltSessionStop();
  EXPECT_EQ(LastError(), GetParam().error);
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_END_REFUSED);
  EXPECT_EQ(AfterStart(peer), Concat(erased, {"D0 00", "CF"}));
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
}

// The end of programming is judged strictly: silence and an overlong positive answer are failures
// here, while the same answers to the reset are accepted in the Stop cases. It's this answer that
// tells whether the image was completed.
INSTANTIATE_TEST_SUITE_P(
    Ends, RefusedEnd,
    ::testing::Values(EndCase{"Sequence", Error(0x29),
                              "PROGRAM (end of programming): error 0x29 ERR_SEQUENCE"},
                      EndCase{"Verify", Error(0x32), "PROGRAM (end of programming): error 0x32 ERR_VERIFY"},
                      EndCase{"Silent", Silence(), "no answer to PROGRAM (end of programming) within 250 ms"},
                      EndCase{"AnsweredLikeProgramStart", Answer({0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}),
                              "PROGRAM (end of programming): answer of 7 bytes is too long (1 expected)"}),
    [](const ::testing::TestParamInfo<EndCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(Session, StopSendsTheResetEvenWhenTheEndOfProgrammingIsRefused) {
  PtyPeer peer([model = SlaveModel{}](const Packet& packet, std::size_t) {
    return packet == Packet{0xD0, 0x00} ? Error(0x29) : model.Respond(packet);
  });
  StartOn(peer);
  const std::vector<std::string> erased = EraseALittle();
  BltSessionStop();
  // The reset that follows is answered positively, yet the text of the refused end remains: a
  // later success within the stop must not wipe it.
  EXPECT_EQ(LastError(), "PROGRAM (end of programming): error 0x29 ERR_SEQUENCE");
  EXPECT_EQ(AfterStart(peer), Concat(erased, {"D0 00", "CF"}));
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
}

// Both steps of the stop fail, and the first failure wins in the result as well as in the text. If
// the reset overwrote it, the host would see a mere warning instead of a possibly incomplete
// image.
TEST_F(Session, EndRefusedOverResetRefused) {
  PtyPeer peer([model = SlaveModel{}](const Packet& packet, std::size_t) {
    // Has to come before the test for 0xCF and the model, which would otherwise give the end of
    // programming a positive answer.
    if (packet == Packet{0xD0, 0x00}) {
      return Error(0x32);
    }
    return packet.at(0) == 0xCF ? Error(0x31) : model.Respond(packet);
  });
  StartOn(peer);
  EraseALittle();
  BltSessionStop();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_END_REFUSED);
  EXPECT_EQ(LastError(), "PROGRAM (end of programming): error 0x32 ERR_VERIFY");
}

// Follows one result through terminate, init and start: none of them may reset it, and the next
// stop replaces it, even a stop that has no session to end.
TEST_F(Session, StopResultIsKeptUntilTheNextStop) {
  PtyPeer refusing(ModelAnswering(0xCF, Error(0x31)));
  StartOn(refusing);
  EraseALittle();
  BltSessionStop();
  ASSERT_EQ(BltSessionGetStopResult(), BLT_STOP_RESET_REFUSED);
  BltSessionTerminate();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_RESET_REFUSED);  // still there for the host
  PtyPeer answering;
  // After the terminate the setup is gone, so the session is set up again, this time on the port
  // of the second peer.
  Init(answering.SlavePath());
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_RESET_REFUSED);
  BltSessionStop();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK);
  BltSessionStop();  // without a session: nothing wrong either
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK);
}

// A session that programmed nothing stops with DISCONNECT: no end of programming, no reset, nothing that a
// bootloader could take as a finished flash; whatever DISCONNECT brings is no failure, and the port closes.
struct DisconnectCase {
  const char* name;
  Reply disconnect;
};

void PrintTo(const DisconnectCase& disconnect, std::ostream* out) {
  *out << disconnect.name;
}

class StopWithoutProgramming : public SessionFixture, public ::testing::WithParamInterface<DisconnectCase> {};

TEST_P(StopWithoutProgramming, DisconnectsWhateverTheAnswer) {
  // 0xFE is DISCONNECT here, as the first byte of a command. As the first byte of an answer the
  // same value marks an error.
  PtyPeer peer(ModelAnswering(0xFE, GetParam().disconnect));
  StartOn(peer);
  BltSessionStop();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK);
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(LastInfo(), TestSupport::ErrorInfo{});
  // The single packet is the point of the test: neither "D0 00" nor "CF" may show up when nothing
  // was written or erased.
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{"FE"}));
  if (!GetParam().disconnect.hangUp) {  // a hung-up pty is gone
    EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
  }
  EXPECT_NE(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK);  // stopped
}

// Refused differs from its counterpart in the Stop cases: an error answer to DISCONNECT leaves no
// warning, as no image depends on it.
INSTANTIATE_TEST_SUITE_P(
    Disconnects, StopWithoutProgramming,
    ::testing::Values(DisconnectCase{"Answered", Positive()}, DisconnectCase{"Refused", Error(0x31)},
                      DisconnectCase{"Silent", Silence()}, DisconnectCase{"HangUp", HangUp()},
                      DisconnectCase{"Garbage", Answer({0x42})}),
    [](const ::testing::TestParamInfo<DisconnectCase>& caseInfo) { return caseInfo.param.name; });

// What counts as programming: a write or an erase sent, whatever came of it; a call that failed before it
// sent either (its SET_MTA refused) programmed nothing.
TEST_F(Session, AWriteThatFailedAtSetMtaProgrammedNothing) {
  PtyPeer peer(ModelAnsweringFirst(0xF6, Error(0x22)));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(16);
  EXPECT_NE(BltSessionWriteData(0x08004000, 16, data.data()), BLT_RESULT_OK);
  BltSessionStop();
  // The data never left the host, so the stop sends "FE" in place of the end of programming and
  // the reset.
  EXPECT_EQ(AfterStart(peer), (std::vector<std::string>{Hex(SetMtaPacket(0x08004000)), "FE"}));
}

TEST_F(Session, AWriteThatWasRefusedHasProgrammed) {
  PtyPeer peer(ModelAnsweringFirst(0xD0, Error(0x31)));
  StartOn(peer);
  const std::vector<std::uint8_t> data = Pattern(16);
  // This time SET_MTA is accepted and PROGRAM is sent, then refused. Sending it is what counts, so
  // the stop takes the long way with "D0 00" and "CF" although the call failed.
  EXPECT_NE(BltSessionWriteData(0x08004000, 16, data.data()), BLT_RESULT_OK);
  BltSessionStop();
  EXPECT_EQ(AfterStart(peer),
            (std::vector<std::string>{Hex(SetMtaPacket(0x08004000)), Program(data, 0, 16), "D0 00", "CF"}));
}

}  // namespace
}  // namespace SessionTest
