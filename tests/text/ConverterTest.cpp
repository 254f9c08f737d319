// The platform converter in real locales: UTF-8 for the C locale and UTF-8 codesets, iconv without
// transliteration for Latin-1, the calling thread's locale deciding, and the Windows converter's answers for
// size queries, writes that do not fit and invalid arguments.
#include <gtest/gtest.h>
#include <locale.h>

#include <climits>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TextTestSupport.h"
#include "WideCharToMultiByte.h"

namespace {

using namespace std::literals;
using TextTest::ThreadLocale;

constexpr unsigned int kCodePage = Platform::CP_THREAD_ACP;
constexpr std::uint32_t kFlags = Platform::WC_NO_BEST_FIT_CHARS;

int SizeQuery(std::u16string_view text) {
  return Platform::WideCharToMultiByte(kCodePage, kFlags, text.data(), static_cast<int>(text.size()), nullptr,
                                       0, nullptr, nullptr);
}

// Size query, then a write into exactly that many bytes; returns what was written.
std::string Convert(std::u16string_view text) {
  const int size = SizeQuery(text);
  // An empty text also answers 0, so Convert is only for texts with at least one unit. ADD_FAILURE
  // is used because the fatal assertions cannot stand in a function that returns a value.
  if (size <= 0) {
    ADD_FAILURE() << "size query answered " << size;
    return {};
  }
  std::string buffer(static_cast<std::size_t>(size), '\x7F');
  const int written = Platform::WideCharToMultiByte(
      kCodePage, kFlags, text.data(), static_cast<int>(text.size()), buffer.data(), size, nullptr, nullptr);
  EXPECT_EQ(written, size);
  // A negative answer cast to size_t would ask for an enormous string, so each failed write
  // becomes an empty result.
  buffer.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return buffer;
}

// Two digits and a space for each byte, so "\xC3\xA9" reads "C3 A9 " in a failure message whatever
// the codeset of the terminal.
std::string Hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Plain char may be signed; without this cast a byte such as 0xC3 could be negative and index
    // outside the digits.
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xF];
    out += ' ';
  }
  return out;
}

struct ConversionCase {
  const char* name;
  const char* locale;
  std::u16string_view input;
  std::string_view expected;
};

// What UTF-8 output looks like, for the C locale and for a UTF-8 locale alike.
const ConversionCase kUtf8Cases[] = {
    {"Ascii", "", u"/dev/ttyUSB0", "/dev/ttyUSB0"},
    {"OneByte", "", u"A", "A"},
    {"LatinSmallEAcute", "", u"\u00E9", "\xC3\xA9"},
    {"LastTwoByte", "", u"\u07FF", "\xDF\xBF"},
    {"FirstThreeByte", "", u"\u0800", "\xE0\xA0\x80"},
    {"Euro", "", u"\u20AC", "\xE2\x82\xAC"},
    {"Cjk", "", u"\u4E2D", "\xE4\xB8\xAD"},
    {"LastBmp", "", u"\uFFFF", "\xEF\xBF\xBF"},
    {"ByteOrderMarkIsKept", "",
     u"\uFEFF"
     u"a",
     "\xEF\xBB\xBF"
     "a"},
    {"SurrogatePairFirst", "", u"\U00010000", "\xF0\x90\x80\x80"},
    {"SurrogatePairEmoji", "", u"\U0001F600", "\xF0\x9F\x98\x80"},
    {"SurrogatePairLast", "", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
    {"LoneHigh", "", u"\xD800", "?"},
    {"LoneLow", "", u"\xDC00", "?"},
    {"HighThenLetter", "",
     u"\xDBFF"
     u"A",
     "?A"},
    {"LowThenHigh", "", u"\xDC00\xD800", "??"},
    {"HighThenPair", "", u"\xD800\xD800\xDC00", "?\xF0\x90\x80\x80"},
    {"LoneHighAtEnd", "", u"ab\xD83D", "ab?"},
    {"EmbeddedNul", "", u"a\0b"sv, "a\0b"sv},
    {"OnlyNul", "", u"\0"sv, "\0"sv},
};

// Latin-1 through iconv: what it has comes out as its byte, everything else as '?', never a look-alike.
const ConversionCase kLatin1Cases[] = {
    {"Ascii", "", u"/dev/ttyS0", "/dev/ttyS0"},
    {"LatinSmallEAcute", "", u"\u00E9", "\xE9"},
    {"Umlauts", "",
     u"Gr\u00FC\u00DF"
     u"e",
     "Gr\xFC\xDF"
     "e"},
    {"LastLatin1", "", u"\u00FF", "\xFF"},
    {"EuroIsNotCp1252", "", u"\u20AC", "?"},
    {"LatinCapitalAWithMacronIsNotA", "", u"\u0100", "?"},
    {"RightQuoteIsNotApostrophe", "", u"\u2019", "?"},
    {"LigatureIsNotTwoLetters", "", u"\uFB01", "?"},
    {"FullwidthAIsNotA", "", u"\uFF21", "?"},
    {"Cjk", "", u"\u4E2D", "?"},
    {"ByteOrderMarkIsACharacter", "",
     u"\uFEFF"
     u"a",
     "?a"},
    {"SurrogatePairIsOneCharacter", "", u"\U0001F600", "?"},
    {"Path", "", u"C:\\\u20AC\\\u4E2D.s19", "C:\\?\\?.s19"},
    {"LoneHigh", "", u"\xD800", "?"},
    {"LoneLow", "", u"x\xDFFF", "x?"},
    {"EmbeddedNul", "", u"a\0\u00E9"sv, "a\0\xE9"sv},
};

// Each UTF-8 row runs twice, once in the C locale and once in the UTF-8 locale, because both must
// give the same bytes. The loops copy each row before setting its locale, since the tables are
// const.
std::vector<ConversionCase> AllCases() {
  std::vector<ConversionCase> cases;
  for (const char* locale : {TextTest::kCLocale, TextTest::kUtf8Locale}) {
    for (ConversionCase c : kUtf8Cases) {
      c.locale = locale;
      cases.push_back(c);
    }
  }
  for (ConversionCase c : kLatin1Cases) {
    c.locale = TextTest::kLatin1Locale;
    cases.push_back(c);
  }
  return cases;
}

// Test names may hold only letters, digits and underscores, so other characters of the locale name
// are dropped: "C.UTF-8" with Euro would become "CUTF8_Euro". The locale prefix is needed for
// unique names, as rows such as Ascii and Cjk occur in several locales.
std::string CaseName(const testing::TestParamInfo<ConversionCase>& info) {
  std::string locale;
  for (const char* c = info.param.locale; *c != '\0'; ++c) {
    if ((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9')) {
      locale += *c;
    }
  }
  return locale + "_" + info.param.name;
}

void PrintTo(const ConversionCase& c, std::ostream* os) {
  *os << c.locale << " " << c.name;
}

class ConverterConversion : public TextTest::InCaseLocale<ConversionCase> {};

TEST_P(ConverterConversion, SizeQueryAndWriteGiveTheExpectedBytes) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(SizeQuery(c.input), static_cast<int>(c.expected.size()));
  EXPECT_EQ(Hex(Convert(c.input)), Hex(c.expected));
}

TEST_P(ConverterConversion, WriteIntoALargerBufferAddsNothing) {
  const ConversionCase& c = GetParam();
  // The three spare bytes must stay '#'. The converter adds no NUL of its own; room for one is the
  // caller's concern.
  std::string buffer(c.expected.size() + 3, '#');
  const int written =
      Platform::WideCharToMultiByte(kCodePage, kFlags, c.input.data(), static_cast<int>(c.input.size()),
                                    buffer.data(), static_cast<int>(buffer.size()), nullptr, nullptr);
  ASSERT_EQ(written, static_cast<int>(c.expected.size()));
  EXPECT_EQ(Hex(buffer), Hex(std::string(c.expected) + "###"));
}

// For an output of three bytes the sizes 1 and 2 are tried; outputs of a single byte have no short
// size and pass without a call.
TEST_P(ConverterConversion, WriteThatDoesNotFitAnswersZero) {
  const ConversionCase& c = GetParam();
  // Size 0 would be a size query, so the short buffers start at one byte.
  for (std::size_t size = 1; size < c.expected.size(); ++size) {
    std::string buffer(c.expected.size() + 1, '#');
    EXPECT_EQ(
        Platform::WideCharToMultiByte(kCodePage, kFlags, c.input.data(), static_cast<int>(c.input.size()),
                                      buffer.data(), static_cast<int>(size), nullptr, nullptr),
        0)
        << "buffer of " << size << " bytes";
    // Only the bytes from the given size on are checked. What a failed write leaves inside the
    // given size is left open, so callers must not read it.
    EXPECT_EQ(buffer.substr(size), std::string(buffer.size() - size, '#'))
        << "written past " << size << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, ConverterConversion, testing::ValuesIn(AllCases()), CaseName);

// The global locale of a test process is the C locale until something calls setlocale; the calling thread's
// own locale, where it has one, wins over it.
TEST(ConverterLocale, ThreadLocaleDecidesOverTheGlobalOne) {
  ThreadLocale latin1(TextTest::kLatin1Locale);
  if (!latin1.Available()) {
    GTEST_SKIP() << "locale " << TextTest::kLatin1Locale << " is not installed";
  }
  EXPECT_EQ(Hex(Convert(u"\u00E9")), Hex("\xE9"));
  {
    // uselocale returns the locale the thread had before, here the Latin-1 one, despite the
    // variable's name. It is put back before the guard goes out of scope.
    const locale_t global = uselocale(LC_GLOBAL_LOCALE);
    // This must not become an ASSERT: a failure would leave the block before the thread's own
    // locale is put back.
    EXPECT_EQ(Hex(Convert(u"\u00E9")), Hex("\xC3\xA9")) << "global C locale";
    uselocale(global);
  }
  std::string otherThread;
  // The join comes before otherThread is read, so the two threads never touch the string at the
  // same time.
  std::thread([&otherThread] { otherThread = Convert(u"\u00E9"); }).join();
  EXPECT_EQ(Hex(otherThread), Hex("\xC3\xA9")) << "a new thread starts in the global locale";
  EXPECT_EQ(Hex(Convert(u"\u00E9")), Hex("\xE9")) << "this thread keeps its own";
}

// Sets the process-wide locale for the guard's lifetime.
class GlobalLocale {
 public:
  // With a null name setlocale only reports the current locale. The result is copied into a string
  // at once, because the next setlocale call may overwrite the memory it points to.
  explicit GlobalLocale(const char* name) : m_previous(setlocale(LC_ALL, nullptr)) {
    m_available = setlocale(LC_ALL, name) != nullptr;
  }
  ~GlobalLocale() { setlocale(LC_ALL, m_previous.c_str()); }
  // A copy would restore the old locale a second time, possibly while the original is still in
  // use.
  GlobalLocale(const GlobalLocale&) = delete;
  GlobalLocale& operator=(const GlobalLocale&) = delete;

  bool Available() const { return m_available; }

 private:
  std::string m_previous;
  bool m_available = false;
};

TEST(ConverterLocale, GlobalLocaleDecidesWhenTheThreadHasNone) {
  GlobalLocale latin1(TextTest::kLatin1Locale);
  if (!latin1.Available()) {
    GTEST_SKIP() << "locale " << TextTest::kLatin1Locale << " is not installed";
  }
  EXPECT_EQ(Hex(Convert(u"\u00E9\u20AC")), Hex("\xE9?"));
  {
    // The thread's guard lives in an inner block, so that the last check of the test runs after it
    // has ended and the global Latin-1 locale decides again.
    ThreadLocale utf8(TextTest::kUtf8Locale);
    if (!utf8.Available()) {
      GTEST_SKIP() << "locale " << TextTest::kUtf8Locale << " is not installed";
    }
    EXPECT_EQ(Hex(Convert(u"\u00E9\u20AC")), Hex("\xC3\xA9\xE2\x82\xAC"));
  }
  EXPECT_EQ(Hex(Convert(u"\u00E9\u20AC")), Hex("\xE9?"));
}

// Longer than the converter's internal chunks, with replacements all along.
TEST(ConverterLocale, LongLatin1TextKeepsEveryCharacterInPlace) {
  ThreadLocale latin1(TextTest::kLatin1Locale);
  if (!latin1.Available()) {
    GTEST_SKIP() << "locale " << TextTest::kLatin1Locale << " is not installed";
  }
  std::u16string input;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    // Each round adds five units, the emoji being two, and expects four bytes, so 5000 units give
    // 4000 bytes. A pair split between two chunks must still give a single '?', or everything
    // after it would shift.
    input += u"a\u00E9\u20AC\U0001F600";
    expected += "a\xE9??";
  }
  EXPECT_EQ(SizeQuery(input), static_cast<int>(expected.size()));
  EXPECT_EQ(Convert(input), expected);
}

// The null flags replace a pointer with null, while defaultChar and usedDefaultChar being true
// means that a pointer is passed where null is required.
struct InvalidCase {
  const char* name;
  unsigned int codePage;
  std::uint32_t flags;
  bool nullText;
  int wideLength;
  bool nullOutput;
  int multiByteSize;
  bool defaultChar;
  bool usedDefaultChar;
};

// Each row breaks one rule; everything else is a valid write of "AB" into a buffer of 8 bytes.
const InvalidCase kInvalidCases[] = {
    {"NullTextWithLength", kCodePage, kFlags, true, 2, false, 8, false, false},
    {"NullTextSizeQuery", kCodePage, kFlags, true, 2, true, 0, false, false},
    {"EmptyText", kCodePage, kFlags, false, 0, false, 8, false, false},
    {"EmptyTextSizeQuery", kCodePage, kFlags, false, 0, true, 0, false, false},
    {"NullEmptyText", kCodePage, kFlags, true, 0, true, 0, false, false},
    {"NulTerminatedLengthIsNotTaken", kCodePage, kFlags, false, -1, false, 8, false, false},
    {"NegativeLength", kCodePage, kFlags, false, INT_MIN, false, 8, false, false},
    {"NegativeSize", kCodePage, kFlags, false, 2, false, -1, false, false},
    {"NullOutputWithSize", kCodePage, kFlags, false, 2, true, 8, false, false},
    {"OtherCodePage", 65001, kFlags, false, 2, false, 8, false, false},
    {"ProcessCodePage", 0, kFlags, false, 2, false, 8, false, false},
    {"OtherFlag", kCodePage, kFlags | 0x80, false, 2, false, 8, false, false},
    {"DefaultCharOverride", kCodePage, kFlags, false, 2, false, 8, true, false},
    {"UsedDefaultCharReport", kCodePage, kFlags, false, 2, false, 8, false, true},
};

TEST(ConverterArguments, EveryInvalidCallAnswersZeroAndWritesNothing) {
  for (const InvalidCase& c : kInvalidCases) {
    SCOPED_TRACE(c.name);
    const char16_t text[] = u"AB";
    char buffer[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    const char defaultChar = '*';
    // A report would store 0 or 1, so a remaining 7 shows that the converter did not touch it.
    int usedDefaultChar = 7;
    EXPECT_EQ(Platform::WideCharToMultiByte(c.codePage, c.flags, c.nullText ? nullptr : text, c.wideLength,
                                            c.nullOutput ? nullptr : buffer, c.multiByteSize,
                                            c.defaultChar ? &defaultChar : nullptr,
                                            c.usedDefaultChar ? &usedDefaultChar : nullptr),
              0);
    EXPECT_EQ(std::string_view(buffer, sizeof(buffer)), "########");
    EXPECT_EQ(usedDefaultChar, 7);
  }
}

TEST(ConverterArguments, BestFitFlagIsOptional) {
  const char16_t text[] = u"AB";
  // Two bytes are an exact fit, as the output has no NUL. The view below therefore needs its
  // explicit length.
  char buffer[2] = {};
  EXPECT_EQ(Platform::WideCharToMultiByte(kCodePage, 0, text, 2, nullptr, 0, nullptr, nullptr), 2);
  EXPECT_EQ(Platform::WideCharToMultiByte(kCodePage, 0, text, 2, buffer, 2, nullptr, nullptr), 2);
  EXPECT_EQ(std::string_view(buffer, 2), "AB");
}

}  // namespace
