// Ctrl-C, SIGTERM or SIGHUP mid-flash: nativeflash stops at the next block, closes the session and exits 1,
// and the port is free for the next run. A second Ctrl-C ends it at once, the port given back as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>

#include "ChildProcess.h"
#include "EcuSimulator.h"
#include "FaultText.h"
#include "Ports.h"
#include "TempDir.h"
#include "ToolFiles.h"
#include "ToolProcess.h"

namespace CliTest {
namespace {

using namespace std::chrono_literals;
using TestSupport::ChildOptions;
using TestSupport::ChildResult;
using TestSupport::RunChild;

std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

class Interrupt : public testing::TestWithParam<int> {};

TEST_P(Interrupt, StopsMidFlashClosesTheSessionAndFreesThePort) {
  // Paced at the line rate, so that programming the example takes about two seconds.
  Sim::Config config;
  config.baudRate = 115200;
  Sim::EcuSimulator ecu(config);
  ecu.Start();

  bool sent = false;
  ChildOptions options;
  options.onOutput = [&](pid_t child, const std::string& out) {
    if (!sent && Contains(out, "programming  60%")) {
      kill(child, GetParam());
      sent = true;
    }
  };
  const ChildResult stopped =
      RunChild(kNativeflash, {"-v", "--port", ecu.SlavePath(), kDemoFirmware}, options);
  ASSERT_TRUE(sent) << stopped.out << stopped.err;
  ASSERT_TRUE(stopped.exited) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_FALSE(Contains(stopped.out, "programming 100%")) << stopped.out;
  EXPECT_FALSE(Contains(stopped.out, "Programming complete.")) << stopped.out;
  const std::string signal = sigabbrev_np(GetParam());
  EXPECT_TRUE(Contains(stopped.err, "nativeflash: interrupted by SIG" + signal + " while programming at 6"))
      << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, "the session is closed")) << stopped.err;
  EXPECT_TRUE(
      Contains(stopped.err, "INFO [CloseBootloader] NativeFlasher.cpp: Stopping active OpenBLT session...\n"))
      << stopped.err;
  EXPECT_TRUE(Contains(stopped.err,
                       "DEBUG [CloseBootloader] NativeFlasher.cpp: "
                       "Session stopped and native resources released.\n"))
      << stopped.err;
  // The session ended as it should: the ECU saw the reset.
  EXPECT_TRUE(ecu.WaitForReset(5s));

  // The port is free and the ECU takes a new session: the next run on it flashes and verifies. A file of the
  // example's first 256 bytes, a different image from the one interrupted, so that the line's pace costs
  // little; every byte it leaves alone stays as the interrupted run left it.
  const FileSegment first = LoadSegments(kDemoFirmware).at(0);
  const std::vector<std::uint8_t> head(first.data.begin(), first.data.begin() + 256);
  std::vector<std::uint8_t> changed = head;
  for (std::uint8_t& byte : changed) {
    byte = static_cast<std::uint8_t>(~byte);
  }
  const TestSupport::TempDir dir;
  const std::string headFile =
      dir.Write("head.srec", S3Record(first.address, {changed.begin(), changed.begin() + 128}) +
                                 S3Record(first.address + 128, {changed.begin() + 128, changed.end()}));
  const ChildResult again = RunChild(kNativeflash, {"-q", "--port", ecu.SlavePath(), headFile});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  EXPECT_EQ(ecu.ReadMemory(first.address, 256), changed);
}

INSTANTIATE_TEST_SUITE_P(Cli, Interrupt, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string("Sig") + Lower(sigabbrev_np(param.param));
                         });

TEST(InterruptWhileVerifying, SaysTheFlashIsProgrammedButNotVerified) {
  // The ECU takes 50 us per byte it checksums: verifying the example (BUILD_CHECKSUM per 8 KiB step of
  // the progress) takes about a second, programming it on the unpaced line almost none.
  Sim::Config config;
  config.checksumTimePerByte = std::chrono::microseconds(50);
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  bool sent = false;
  ChildOptions options;
  options.onOutput = [&](pid_t child, const std::string& out) {
    if (!sent && Contains(out, "verifying    80%")) {
      kill(child, SIGINT);
      sent = true;
    }
  };
  const ChildResult stopped = RunChild(kNativeflash, {"--port", ecu.SlavePath(), kDemoFirmware}, options);
  ASSERT_TRUE(sent) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.exitCode, 1) << stopped.out << stopped.err;
  EXPECT_TRUE(
      Contains(stopped.err,
               "nativeflash: interrupted by SIGINT while verifying at 80%; the session is closed, the "
               "ECU's flash is programmed but not verified"))
      << stopped.err;
  EXPECT_FALSE(Contains(stopped.out, "verifying   100%")) << stopped.out;
  EXPECT_FALSE(Contains(stopped.out, "flashed ")) << stopped.out;
  EXPECT_TRUE(ecu.WaitForReset(5s));
  EXPECT_TRUE(TestSupport::PortIsFree(ecu.SlavePath()));
}

// The line settings of the tty at `path`, as another program opening it finds them.
termios LineSettings(const std::string& path) {
  termios settings{};
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(tcgetattr(fd, &settings), 0);
  close(fd);
  return settings;
}

TEST(SecondInterrupt, EndsAtOnceWithThePortGivenBack) {
  // The 20th PROGRAM_MAX goes unanswered: the library waits for it (T5, a second) when the signals come.
  Sim::Config config;
  std::string error;
  config.faults.push_back(*Sim::ParseFault("silent:PROGRAM_MAX#20", error));
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  const termios before = LineSettings(ecu.SlavePath());

  int sent = 0;
  ToolProcess process;
  process.watch = [&](pid_t child, const std::string&, const std::string& err) {
    if (sent == 0) {
      const std::vector<Sim::ReceivedCommand> commands = ecu.Commands();
      if (std::count_if(commands.begin(), commands.end(),
                        [](const Sim::ReceivedCommand& c) { return c.packet.at(0) == 0xC9; }) >= 20) {
        kill(child, SIGINT);
        sent = 1;
      }
    } else if (sent == 1 && Contains(err, "nativeflash: interrupted; ")) {
      kill(child, SIGINT);
      sent = 2;
    }
  };
  const ChildResult result = RunTool({"-v", "--port", ecu.SlavePath(), kDemoFirmware}, process);
  ASSERT_EQ(sent, 2) << result.err;
  ASSERT_TRUE(result.exited) << "signal " << result.signal << "\n" << result.err;
  EXPECT_EQ(result.exitCode, 1);
  // At once, while the library waits for the silent PROGRAM_MAX: what it waits for, and that again gives up.
  EXPECT_TRUE(
      std::regex_search(result.err, std::regex("nativeflash: interrupted; waiting up to [01]\\.[0-9] s more "
                                               "for the ECU's answer to PROGRAM_MAX, then the session is "
                                               "closed \\(again to give the port up at once\\)\n")))
      << result.err;
  EXPECT_TRUE(Contains(result.err,
                       "nativeflash: interrupted again: the port is given up without closing the session"))
      << result.err;
  EXPECT_FALSE(Contains(result.err, "Stopping active OpenBLT session")) << "it did not wait for the close";
  EXPECT_TRUE(TestSupport::PortIsFree(ecu.SlavePath()));
  const termios after = LineSettings(ecu.SlavePath());
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&before));
}

}  // namespace
}  // namespace CliTest
