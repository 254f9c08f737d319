// Fixture for the component's tests: the library double reset per test and every log entry captured.
//
// The narrow texts that the library is handed are the system's: UTF-8 off Windows (the C locale); on Windows
// the thread's ANSI code page, which the fixture makes 1252 (the locale en-US) for every test.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <string>
#include <vector>

#include "AppLogger.h"
#include "NativeFlasher.h"
#include "OpenBltDouble.h"

namespace FlasherTest {

using Level = Core::Utils::AppLogger::LogLevel;
using Entry = Core::Utils::AppLogger::LogEntry;

// The operation names of the component's log entries.
inline constexpr std::u16string_view kInit = u"InitializeBootloader";
inline constexpr std::u16string_view kFlash = u"FlashFirmware";
inline constexpr std::u16string_view kClose = u"CloseBootloader";

struct ExpectedEntry {
  Level level;
  std::u16string message;
  std::u16string operation;
};

inline Double::Script StartRefused() {
  Double::Script script;
  script.startResult = BLT_RESULT_ERROR_GENERIC;
  return script;
}

inline Double::Script LoadRefused() {
  Double::Script script;
  script.loadResult = BLT_RESULT_ERROR_GENERIC;
  return script;
}

#ifdef _WIN32
inline constexpr LCID kWesternLocale = 0x0409;   // code page 1252: one byte per character it has
inline constexpr LCID kJapaneseLocale = 0x0411;  // code page 932: two bytes for a kanji
#endif

class FlasherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    previousLocale_ = GetThreadLocale();
    ASSERT_TRUE(SetThreadLocale(kWesternLocale));
#endif
    Double::Reset();
    Core::Utils::AppLogger::SetSink([this](const Entry& entry) { entries.push_back(entry); });
  }
  void TearDown() override {
    Core::Utils::AppLogger::SetSink({});
#ifdef _WIN32
    SetThreadLocale(previousLocale_);
#endif
  }

  // Opens a session on a fresh double scripted with `script`, then forgets the calls and entries it made.
  void Connect(Double::Script script = {}) {
    Double::Reset(script);
    ASSERT_TRUE(flasher.InitializeBootloader(std::u16string_view(u"/dev/ttyUSB0"), {}, {}));
    Double::Reset(std::move(script));
    entries.clear();
  }

  // Every captured entry equals the expected one, from the component's source file, without an exception.
  void ExpectLog(const std::vector<ExpectedEntry>& expected) const {
    ASSERT_EQ(entries.size(), expected.size()) << DescribeLog();
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(entries[i].level, expected[i].level) << "entry " << i << "\n" << DescribeLog();
      EXPECT_EQ(entries[i].message, expected[i].message) << "entry " << i << "\n" << DescribeLog();
      EXPECT_EQ(entries[i].operation, expected[i].operation) << "entry " << i;
      EXPECT_EQ(entries[i].sourceFile, u"NativeFlasher.cpp") << "entry " << i;
      EXPECT_FALSE(entries[i].hasException) << "entry " << i;
    }
  }

  std::string DescribeLog() const {
    std::string text;
    for (const Entry& entry : entries) {
      text += Core::Utils::AppLogger::FormatLine(entry) + "\n";
    }
    return text;
  }

  Native::NativeFlasher flasher;
  std::vector<Entry> entries;
#ifdef _WIN32
  LCID previousLocale_ = 0;
#endif
};

}  // namespace FlasherTest
