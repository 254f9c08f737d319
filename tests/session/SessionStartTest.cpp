// BltSessionStart: the connect sequence, its retries, what a slave's answers can refuse, and the open errors
// of the serial port, each with its failure category.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>

#include "ErrorInfo.h"
#include "LineSettings.h"
#include "OtherUser.h"
#include "Sanitizers.h"
#include "SerialLine.h"
#include "SerialPort.h"
#include "SessionFixture.h"
#include "TempDir.h"
#include "TermiosSpeed.h"
#include "UniqueFd.h"

namespace SessionTest {
namespace {

using SessionStart = SessionFixture;
using TestSupport::ErrorInfo;

// The peer runs with its default answers, so this is the plain successful start that the other
// tests vary. The packets are compared as one exact list: an extra, missing or reordered packet
// fails the test, not just a wrong byte.
TEST_F(SessionStart, SendsConnectGetStatusAndProgramStart) {
  PtyPeer peer;
  ASSERT_EQ(Start(peer.SlavePath()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(LastError(), "");
  EXPECT_EQ(Hex(peer.Packets()), StartPackets());
  EXPECT_FALSE(TestSupport::PortIsFree(peer.SlavePath()));  // held exclusively while the session runs
}

TEST_F(SessionStart, ConnectCarriesTheConnectMode) {
  PtyPeer peer;
  // The mode has to be in the settings before Start, because they are read when the session
  // starts. StartPackets(1) is the same sequence as expected for mode 1.
  settings_.connectMode = 1;
  ASSERT_EQ(Start(peer.SlavePath()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(Hex(peer.Packets()), StartPackets(1));
}

TEST_F(SessionStart, RetriesConnectWhileUnanswered) {
  SlaveModel model;
  // The index counts received packets from 0, so packets 0, 1 and 2 stay unanswered and the fourth
  // CONNECT gets the model's answer. That gives three extra "FF 00" in front of the normal
  // sequence. The lambda refers to the model, which is therefore declared before the peer and
  // outlives it.
  PtyPeer peer(
      [&](const Packet& packet, std::size_t index) { return index < 3 ? Silence() : model.Respond(packet); });
  ASSERT_EQ(Start(peer.SlavePath()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(Hex(peer.Packets()), Concat({"FF 00", "FF 00", "FF 00"}, StartPackets()));
}

TEST_F(SessionStart, RetriesConnectAfterACutAnswer) {
  SlaveModel model;
  // Reply holds the raw bytes on the line, length byte included: 0x08 announces eight bytes and
  // only 0xFF 0x10 follow. For CONNECT such a cut frame counts as no answer and leads to another
  // try, so one extra "FF 00" is expected. The same kind of cut in answer to PROGRAM_START ends
  // the start, see ProgramStartCut below.
  PtyPeer peer([&](const Packet& packet, std::size_t index) {
    if (index == 0) {
      return Reply{{0x08, 0xFF, 0x10}};  // the frame stops after two of its eight bytes
    }
    return model.Respond(packet);
  });
  ASSERT_EQ(Start(peer.SlavePath()), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(Hex(peer.Packets()), Concat({"FF 00"}, StartPackets()));
}

// A short T6: the count of tries is the claim, not the wait of each.
TEST_F(SessionStart, GivesUpAfterTwentyConnectTries) {
  // Twenty tries of 10 ms keep the whole wait near 200 ms. The value also appears in the error
  // text checked below, so the two must change together.
  settings_.timeoutT6 = 10;
  PtyPeer peer([](const Packet&, std::size_t) { return Silence(); });
  EXPECT_NE(Start(peer.SlavePath()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "no answer to CONNECT on " + peer.SlavePath() + " within 20 tries of 10 ms");
  EXPECT_EQ(LastInfo(), (ErrorInfo{BLT_ERROR_NO_ANSWER, 0, 0xFF})) << "CONNECT got no answer";
  // Comparing the whole list proves both the count and that no other command follows the
  // unanswered CONNECTs.
  EXPECT_EQ(peer.Packets(), std::vector<Packet>(20, Packet{0xFF, 0x00}));
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
}

// A slave whose answers make the start fail: what it answers, the reason kept, how many packets were sent.
struct RefusalCase {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // letters and digits, as GoogleTest requires.
  const char* name;
  Responder responder;
  // The complete text of the last error, compared for equality and not as a part of it.
  std::string error;
  // Packets sent in the whole test, which shows where the start ended: 1 is CONNECT alone, 2 adds
  // GET_STATUS, 3 adds PROGRAM_START.
  std::size_t packets;
  // Category, system error code and detail. The detail is the slave's error code for an error
  // answer (0x31 in ConnectError) and the unanswered command for a missing answer (0xFD in
  // GetStatusSilent); the other cases leave it at its default.
  ErrorInfo info;
};

// GoogleTest finds this overload by argument lookup and uses it when it prints a parameter;
// without it a failure would show the raw bytes of the struct.
void PrintTo(const RefusalCase& refusal, std::ostream* out) {
  *out << refusal.name;
}

// Builds a responder that gives the fixed reply to one command, matched by the first byte of the
// packet, and leaves the rest to the model. Everything is captured by value, because the responder
// is stored in the test parameters and outlives this call. A packet must have at least one byte.
Responder Override(std::uint8_t command, Reply reply, SlaveModel model = {}) {
  return
      [=](const Packet& packet, std::size_t) { return packet[0] == command ? reply : model.Respond(packet); };
}

class StartRefusal : public SessionFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(StartRefusal, FailsClosesThePortAndKeepsTheReason) {
  // The responder comes from the parameter, so one body serves all refusals; the cases differ only
  // in data.
  PtyPeer peer(GetParam().responder);
  EXPECT_NE(Start(peer.SlavePath()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), GetParam().error);
  EXPECT_EQ(LastInfo(), GetParam().info);
  EXPECT_EQ(peer.Packets().size(), GetParam().packets);
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
  // Terminating after a failed start must neither clear nor replace the reason, because a host may
  // ask for it only after cleaning up.
  BltSessionTerminate();
  EXPECT_EQ(LastError(), GetParam().error);  // still there for the host after the terminate
  EXPECT_EQ(LastInfo(), GetParam().info);
  // Nothing further is sent on the line.
  EXPECT_EQ(BltSessionWriteData(0x1000, 1, Pattern(1).data()), BLT_RESULT_ERROR_GENERIC);
  // The count is unchanged after the terminate and the refused write, so neither of them reached
  // the slave.
  EXPECT_EQ(peer.Packets().size(), GetParam().packets);
}

// Returns a default model with one change applied. The parameter is a plain function pointer, so
// only lambdas without captures can be passed.
SlaveModel With(void (*change)(SlaveModel&)) {
  SlaveModel model;
  change(model);
  return model;
}

// The cases follow the order of the start, so the packet count rises from 1 to 3. ConnectGarbage
// has only two bytes yet is refused for 0x42: the first byte is judged before the length. Limits
// are tested just below the lowest accepted value, 7 for MAX_CTO and 2 for MAX_CTO_PGM. Silence
// after GET_STATUS or PROGRAM_START ends the start without a retry, unlike CONNECT. An error code
// with no known name, such as 0x77, is reported by number alone. Answer takes the packet without
// its length byte, while the raw Reply in ProgramStartCut includes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartRefusal,
    ::testing::Values(
        RefusalCase{"ConnectError", Override(0xFF, Error(0x31)), "CONNECT: error 0x31 ERR_GENERIC", 1,
                    ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, 0x31}},
        RefusalCase{"ConnectGarbage", Override(0xFF, Answer({0x42, 0x10})),
                    "CONNECT: answer starts with 0x42, neither 0xFF nor 0xFE", 1,
                    ErrorInfo{BLT_ERROR_MALFORMED_ANSWER}},
        RefusalCase{"ConnectShort", Override(0xFF, Answer({0xFF, 0x10, 0x00, 0xFF, 0x00})),
                    "CONNECT: answer of 5 bytes is too short (8 expected)", 1,
                    ErrorInfo{BLT_ERROR_MALFORMED_ANSWER}},
        RefusalCase{
            "ConnectLong", Override(0xFF, Answer({0xFF, 0x10, 0x00, 0xFF, 0x00, 0x08, 0x01, 0x01, 0x00})),
            "CONNECT: answer of 9 bytes is too long (8 expected)", 1, ErrorInfo{BLT_ERROR_MALFORMED_ANSWER}},
        RefusalCase{"NoProgrammingResource",
                    [](const Packet& p,
                       std::size_t) { return With([](SlaveModel& m) { m.resource = 0x05; }).Respond(p); },
                    "CONNECT: the slave offers no programming (RESOURCE 0x05)", 1,
                    ErrorInfo{BLT_ERROR_NO_PROGRAMMING}},
        RefusalCase{
            "MaxCtoBelowEight",
            [](const Packet& p, std::size_t) { return With([](SlaveModel& m) { m.maxCto = 7; }).Respond(p); },
            "CONNECT: MAX_CTO 7 is below 8", 1, ErrorInfo{BLT_ERROR_NO_PROGRAMMING}},
        RefusalCase{
            "Locked",
            [](const Packet& p,
               std::size_t) { return With([](SlaveModel& m) { m.protection = 0x10; }).Respond(p); },
            "the ECU is locked: programming needs a key (GET_STATUS: PROTECTION 0x10), and no key source is "
            "given: name a key library (seedKeyFile, BltSessionSetKeyLibrary) or set a key callback "
            "(BltSessionSetKeyCallback)",
            2, ErrorInfo{BLT_ERROR_ECU_LOCKED}},
        RefusalCase{"GetStatusShort", Override(0xFD, Answer({0xFF, 0x00, 0x00})),
                    "GET_STATUS: answer of 3 bytes is too short (6 expected)", 2,
                    ErrorInfo{BLT_ERROR_MALFORMED_ANSWER}},
        RefusalCase{"GetStatusLong", Override(0xFD, Answer({0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})),
                    "GET_STATUS: answer of 7 bytes is too long (6 expected)", 2,
                    ErrorInfo{BLT_ERROR_MALFORMED_ANSWER}},
        RefusalCase{"GetStatusSilent", Override(0xFD, Silence()), "no answer to GET_STATUS within 250 ms", 2,
                    ErrorInfo{BLT_ERROR_NO_ANSWER, 0, 0xFD}},
        RefusalCase{"ErrorAnswerWithoutCode", Override(0xFD, Answer({0xFE})),
                    "GET_STATUS: answer of 1 byte is too short (2 expected)", 2,
                    ErrorInfo{BLT_ERROR_MALFORMED_ANSWER}},
        RefusalCase{"ProgramStartRefused", Override(0xD2, Error(0x25)),
                    "PROGRAM_START: error 0x25 ERR_ACCESS_LOCKED", 3,
                    ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, 0x25}},
        RefusalCase{"ProgramStartUnknownError", Override(0xD2, Error(0x77)), "PROGRAM_START: error 0x77", 3,
                    ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, 0x77}},
        RefusalCase{"ProgramStartSilent", Override(0xD2, Silence()),
                    "no answer to PROGRAM_START within 250 ms", 3, ErrorInfo{BLT_ERROR_NO_ANSWER, 0, 0xD2}},
        RefusalCase{"ProgramStartShort", Override(0xD2, Answer({0xFF, 0x00, 0x00, 0xFF})),
                    "PROGRAM_START: answer of 4 bytes is too short (7 expected)", 3,
                    ErrorInfo{BLT_ERROR_MALFORMED_ANSWER}},
        RefusalCase{"ProgramStartLong",
                    Override(0xD2, Answer({0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00})),
                    "PROGRAM_START: answer of 8 bytes is too long (7 expected)", 3,
                    ErrorInfo{BLT_ERROR_MALFORMED_ANSWER}},
        RefusalCase{"MaxCtoPgmBelowThree",
                    [](const Packet& p,
                       std::size_t) { return With([](SlaveModel& m) { m.maxCtoPgm = 2; }).Respond(p); },
                    "PROGRAM_START: MAX_CTO_PGM 2 is below 3", 3, ErrorInfo{BLT_ERROR_NO_PROGRAMMING}},
        RefusalCase{"ProgramStartCut", Override(0xD2, Reply{{0x07, 0xFF, 0x00}}),
                    "incomplete answer to PROGRAM_START within 250 ms (2 of 7 bytes)", 3,
                    ErrorInfo{BLT_ERROR_NO_ANSWER, 0, 0xD2}}),
    [](const ::testing::TestParamInfo<RefusalCase>& caseInfo) { return caseInfo.param.name; });

TEST_F(SessionStart, HangUpDuringStartFailsAndFreesThePort) {
  // CONNECT is answered normally and the line drops on GET_STATUS (0xFD), so the error has to name
  // the command that was under way.
  PtyPeer peer(ModelAnswering(0xFD, HangUp()));
  EXPECT_NE(Start(peer.SlavePath()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), peer.SlavePath() + ": line hung up (Input/output error) during GET_STATUS");
  // A lost line is a category of its own, apart from a missing answer, and carries the system's
  // EIO; no command is given as detail.
  EXPECT_EQ(LastInfo(), (ErrorInfo{BLT_ERROR_LINE_LOST, EIO, 0}));
}

TEST_F(SessionStart, TakesAnOtherStandardRate) {
  PtyPeer peer;
  // Init and BltSessionStart are called separately here to pass a rate of the test's own.
  Init(peer.SlavePath(), 9600);
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();
  // Terminal settings belong to the line and not to a descriptor, so a second one shows what the
  // session has set. O_NOCTTY keeps the pty from becoming the controlling terminal of the test
  // process.
  const Common::UniqueFd fd(::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  // Root may open an exclusive tty; others cannot, and then there is nothing to look at.
  if (fd) {
    termios line{};
    ASSERT_EQ(::tcgetattr(fd.Get(), &line), 0);
    EXPECT_EQ(::cfgetospeed(&line), B9600);
  }
}

TEST_F(SessionStart, SetsRawEightNOneAndRestoresTheLineOnStop) {
  PtyPeer peer;
  // Held from before the start: its view of the line settings is not affected by exclusivity.
  Common::UniqueFd fd(::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  // Without this descriptor there would be nothing to compare, so the test ends here before a
  // session is started.
  ASSERT_TRUE(fd);
  termios before{};
  ASSERT_EQ(::tcgetattr(fd.Get(), &before), 0);

  ASSERT_EQ(Start(peer.SlavePath()), BLT_RESULT_OK) << LastError();
  termios during{};
  ASSERT_EQ(::tcgetattr(fd.Get(), &during), 0);
  // Line editing, echo, signal characters and extended input must all be off, as they would
  // swallow or change bytes of binary packets.
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  // With XON/XOFF on, the bytes 0x11 and 0x13 would be taken as flow control; the CR/NL mappings
  // and ISTRIP would alter data bytes.
  EXPECT_EQ(during.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
  EXPECT_EQ(during.c_oflag & OPOST, 0u);
  // The mask covers character size, parity, second stop bit and hardware flow control. Being equal
  // to CS8 alone means eight bits and the other three switched off.
  EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), static_cast<tcflag_t>(CS8));
  EXPECT_EQ(::cfgetospeed(&during), B115200);
  EXPECT_EQ(::cfgetispeed(&during), B115200);

  BltSessionStop();
  termios after{};
  ASSERT_EQ(::tcgetattr(fd.Get(), &after), 0);
  ExpectSettingsAsFound(before, after);
  // Closed before the check, so that the test's own descriptor has no part in its result.
  fd.Reset();
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
}

// Ports that cannot be opened: BltSessionStart fails at once with the device, the reason and its category.
class OpenError : public SessionFixture {
 protected:
  // Sets up the port and expects the start to fail with exactly this text and info. It uses EXPECT
  // and not ASSERT, so the caller goes on after a mismatch and can check the peer or clean up.
  void ExpectRefused(const std::string& port, std::uint32_t baudRate, const std::string& error,
                     ErrorInfo info) {
    Init(port, baudRate);
    EXPECT_NE(BltSessionStart(), BLT_RESULT_OK);
    EXPECT_EQ(LastError(), error);
    EXPECT_EQ(LastInfo(), info);
  }
};

TEST_F(OpenError, MissingDevice) {
  ExpectRefused("/dev/ttyXCP-missing", 115200, "/dev/ttyXCP-missing: No such file or directory",
                ErrorInfo{BLT_ERROR_PORT_NOT_FOUND, ENOENT, 0});
}

TEST_F(OpenError, NotATerminal) {
  // The device exists and can be opened; it is refused only when it turns out not to be a
  // terminal, hence ENOTTY and a category other than that of a missing device.
  ExpectRefused("/dev/null", 115200, "/dev/null: not a terminal (Inappropriate ioctl for device)",
                ErrorInfo{BLT_ERROR_NOT_SERIAL_PORT, ENOTTY, 0});
}

TEST_F(OpenError, RegularFile) {
  const TestSupport::TempDir dir;
  const std::string path = dir.Write("regular", "");
  ExpectRefused(path, 115200, path + ": not a terminal (Inappropriate ioctl for device)",
                ErrorInfo{BLT_ERROR_NOT_SERIAL_PORT, ENOTTY, 0});
}

TEST_F(OpenError, Fifo) {
  const TestSupport::TempDir dir;
  const std::string path = dir.File("fifo");
  // No process holds the other end of the FIFO, so a start that waited for one would hang this
  // test instead of failing it.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ExpectRefused(path, 115200, path + ": not a terminal (Inappropriate ioctl for device)",
                ErrorInfo{BLT_ERROR_NOT_SERIAL_PORT, ENOTTY, 0});
}

TEST_F(OpenError, Directory) {
  // Here the system refuses the open itself with EISDIR, yet the category is the same as for a
  // file that opens and proves to be no terminal.
  ExpectRefused("/tmp", 115200, "/tmp: Is a directory", ErrorInfo{BLT_ERROR_NOT_SERIAL_PORT, EISDIR, 0});
}

TEST_F(OpenError, EmptyPortName) {
  // An empty name never reaches the system: the category is the state error and there is no errno.
  // The text lacks the "BltSessionStart:" prefix that the null name below gets.
  ExpectRefused("", 115200, "no serial port named in the transport settings", ErrorInfo{BLT_ERROR_STATE});
}

TEST_F(OpenError, NullPortName) {
  // Calls BltSessionInit directly, since the Init helper would put a port name into the transport
  // settings.
  BltSessionInit(BLT_SESSION_XCP_V10, &settings_, BLT_TRANSPORT_XCP_V10_RS232, &transport_);
  EXPECT_NE(BltSessionStart(), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionStart: no serial port named in the transport settings");
  EXPECT_EQ(LastInfo(), ErrorInfo{BLT_ERROR_STATE});
}

// A pty takes every rate it is given: the rates the line refuses are those that are no standard rate.
TEST_F(OpenError, NonStandardBaudRate) {
  PtyPeer peer;
  ExpectRefused(peer.SlavePath(), 12345,
                peer.SlavePath() + ": unsupported baud rate 12345 bit/s (standard rates only)",
                ErrorInfo{BLT_ERROR_RATE_NOT_SUPPORTED});
  // The rate is refused before any packet goes out, and the port is not left held.
  EXPECT_TRUE(peer.Packets().empty());
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
}

TEST_F(OpenError, PortInExclusiveUse) {
  PtyPeer peer;
  {
    // Holds the port through the session's own port class until the end of the inner block, where
    // its destructor releases it.
    OpenBlt::Session::SerialPort holder(peer.SlavePath(), 115200);
    ExpectRefused(peer.SlavePath(), 115200,
                  peer.SlavePath() + ": in exclusive use by another program (Device or resource busy)",
                  ErrorInfo{BLT_ERROR_PORT_IN_USE, EBUSY, 0});
    EXPECT_TRUE(peer.Packets().empty());
  }
  // There is no second Init: a start that failed to open the port keeps the setup, so the host can
  // simply try again.
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();  // free again once the holder has closed it
  EXPECT_EQ(LastInfo(), ErrorInfo{});
}

// No descriptor left for the port: a failure of the port that is none of the named kinds. No thread may run
// while the limit holds: a pty without a peer, as the open fails before anything is sent.
TEST_F(OpenError, NoDescriptorLeft) {
  if (TestSupport::kSanitized) {
    GTEST_SKIP()
        << "the undefined behaviour sanitizer's type checks report false faults while no descriptor is left";
  }
  // The master must stay open for the whole test, and the slave can be opened only after grantpt
  // and unlockpt.
  const Common::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master);
  ASSERT_EQ(::grantpt(master.Get()), 0);
  ASSERT_EQ(::unlockpt(master.Get()), 0);
  char slave[128];
  ASSERT_EQ(::ptsname_r(master.Get(), slave, sizeof slave), 0);
  const std::string port = slave;
  // The setup is done before the limit is lowered, so that only the start itself runs without a
  // free descriptor.
  Init(port, 115200);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // The lowest free descriptor becomes the limit: the open needs one at or above it.
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  // The limit is one above the highest number allowed. If 5 is the lowest free descriptor, a limit
  // of 5 leaves 0 to 4, all taken, and the next open fails with EMFILE. Only the soft limit is
  // lowered; the hard one is kept so that it can be raised again.
  const rlimit tight{static_cast<rlim_t>(lowestFree), saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::uint32_t result = BltSessionStart();
  // The limit is restored before the result is checked, so that neither the checks nor later tests
  // run short of descriptors.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_NE(result, BLT_RESULT_OK);
  EXPECT_EQ(LastError(), port + ": Too many open files");
  EXPECT_EQ(LastInfo(), (ErrorInfo{BLT_ERROR_PORT_FAILED, EMFILE, 0}));
}

// A tty of another user that is not for others: root opens it anyway, so a root test opens it as nobody
// (setpriv), an ordinary user's test takes the permission away.
TEST_F(OpenError, NoPermission) {
  PtyPeer peer;
  if (::geteuid() != 0) {
    // Even the owner needs permission bits unless it is root, so mode 0 is enough to make the open
    // fail with EACCES.
    ASSERT_EQ(::chmod(peer.SlavePath().c_str(), 0), 0);
    ExpectRefused(peer.SlavePath(), 115200, peer.SlavePath() + ": Permission denied",
                  ErrorInfo{BLT_ERROR_PORT_PERMISSION, EACCES, 0});
    return;
  }
  // Mode 0600 leaves access to the owner only, which shuts out the user the probe runs as.
  ASSERT_EQ(::chmod(peer.SlavePath().c_str(), 0600), 0);
  // The probe does the start in a process of its own, so its error comes back as text on its
  // standard output.
  const TestSupport::OtherUserRun run =
      TestSupport::RunAsNobody(ERROR_INFO_PROBE, {"port", peer.SlavePath()});
  if (!run.ran) {
    GTEST_SKIP() << run.refusal;
  }
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  unsigned category = 0;
  int code = 0;
  unsigned detail = 0;
  int used = 0;
  // The output is three numbers followed by the error text. %n stores how many characters were
  // read and does not count as a conversion, so full success is 3; the blank before it moves past
  // the separator, and the text starts at used.
  ASSERT_EQ(std::sscanf(run.result.out.c_str(), "%u %d %u %n", &category, &code, &detail, &used), 3)
      << run.result.out;
  EXPECT_EQ(run.result.out.substr(static_cast<std::size_t>(used)),
            peer.SlavePath() + ": Permission denied\n");
  EXPECT_EQ((ErrorInfo{category, code, detail}), (ErrorInfo{BLT_ERROR_PORT_PERMISSION, EACCES, 0}));
  EXPECT_TRUE(peer.Packets().empty());
}

TEST(SerialPortRates, StandardRatesOnly) {
  using OpenBlt::Session::TermiosSpeed;
  EXPECT_EQ(TermiosSpeed(115200), B115200);
  EXPECT_EQ(TermiosSpeed(9600), B9600);
  EXPECT_EQ(TermiosSpeed(57600), B57600);
  EXPECT_EQ(TermiosSpeed(230400), B230400);
  // Zero needs its own check because termios has a constant B0, which means hang up and is not a
  // rate.
  EXPECT_FALSE(TermiosSpeed(0));
  EXPECT_FALSE(TermiosSpeed(12345));
  // One above a standard rate: the match is exact, with no rounding to the nearest.
  EXPECT_FALSE(TermiosSpeed(115201));
}

#ifdef __linux__
// The one table of rates (SerialLine.h) and the termios names agree: Linux names every rate of it, each
// by a constant of its own.
TEST(SerialPortRates, LinuxNamesEveryStandardRate) {
  std::set<speed_t> names;
  for (const std::uint32_t rate : OpenBlt::Session::kStandardRates) {
    const std::optional<speed_t> name = OpenBlt::Session::TermiosSpeed(rate);
    // An ASSERT, because the next line reads the value and must not do so on an empty optional.
    ASSERT_TRUE(name.has_value()) << rate;
    // insert reports false when the constant is already in the set, which would mean that two
    // rates map to the same speed.
    EXPECT_TRUE(names.insert(*name).second) << rate << " shares its constant";
  }
}
#endif

}  // namespace
}  // namespace SessionTest
