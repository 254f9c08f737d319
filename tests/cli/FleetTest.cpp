// Several ECUs at once: each in a nativeflash of its own, one line each, a table at the end, one exit
// status; one ECU's failure leaves the others flashed; Ctrl-C leaves no child process and no port held.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EcuSimulator.h"
#include "Files.h"
#include "Ports.h"
#include "TempDir.h"
#include "ToolFiles.h"
#include "ToolProcess.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;
using TestSupport::ReadFile;
using TestSupport::RunChild;
using TestSupport::TempDir;

// The fault makes the tenth PROGRAM_MAX of ECU 2 fail. The expected message names the address
// twice, as 134236416 in decimal and as 0x08004900, which are the same number.
TEST(Fleet, OneFaultyEcuFailsAloneAndTheTableSaysWhy) {
  TempDir dir;
  const std::string log = dir.File("fleet.log");
  const ChildResult result = RunChild(kNativeflash, {"--simulate=4", "--sim-baud", "0", "--sim-fault",
                                                     "2:error:PROGRAM_MAX#10", "--log", log, kDemoFirmware});
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  EXPECT_TRUE(std::regex_search(result.out, std::regex("\nport +result +verified +bytes +time +reason\n")))
      << result.out;
  // The character class leaves out 2, so exactly three rows may match. The pattern needs a
  // variable of its own because std::sregex_iterator keeps a pointer to it.
  const std::regex flashed("#([134]) /dev/pts/[0-9]+ +flashed  CRC_32 checksum  20480  [0-9.]+ s\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(result.out.begin(), result.out.end(), flashed),
                          std::sregex_iterator()),
            3)
      << result.out;
  EXPECT_TRUE(std::regex_search(
      result.out, std::regex("#2 /dev/pts/[0-9]+ +FAILED   - +- +[0-9.]+ s  flashing " + kDemoFirmware +
                             " failed: BltSessionWriteData\\(\\) failed at base address: "
                             "134236416 \\(PROGRAM_MAX at 0x08004900")))
      << result.out;
  EXPECT_TRUE(Contains(result.out, "3 of 4 ECUs flashed\n")) << result.out;
  // On a pipe every line carries its ECU; the failure line too.
  EXPECT_TRUE(std::regex_search(result.err, std::regex("#2 /dev/pts/[0-9]+: nativeflash: flashing ")))
      << result.err;
  // One log file, every entry tagged by its ECU.
  const std::string text = ReadFile(log);
  // The failed ECU is in this list too: its log has to show the entry from CloseBootloader just
  // like those of the flashed ones.
  for (const char* ecu : {"#1", "#2", "#3", "#4"}) {
    EXPECT_TRUE(
        std::regex_search(text, std::regex(std::string("\\[") + ecu +
                                           " /dev/pts/[0-9]+\\] DEBUG \\[CloseBootloader\\] NativeFlasher")))
        << ecu << "\n"
        << text;
  }
}

TEST(Fleet, OnAPipeEachEcuPrintsItsProgressEveryTenPerCent) {
  const ChildResult result = RunChild(kNativeflash, {"--simulate=2", "--sim-baud", "0", kDemoFirmware});
  ASSERT_EQ(result.exitCode, 0) << Describe(result);
  for (const std::string ecu : {"#1", "#2"}) {
    std::smatch label;
    // The number of the pseudo-terminal is known only at run time, so the whole label, up to and
    // including ": ", is taken from the output and then used to pick out the lines of this ECU.
    ASSERT_TRUE(std::regex_search(result.out, label, std::regex(ecu + " /dev/pts/[0-9]+: "))) << result.out;
    EXPECT_EQ(PlainProgressProblem(result.out, 20480, 20480, label.str()), "") << result.out;
    const std::vector<std::string> all = Lines(result.out);
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [&](const std::string& text) {
                              // rfind with position 0 tests for a prefix. Counted are the lines of
                              // this ECU that contain a percentage but do not have the plain form,
                              // and there must be none. "#1 /dev/pts/3: programming  50%
                              // 10240/20480 bytes" would pass.
                              return text.rfind(label.str(), 0) == 0 && Contains(text, "%") &&
                                     !std::regex_search(text, std::regex(": (erasing|programming|verifying) "
                                                                         "+[0-9]+%  [0-9]+/20480 bytes$"));
                            }),
              0)
        << "every progress line has the plain form\n"
        << result.out;
  }
}

TEST(Fleet, QuietPrintsTheFailureLinesAndTheCount) {
  const ChildResult flashed =
      RunChild(kNativeflash, {"-q", "--simulate=2", "--sim-baud", "0", kDemoFirmware});
  EXPECT_EQ(flashed.exitCode, 0) << Describe(flashed);
  // The comparison is exact, so with -q neither progress nor the table may slip into the output.
  EXPECT_EQ(flashed.out, "2 of 2 ECUs flashed\n");
  EXPECT_EQ(flashed.err, "");
  const ChildResult failed = RunChild(kNativeflash, {"-q", "--simulate=2", "--sim-baud", "0", "--sim-fault",
                                                     "2:error:PROGRAM_MAX#10", kDemoFirmware});
  EXPECT_EQ(failed.exitCode, 1) << Describe(failed);
  EXPECT_EQ(failed.out, "1 of 2 ECUs flashed\n");
  EXPECT_EQ(Lines(failed.err).size(), 1u) << failed.err;
  // regex_match has to cover the whole text, and "." does not match a line break, so standard
  // error holds this one line and nothing else.
  EXPECT_TRUE(std::regex_match(failed.err, std::regex("#2 /dev/pts/[0-9]+: nativeflash: flashing .* failed: "
                                                      "BltSessionWriteData\\(\\) failed .*\n")))
      << failed.err;
}

TEST(Fleet, TwoNamesOfOneDeviceAreBadUsage) {
  Sim::EcuSimulator ecu;
  ecu.Start();
  TempDir dir;
  const std::string link = dir.File("ttyECU");
  // The link has a different name but leads to the same device, so comparing the two arguments as
  // text would not find the clash. Two children would then talk to one ECU.
  std::filesystem::create_symlink(ecu.SlavePath(), link);
  const ChildResult result = RunChild(kNativeflash, {"-p", ecu.SlavePath(), "-p", link, kDemoFirmware});
  EXPECT_EQ(result.exitCode, 2) << Describe(result);
  EXPECT_TRUE(Contains(result.err,
                       "nativeflash: --port " + ecu.SlavePath() + " and --port " + link + " are one device"))
      << result.err;
  EXPECT_TRUE(ecu.Commands().empty()) << "nothing was sent";
}

TEST(Fleet, TerminalShowsOneLinePerEcuRedrawnInPlace) {
  const ChildResult result =
      TestSupport::RunChildOnTerminal(kNativeflash, {"--simulate=3", "--sim-baud", "0", kDemoFirmware});
  ASSERT_TRUE(result.exited) << result.out;
  EXPECT_EQ(result.exitCode, 0) << result.out;
  // For three lines the cursor goes up two, from the last line to the first, where ECU 1 is drawn
  // again.
  EXPECT_TRUE(Contains(result.out, "\r\x1b[2A#1 /dev/pts/")) << "the block of three lines is redrawn\n"
                                                             << result.out;
  for (const char* ecu : {"#1 /dev/pts/", "#2 /dev/pts/", "#3 /dev/pts/"}) {
    // "flashed, verified by" is the wording of the block. The table has "flashed" and the checksum
    // in separate columns, so its rows cannot satisfy this check.
    EXPECT_TRUE(
        std::regex_search(result.out, std::regex(std::string(ecu) + "[0-9]+ +flashed, verified by CRC_32")))
        << ecu << "\n"
        << result.out;
  }
  EXPECT_TRUE(Contains(result.out, "3 of 3 ECUs flashed")) << result.out;
}

// An ECU's own warning (here: the file's records overlap with different data) stands above the block, with
// the ECU, on a terminal too.
TEST(Fleet, TerminalShowsEachEcusWarnings) {
  TempDir dir;
  // The first record covers 0x08004000 to 0x0800401F, and the second writes four zero bytes at
  // 0x08004004, inside it. This is worth a warning only, so the run still ends with 0.
  const std::vector<std::uint8_t> data = TestSupport::Pattern(32, 5);
  const std::string file = dir.Write(
      "overlap.srec", S3Record(0x08004000, data) + S3Record(0x08004004, std::vector<std::uint8_t>(4, 0)));
  const ChildResult result =
      TestSupport::RunChildOnTerminal(kNativeflash, {"--simulate=2", "--sim-baud", "0", file});
  ASSERT_TRUE(result.exited) << result.out;
  EXPECT_EQ(result.exitCode, 0) << result.out;
  for (const char* ecu : {"#1", "#2"}) {
    // The port is optional in the pattern because the label is just "#1" until the start event of
    // the child has named the port.
    EXPECT_TRUE(std::regex_search(
        result.out,
        std::regex(std::string(ecu) +
                   "( /dev/pts/[0-9]+)?: nativeflash: warning: .*overlap.srec has records that overlap")))
        << ecu << "\n"
        << result.out;
  }
}

// The test process adopts what its children leave behind, so that an orphan would show up here.
bool AdoptsOrphans() {
  // Linux hands orphaned descendants to the nearest subreaper instead of to init, which lets
  // waitpid see them. The setting belongs to the whole process and stays on after the test.
  return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

TEST(Fleet, InterruptLeavesNoChildAndNoPortHeld) {
  ASSERT_TRUE(AdoptsOrphans());
  // Paced at the line rate: programming takes about two seconds, so all four are at it when Ctrl-C comes.
  Sim::Config config;
  // At ten bits per byte, 115200 baud carry 11520 bytes a second, so 20480 bytes take about 1.8
  // seconds.
  config.baudRate = 115200;
  std::vector<std::unique_ptr<Sim::EcuSimulator>> ecus;
  std::vector<std::string> args;
  for (int i = 0; i < 4; ++i) {
    ecus.push_back(std::make_unique<Sim::EcuSimulator>(config));
    ecus.back()->Start();
    args.insert(args.end(), {"-p", ecus.back()->SlavePath()});
  }
  args.push_back(kDemoFirmware);
  // An ECU counts as being programmed after ten commands that start with this byte. One alone
  // could come just as the work begins.
  const auto programming = [](const Sim::EcuSimulator& ecu) {
    const std::vector<Sim::ReceivedCommand> commands = ecu.Commands();
    return std::count_if(commands.begin(), commands.end(),
                         [](const Sim::ReceivedCommand& c) { return c.packet.at(0) == 0xC9; }) >= 10;
  };
  bool sent = false;
  ToolProcess process;
  process.watch = [&](pid_t child, const std::string&, const std::string&) {
    // The signal goes out once, and only when all four ECUs are being programmed. It is sent to
    // the parent process alone, so the children stop only if the parent sees to it.
    if (!sent && std::all_of(ecus.begin(), ecus.end(), [&](const auto& ecu) { return programming(*ecu); })) {
      kill(child, SIGINT);  // as the terminal's Ctrl-C, which reaches only the parent's process group
      sent = true;
    }
  };
  const ChildResult result = RunTool(args, process);
  // If the run ended before all four were being programmed, no signal was sent and the checks
  // below would prove nothing.
  ASSERT_TRUE(sent) << Describe(result);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "nativeflash: interrupted; closing every session")) << result.err;
  EXPECT_TRUE(Contains(result.out, "0 of 4 ECUs flashed; interrupted by SIGINT")) << result.out;
  for (const auto& ecu : ecus) {
    EXPECT_TRUE(
        Contains(result.err, ecu->SlavePath() + ": nativeflash: interrupted by SIGINT while programming"))
        << result.err;
    // The simulator may notice the closed session a little after the tool has ended, hence the
    // wait of up to five seconds.
    EXPECT_TRUE(ecu->WaitForReset(std::chrono::seconds(5)))
        << "the session on " << ecu->SlavePath() << " closed";
    EXPECT_TRUE(TestSupport::PortIsFree(ecu->SlavePath())) << ecu->SlavePath();
  }
  int status = 0;
  errno = 0;
  // With no child left, waitpid returns -1 and sets ECHILD. A return of 0 would mean that one is
  // still running, and a process id that one had ended without being waited for. This works only
  // while the test process has no other children of its own.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1) << "a child of nativeflash outlived it";
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace CliTest
