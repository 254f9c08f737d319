// Where nativeflash's text goes when the log file or a standard stream is not a plain file: the ECU's own
// port (refused before anything is sent: text on the line reaches the ECU as commands), a FIFO with and
// without a reader, a device that takes no byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "EcuSimulator.h"
#include "TempDir.h"
#include "ToolFiles.h"
#include "ToolProcess.h"
#include "UniqueFd.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;
using TestSupport::RunChild;
using TestSupport::TempDir;

// The part that both refusals share, for --log and for a standard stream, so that the two tests
// expect the same words.
const std::string kWhy = ": its text would reach the ECU as commands";

// Names the port once by its device path and once through a symbolic link. The link shows that
// comparing the two names as text would not be enough.
TEST(LogTarget, LogOnThePortIsRefusedByEveryNameWithNothingSent) {
  Sim::EcuSimulator ecu;
  ecu.Start();
  TempDir dir;
  const std::string link = dir.File("ecu-link");
  ASSERT_EQ(symlink(ecu.SlavePath().c_str(), link.c_str()), 0);
  for (const std::string& log : {ecu.SlavePath(), link}) {
    const ChildResult result =
        RunChild(kNativeflash, {"--port", ecu.SlavePath(), "--log", log, kDemoFirmware});
    EXPECT_EQ(result.exitCode, 2) << Describe(result);
    // The message repeats the log's name as it was given and puts the port's name in brackets, so
    // with the link the two differ.
    EXPECT_EQ(result.err, "nativeflash: --log " + log + " is the serial port of an ECU (" + ecu.SlavePath() +
                              ")" + kWhy + "\n");
  }
  // One simulator serves both runs, so this single count at the end covers them together.
  EXPECT_EQ(ecu.BytesReceived(), 0u);
}

// Each standard stream in turn on the port, the other collected: the refusal is said on the one that is not.
TEST(LogTarget, StandardStreamOnThePortIsRefusedWithNothingSent) {
  Sim::EcuSimulator ecu;
  ecu.Start();
  struct Case {
    const char* redirect;
    const char* name;
  };
  // Here the shell opens the port, and the tool inherits it as a stream that is already open, with
  // no file name to go by. With ">" the script reads: exec "$0" --port "$1" "$2" >"$1", where $0
  // is the tool, $1 the port and $2 the firmware.
  for (const Case& c : {Case{">", "standard output"}, Case{"2>", "standard error"}}) {
    const ChildResult result =
        RunChild("/bin/sh", {"-c", "exec \"$0\" --port \"$1\" \"$2\" " + std::string(c.redirect) + "\"$1\"",
                             kNativeflash, ecu.SlavePath(), kDemoFirmware});
    EXPECT_EQ(result.exitCode, 2) << Describe(result);
    // With standard output on the port the message is expected on standard error, and the other
    // way round.
    const std::string said = std::string(c.redirect) == ">" ? result.err : result.out;
    EXPECT_EQ(said, "nativeflash: " + std::string(c.name) + " is the serial port of an ECU (" +
                        ecu.SlavePath() + ")" + kWhy + "; send it elsewhere\n")
        << Describe(result);
  }
  EXPECT_EQ(ecu.BytesReceived(), 0u);
}

// No one opens the FIFO for reading. A plain open for writing would block until a reader came; the
// text in brackets is that of ENXIO, which a non-blocking open for writing gives in this case.
TEST(LogTarget, FifoWithoutAReaderIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.File("log.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const ChildResult result =
      RunChild(kNativeflash, {"--log", fifo, "--simulate", "--sim-baud", "0", kDemoFirmware});
  EXPECT_EQ(result.exitCode, 2) << Describe(result);
  EXPECT_EQ(result.err, "nativeflash: cannot open log file " + fifo +
                            ": a FIFO that no program reads (No such device or address)\n");
}

TEST(LogTarget, FifoWithAReaderGetsTheLog) {
  TempDir dir;
  const std::string fifo = dir.File("log.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read end has to be open before the tool starts, or the tool would refuse the FIFO as in
  // the test above. O_NONBLOCK lets this open return without waiting for a writer.
  const Common::UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  std::string log;
  // Reads until read gives 0, when no writer has the FIFO open, or -1, when a writer has it open
  // but nothing is waiting. Both end the loop, so a call never blocks.
  const auto drain = [&] {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(reader.Get(), buffer, sizeof buffer)) > 0) {
      log.append(buffer, static_cast<std::size_t>(n));
    }
  };
  ToolProcess process;
  // A FIFO holds only a limited amount, so it is emptied during the run as well as after it. The
  // call after the run fetches what came since the last one here.
  process.watch = [&](pid_t, const std::string&, const std::string&) { drain(); };
  const ChildResult result =
      RunTool({"-q", "--log", fifo, "--simulate", "--sim-baud", "0", kDemoFirmware}, process);
  drain();
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(Contains(log, " INFO [nativeflash] nativeflash: verified: the simulated ECU's memory equals"))
      << log;
}

// On Linux every write to /dev/full fails with "No space left on device". Losing the log does not
// fail the flash, so the exit code stays 0, and comparing the whole of standard error shows that
// the warning comes once and not for each lost entry.
TEST(LogTarget, LogThatCannotBeWrittenSaysSoOnce) {
  const ChildResult result =
      RunChild(kNativeflash, {"-q", "--log", "/dev/full", "--simulate", "--sim-baud", "0", kDemoFirmware});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(
      result.err,
      "nativeflash: cannot write the log file /dev/full: No space left on device; entries are missing from "
      "it\n");
}

// With --json the same warning has to go to standard output as a log event. It is searched for as
// raw text, which fixes the order of its fields too, and counted, so that a repeated warning fails
// the test.
TEST(LogTarget, LogThatCannotBeWrittenIsAnEventWithJson) {
  const ChildResult result = RunChild(
      kNativeflash, {"--json", "-q", "--log", "/dev/full", "--simulate", "--sim-baud", "0", kDemoFirmware});
  EXPECT_EQ(result.exitCode, 0) << Describe(result);
  EXPECT_EQ(result.err, "") << "standard error gets nothing but a crash";
  EXPECT_EQ(Count(result.out,
                  R"({"type":"log","level":"warning","operation":"nativeflash","source":"nativeflash",)"
                  R"("message":"cannot write the log file /dev/full: No space left on device; entries are )"
                  R"(missing from it"})"),
            1u)
      << result.out;
}

}  // namespace
}  // namespace CliTest
