// The component's conversion on Windows through the system's WideCharToMultiByte, in the ANSI code page of
// the calling thread: each case makes a locale the thread's own (SetThreadLocale), so that CP_THREAD_ACP is
// 1252, 932 or 1251 while it runs. Characters that the code page lacks become '?', one per UTF-16 unit (a
// surrogate pair gives two), never a look-alike. The failures: an absent text, a write that does not fit, a
// size above INT_MAX.
#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "AnsiString.h"
#include "TextTestSupport.h"

namespace {

using namespace std::literals;
using TextTest::ErrorKind;

constexpr LCID kEnglishUs = 0x0409;  // code page 1252
constexpr LCID kJapanese = 0x0411;   // code page 932
constexpr LCID kRussian = 0x0419;    // code page 1251

struct CodePageCase {
  const char* name;
  LCID locale;
  UINT codePage;  // the locale's ANSI code page
  std::u16string_view input;
  std::string_view output;
};

const CodePageCase kCases[] = {
    {"Cp1252_PortName", kEnglishUs, 1252, u"COM3", "COM3"},
    {"Cp1252_UmlautsAreOneByteEach", kEnglishUs, 1252, u"Gr\u00FC\u00DFe",
     "Gr\xFC\xDF"
     "e"},
    {"Cp1252_EuroSign", kEnglishUs, 1252, u"\u20AC", "\x80"},
    {"Cp1252_PathWithUmlaut", kEnglishUs, 1252, u"C:\\J\u00FCrgen\\demo.srec", "C:\\J\xFCrgen\\demo.srec"},
    {"Cp1252_NoLookAlikeForAMacron", kEnglishUs, 1252, u"\u0100", "?"},
    {"Cp1252_KanjiReplaced", kEnglishUs, 1252, u"a\u65E5b", "a?b"},
    {"Cp1252_SurrogatePairIsTwoReplacements", kEnglishUs, 1252, u"\U0001F600", "??"},
    {"Cp932_Kanji", kJapanese, 932, u"\u65E5\u672C", "\x93\xFA\x96\x7B"},
    {"Cp932_HalfwidthKatakana", kJapanese, 932, u"\uFF71", "\xB1"},
    {"Cp932_PortAndKanji", kJapanese, 932, u"COM\u65E5", "COM\x93\xFA"},
    {"Cp932_UmlautReplaced", kJapanese, 932, u"\u00FC", "?"},
    {"Cp1251_Cyrillic", kRussian, 1251, u"\u041F\u0440\u0438\u0432\u0435\u0442", "\xCF\xF0\xE8\xE2\xE5\xF2"},
    {"Cp1251_UmlautReplaced", kRussian, 1251, u"\u00FC", "?"},
};

void PrintTo(const CodePageCase& c, std::ostream* os) {
  *os << c.name;
}

class InCodePage : public testing::TestWithParam<CodePageCase> {
 protected:
  void SetUp() override {
    locale_.emplace(GetParam().locale);
    if (!locale_->Available()) {
      GTEST_SKIP() << "the system does not take locale " << GetParam().locale;
    }
  }
  void TearDown() override { locale_.reset(); }

 private:
  std::optional<TextTest::ThreadLocale> locale_;
};

TEST_P(InCodePage, ConvertsIntoTheThreadsCodePage) {
  const CodePageCase& c = GetParam();
  CPINFOEXW info{};
  ASSERT_TRUE(GetCPInfoExW(CP_THREAD_ACP, 0, &info));
  ASSERT_EQ(info.CodePage, c.codePage) << "the thread's code page follows its locale";
  const std::string result = Native::ToAnsiString(c.input);
  EXPECT_EQ(result, c.output);
  EXPECT_EQ(result.c_str()[result.size()], '\0');
  EXPECT_EQ(Native::GetAnsiStringSize(c.input), c.output.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, InCodePage, testing::ValuesIn(kCases), TextTest::CaseName<CodePageCase>);

// Cut at the NUL, the narrow text would name another COM port or file: ToAnsiString refuses it before the
// system's converter runs; the size and the write take it whole, as their lengths are explicit.
TEST(AnsiStringOnWindows, TextWithANulIsRefusedAndSizedWhole) {
  TextTest::ExpectArgumentError(
      [] {
        Native::ToAnsiString(
            u"COM3\0"
            u"5"sv);
      },
      ErrorKind::Argument, TextTest::kFailedMessage);
  EXPECT_EQ(Native::GetAnsiStringSize(u"a\0b"sv), 4u);
  char buffer[5] = {'#', '#', '#', '#', '#'};
  Native::WriteAnsiString(buffer, 4, u"a\0b"sv);
  EXPECT_EQ(std::string_view(buffer, 5), "a\0b\0#"sv);
}

TEST(AnsiStringOnWindows, EmptyTextIsEmpty) {
  const std::string result = Native::ToAnsiString(u""sv);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(Native::GetAnsiStringSize(u""sv), 1u);
}

TEST(AnsiStringOnWindows, AbsentTextRaisesTheNullError) {
  TextTest::ExpectArgumentError([] { Native::ToAnsiString(std::nullopt); }, ErrorKind::ArgumentNull,
                                TextTest::kNullMessage);
}

TEST(AnsiStringOnWindows, AWriteThatDoesNotFitRaisesTheConversionError) {
  char buffer[4] = {'#', '#', '#', '#'};
  TextTest::ExpectArgumentError([&] { Native::WriteAnsiString(buffer, 3, u"COM7"); }, ErrorKind::Argument,
                                TextTest::kFailedMessage);
  EXPECT_EQ(buffer[3], '#') << "nothing written beyond the given size";
}

TEST(AnsiStringOnWindows, ASizeAboveIntMaxRaisesTheRangeError) {
  char buffer[4] = {'#', '#', '#', '#'};
  TextTest::ExpectArgumentError(
      [&] { Native::WriteAnsiString(buffer, static_cast<std::size_t>(INT_MAX) + 1, u"x"); },
      ErrorKind::ArgumentOutOfRange, TextTest::kTooLargeMessage);
  EXPECT_EQ(std::string_view(buffer, 4), "####");
}

}  // namespace
