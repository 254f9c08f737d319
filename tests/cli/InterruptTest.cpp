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
#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "ChildProcess.h"
#include "EcuSimulator.h"
#include "FaultText.h"
#include "Files.h"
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

// Ctrl-C while --verify-only reads the ECU back: the session ends as one that programmed nothing
// (DISCONNECT, no reset), and the line says nothing was changed.
TEST(InterruptWhileVerifyingOnly, ChangesNothingAndDisconnects) {
  Sim::Config config;
  config.baudRate = 115200;
  config.checksumType = Sim::ChecksumType::None;  // read back: about two seconds at the line rate
  config.memoryIn = kDemoFirmware;
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  bool sent = false;
  ChildOptions options;
  options.onOutput = [&](pid_t child, const std::string& out) {
    if (!sent && Contains(out, "verifying    40%")) {
      kill(child, SIGINT);
      sent = true;
    }
  };
  const ChildResult stopped =
      RunChild(kNativeflash, {"--verify-only", "--port", ecu.SlavePath(), kDemoFirmware}, options);
  ASSERT_TRUE(sent) << stopped.out << stopped.err;
  ASSERT_TRUE(stopped.exited) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.exitCode, 1);
  EXPECT_TRUE(Contains(stopped.err, "nativeflash: interrupted by SIGINT while verifying at 4"))
      << stopped.err;
  EXPECT_TRUE(Contains(stopped.err, "%; the session is closed, nothing was changed on the ECU"))
      << stopped.err;
  EXPECT_TRUE(ecu.WaitForDisconnect(5s));
  EXPECT_FALSE(ecu.WaitForReset(0ms));
}

// An erase that the ECU does not answer is waited for up to its 10 s: the interrupt says so at once (while
// nearly all of it is left), and a second one gives the port up without waiting.
TEST(InterruptAtASilentErase, SaysAtOnceWhatItWaitsForAndASecondOneEndsIt) {
  Sim::Config config;
  std::string error;
  config.faults.push_back(*Sim::ParseFault("silent:PROGRAM_CLEAR", error));
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  int sent = 0;
  ToolProcess process;
  process.watch = [&](pid_t child, const std::string&, const std::string& err) {
    const std::vector<Sim::ReceivedCommand> commands = ecu.Commands();
    if (sent == 0 && std::any_of(commands.begin(), commands.end(),
                                 [](const Sim::ReceivedCommand& c) { return c.packet.at(0) == 0xD1; })) {
      kill(child, SIGINT);
      sent = 1;
    } else if (sent == 1 && Contains(err, "nativeflash: interrupted; ")) {
      kill(child, SIGINT);
      sent = 2;
    }
  };
  const ChildResult result = RunTool({"--port", ecu.SlavePath(), kDemoFirmware}, process);
  ASSERT_EQ(sent, 2) << Describe(result);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(std::regex_search(
      result.err, std::regex("nativeflash: interrupted; waiting up to (9\\.[0-9]|10\\.0) s more for "
                             "the ECU's answer to PROGRAM_CLEAR, then the session is closed \\(again "
                             "to give the port up at once\\)\n")))
      << result.err;
  EXPECT_TRUE(Contains(result.err, "nativeflash: interrupted again: the port is given up")) << result.err;
  EXPECT_TRUE(TestSupport::PortIsFree(ecu.SlavePath()));
}

// --trace and the interrupt's notice at once: the trace hook writes every packet while the notice thread asks
// the library what it waits for; neither keeps the other from its work, and the trace holds the unanswered
// PROGRAM_CLEAR, unanswered, after the second interrupt has given the port up.
TEST(InterruptAtASilentErase, WithATraceTheNoticeComesAndTheTraceHoldsTheCommand) {
  Sim::Config config;
  std::string error;
  config.faults.push_back(*Sim::ParseFault("silent:PROGRAM_CLEAR", error));
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  const TestSupport::TempDir dir;
  const std::string trace = dir.File("trace.txt");
  int sent = 0;
  ToolProcess process;
  process.watch = [&](pid_t child, const std::string&, const std::string& err) {
    const std::vector<Sim::ReceivedCommand> commands = ecu.Commands();
    if (sent == 0 && std::any_of(commands.begin(), commands.end(),
                                 [](const Sim::ReceivedCommand& c) { return c.packet.at(0) == 0xD1; })) {
      kill(child, SIGINT);
      sent = 1;
    } else if (sent == 1 && Contains(err, "nativeflash: interrupted; ") &&
               Contains(TestSupport::ReadFile(trace), "-> PROGRAM_CLEAR")) {
      // The hook writes its line right after the packet went out: waited for, not raced against.
      kill(child, SIGINT);
      sent = 2;
    }
  };
  const ChildResult result = RunTool({"--trace", trace, "--port", ecu.SlavePath(), kDemoFirmware}, process);
  ASSERT_EQ(sent, 2) << Describe(result);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(Contains(result.err, "more for the ECU's answer to PROGRAM_CLEAR, then the session is closed"))
      << result.err;
  const std::string lines = TestSupport::ReadFile(trace);
  EXPECT_TRUE(std::regex_search(lines, std::regex(" -> PROGRAM_CLEAR mode=0x00 range=0x[0-9A-F]{8}\n")))
      << lines;
  EXPECT_FALSE(Contains(lines, "<- PROGRAM_CLEAR")) << "the ECU never answered it";
  EXPECT_TRUE(TestSupport::PortIsFree(ecu.SlavePath()));
}

// --json: every word of an interrupt is an event on standard output, the result last, also from the handler
// that ends the process at a second interrupt; standard error stays empty.
struct JsonInterruptCase {
  const char* name;
  const char* fault;     // of the simulated ECU; "" for none (the line is paced instead)
  int interrupts;        // sent one after the other, each once the one before was told
  const char* notice;    // in the log event of the first interrupt
  const char* message;   // the start of the result's failure message
  const char* category;  // the result's failure category; "" for null
};

void PrintTo(const JsonInterruptCase& interrupt, std::ostream* os) {
  *os << interrupt.name;
}

class JsonInterrupt : public testing::TestWithParam<JsonInterruptCase> {};

TEST_P(JsonInterrupt, LeavesStandardErrorEmpty) {
  const JsonInterruptCase& c = GetParam();
  Sim::Config config;
  if (c.fault[0] != '\0') {
    std::string error;
    config.faults.push_back(*Sim::ParseFault(c.fault, error));
  } else {
    config.baudRate = 115200;
  }
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  int sent = 0;
  ToolProcess process;
  process.watch = [&](pid_t child, const std::string& out, const std::string&) {
    const std::vector<Sim::ReceivedCommand> commands = ecu.Commands();
    const auto programmed =
        std::count_if(commands.begin(), commands.end(),
                      [](const Sim::ReceivedCommand& cmd) { return cmd.packet.at(0) == 0xC9; });
    if (sent == 0 && programmed >= 20) {
      kill(child, SIGINT);
      sent = 1;
    } else if (sent == 1 && sent < c.interrupts && Contains(out, "\"message\":\"interrupted; ")) {
      kill(child, SIGINT);
      sent = 2;
    }
  };
  const ChildResult result = RunTool({"--json", "--port", ecu.SlavePath(), kDemoFirmware}, process);
  ASSERT_EQ(sent, c.interrupts) << Describe(result);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "") << "standard error gets nothing but a crash";
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_FALSE(lines.empty());
  bool told = false;
  for (const std::string& line : lines) {
    const nlohmann::json event =
        nlohmann::json::parse(line);  // throws, and fails, on a line that is not JSON
    told = told || (event["type"] == "log" && Contains(event["message"].get<std::string>(), c.notice));
  }
  EXPECT_TRUE(told) << c.notice << "\n" << result.out;
  const nlohmann::json end = nlohmann::json::parse(lines.back());
  ASSERT_EQ(end["type"], "result") << end.dump();
  EXPECT_EQ(end["failure"]["kind"], "interrupted") << end.dump();
  EXPECT_EQ(end["failure"]["message"].get<std::string>().rfind(c.message, 0), 0u) << end.dump();
  EXPECT_EQ(end["failure"]["category"], c.category[0] == '\0' ? nlohmann::json() : nlohmann::json(c.category))
      << end.dump();
  EXPECT_TRUE(TestSupport::PortIsFree(ecu.SlavePath()));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, JsonInterrupt,
    testing::Values(JsonInterruptCase{"OnAPacedLine", "", 1, "(again to give the port up at once)",
                                      "interrupted by SIGINT while programming at ", ""},
                    JsonInterruptCase{
                        "WhileTheEcuIsSilent", "silent:PROGRAM_MAX#20", 1,
                        "for the ECU's answer to PROGRAM_MAX, then the session is closed",
                        "interrupted by SIGINT while programming at 40%; the ECU did not answer PROGRAM_MAX",
                        "no-answer"},
                    JsonInterruptCase{"Twice", "silent:PROGRAM_MAX#20", 2, "interrupted; waiting up to ",
                                      "interrupted again: the port is given up without closing the session",
                                      ""}),
    [](const testing::TestParamInfo<JsonInterruptCase>& param) { return param.param.name; });

}  // namespace
}  // namespace CliTest
