// Every malformed file is refused whole, with the file, the line and what is wrong in the last error; so is
// what cannot be read as a regular file (the system's reason, a directory, a FIFO or pipe, a device), a file
// this user may not read, one whose read fails, and one with more data than memory holds. Each with its
// failure category, system code and line.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>

#include "Win32Error.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Files.h"
#include "OtherUser.h"
#include "Sanitizers.h"
#endif

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ErrorInfo.h"
#include "FirmwareTestSupport.h"
#include "TempDir.h"
#include "TestData.h"
#include "openblt_ext.h"

namespace {

using TestSupport::ErrorInfo;
using TestSupport::FirmwareErrorInfo;
using TestSupport::SRecord;

// One row of the refusal table. The content is written to a file and loaded at the offset, and the
// load must fail with exactly the reason, category and line given here. The file's path is left
// out of the reason because it is known only once the test has written the file.
struct MalformedCase {
  const char* name;
  std::string content;
  // The same offset goes to the good file's load and the bad one's; it is nonzero only in
  // BeyondTopAfterOffset.
  std::uint32_t offset;
  std::string reason;      // the last error after "<file>: "
  std::uint32_t category;  // BLT_ERROR_FILE_*
  std::uint32_t line;      // the failure's detail: the line to blame, 0 for none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MalformedCase. A failure then shows the case's name instead of the raw bytes of the struct.
void PrintTo(const MalformedCase& c, std::ostream* out) {
  *out << c.name;
}

// One valid S1 line with four data bytes. S1 carries a 16-bit address, so the address must not
// pass 0xFFFF. Lines at 0x1000 and 0x1004 adjoin, while 0x2000 leaves a gap.
std::string Good(std::uint32_t address) {
  return SRecord('1', address, {0x11, 0x22, 0x33, 0x44}) + "\n";
}

// Many rows bend the valid record S10510000102E7. Its checksum is the complement of the low byte
// of 05+10+00+01+02 = 0x18, which gives E7, so E8 is wrong. Some rows hold two faults and so fix
// the order of the checks: with byte count 04 the sum no longer fits either, but the byte count is
// what must be reported. S3030000FC has a right checksum, so that only its size can be blamed.
std::vector<MalformedCase> MalformedCases() {
  // Its 42 characters are S1, byte count 13 (2 address, 16 data, 1 checksum), the address, the
  // data and the checksum. Cut to 20 characters, 16 digits or 8 bytes follow the count; cut to 21,
  // 19 digits follow S1, and the odd number is reported before the byte count.
  const std::string sixteen = SRecord('1', 0x1004, std::vector<std::uint8_t>(16, 0xA5));
  // Contents with NUL bytes need their explicit lengths, 15 and 12, or the string would end at the
  // first NUL. Their literals are split so that the digits or letters after an escape are not read
  // as part of it. The length rows straddle two limits: 602 characters pass the line limit of 1024
  // but exceed the longest S-record, 2 + 2 + 2 * 255 = 514. The 3000 bytes of 0x01 are blamed on
  // their first character, not on their length.
  return {
      {"BadChecksum", "S10510000102E8\n", 0, "line 1: checksum 0xE8, expected 0xE7", BLT_ERROR_FILE_MALFORMED,
       1},
      {"BadChecksumAfterBlankLines", Good(0x1000) + "\n\nS10510000102E8\n", 0,
       "line 4: checksum 0xE8, expected 0xE7", BLT_ERROR_FILE_MALFORMED, 4},
      {"OddDigitCount", "S10510000102E\n", 0, "line 1: odd number of hex digits (11)",
       BLT_ERROR_FILE_MALFORMED, 1},
      {"NonHexCharacter", "S1051000G102E7\n", 0, "line 1: non-hex character 'G' at column 9",
       BLT_ERROR_FILE_MALFORMED, 1},
      {"NulInsideRecord",
       std::string("S105\0"
                   "0000102E7\n",
                   15),
       0, "line 1: non-hex character 0x00 at column 5", BLT_ERROR_FILE_MALFORMED, 1},
      {"CarriageReturnInsideRecord", "S105\r10000102E7\n", 0, "line 1: non-hex character 0x0D at column 5",
       BLT_ERROR_FILE_MALFORMED, 1},
      {"ByteCountTooShort", "S10410000102E7\n", 0, "line 1: byte count 0x04, but 5 bytes follow",
       BLT_ERROR_FILE_MALFORMED, 1},
      {"ByteCountTooLong", "S10610000102E7\n", 0, "line 1: byte count 0x06, but 5 bytes follow",
       BLT_ERROR_FILE_MALFORMED, 1},
      {"ByteCountTooSmallForType", "S3030000FC\n", 0, "line 1: byte count 0x03 too small for an S3 record",
       BLT_ERROR_FILE_MALFORMED, 1},
      {"NoByteCount", "S1\n", 0, "line 1: record has no byte count", BLT_ERROR_FILE_MALFORMED, 1},
      {"OnlyS", Good(0x1000) + "S\n", 0, "line 2: record ends after 'S'", BLT_ERROR_FILE_MALFORMED, 2},
      {"UnknownTypeS4", "S40510000102E7\n", 0, "line 1: unknown record type S4", BLT_ERROR_FILE_MALFORMED, 1},
      {"UnknownTypeLetter", "SX0510000102E7\n", 0, "line 1: unknown record type SX", BLT_ERROR_FILE_MALFORMED,
       1},
      {"LowerCaseS", "s10510000102E7\n", 0, "line 1: not an S-record: starts with 's'",
       BLT_ERROR_FILE_MALFORMED, 1},
      {"LeadingBlank", " S10510000102E7\n", 0, "line 1: not an S-record: starts with ' '",
       BLT_ERROR_FILE_MALFORMED, 1},
      {"BeyondTopOfAddressSpace", SRecord('3', 0xFFFFFFFF, {1, 2}) + "\n", 0,
       "line 1: data at 0xFFFFFFFF with address offset 0x00000000 passes 0xFFFFFFFF",
       BLT_ERROR_FILE_TOO_LARGE, 1},
      {"BeyondTopAfterOffset",
       Good(0x1000) + SRecord('3', 0xFFFFFF00, std::vector<std::uint8_t>(16, 0)) + "\n", 0x100,
       "line 2: data at 0xFFFFFF00 with address offset 0x00000100 passes 0xFFFFFFFF",
       BLT_ERROR_FILE_TOO_LARGE, 2},
      {"TruncatedLastLine", Good(0x1000) + sixteen.substr(0, 20), 0,
       "line 2: byte count 0x13, but 8 bytes follow", BLT_ERROR_FILE_MALFORMED, 2},
      {"TruncatedLastLineOddDigits", Good(0x1000) + sixteen.substr(0, 21), 0,
       "line 2: odd number of hex digits (19)", BLT_ERROR_FILE_MALFORMED, 2},
      {"BinaryGarbage",
       std::string("\x7f"
                   "ELF\x02\x01\x01\0\0\0\0\0",
                   12),
       0, "line 1: not an S-record: starts with 0x7F", BLT_ERROR_FILE_MALFORMED, 1},
      {"S5CountDisagrees", Good(0x1000) + Good(0x1004) + SRecord('5', 3, {}) + "\n", 0,
       "line 3: record count 3, but 2 data records precede it", BLT_ERROR_FILE_MALFORMED, 3},
      {"S6CountDisagrees", SRecord('6', 1, {}) + "\n" + Good(0x1000), 0,
       "line 1: record count 1, but 0 data records precede it", BLT_ERROR_FILE_MALFORMED, 1},
      {"LineTooLong", "S1" + std::string(2000, '0') + "\n", 0, "line 1: line longer than 1024 characters",
       BLT_ERROR_FILE_MALFORMED, 1},
      {"LongBinaryLine", std::string(3000, '\x01'), 0, "line 1: not an S-record: starts with 0x01",
       BLT_ERROR_FILE_MALFORMED, 1},
      {"RecordLongerThanAny", "S1" + std::string(600, '0') + "\n", 0,
       "line 1: record of 602 characters, longer than any S-record", BLT_ERROR_FILE_MALFORMED, 1},
      {"BadRecordAfterData", Good(0x1000) + Good(0x1004) + Good(0x2000) + Good(0x3000) + "S1FF\n", 0,
       "line 5: byte count 0xFF, but 0 bytes follow", BLT_ERROR_FILE_MALFORMED, 5},
      {"EmptyFile", "", 0, "file is empty", BLT_ERROR_FILE_NO_DATA, 0},
      {"BlankLinesOnly", "\n\r\n  \n", 0, "holds no S-records", BLT_ERROR_FILE_NO_DATA, 0},
  };
}

// GoogleTest builds a new fixture for each row, so each has its own folder and the fixed file
// names cannot collide between rows.
class MalformedFile : public testing::TestWithParam<MalformedCase> {
 protected:
  TestSupport::TempDir dir_;
};

// Loads a good file first and the malformed one over it, so the row also proves that a refused
// load leaves neither its own records nor the earlier image behind.
TEST_P(MalformedFile, IsRefusedWholeWithItsReason) {
  const MalformedCase& c = GetParam();
  const std::string good = dir_.Write("good.s19", Good(0x8000));
  const std::string bad = dir_.Write("bad.srec", c.content);

  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  ASSERT_EQ(BltFirmwareLoadFromFile(good.c_str(), c.offset), BLT_RESULT_OK);
  // Without a segment held here, the check for no segments after the bad load would prove nothing
  // about clearing.
  ASSERT_EQ(BltFirmwareGetSegmentCount(), 1u);

  EXPECT_NE(BltFirmwareLoadFromFile(bad.c_str(), c.offset), BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), bad + ": " + c.reason);
  // The system code is 0 in every row: the file was opened and read, and its content is at fault.
  EXPECT_EQ(FirmwareErrorInfo(), (ErrorInfo{c.category, 0, c.line}));
  BltFirmwareTerminate();
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Table, MalformedFile, testing::ValuesIn(MalformedCases()),
                         [](const testing::TestParamInfo<MalformedCase>& param) { return param.param.name; });

TEST(UnreadableFile, MissingFileIsRefused) {
  TestSupport::TempDir dir;
  const std::string path = dir.File("missing.s19");
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile(path.c_str(), 0), BLT_RESULT_OK);
  EXPECT_EQ(BltFirmwareGetSegmentCount(), 0u);
#ifdef _WIN32
  // The expected text is looked up from the error code, not spelled out as in the other branch.
  const std::string missing = Win32::ErrorText(ERROR_FILE_NOT_FOUND);
  const std::int32_t code = ERROR_FILE_NOT_FOUND;
#else
  const std::string missing = "No such file or directory";
  const std::int32_t code = ENOENT;
#endif
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), path + ": cannot open: " + missing);
  // The line is 0 because nothing was read that a line could be blamed for.
  EXPECT_EQ(FirmwareErrorInfo(), (ErrorInfo{BLT_ERROR_FILE_NOT_FOUND, code, 0}));
  BltFirmwareTerminate();
}

TEST(UnreadableFile, DirectoryIsRefused) {
  TestSupport::TempDir dir;
  const std::string path = dir.Path().string();
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile(path.c_str(), 0), BLT_RESULT_OK);
  EXPECT_EQ(BltFirmwareGetSegmentCount(), 0u);
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), path + ": is a directory");
  // The system code is 0, as for pipes, FIFOs and devices: the path is refused for what it is, not
  // for an error the system returned.
  EXPECT_EQ(FirmwareErrorInfo(), (ErrorInfo{BLT_ERROR_FILE_NOT_REGULAR, 0, 0}));
  BltFirmwareTerminate();
}

#ifdef _WIN32
// A named pipe opens at once where the server listens; what the loader meets is a pipe, not a file.
TEST(UnreadableFile, PipeIsRefused) {
  // The process id keeps test processes that run at the same time from claiming the same pipe
  // name.
  const std::string path = "\\\\.\\pipe\\nf-test-" + std::to_string(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1,
                                         512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << Win32::ErrorText(GetLastError());
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile(path.c_str(), 0), BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), path + ": not a regular file (a pipe)");
  EXPECT_EQ(FirmwareErrorInfo(), (ErrorInfo{BLT_ERROR_FILE_NOT_REGULAR, 0, 0}));
  BltFirmwareTerminate();
  // The server handle has to stay open until after the load: the name goes away with the pipe's
  // last handle, and the loader would then meet a missing file.
  CloseHandle(server);
}

TEST(UnreadableFile, CharacterDeviceIsRefused) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile("NUL", 0), BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), "NUL: not a regular file (a character device)");
  EXPECT_EQ(FirmwareErrorInfo(), (ErrorInfo{BLT_ERROR_FILE_NOT_REGULAR, 0, 0}));
  BltFirmwareTerminate();
}
#else
// A plain open of a FIFO for reading blocks until some process opens it for writing. The load runs
// on this thread while a second thread waits up to ten seconds for it to finish, and steps in as
// the writer if it does not.
TEST(UnreadableFile, FifoIsRefusedWithoutWaitingForAWriter) {
  TestSupport::TempDir dir;
  const std::string path = dir.File("pipe.srec");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);

  // A load that waits for a writer is freed by one after a while, so that the test fails instead of hanging.
  std::mutex mutex;
  std::condition_variable changed;
  bool loaded = false;
  // Written by the rescuer and read here only after the join, so the two threads never touch it at
  // once.
  bool rescued = false;
  std::thread rescuer([&] {
    std::unique_lock lock(mutex);
    // The predicate is tested before waiting, so a load that finished before this thread got going
    // is noticed too. The result is false only if the load is still running when the time is up.
    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return loaded; })) {
      rescued = true;
      // O_NONBLOCK makes this open fail at once if no reader is there, where a plain one would
      // block and hang the join. A load stuck in its open counts as a reader and is released;
      // closing the writer then gives it the end of the file.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) {
        ::close(writer);
      }
    }
  });
  // The result is only kept here and checked after the join: leaving the test while the thread is
  // still joinable would end the whole process.
  const std::uint32_t result = BltFirmwareLoadFromFile(path.c_str(), 0);
  {
    // The flag is set under the mutex so that the change cannot fall between the rescuer's test of
    // it and its wait, where the notification would be lost.
    std::lock_guard lock(mutex);
    loaded = true;
  }
  changed.notify_all();
  rescuer.join();

  EXPECT_FALSE(rescued) << "the load waited for a writer to open the FIFO";
  EXPECT_NE(result, BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), path + ": not a regular file (a FIFO)");
  EXPECT_EQ(FirmwareErrorInfo(), (ErrorInfo{BLT_ERROR_FILE_NOT_REGULAR, 0, 0}));
  BltFirmwareTerminate();
}

TEST(UnreadableFile, CharacterDeviceIsRefused) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile("/dev/null", 0), BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  // Reading /dev/null gives the end of the file at once, so a loader that did not look at the
  // file's kind would call it empty instead.
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), "/dev/null: not a regular file (a character device)");
  EXPECT_EQ(FirmwareErrorInfo(), (ErrorInfo{BLT_ERROR_FILE_NOT_REGULAR, 0, 0}));
  BltFirmwareTerminate();
}

// What the probe (error_info_probe file ...) printed: its structured error, and the text after it.
struct ProbeLine {
  ErrorInfo info;
  std::string text;
};

// Splits a line such as "3 13 0 /tmp/a: cannot open" into its three numbers and the text from
// index 7 on. Output of another shape leaves the text empty, so the caller's comparison with the
// expected text fails.
ProbeLine ParseProbeLine(const std::string& out) {
  ProbeLine line;
  unsigned category = 0;
  int code = 0;
  unsigned detail = 0;
  int used = 0;
  // The blank before %n skips the space after the third number, and %n stores how many characters
  // were used up to there. It does not count as a conversion, so full success is 3, not 4.
  if (std::sscanf(out.c_str(), "%u %d %u %n", &category, &code, &detail, &used) == 3) {
    line.info = ErrorInfo{category, code, detail};
    line.text = out.substr(static_cast<std::size_t>(used));
    while (!line.text.empty() && line.text.back() == '\n') {
      line.text.pop_back();
    }
  }
  return line;
}

// A file that belongs to another user and is not for others to read: root reads it anyway, so a root test
// reads it as nobody (setpriv); an ordinary user's test takes its read permission away.
TEST(UnreadableFile, FileThisUserMayNotReadIsUnreadable) {
  TestSupport::TempDir dir;
  const std::string path = dir.Write("secret.srec", SRecord('1', 0x1000, {1, 2, 3}) + "\n");
  if (::geteuid() != 0) {
    // With no permission bits left, even the file's owner is refused, so the load can run in this
    // process.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
    EXPECT_NE(BltFirmwareLoadFromFile(path.c_str(), 0), BLT_RESULT_OK);
    EXPECT_EQ(std::string(BltFirmwareGetLastError()), path + ": cannot open: Permission denied");
    EXPECT_EQ(FirmwareErrorInfo(), (ErrorInfo{BLT_ERROR_FILE_UNREADABLE, EACCES, 0}));
    BltFirmwareTerminate();
    return;
  }
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  // A folder closed to nobody would give the same "Permission denied", and the test would pass
  // without the file's own mode having mattered.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);  // nobody may look into the folder, not read the file
  const TestSupport::OtherUserRun run = TestSupport::RunAsNobody(ERROR_INFO_PROBE, {"file", path});
  if (!run.ran) {
    GTEST_SKIP() << run.refusal;
  }
  // The refused load is reported in the probe's output; a nonzero exit code means that the probe
  // itself failed.
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  const ProbeLine line = ParseProbeLine(run.result.out);
  EXPECT_EQ(line.text, path + ": cannot open: Permission denied");
  EXPECT_EQ(line.info, (ErrorInfo{BLT_ERROR_FILE_UNREADABLE, EACCES, 0}));
}

// /proc/self/mem is a regular file whose read at offset 0 fails: nothing is mapped at address 0.
TEST(UnreadableFile, FailedReadIsUnreadable) {
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  EXPECT_NE(BltFirmwareLoadFromFile("/proc/self/mem", 0), BLT_RESULT_OK);
  FirmwareTest::ExpectNoSegments();
  // The text says "cannot read", not "cannot open": the open succeeds and the error comes from the
  // first read. The category is the same as for a denied open, and the system code, EIO here and
  // EACCES there, tells them apart.
  EXPECT_EQ(std::string(BltFirmwareGetLastError()), "/proc/self/mem: cannot read: Input/output error");
  EXPECT_EQ(FirmwareErrorInfo(), (ErrorInfo{BLT_ERROR_FILE_UNREADABLE, EIO, 0}));
  BltFirmwareTerminate();
}

// 8 MiB of data in a process that may hold no more than 8 MiB: the image does not fit.
TEST(TooLargeFile, MoreDataThanMemoryHoldsIsRefused) {
  if (TestSupport::kSanitized) {
    GTEST_SKIP() << "the address sanitizer's allocator aborts where memory runs out instead of failing";
  }
  // 8 << 20 is 8388608 bytes, used both as the amount of data and as the limit handed to the
  // probe. The data alone uses up the limit, before anything else the process needs.
  constexpr std::size_t kLimit = std::size_t{8} << 20;
  TestSupport::TempDir dir;
  const std::string path = dir.File("large.srec");
  TestSupport::WriteFile(path, TestSupport::SRecordFile(0x08000000, TestSupport::Pattern(kLimit, 7)));
  // The limit applies to a child process, so this one keeps enough memory to build the file and
  // check the answer.
  const TestSupport::ChildResult result =
      TestSupport::RunChild(ERROR_INFO_PROBE, {"file", path, std::to_string(kLimit)});
  // A normal exit with code 0 shows that running out of memory was reported as an error and did
  // not bring the process down.
  ASSERT_TRUE(result.exited && result.exitCode == 0) << result.err;
  const ProbeLine line = ParseProbeLine(result.out);
  EXPECT_EQ(line.text, path + ": out of memory");
  // The category is shared with data that passes the top of the address space, but here no line is
  // blamed, so the detail is 0.
  EXPECT_EQ(line.info, (ErrorInfo{BLT_ERROR_FILE_TOO_LARGE, 0, 0}));
}

#endif

}  // namespace
