// The ecusim program: prints the slave path first, serves a session, exits on PROGRAM_RESET, DISCONNECT or
// SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "Checksum.h"
#include "ChildProcess.h"
#include "Files.h"
#include "RawLink.h"
#include "SRecordReader.h"
#include "TempDir.h"
#include "TestData.h"

namespace SimTest {
namespace {

using std::chrono::milliseconds;

// ecusim as a child process with its standard output on a pipe and its standard error the test's; killed
// and reaped on every path.
class EcuSimProcess : public TestSupport::BackgroundChild {
 public:
  explicit EcuSimProcess(const std::vector<std::string>& arguments)
      : BackgroundChild(ECUSIM_PROGRAM, arguments, TestSupport::ChildStream::Collected,
                        TestSupport::ChildStream::Inherited) {}

  // The first line of output, or "" when none arrives within `timeout`.
  std::string FirstLine(milliseconds timeout) { return ReadLine(timeout).value_or(""); }
};

TEST(EcuSimProgram, FlashesASessionAndExitsOnReset) {
  const TestSupport::TempDir dir;
  const std::string memoryFile = dir.File("memory.s19");
  EcuSimProcess process({"--flash", "0x10000:0x800", "--sector-size", "0x100", "--bootloader",
                         "0x10000:0x100", "--max-cto", "8", "--big-endian", "--memory-file", memoryFile});
  const std::string path = process.FirstLine(milliseconds(5000));
  // rfind with position 0 tests only the start of the string. The assertion stops the test here,
  // before a link is opened on a path that isn't a pty.
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: '" << path << "'";
  {
    RawLink link(path);
    // The third byte, 0x01, announces big-endian order, the next is the MAX_CTO of 8, and 00 08 is
    // MAX_DTO, already in that order.
    EXPECT_EQ(link.Exchange({0xFF, 0x00}), (Bytes{0xFF, 0x10, 0x01, 0x08, 0x00, 0x08, 0x01, 0x01}));
    EXPECT_EQ(link.Exchange({0xD2}), (Bytes{0xFF, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}));
    EXPECT_EQ(link.Exchange(SetMta(0x10200, true)), Bytes{0xFF});
    EXPECT_EQ(link.Exchange(ProgramClear(0x10, true)), Bytes{0xFF});
    // Seven data bytes and the command byte fill the 8-byte packet exactly. They land at 0x10200
    // to 0x10206, so 0x10207 must still read as erased 0xFF in the file.
    EXPECT_EQ(link.Exchange(ProgramMax({1, 2, 3, 4, 5, 6, 7})), Bytes{0xFF});
    EXPECT_EQ(link.Exchange(SetMta(0x10000, true)), Bytes{0xFF});
    // 0x10000 lies in the bootloader range, so the answer is access denied, although the session
    // is in programming mode.
    EXPECT_EQ(link.Exchange(Program({9})), (Bytes{0xFE, 0x24}));
    EXPECT_EQ(link.Exchange({0xCF}), Bytes{0xFF});
  }
  EXPECT_EQ(process.Wait(milliseconds(5000)), 0);
  const SRecordImage image = ReadSRecordFile(memoryFile);
  // The file holds the whole flash range, including bytes that were not programmed.
  ASSERT_EQ(image.bytes.size(), 0x800u);
  EXPECT_EQ(image.bytes.at(0x10200), 1);
  EXPECT_EQ(image.bytes.at(0x10206), 7);
  EXPECT_EQ(image.bytes.at(0x10207), 0xFF);
}

// A session that programmed nothing ends with DISCONNECT: ecusim writes its memory and exits as at a reset.
TEST(EcuSimProgram, ExitsOnDisconnectWithItsMemoryWritten) {
  const TestSupport::TempDir dir;
  const std::string memoryFile = dir.File("memory.s19");
  EcuSimProcess process({"--flash", "0x10000:0x800", "--memory-file", memoryFile});
  const std::string path = process.FirstLine(milliseconds(5000));
  ASSERT_FALSE(path.empty());
  {
    RawLink link(path);
    EXPECT_EQ(link.Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u);
    EXPECT_EQ(link.Exchange({0xD2}).value_or(Bytes{}).size(), 7u);
    EXPECT_EQ(link.Exchange({0xFE}), Bytes{0xFF});
  }
  EXPECT_EQ(process.Wait(milliseconds(5000)), 0);
  EXPECT_EQ(ReadSRecordFile(memoryFile).bytes.size(), 0x800u);
}

TEST(EcuSimProgram, StartsWithItsMemoryInAndLogsEveryCommand) {
  const TestSupport::TempDir dir;
  const std::string memoryIn =
      dir.Write("before.srec", TestSupport::SRecord('3', 0x10200, {1, 2, 3, 4}) + "\n");
  const std::string log = dir.File("commands.log");
  EcuSimProcess process({"--flash", "0x10000:0x800", "--memory-in", memoryIn, "--command-log", log});
  const std::string path = process.FirstLine(milliseconds(5000));
  ASSERT_FALSE(path.empty());
  {
    RawLink link(path);
    EXPECT_EQ(link.Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u);
    EXPECT_EQ(link.Exchange(SetMta(0x10200)), Bytes{0xFF});
    EXPECT_EQ(link.Exchange(Upload(4)), (Bytes{0xFF, 1, 2, 3, 4}));
    EXPECT_EQ(link.Exchange({0xFE}), Bytes{0xFF});
  }
  EXPECT_EQ(process.Wait(milliseconds(5000)), 0);
  EXPECT_EQ(TestSupport::Lines(TestSupport::ReadFile(log)),
            (std::vector<std::string>{"CONNECT mode=0x00", "SET_MTA address=0x00010200 ext=0x00",
                                      "UPLOAD n=4", "DISCONNECT"}));
}

TEST(EcuSimProgram, FaultOptionIsActedOut) {
  EcuSimProcess process({"--fault", "error:GET_STATUS:ACCESS_LOCKED", "--baud", "115200"});
  const std::string path = process.FirstLine(milliseconds(5000));
  ASSERT_FALSE(path.empty());
  RawLink link(path);
  EXPECT_EQ(link.Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u);
  // The fault is tied to GET_STATUS, so the CONNECT before it is answered normally.
  EXPECT_EQ(link.Exchange({0xFD}), (Bytes{0xFE, 0x25}));
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(milliseconds(5000)), 0);
}

TEST(EcuSimProgram, ProtectOptionLocksProgramming) {
  EcuSimProcess process({"--protect", "example:8:generator=3"});
  const std::string path = process.FirstLine(milliseconds(5000));
  ASSERT_FALSE(path.empty());
  RawLink link(path);
  EXPECT_EQ(link.Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u);
  EXPECT_EQ(link.Exchange({0xFD}), (Bytes{0xFF, 0x00, 0x10, 0x00, 0x00, 0x00}));
  const Bytes seed = link.Exchange({0xF8, 0x00, 0x10}).value_or(Bytes{});
  ASSERT_EQ(seed.size(), 10u);
  EXPECT_EQ(seed[1], 8);
  EXPECT_EQ(link.Exchange({0xD2}), (Bytes{0xFE, 0x25}));
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(milliseconds(5000)), 0);
}

TEST(EcuSimProgram, AnswerLatencyOptionHoldsAnswersBack) {
  EcuSimProcess process({"--answer-latency-ms", "400", "--baud", "115200"});
  const std::string path = process.FirstLine(milliseconds(5000));
  ASSERT_FALSE(path.empty());
  RawLink link(path);
  // Send returns without waiting for an answer, which leaves the test free to look at the silent
  // phase first.
  link.Send({0xFF, 0x00});
  // Far shorter than the latency: an answer here would have come early, whatever the load.
  EXPECT_EQ(link.ReadFor(milliseconds(50)), Bytes{});
  EXPECT_EQ(link.Receive(milliseconds(10000)).value_or(Bytes{}).size(), 8u);
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(milliseconds(5000)), 0);
}

TEST(EcuSimProgram, ExitsOnSigint) {
  EcuSimProcess process({});
  ASSERT_FALSE(process.FirstLine(milliseconds(5000)).empty());
  process.Signal(SIGINT);
  EXPECT_EQ(process.Wait(milliseconds(5000)), 0);
}

TEST(EcuSimProgram, VerifyOptionsAreActedOut) {
  const TestSupport::TempDir dir;
  const std::string memoryFile = dir.File("memory.s19");
  EcuSimProcess process({"--flash", "0x10000:0x800", "--sector-size", "0x100", "--bootloader",
                         "0x10000:0x100", "--checksum", "add_44", "--checksum-max-block", "0x40",
                         "--checksum-ns", "10", "--no-upload", "--refuse-reads-while-programming",
                         "--signature-at", "0x10204", "--memory-file", memoryFile});
  const std::string path = process.FirstLine(milliseconds(5000));
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: '" << path << "'";
  {
    RawLink link(path);
    EXPECT_EQ(link.Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u);
    EXPECT_EQ(link.Exchange(SetMta(0x10200)), Bytes{0xFF});
    EXPECT_EQ(link.Exchange(Upload(4)), (Bytes{0xFE, 0x20}));
    // One byte above the largest block, the refusal also carries the limit, 0x40, as a
    // little-endian 32-bit number. A length of 6 is refused without it, because it is within the
    // limit but no multiple of the 4-byte word.
    EXPECT_EQ(link.Exchange(BuildChecksum(0x41)), (Bytes{0xFE, 0x22, 0, 0, 0x40, 0, 0, 0}));
    EXPECT_EQ(link.Exchange(BuildChecksum(6)), (Bytes{0xFE, 0x22}));
    EXPECT_EQ(link.Exchange({0xD2}).value_or(Bytes{}).size(), 7u);
    EXPECT_EQ(link.Exchange(SetMta(0x10200)), Bytes{0xFF});
    EXPECT_EQ(link.Exchange(ProgramClear(0x10)), Bytes{0xFF});
    EXPECT_EQ(link.Exchange(Program({1, 0, 0, 0, 2, 0, 0, 0})), Bytes{0xFF});
    // A program command without data ends the programming sequence, but the slave stays in
    // programming mode, so the checksum below is still refused.
    EXPECT_EQ(link.Exchange(Program({})), Bytes{0xFF});
    EXPECT_EQ(link.Exchange(SetMta(0x10200)), Bytes{0xFF});
    EXPECT_EQ(link.Exchange(BuildChecksum(4)), (Bytes{0xFE, 0x12}));
    EXPECT_EQ(link.Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u);  // leaves programming mode
    // CONNECT has also made the MTA unknown, so it must be set again before the checksum.
    EXPECT_EQ(link.Exchange(SetMta(0x10200)), Bytes{0xFF});
    // The block covers just the word 01 00 00 00, whose ADD_44 sum is 1. It stops short of
    // 0x10204, where the signature goes.
    EXPECT_EQ(link.Exchange(BuildChecksum(4)), (Bytes{0xFF, 0x06, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(link.Exchange({0xCF}), Bytes{0xFF});
  }
  EXPECT_EQ(process.Wait(milliseconds(5000)), 0);
  const SRecordImage image = ReadSRecordFile(memoryFile);
  ASSERT_EQ(image.bytes.size(), 0x800u);
  EXPECT_EQ(image.bytes.at(0x10200), 1);
  // The second programmed word carries the mark: the CRC_32 of the 8 bytes programmed, little-endian.
  const Bytes signature{image.bytes.at(0x10204), image.bytes.at(0x10205), image.bytes.at(0x10206),
                        image.bytes.at(0x10207)};
  EXPECT_EQ(signature, Put32(Sim::Crc32(Bytes{1, 0, 0, 0, 2, 0, 0, 0}), false));
}

TEST(EcuSimProgram, WithoutChecksum) {
  EcuSimProcess process({"--checksum", "none"});
  const std::string path = process.FirstLine(milliseconds(5000));
  ASSERT_FALSE(path.empty());
  RawLink link(path);
  EXPECT_EQ(link.Exchange({0xFF, 0x00}).value_or(Bytes{}).size(), 8u);
  EXPECT_EQ(link.Exchange(SetMta(0x08004000)), Bytes{0xFF});
  EXPECT_EQ(link.Exchange(BuildChecksum(4)), (Bytes{0xFE, 0x20}));
  // The first 0xFF is the positive response and the other two are erased flash. Only the checksum
  // command is switched off, and its refusal leaves the MTA usable.
  EXPECT_EQ(link.Exchange(Upload(2)), (Bytes{0xFF, 0xFF, 0xFF}));
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(milliseconds(5000)), 0);
}

// The link name of a re-enumerating adapter: missing at first, then the pty under a stable name, which
// answers only once the ECU has booted; removed when ecusim ends.
TEST(EcuSimProgram, LinkAppearsAfterItsDelayAndGoesAtTheEnd) {
  const TestSupport::TempDir dir;
  const std::string name = dir.File("ttyECU");
  EcuSimProcess process({"--link", name, "--link-delay", "700", "--boot-delay", "700"});
  const std::string path = process.FirstLine(milliseconds(5000));
  ASSERT_FALSE(path.empty());
  struct stat status {};
  // lstat looks at the name itself and not at what it points to, so a link with a missing target
  // would count as present too.
  EXPECT_NE(::lstat(name.c_str(), &status), 0) << "the name is there before its delay";
  const auto deadline = std::chrono::steady_clock::now() + milliseconds(10000);
  while (::lstat(name.c_str(), &status) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  // status starts zeroed, so if the name never turned up, its mode is not that of a link and the
  // test stops here.
  ASSERT_TRUE(S_ISLNK(status.st_mode)) << name << " never appeared";
  char target[256] = {};
  // readlink adds no terminator. The zeroed buffer and the one byte held back keep target a valid
  // string.
  ASSERT_GT(::readlink(name.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), path);
  {
    RawLink link(name);
    std::optional<Bytes> answer;
    while (!answer && std::chrono::steady_clock::now() < deadline) {
      // The name can be there before the ECU answers, so CONNECT is repeated with short timeouts
      // until the deadline shared with the loop above.
      answer = link.Exchange({0xFF, 0x00}, milliseconds(50));
    }
    EXPECT_EQ(answer.value_or(Bytes{}).size(), 8u);
  }
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(milliseconds(5000)), 0);
  EXPECT_NE(::lstat(name.c_str(), &status), 0) << "the name outlived ecusim";
}

TEST(EcuSimProgram, HelpNamesEveryOptionAndTheFaultSyntax) {
  const TestSupport::ChildResult result = TestSupport::RunChild(ECUSIM_PROGRAM, {"--help"});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.exitCode, 0);
  for (const char* word :
       {"--checksum TYPE|none", "--checksum-max-block BYTES", "--checksum-ns NS_PER_BYTE", "--no-upload",
        "--refuse-reads-while-programming", "--signature-at ADDR", "--answer-latency-ms MS", "--fault FAULT",
        "CRC_16_CITT", "ERR_PGM_ACTIVE", "flip:CMD[#N][@ADDR][:BYTE.BIT]", "noise:N[:DIRECTION][:seed=S]",
        "noise:10000:both", "--protect PROTECTION", "ALGORITHM[:SEED_BYTES][:generator=N]", "GET_SEED",
        "--memory-in PATH", "--command-log PATH"}) {
    EXPECT_NE(result.out.find(word), std::string::npos) << word;
  }
}

TEST(EcuSimProgram, SaysItsVersionAndThatItServesOneSessionUnpacedByDefault) {
  const TestSupport::ChildResult version = TestSupport::RunChild(ECUSIM_PROGRAM, {"--version"});
  ASSERT_TRUE(version.exited);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "ecusim " NF_TOOL_VERSION "\n");
  const TestSupport::ChildResult help = TestSupport::RunChild(ECUSIM_PROGRAM, {"--help"});
  EXPECT_NE(help.out.find("It serves one session and then ends."), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("unless given --baud"), std::string::npos) << help.out;
}

TEST(EcuSimProgram, RefusesBadOptions) {
  for (const char* option : {"--fault=explode",
                             "--flash=12",
                             "--max-cto=7",
                             "--sector-size=0",
                             "--checksum=CRC_64",
                             "--checksum-max-block=lots",
                             "--signature-at=0x08004002",
                             "--signature-at=0x20000000",
                             "--signature-at=there",
                             "--fault=flip:PROGRAM:1.8",
                             "--fault=noise:0",
                             "--fault=noise:10:up",
                             "--answer-latency-ms=-1",
                             "--answer-latency-ms=60001",
                             "--answer-latency-ms=soon",
                             "--protect=secret",
                             "--protect=example:0",
                             "--locked",
                             "--memory-in=/nonexistent-dir/before.srec",
                             "--command-log=/nonexistent-dir/commands.log"}) {
    EcuSimProcess process({option});
    const auto status = process.Wait(milliseconds(5000));
    ASSERT_TRUE(status.has_value()) << option;
    EXPECT_NE(*status, 0) << option;
  }
}

}  // namespace
}  // namespace SimTest
