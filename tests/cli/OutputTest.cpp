#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "AppLogger.h"
#include "Console.h"
#include "Files.h"
#include "LogSink.h"
#include "MemoryStream.h"
#include "RunReport.h"
#include "TempDir.h"

namespace Cli {
namespace {

using CliTest::MemoryStream;
using Core::Utils::AppLogger;

// A status line is drawn as carriage return, text and ESC[K, which erases the rest of the line, so
// that a shorter text leaves nothing of a longer one behind.
TEST(Console, LinesGoAboveTheStatusLine) {
  MemoryStream out;
  MemoryStream err;
  Console console(out.File(), err.File());
  // A memory stream is no terminal, and the width is then 80.
  EXPECT_FALSE(console.OutIsTerminal());
  EXPECT_EQ(console.Width(), 80u);

  console.Out("before");
  console.Status("bar 1");
  console.Status("bar 2");
  console.Err("a log line");
  console.EndStatus();
  console.Out("after");

  // Err first clears the status line ("\r\x1b[K"), writes its line to the other stream and then
  // draws "bar 2" again. EndStatus ends the status line with a newline, so "after" starts on a
  // line of its own.
  EXPECT_EQ(out.Text(), "before\n\rbar 1\x1b[K\rbar 2\x1b[K\r\x1b[K\rbar 2\x1b[K\nafter\n");
  EXPECT_EQ(err.Text(), "a log line\n");
}

#ifndef _WIN32  // /dev/full: a stream whose every write fails
TEST(Console, AFailingStandardOutputIsWrittenNoMoreAndSaysSoOnce) {
  // Every write to /dev/full fails (ENOSPC), as one to a pipe without a reader fails with EPIPE.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  MemoryStream err;
  {
    // The inner block destroys the console before its stream is closed.
    Console console(full, err.File());
    EXPECT_TRUE(console.OutWorks());
    console.Status("programming  10%");
    // stdio buffers what is written, so a failure shows when the buffer is flushed. It has to be
    // known right after the first Status, not at some later write.
    EXPECT_FALSE(console.OutWorks());
    console.Out("a line");
    console.Status("programming  20%");
    console.Err("a log line");
    console.EndStatus();
    EXPECT_TRUE(console.ErrWorks());
  }
  std::fclose(full);
  // One notice, although three more calls for standard output follow. The log line still arrives,
  // so a failure of one stream does not silence the other.
  EXPECT_EQ(err.Text(),
            "nativeflash: standard output: No space left on device; nothing more is printed there, the flash "
            "goes on\n"
            "a log line\n");
}

// The reverse case: both error lines are lost, and no notice about it appears on standard output.
TEST(Console, AFailingStandardErrorIsWrittenNoMore) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  MemoryStream out;
  {
    Console console(out.File(), full);
    console.Err("lost");
    EXPECT_FALSE(console.ErrWorks());
    console.Err("lost too");
    console.Out("still shown");
  }
  std::fclose(full);
  EXPECT_EQ(out.Text(), "still shown\n");
}
#endif

// Function and source file are the same for all entries, so the expected lines differ just in
// level and message.
AppLogger::LogEntry Entry(AppLogger::LogLevel level, std::u16string message) {
  return {level, std::move(message), false, u"FlashFirmware", u"NativeFlasher.cpp"};
}

// The sink as nativeflash makes it: its entries shown by the report for a person.
LogSink HumanSink(RunReport& report, LogFile* file) {
  // The lambda holds the report by reference, so the report must outlive the sink. A null file
  // means that no log file is written.
  return LogSink([&report](const AppLogger::LogEntry& entry) { report.Entry(entry); }, file);
}

struct VerbosityCase {
  Verbosity verbosity;
  // The whole expected standard error, not an excerpt.
  const char* shown;
};

class ConsoleVerbosity : public testing::TestWithParam<VerbosityCase> {};

TEST_P(ConsoleVerbosity, ShowsTheEntriesOfItsLevel) {
  MemoryStream out;
  MemoryStream err;
  Console console(out.File(), err.File());
  const std::unique_ptr<RunReport> report = MakeHumanReport(console, GetParam().verbosity);
  LogSink sink = HumanSink(*report, nullptr);
  sink.Write(Entry(AppLogger::LogLevel::Debug, u"d"));
  sink.Write(Entry(AppLogger::LogLevel::Info, u"i"));
  sink.Write(Entry(AppLogger::LogLevel::Warning, u"w"));
  sink.Write(Entry(AppLogger::LogLevel::Error, u"e"));
  // A note bypasses the report, and there is no file here, so it must leave no trace in either
  // stream.
  sink.Note(AppLogger::LogLevel::Info, "a note goes to the file only");
  EXPECT_EQ(err.Text(), GetParam().shown);
  EXPECT_EQ(out.Text(), "");
}

// Quiet hides even errors, and Normal leaves out Debug alone.
INSTANTIATE_TEST_SUITE_P(LogSink, ConsoleVerbosity,
                         testing::Values(VerbosityCase{Verbosity::Quiet, ""},
                                         VerbosityCase{Verbosity::Normal,
                                                       "INFO [FlashFirmware] NativeFlasher.cpp: i\n"
                                                       "WARNING [FlashFirmware] NativeFlasher.cpp: w\n"
                                                       "ERROR [FlashFirmware] NativeFlasher.cpp: e\n"},
                                         VerbosityCase{Verbosity::Verbose,
                                                       "DEBUG [FlashFirmware] NativeFlasher.cpp: d\n"
                                                       "INFO [FlashFirmware] NativeFlasher.cpp: i\n"
                                                       "WARNING [FlashFirmware] NativeFlasher.cpp: w\n"
                                                       "ERROR [FlashFirmware] NativeFlasher.cpp: e\n"}));

// A later error replaces an earlier one, a later Info does not, and taking the error empties the
// store. The report is Quiet, so an error is kept even when it is not shown.
TEST(LogSink, KeepsTheLatestErrorUntilTaken) {
  MemoryStream out;
  MemoryStream err;
  Console console(out.File(), err.File());
  const std::unique_ptr<RunReport> report = MakeHumanReport(console, Verbosity::Quiet);
  LogSink sink = HumanSink(*report, nullptr);
  EXPECT_FALSE(sink.TakeLastError().has_value());
  sink.Write(Entry(AppLogger::LogLevel::Error, u"first"));
  sink.Write(Entry(AppLogger::LogLevel::Error, u"BltSessionWriteData() failed at base address: 134234112"));
  sink.Write(Entry(AppLogger::LogLevel::Info, u"later info"));
  EXPECT_EQ(sink.TakeLastError(), "BltSessionWriteData() failed at base address: 134234112");
  EXPECT_FALSE(sink.TakeLastError().has_value());
}

TEST(LogSink, AWarningIsTheReasonOfAStepThatLoggedNoError) {
  MemoryStream out;
  MemoryStream err;
  Console console(out.File(), err.File());
  const std::unique_ptr<RunReport> report = MakeHumanReport(console, Verbosity::Quiet);
  LogSink sink = HumanSink(*report, nullptr);
  sink.Write(
      Entry(AppLogger::LogLevel::Warning, u"Session initialization aborted: A session is already active."));
  sink.Write(Entry(AppLogger::LogLevel::Debug, u"later debug"));
  EXPECT_EQ(sink.TakeLastError(), "Session initialization aborted: A session is already active.");
}

TEST(LogSink, FileGetsEveryEntryWithATimestampAndAppends) {
  TestSupport::TempDir dir;
  const std::string path = dir.Write("flash.log", "an earlier run\n");
  MemoryStream out;
  MemoryStream err;
  Console console(out.File(), err.File());
  std::string error;
  std::unique_ptr<LogFile> file = LogFile::Open(path, error);
  ASSERT_NE(file, nullptr) << error;
  const std::unique_ptr<RunReport> report = MakeHumanReport(console, Verbosity::Quiet);
  LogSink sink = HumanSink(*report, file.get());
  sink.Write(Entry(AppLogger::LogLevel::Debug, u"Prüfstand ✓"));
  sink.Note(AppLogger::LogLevel::Error, "the failure line");
  // Closes the file so that its text can be read back complete. The sink still holds the raw
  // pointer and must not be used from here on.
  file.reset();

  const std::string text = TestSupport::ReadFile(path);
  // regex_match needs the whole file to fit, so the earlier run's line must survive and no extra
  // line may appear. The Debug entry is written although the report is Quiet, its UTF-16 text as
  // UTF-8. The note carries the tag [nativeflash] and the prefix "nativeflash: ".
  const std::regex expected(
      "an earlier run\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d{4} DEBUG \\[FlashFirmware\\] "
      "NativeFlasher.cpp: "
      "Prüfstand ✓\n"
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d{4} ERROR \\[nativeflash\\] nativeflash: the "
      "failure "
      "line\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// Open reports failure by a null pointer and puts the path and the system's reason into error.
TEST(LogSink, FileThatCannotBeOpenedSaysWhy) {
  std::string error;
  EXPECT_EQ(LogFile::Open("/nonexistent-dir/flash.log", error), nullptr);
  EXPECT_EQ(error, "cannot open log file /nonexistent-dir/flash.log: No such file or directory");
}

// Date, hour and offset depend on the time zone of the machine, so they are matched by shape. The
// milliseconds are fixed: 42 must be padded to .042.
TEST(LogSink, TimestampIsLocalTimeWithMilliseconds) {
  const std::string text =
      FormatTimestamp(std::chrono::system_clock::time_point{} + std::chrono::milliseconds(42));
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.042[+-]\\d{4}")))
      << text;
}

}  // namespace
}  // namespace Cli
