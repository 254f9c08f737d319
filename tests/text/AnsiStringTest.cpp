// The host-text helpers against a scripted converter: the exact calls they make, and the argument errors they
// raise for what the converter answers.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "AnsiString.h"
#include "FakeConverter.h"
#include "TextTestSupport.h"

namespace {

using namespace std::literals;
using FakeConverter::Answer;
using TextTest::ErrorKind;

// Held as size_t so that kIntMax + 1 is an ordinary value; INT_MAX + 1 in int arithmetic would
// overflow.
constexpr std::size_t kIntMax = static_cast<std::size_t>(INT_MAX);

// Every call goes to the thread's ANSI code page without best fit, with no default-character override and no
// used-default report, and hands over the text's own code units and length.
void ExpectCall(const FakeConverter::Call& call, std::u16string_view text, bool withDestination, int size) {
  EXPECT_EQ(call.codePage, 3u);
  EXPECT_EQ(call.flags, 0x400u);
  // This compares addresses, not contents: the helper must pass on the caller's own units rather
  // than a copy. The contents are compared below through the copy that the fake took during the
  // call.
  EXPECT_EQ(call.wideText, text.data());
  EXPECT_EQ(call.wideLength, static_cast<int>(text.size()));
  EXPECT_EQ(call.text, text);
  // A size query has no destination and size 0; a write has both a destination and the size of its
  // buffer.
  EXPECT_EQ(call.multiByteText != nullptr, withDestination);
  EXPECT_EQ(call.multiByteSize, size);
  EXPECT_EQ(call.defaultChar, nullptr);
  EXPECT_EQ(call.usedDefaultChar, nullptr);
}

TEST(AnsiStringCalls, AbsentTextRaisesBeforeAnyConverterCall) {
  // The scripted answer would let a call go through, so the empty call list below is what shows
  // that none was made. Script also drops the calls recorded by earlier tests, which share the
  // same record.
  FakeConverter::Script({{5, "abcde"}});
  TextTest::ExpectArgumentError([] { Native::ToAnsiString(std::nullopt); }, ErrorKind::ArgumentNull,
                                TextTest::kNullMessage);
  EXPECT_TRUE(FakeConverter::Calls().empty());
}

// Cut at the NUL, the narrow text would name another device or file: refused before the converter runs.
TEST(AnsiStringCalls, TextWithANulCodeUnitRaisesTheConversionErrorBeforeAnyConverterCall) {
  for (const std::u16string_view text : {u"a\0b"sv, u"\0"sv, u"COM5\0"sv}) {
    FakeConverter::Script({{3, ""}, {3, "a\0b"s}});
    TextTest::ExpectArgumentError([text] { Native::ToAnsiString(text); }, ErrorKind::Argument,
                                  TextTest::kFailedMessage);
    EXPECT_TRUE(FakeConverter::Calls().empty());
  }
}

// Size and write take the text with its explicit length, NUL and all.
TEST(AnsiStringCalls, SizeAndWriteTakeATextWithANulWhole) {
  const std::u16string_view text = u"a\0b"sv;
  FakeConverter::Script({{3, ""}, {3, "a\0b"s}});
  EXPECT_EQ(Native::GetAnsiStringSize(text), 4u);
  char buffer[5] = {'#', '#', '#', '#', '#'};
  Native::WriteAnsiString(buffer, 4, text);
  EXPECT_EQ(std::string_view(buffer, 5), "a\0b\0#"sv);
  ASSERT_EQ(FakeConverter::Calls().size(), 2u);
  ExpectCall(FakeConverter::Calls()[0], text, false, 0);
  ExpectCall(FakeConverter::Calls()[1], text, true, 4);
}

TEST(AnsiStringCalls, EmptyTextIsOneSizeQuery) {
  const std::u16string_view text = u""sv;
  // Zero is a valid answer here because the text is empty. For a text with units the same answer
  // is an error, as the SizeQueryAnswersZero case has it.
  FakeConverter::Script({{0, ""}});
  const std::string result = Native::ToAnsiString(text);
  EXPECT_EQ(result, "");
  // This must be an ASSERT: the next line indexes the list and may not run when it is empty.
  ASSERT_EQ(FakeConverter::Calls().size(), 1u);
  ExpectCall(FakeConverter::Calls()[0], text, false, 0);
}

struct SuccessCase {
  const char* name;
  std::u16string_view input;
  int needed;          // the size query's answer
  std::string output;  // what the write produces
};

const SuccessCase kSuccessCases[] = {
    {"OneByte", u"A", 1, "A"},
    {"PortName", u"COM7", 4, "COM7"},
    {"MoreBytesThanUnits", u"\u00E9\u20AC", 5, "\xC3\xA9\xE2\x82\xAC"},
};

void PrintTo(const SuccessCase& c, std::ostream* os) {
  *os << c.name;
}

class AnsiStringSuccess : public testing::TestWithParam<SuccessCase> {};

TEST_P(AnsiStringSuccess, SizeQueryThenWriteIntoSizePlusOne) {
  const SuccessCase& c = GetParam();
  // Answers are used in call order. The first serves the size query and has no bytes to write; the
  // second serves the write. For "COM7" that means 4, then 4 again with the bytes, into a buffer
  // of 5.
  FakeConverter::Script({{c.needed, ""}, {c.needed, c.output}});
  const std::string result = Native::ToAnsiString(c.input);
  EXPECT_EQ(result, c.output);
  EXPECT_EQ(result.size(), c.output.size());
  EXPECT_EQ(result.c_str()[result.size()], '\0');
  ASSERT_EQ(FakeConverter::Calls().size(), 2u);
  ExpectCall(FakeConverter::Calls()[0], c.input, false, 0);
  ExpectCall(FakeConverter::Calls()[1], c.input, true, c.needed + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiStringSuccess, testing::ValuesIn(kSuccessCases),
                         TextTest::CaseName<SuccessCase>);

struct FailureCase {
  const char* name;
  std::vector<Answer> answers;
  std::size_t calls;  // converter calls made before the error
};

// "COM7" needs 4 bytes; the write is handed 5.
const FailureCase kFailureCases[] = {
    {"SizeQueryAnswersZero", {{0, ""}}, 1},
    {"SizeQueryAnswersNegative", {{-1, ""}}, 1},
    {"WriteAnswersZero", {{4, ""}, {0, ""}}, 2},
    {"WriteFillsTheWholeBuffer", {{4, ""}, {5, "COM7X"}}, 2},
    {"WriteAnswersMoreThanTheBuffer", {{4, ""}, {6, ""}}, 2},
    {"WriteAnswersNegative", {{4, ""}, {-1, ""}}, 2},
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class AnsiStringFailure : public testing::TestWithParam<FailureCase> {};

// The write has to answer less than the buffer size, since the NUL needs the last byte. With a
// buffer of 5 for "COM7", the answer 4 would pass, while 5 fills the buffer and 6 goes beyond it,
// and both must raise.
TEST_P(AnsiStringFailure, RaisesTheConversionError) {
  const FailureCase& c = GetParam();
  const std::u16string_view text = u"COM7";
  FakeConverter::Script(c.answers);
  TextTest::ExpectArgumentError([text] { Native::ToAnsiString(text); }, ErrorKind::Argument,
                                TextTest::kFailedMessage);
  ASSERT_EQ(FakeConverter::Calls().size(), c.calls);
  ExpectCall(FakeConverter::Calls()[0], text, false, 0);
  // A failed size query must end the conversion, so those cases have no second call to check.
  if (c.calls > 1) {
    ExpectCall(FakeConverter::Calls()[1], text, true, 5);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiStringFailure, testing::ValuesIn(kFailureCases),
                         TextTest::CaseName<FailureCase>);

struct WriteCase {
  const char* name;
  std::size_t size;
  int answer;
  bool succeeds;  // then a NUL is stored right after the answer's bytes
};

// A write succeeds when its answer is positive and below the size: with size 4, the answer 3 puts
// the NUL at index 3 and the answer 4 leaves no room for it. Zero passes only with a size of 1,
// the size that an empty text needs.
const WriteCase kWriteCases[] = {
    {"ExactFit", 4, 3, true},
    {"ShortWrite", 4, 1, true},
    {"OneByteBufferForNothing", 1, 0, true},
    {"Nothing", 4, 0, false},
    {"WholeBuffer", 4, 4, false},
    {"BeyondBuffer", 4, 5, false},
    {"OneByteBufferFilled", 1, 1, false},
    {"Negative", 4, -1, false},
    {"NoBuffer", 0, 0, false},
    {"NoBufferButBytes", 0, 3, false},
};

void PrintTo(const WriteCase& c, std::ostream* os) {
  *os << c.name;
}

class AnsiStringWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(AnsiStringWrite, StoresTheNulOrRaises) {
  const WriteCase& c = GetParam();
  const std::u16string_view text = u"abc";
  // The fake gets no bytes to write, so each changed byte in the buffer was stored by the helper
  // itself.
  FakeConverter::Script({{c.answer, ""}});
  // Eight bytes are more than each size and answer in the table, so a NUL stored wrongly, such as
  // at index 5 for BeyondBuffer, still lands inside the string and is noticed.
  std::string buffer(8, '#');
  if (c.succeeds) {
    Native::WriteAnsiString(buffer.data(), c.size, text);
    std::string expected(8, '#');
    expected[static_cast<std::size_t>(c.answer)] = '\0';
    EXPECT_EQ(buffer, expected);
  } else {
    TextTest::ExpectArgumentError([&] { Native::WriteAnsiString(buffer.data(), c.size, text); },
                                  ErrorKind::Argument, TextTest::kFailedMessage);
    EXPECT_EQ(buffer, std::string(8, '#'));
  }
  ASSERT_EQ(FakeConverter::Calls().size(), 1u);
  // The converter is called once even for size 0, with the destination still passed; the helper
  // judges the answer afterwards.
  ExpectCall(FakeConverter::Calls()[0], text, true, static_cast<int>(c.size));
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiStringWrite, testing::ValuesIn(kWriteCases),
                         TextTest::CaseName<WriteCase>);

TEST(AnsiStringCalls, SizeAboveIntMaxRaisesBeforeAnyConverterCall) {
  // As an int these sizes would typically turn negative, SIZE_MAX into -1, so the range check must
  // come before the conversion to int.
  for (const std::size_t size : {kIntMax + 1, kIntMax + 2, SIZE_MAX}) {
    SCOPED_TRACE(size);
    FakeConverter::Script({{1, "x"}});
    char buffer[4] = {'#', '#', '#', '#'};
    TextTest::ExpectArgumentError([&] { Native::WriteAnsiString(buffer, size, u"x"); },
                                  ErrorKind::ArgumentOutOfRange, TextTest::kTooLargeMessage);
    EXPECT_TRUE(FakeConverter::Calls().empty());
    EXPECT_EQ(std::string_view(buffer, 4), "####");
  }
}

TEST(AnsiStringCalls, SizeOfIntMaxIsHandedOver) {
  FakeConverter::Script({{1, "x"}});
  char buffer[4] = {'#', '#', '#', '#'};
  // The claimed size is far larger than the real array. That works only because the fake copies
  // the one scripted byte, after which the helper stores the NUL at index 1.
  Native::WriteAnsiString(buffer, kIntMax, u"x");
  ASSERT_EQ(FakeConverter::Calls().size(), 1u);
  EXPECT_EQ(FakeConverter::Calls()[0].multiByteSize, INT_MAX);
  EXPECT_EQ(std::string_view(buffer, 4), "x\0##"sv);
}

// A text of more than INT_MAX code units cannot be handed to the converter, whose length is an int. The units
// live in reserved, never touched address space.
class HugeText : public testing::Test {
 protected:
  static constexpr std::size_t kUnits = kIntMax + 1;

  void SetUp() override {
    // On a 32-bit target the byte count below, 2^31 units of 2 bytes, would wrap around to 0.
    if constexpr (sizeof(std::size_t) < 8) {
      GTEST_SKIP() << "needs a 64-bit address space";
    }
    m_bytes = kUnits * sizeof(char16_t);
#ifdef _WIN32
    // Reserved pages are not committed, so reading even one unit faults.
    m_region = VirtualAlloc(nullptr, m_bytes, MEM_RESERVE, PAGE_NOACCESS);
#else
    m_region = mmap(nullptr, m_bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, not as null. Turning it into null gives both platforms
    // the same check here and in TearDown.
    if (m_region == MAP_FAILED) {
      m_region = nullptr;
    }
#endif
    if (m_region == nullptr) {
      GTEST_SKIP() << "cannot reserve " << m_bytes << " bytes of address space";
    }
    // Set once for all three helper calls of the test, so its final check for an empty call list
    // covers them together.
    FakeConverter::Script({{1, "x"}, {1, "x"}});
  }

  void TearDown() override {
    // TearDown also runs after SetUp has skipped, and then there may be no region to release.
    if (m_region != nullptr) {
#ifdef _WIN32
      // MEM_RELEASE frees the whole reservation and requires a size of 0.
      VirtualFree(m_region, 0, MEM_RELEASE);
#else
      munmap(m_region, m_bytes);
#endif
    }
  }

  std::u16string_view Text() const {
    return {static_cast<const char16_t*>(m_region), kUnits};
  }

 private:
  void* m_region = nullptr;
  std::size_t m_bytes = 0;
};

TEST_F(HugeText, EveryHelperRaisesTheConversionErrorWithoutAConverterCall) {
  char buffer[4] = {'#', '#', '#', '#'};
  TextTest::ExpectArgumentError([this] { Native::ToAnsiString(Text()); }, ErrorKind::Argument,
                                TextTest::kFailedMessage);
  TextTest::ExpectArgumentError([this] { Native::GetAnsiStringSize(Text()); }, ErrorKind::Argument,
                                TextTest::kFailedMessage);
  TextTest::ExpectArgumentError([&] { Native::WriteAnsiString(buffer, sizeof(buffer), Text()); },
                                ErrorKind::Argument, TextTest::kFailedMessage);
  EXPECT_TRUE(FakeConverter::Calls().empty());
  EXPECT_EQ(std::string_view(buffer, 4), "####");
}

}  // namespace
