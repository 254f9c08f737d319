// The host boundary: the logging facility's sinks and line format, and the UTF conversions hosts use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppLogger.h"
#include "Utf.h"

namespace {

using Core::Utils::AppLogger;

TEST(AppLoggerTest, SinkReceivesEveryLevelAndEmptySinkRestoresDefault) {
  std::vector<AppLogger::LogEntry> entries;
  // The sink captures `entries` by reference, so it must be taken out again before the vector goes
  // out of scope.
  AppLogger::SetSink([&](const AppLogger::LogEntry& e) { entries.push_back(e); });
  AppLogger::Debug(u"d", u"Op", u"File.cpp");
  AppLogger::Info(u"i", u"Op", u"File.cpp");
  AppLogger::Warning(u"w", u"Op", u"File.cpp");
  AppLogger::Error(u"e", nullptr, u"Op", u"File.cpp");
  const std::runtime_error cause("disk full");
  AppLogger::Error(u"x", &cause, u"Op", u"File.cpp");
  // Besides releasing the reference to `entries`, this brings back the default output that the
  // stderr capture below reads.
  AppLogger::SetSink({});

  // An assertion rather than an expectation: the loop indexes `levels`, which has five elements,
  // by the number of entries received.
  ASSERT_EQ(entries.size(), 5u);
  const AppLogger::LogLevel levels[] = {AppLogger::LogLevel::Debug, AppLogger::LogLevel::Info,
                                        AppLogger::LogLevel::Warning, AppLogger::LogLevel::Error,
                                        AppLogger::LogLevel::Error};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].level, levels[i]);
    EXPECT_EQ(entries[i].operation, u"Op");
    EXPECT_EQ(entries[i].sourceFile, u"File.cpp");
  }
  // A null cause leaves the message as given; a cause sets the flag and has its what() text added
  // in parentheses.
  EXPECT_FALSE(entries[3].hasException);
  EXPECT_EQ(entries[3].message, u"e");
  EXPECT_TRUE(entries[4].hasException);
  EXPECT_EQ(entries[4].message, u"x (disk full)");

  testing::internal::CaptureStderr();
  AppLogger::Info(u"Gr\u00fc\u00dfe", u"Op", u"File.cpp");
  // The literal is split before the "e" because a hex escape takes in every hex digit that follows
  // it: "\x9Fe" would be read as one escape.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "INFO [Op] File.cpp: Gr\xC3\xBC\xC3\x9F"
            "e\n");
}

struct UtfCase {
  std::u16string utf16;
  std::string utf8;
};

TEST(UtfTest, RoundTripsAndReplacesMalformedInput) {
  // The last case passes its length of 3 explicitly, since building a string from the bare pointer
  // would stop at the embedded null.
  const UtfCase valid[] = {{u"", ""},
                           {u"COM3", "COM3"},
                           {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},
                           {u"\U0001F600", "\xF0\x9F\x98\x80"},
                           {std::u16string(u"a\0b", 3), std::string("a\0b", 3)}};
  for (const UtfCase& c : valid) {
    EXPECT_EQ(Core::ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(Core::ToUtf16(c.utf8), c.utf16);
  }
  EXPECT_EQ(Core::ToUtf8(std::u16string(1, char16_t{0xD800})), "\xEF\xBF\xBD");
  // The unpaired low surrogate costs only itself: the "a" after it must survive the replacement.
  EXPECT_EQ(Core::ToUtf8(std::u16string(1, char16_t{0xDC00}) + u"a"),
            "\xEF\xBF\xBD"
            "a");
  EXPECT_EQ(Core::ToUtf16("\xFF"
                          "a"),
            u"\uFFFDa");
  EXPECT_EQ(Core::ToUtf16("\xC3"), u"\uFFFD");          // cut sequence
  // Two bytes give one replacement character, and the three of the encoded surrogate below also
  // give one, so the count is per malformed sequence and not per byte.
  EXPECT_EQ(Core::ToUtf16("\xC0\xAF"), u"\uFFFD");      // overlong
  EXPECT_EQ(Core::ToUtf16("\xED\xA0\x80"), u"\uFFFD");  // encoded surrogate
  EXPECT_EQ(Core::ToUtf16("\xE2\x82"
                          "x"),
            u"\uFFFDx");  // continuation missing
}

}  // namespace
