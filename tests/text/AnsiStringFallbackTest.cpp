// The converter call on Windows when the thread's code page is UTF-8 (65001): there the system's converter
// refuses WC_NO_BEST_FIT_CHARS itself (0, ERROR_INVALID_FLAGS), and the component asks again without the
// flag; every other answer is taken as it comes. Against the scripted converter: wine takes the flag on
// every code page, so only a script can refuse it.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "AnsiString.h"
#include "FakeConverter.h"
#include "TextTestSupport.h"

namespace {

using FakeConverter::Answer;
using TextTest::ErrorKind;

constexpr DWORD kNoBestFit = WC_NO_BEST_FIT_CHARS;

struct FallbackCase {
  const char* name;
  std::vector<Answer> answers;
  std::vector<DWORD> flags;  // of each converter call, in order
  const char* result;        // nullptr: the conversion error is raised
};

// "COM7" needs 4 bytes; the write is handed 5.
const FallbackCase kFallbackCases[] = {
    {"EveryCallRefusedWithTheFlagIsMadeAgainWithout",
     {{0, "", ERROR_INVALID_FLAGS}, {4, ""}, {0, "", ERROR_INVALID_FLAGS}, {4, "COM7"}},
     {kNoBestFit, 0, kNoBestFit, 0},
     "COM7"},
    {"OnlyTheRefusedWriteIsMadeAgain",
     {{4, ""}, {0, "", ERROR_INVALID_FLAGS}, {4, "COM7"}},
     {kNoBestFit, kNoBestFit, 0},
     "COM7"},
    {"ASecondRefusalIsTheConversionError",
     {{0, "", ERROR_INVALID_FLAGS}, {0, "", ERROR_INVALID_FLAGS}},
     {kNoBestFit, 0},
     nullptr},
    {"ARefusalForAnotherReasonIsNotRetried", {{0, "", ERROR_INVALID_PARAMETER}}, {kNoBestFit}, nullptr},
    {"AFullBufferIsNotRetried",
     {{4, ""}, {0, "", ERROR_INSUFFICIENT_BUFFER}},
     {kNoBestFit, kNoBestFit},
     nullptr},
    {"ASuccessKeepsTheFlagWhateverTheLastError",
     {{4, "", ERROR_INVALID_FLAGS}, {4, "COM7", ERROR_INVALID_FLAGS}},
     {kNoBestFit, kNoBestFit},
     "COM7"},
};

void PrintTo(const FallbackCase& c, std::ostream* os) {
  *os << c.name;
}

class AnsiStringFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(AnsiStringFallback, RetriesWithoutTheFlagOnlyWhereTheConverterRefusedIt) {
  const FallbackCase& c = GetParam();
  const std::u16string_view text = u"COM7";
  FakeConverter::Script(c.answers);
  if (c.result != nullptr) {
    EXPECT_EQ(Native::ToAnsiString(text), c.result);
  } else {
    TextTest::ExpectArgumentError([text] { Native::ToAnsiString(text); }, ErrorKind::Argument,
                                  TextTest::kFailedMessage);
  }
  const std::vector<FakeConverter::Call>& calls = FakeConverter::Calls();
  ASSERT_EQ(calls.size(), c.flags.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    EXPECT_EQ(calls[i].flags, c.flags[i]);
    // The retry is the same call but for the flag: code page, text, destination and size.
    EXPECT_EQ(calls[i].codePage, static_cast<unsigned>(CP_THREAD_ACP));
    EXPECT_EQ(calls[i].wideText, text.data());
    EXPECT_EQ(calls[i].wideLength, 4);
    EXPECT_EQ(calls[i].defaultChar, nullptr);
    EXPECT_EQ(calls[i].usedDefaultChar, nullptr);
    if (i > 0 && calls[i].flags == 0) {
      EXPECT_EQ(calls[i].multiByteText, calls[i - 1].multiByteText);
      EXPECT_EQ(calls[i].multiByteSize, calls[i - 1].multiByteSize);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiStringFallback, testing::ValuesIn(kFallbackCases),
                         TextTest::CaseName<FallbackCase>);

}  // namespace
