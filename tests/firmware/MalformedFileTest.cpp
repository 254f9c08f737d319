// Every malformed file is refused whole, with the file, the line and what is wrong in the last error; so is
// what cannot be read as a regular file (the system's reason, a directory, a FIFO or pipe, a device).
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "Win32Error.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FirmwareTestSupport.h"
#include "TempDir.h"
#include "TestData.h"
#include "openblt_ext.h"

namespace {

using TestSupport::SRecord;

// Feeds broken files, and paths that are not regular files, to the C interface and compares the
// full text of the last error. The rows of MalformedCases drive one parameterized test, which
// loads a good file first and then the bad one, so that the refusal must also drop segments that
// were already there. The UnreadableFile tests need no table, because the path itself is what gets
// refused. All of them share the module's one process-wide state, so each starts with
// BltFirmwareInit and ends with BltFirmwareTerminate.
struct MalformedCase {
  const char* name;
  // May hold NUL bytes, so rows that need them build the string with an explicit length.
  std::string content;
  // Passed to the load of the good file as well, so it must not push that file's data at 0x8000
  // past the top.
  std::uint32_t offset;
  std::string reason;  // the last error after "<file>: "
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name where it would
// otherwise dump the object's bytes.
void PrintTo(const MalformedCase& c, std::ostream* out) {
  *out << c.name;
}

std::string Good(std::uint32_t address) {
  return SRecord('1', address, {0x11, 0x22, 0x33, 0x44}) + "\n";
}

// The recurring record S10510000102E7 is valid: 0x05 + 0x10 + 0x00 + 0x01 + 0x02 is 0x18, whose
// complement is 0xE7. Rows damage one thing in it at a time. Lines and columns count from 1, with
// the 'S' in column 1, and blank lines are counted too.
std::vector<MalformedCase> MalformedCases() {
  // Its byte count is 0x13: 2 address bytes, 16 data bytes and the checksum. Cut to 20 characters,
  // it keeps 16 digits after the count, which are 8 bytes; cut to 21, it has 19 digits after "S1".
  const std::string sixteen = SRecord('1', 0x1004, std::vector<std::uint8_t>(16, 0xA5));
  // Two literals are split after an escape, since "\0" or "\x7f" would otherwise take the
  // following characters as further digits of its own. Some rows also pin the order of checks:
  // 3000 bytes of 0x01 are reported for their first character, while 2002 characters starting with
  // 'S' are reported for their length.
  return {
      {"BadChecksum", "S10510000102E8\n", 0, "line 1: checksum 0xE8, expected 0xE7"},
      {"BadChecksumAfterBlankLines", Good(0x1000) + "\n\nS10510000102E8\n", 0,
       "line 4: checksum 0xE8, expected 0xE7"},
      {"OddDigitCount", "S10510000102E\n", 0, "line 1: odd number of hex digits (11)"},
      {"NonHexCharacter", "S1051000G102E7\n", 0, "line 1: non-hex character 'G' at column 9"},
      {"NulInsideRecord",
       std::string("S105\0"
                   "0000102E7\n",
                   15),
       0, "line 1: non-hex character 0x00 at column 5"},
      {"CarriageReturnInsideRecord", "S105\r10000102E7\n", 0, "line 1: non-hex character 0x0D at column 5"},
      {"ByteCountTooShort", "S10410000102E7\n", 0, "line 1: byte count 0x04, but 5 bytes follow"},
      {"ByteCountTooLong", "S10610000102E7\n", 0, "line 1: byte count 0x06, but 5 bytes follow"},
      {"ByteCountTooSmallForType", "S3030000FC\n", 0, "line 1: byte count 0x03 too small for an S3 record"},
      {"NoByteCount", "S1\n", 0, "line 1: record has no byte count"},
      {"OnlyS", Good(0x1000) + "S\n", 0, "line 2: record ends after 'S'"},
      {"UnknownTypeS4", "S40510000102E7\n", 0, "line 1: unknown record type S4"},
      {"UnknownTypeLetter", "SX0510000102E7\n", 0, "line 1: unknown record type SX"},
      {"LowerCaseS", "s10510000102E7\n", 0, "line 1: not an S-record: starts with 's'"},
      {"LeadingBlank", " S10510000102E7\n", 0, "line 1: not an S-record: starts with ' '"},
      {"BeyondTopOfAddressSpace", SRecord('3', 0xFFFFFFFF, {1, 2}) + "\n", 0,
       "line 1: data at 0xFFFFFFFF with address offset 0x00000000 passes 0xFFFFFFFF"},
      {"BeyondTopAfterOffset",
       Good(0x1000) + SRecord('3', 0xFFFFFF00, std::vector<std::uint8_t>(16, 0)) + "\n", 0x100,
       "line 2: data at 0xFFFFFF00 with address offset 0x00000100 passes 0xFFFFFFFF"},
      {"TruncatedLastLine", Good(0x1000) + sixteen.substr(0, 20), 0,
       "line 2: byte count 0x13, but 8 bytes follow"},
      {"TruncatedLastLineOddDigits", Good(0x1000) + sixteen.substr(0, 21), 0,
       "line 2: odd number of hex digits (19)"},
      {"BinaryGarbage",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\0\0",
                   12),
       0, "line 1: not an S-record: starts with 0x7F"},
      {"S5CountDisagrees", Good(0x1000) + Good(0x1004) + SRecord('5', 3, {}) + "\n", 0,
       "line 3: record count 3, but 2 data records precede it"},
      {"S6CountDisagrees", SRecord('6', 1, {}) + "\n" + Good(0x1000), 0,
       "line 1: record count 1, but 0 data records precede it"},
      {"LineTooLong", "S1" + std::string(2000, '0') + "\n", 0, "line 1: line longer than 1024 characters"},
      {"LongBinaryLine", std::string(3000, '\x01'), 0, "line 1: not an S-record: starts with 0x01"},
      {"RecordLongerThanAny", "S1" + std::string(600, '0') + "\n", 0,
       "line 1: record of 602 characters, longer than any S-record"},
      {"BadRecordAfterData", Good(0x1000) + Good(0x1004) + Good(0x2000) + Good(0x3000) + "S1FF\n", 0,
       "line 5: byte count 0xFF, but 0 bytes follow"},
      {"EmptyFile", "", 0, "file is empty"},
      {"BlankLinesOnly", "\n\r\n  \n", 0, "holds no S-records"},
  };
}

class MalformedFile : public testing::TestWithParam<MalformedCase> {
 protected:
  // GoogleTest builds a new fixture for each row, so the fixed file names below do not clash
  // between rows.
  TestSupport::TempDir dir_;
};

TEST_P(MalformedFile, IsRefusedWholeWithItsReason) {
  const MalformedCase& c = GetParam();
  const std::string good = dir_.Write("good.s19", Good(0x8000));
  const std::string bad = dir_.Write("bad.srec", c.content);

  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  // Without a segment loaded here, the check for no segments after the refusal would pass even if
  // a failed load left old content in place.
  ASSERT_EQ(BltFirmwareLoadFromFile(good.c_str(), c.offset), BLT_RESULT_OK);
  ASSERT_EQ(BltFirmwareGetSegmentCount(), 1u);

  // Only success is ruled out; which failure code comes back is left open.
  EXPECT_NE(BltFirmwareLoadFromFile(bad.c_str(), c.offset), BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), bad + ": " + c.reason);
  BltFirmwareTerminate();
}

// The row's name becomes part of the test's name, so it must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, MalformedFile, testing::ValuesIn(MalformedCases()),
                         [](const testing::TestParamInfo<MalformedCase>& param) { return param.param.name; });

TEST(UnreadableFile, MissingFileIsRefused) {
  TestSupport::TempDir dir;
  // The path is formed but nothing is written there, so the open itself must fail.
  const std::string path = dir.File("missing.s19");
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile(path.c_str(), 0), BLT_RESULT_OK);
  EXPECT_EQ(BltFirmwareGetSegmentCount(), 0u);
#ifdef _WIN32
  // Windows words its messages in the system's language, so the expected text is asked from the
  // system too.
  const std::string missing = Common::Win32ErrorText(ERROR_FILE_NOT_FOUND);
#else
  const std::string missing = "No such file or directory";
#endif
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), path + ": cannot open: " + missing);
  BltFirmwareTerminate();
}

TEST(UnreadableFile, DirectoryIsRefused) {
  TestSupport::TempDir dir;
  // POSIX lets a directory be opened for reading, so a failed open alone would not lead to this
  // message.
  const std::string path = dir.Path().string();
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile(path.c_str(), 0), BLT_RESULT_OK);
  EXPECT_EQ(BltFirmwareGetSegmentCount(), 0u);
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), path + ": is a directory");
  BltFirmwareTerminate();
}

#ifdef _WIN32
// A named pipe opens at once where the server listens; what the loader meets is a pipe, not a file.
TEST(UnreadableFile, PipeIsRefused) {
  // The process id keeps test processes that run side by side from claiming the same pipe name.
  const std::string path = "\\\\.\\pipe\\nf-test-" + std::to_string(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1,
                                         512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << Common::Win32ErrorText(GetLastError());
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile(path.c_str(), 0), BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), path + ": not a regular file (a pipe)");
  BltFirmwareTerminate();
  // The server handle has to stay open until the load is over, because the pipe's name disappears
  // with its last handle.
  CloseHandle(server);
}

TEST(UnreadableFile, CharacterDeviceIsRefused) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile("NUL", 0), BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), "NUL: not a regular file (a character device)");
  BltFirmwareTerminate();
}
#else
TEST(UnreadableFile, FifoIsRefusedWithoutWaitingForAWriter) {
  TestSupport::TempDir dir;
  const std::string path = dir.File("pipe.srec");
  // Opening a FIFO for reading normally blocks until a writer opens it, which is the wait this
  // test looks for.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);

  // A load that waits for a writer is freed by one after a while, so that the test fails instead of hanging.
  std::mutex mutex;
  // Signals a change of loaded; the mutex guards both flags.
  std::condition_variable changed;
  bool loaded = false;
  bool rescued = false;
  std::thread rescuer([&] {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so this branch runs only if ten seconds pass with
    // loaded still false. The predicate also covers a load that finishes before this thread begins
    // to wait.
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return loaded; })) {
      rescued = true;
      // With O_NONBLOCK, opening for writing fails at once if nobody has the FIFO open for
      // reading, so the rescuer cannot hang itself. If a reader is waiting, this open releases it
      // and the close then gives it end of file.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) {
        ::close(writer);
      }
    }
  });
  // The result is kept and checked after the join, so that the thread is finished before anything
  // is judged.
  const std::uint32_t result = BltFirmwareLoadFromFile(path.c_str(), 0);
  {
    // Setting the flag under the mutex keeps the change from slipping in between the rescuer's
    // test of the predicate and its sleep, where the notification would be lost.
    std::lock_guard lock(mutex);
    loaded = true;
  }
  changed.notify_all();
  // Needed before rescued is read without the lock, and because destroying a joinable std::thread
  // ends the process.
  rescuer.join();

  EXPECT_FALSE(rescued) << "the load waited for a writer to open the FIFO";
  EXPECT_NE(result, BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), path + ": not a regular file (a FIFO)");
  BltFirmwareTerminate();
}

TEST(UnreadableFile, CharacterDeviceIsRefused) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  // Reading /dev/null gives end of file at once, as an empty file does, so the message shows that
  // the kind of file was checked rather than its content.
  EXPECT_NE(BltFirmwareLoadFromFile("/dev/null", 0), BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), "/dev/null: not a regular file (a character device)");
  BltFirmwareTerminate();
}

#endif

}  // namespace
