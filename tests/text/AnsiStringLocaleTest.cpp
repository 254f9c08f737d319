// Host text to narrow text with the real converter, in the calling thread's locale: absent, empty, one byte,
// characters outside the codeset, lone surrogates, and a NUL inside (refused whole, measured and written
// whole).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

#include "AnsiString.h"
#include "TextTestSupport.h"

namespace {

using namespace std::literals;
using TextTest::ThreadLocale;

// The input and expected texts are views into string literals, which live as long as the program,
// so copying a case into a parameterized test leaves nothing dangling.
struct TextCase {
  const char* name;
  const char* locale;
  std::u16string_view input;
  std::string_view expected;
};

const TextCase kCases[] = {
    {"C_Empty", TextTest::kCLocale, u""sv, ""sv},
    {"C_OneByte", TextTest::kCLocale, u"A", "A"},
    {"C_PortName", TextTest::kCLocale, u"/dev/ttyUSB0", "/dev/ttyUSB0"},
    {"C_NonAsciiAsUtf8", TextTest::kCLocale, u"/tmp/\u00E9\u4E2D.s19", "/tmp/\xC3\xA9\xE4\xB8\xAD.s19"},
    {"C_LoneHigh", TextTest::kCLocale, u"\xD800", "?"},
    {"Utf8_Empty", TextTest::kUtf8Locale, u""sv, ""sv},
    {"Utf8_OneByte", TextTest::kUtf8Locale, u"7", "7"},
    {"Utf8_TwoBytesFromOneUnit", TextTest::kUtf8Locale, u"\u00E9", "\xC3\xA9"},
    {"Utf8_SurrogatePair", TextTest::kUtf8Locale, u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"Utf8_LoneLow", TextTest::kUtf8Locale, u"x\xDC00y", "x?y"},
    {"Latin1_Empty", TextTest::kLatin1Locale, u""sv, ""sv},
    {"Latin1_OneByteFromNonAscii", TextTest::kLatin1Locale, u"\u00E9", "\xE9"},
    {"Latin1_OutsideCodeset", TextTest::kLatin1Locale, u"C:\\\u20AC\\\u4E2D\U0001F600.s19", "C:\\?\\??.s19"},
    {"Latin1_NoLookAlike", TextTest::kLatin1Locale, u"\u0100\u2019\uFB01\uFF21", "????"},
    {"Latin1_LoneHigh", TextTest::kLatin1Locale, u"a\xDBFF", "a?"},
};

void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

class AnsiStringInLocale : public TextTest::InCaseLocale<TextCase> {};

TEST_P(AnsiStringInLocale, ConvertsWholeWithTerminatingNul) {
  const TextCase& c = GetParam();
  const std::string result = Native::ToAnsiString(c.input);
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(result.size(), c.expected.size());
  EXPECT_EQ(result.c_str()[result.size()], '\0');
  EXPECT_EQ(std::strlen(result.c_str()), c.expected.size());
  EXPECT_EQ(Native::GetAnsiStringSize(c.input), c.expected.size() + 1);
}

TEST_P(AnsiStringInLocale, WriteFillsAnExactBuffer) {
  const TextCase& c = GetParam();
  // An empty text in a one-byte buffer: the converter writes nothing and the NUL still goes in.
  std::string buffer(c.expected.size() + 2, '#');
  // The size handed over leaves out the last '#', which therefore shows any write past the end.
  // For "7" the buffer has 3 bytes, the helper is given 2, and '7', NUL, '#' must remain.
  Native::WriteAnsiString(buffer.data(), c.expected.size() + 1, c.input);
  EXPECT_EQ(buffer, std::string(c.expected) + '\0' + '#');
}

INSTANTIATE_TEST_SUITE_P(Cases, AnsiStringInLocale, testing::ValuesIn(kCases), TextTest::CaseName<TextCase>);

// A NUL inside: the owned narrow text would end there for every reader of the NUL-terminated form, so
// ToAnsiString refuses it; the size and the write, which take explicit lengths, convert it whole.
const TextCase kNulCases[] = {
    {"C_EmbeddedNul", TextTest::kCLocale, u"COM\0X"sv, "COM\0X"sv},
    {"Utf8_EmbeddedNul", TextTest::kUtf8Locale, u"a\0\u20AC"sv, "a\0\xE2\x82\xAC"sv},
    {"Latin1_EmbeddedNul", TextTest::kLatin1Locale, u"\u00FC\0\u00E9"sv, "\xFC\0\xE9"sv},
    {"C_TrailingNul", TextTest::kCLocale, u"fw.srec\0"sv, "fw.srec\0"sv},
};

class TextWithANul : public TextTest::InCaseLocale<TextCase> {};

TEST_P(TextWithANul, IsRefusedByToAnsiStringAndConvertedWholeBySizeAndWrite) {
  const TextCase& c = GetParam();
  TextTest::ExpectArgumentError([&c] { Native::ToAnsiString(c.input); }, TextTest::ErrorKind::Argument,
                                TextTest::kFailedMessage);
  EXPECT_EQ(Native::GetAnsiStringSize(c.input), c.expected.size() + 1);
  std::string buffer(c.expected.size() + 2, '#');
  Native::WriteAnsiString(buffer.data(), c.expected.size() + 1, c.input);
  EXPECT_EQ(buffer, std::string(c.expected) + '\0' + '#');
}

INSTANTIATE_TEST_SUITE_P(Cases, TextWithANul, testing::ValuesIn(kNulCases), TextTest::CaseName<TextCase>);

TEST(AnsiStringReal, AbsentTextIsAnArgumentNullError) {
  TextTest::ExpectArgumentError([] { Native::ToAnsiString(std::nullopt); }, TextTest::ErrorKind::ArgumentNull,
                                TextTest::kNullMessage);
}

TEST(AnsiStringReal, WriteIntoTooSmallABufferIsAConversionError) {
  // The guard has to stay alive across the write below, because the euro sign takes three bytes
  // only while this thread is in the UTF-8 locale.
  ThreadLocale locale(TextTest::kUtf8Locale);
  if (!locale.Available()) {
    GTEST_SKIP() << "locale " << TextTest::kUtf8Locale << " is not installed";
  }
  char buffer[3] = {'#', '#', '#'};
  // "\u20AC" needs three bytes and its NUL four.
  TextTest::ExpectArgumentError([&buffer] { Native::WriteAnsiString(buffer, 3, u"\u20AC"); },
                                TextTest::ErrorKind::Argument, TextTest::kFailedMessage);
}

}  // namespace
