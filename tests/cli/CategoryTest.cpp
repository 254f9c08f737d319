// The library's failure category reaches nativeflash's result for programs (--json: failure.category) for
// failures reached for real: a missing node, /dev/null, a FIFO, a regular file, a pty held by another
// program, a pty that another user may not open, an ECU that does not answer, one that answers with an error,
// a line that hangs up, an ECU without programming, a locked one; a missing file, a directory, a FIFO, an
// unreadable file, a malformed record, a file without data, data past 0xFFFFFFFF. Another user: setpriv as
// nobody (the tests run as root).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "EcuSimulator.h"
#include "FaultText.h"
#include "TempDir.h"
#include "ToolFiles.h"
#include "UniqueFd.h"

namespace CliTest {
namespace {

using nlohmann::json;
using TestSupport::ChildResult;

// What a case sets up: a scratch folder, a simulated ECU, a descriptor held open.
struct Scene {
  // Members are destroyed in reverse order: the held descriptor closes first, then the simulator
  // goes, and the folder with the case's files goes last.
  TestSupport::TempDir dir;
  std::optional<Sim::EcuSimulator> ecu;
  Common::UniqueFd holder;

  // Starts the simulator inside the scene and returns its pty's path. The path is of use only
  // while the scene lives, and a second call would replace the first simulator.
  std::string Ecu(Sim::Config config = {}) {
    ecu.emplace(std::move(config));
    ecu->Start();
    return ecu->SlavePath();
  }
  // `text` must be a fault that ParseFault understands, because its result is dereferenced without
  // a look at `error`.
  std::string EcuWithFault(const std::string& text) {
    std::string error;
    Sim::Config config;
    config.faults.push_back(*Sim::ParseFault(text, error));
    return Ecu(std::move(config));
  }
  // Nothing here opens the other end, so a program that opened the FIFO just for reading, in
  // blocking mode, would hang instead of reporting a failure.
  std::string Fifo(const std::string& name) {
    const std::string path = dir.File(name);
    ::mkfifo(path.c_str(), 0600);
    return path;
  }
};

// The command is a function because paths such as the pty's exist only once the test has built its
// scene; the table itself is made before any test runs.
struct CategoryCase {
  const char* name;
  // The program and its arguments, the firmware included.
  std::function<std::vector<std::string>(Scene&)> command;
  const char* kind;      // failure.kind
  const char* category;  // failure.category
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const CategoryCase& category, std::ostream* os) {
  *os << category.name;
}

// The demo firmware is the default file, so that in the port cases the line or the ECU is what
// fails.
std::vector<std::string> Port(const std::string& port, const std::string& file = kDemoFirmware) {
  return {kNativeflash, "--json", "--port", port, file};
}

// With the tool's own simulated ECU no port is needed, which leaves the file as the thing that
// fails.
std::vector<std::string> Simulated(const std::string& file) {
  return {kNativeflash, "--json", "--simulate", "--sim-baud", "0", file};
}

// Root passes ordinary permission checks, so a refusal needs another user. setpriv goes in front
// and runs the rest as its command: {nativeflash, --json, ...} becomes {setpriv, its options,
// nativeflash, --json, ...}. Clearing the groups keeps root's supplementary groups from granting
// access after all.
std::vector<std::string> AsNobody(std::vector<std::string> command) {
  command.insert(command.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return command;
}

class Category : public testing::TestWithParam<CategoryCase> {};

// Builds the scene, runs the command in it and checks the last line of standard output, where the
// result event is expected after any other events. The scene is a local of the test, so its ECU,
// files and held descriptor stay in place until the child has ended.
TEST_P(Category, ReachesTheResult) {
  Scene setup;
  std::vector<std::string> command = GetParam().command(setup);
  // Copied out before the erase, which removes the program's path and leaves only the arguments.
  const std::string program = command.front();
  command.erase(command.begin());
  const ChildResult result = TestSupport::RunChild(program, command);
  ASSERT_TRUE(result.exited) << Describe(result);
  EXPECT_EQ(result.exitCode, 1) << Describe(result);
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_FALSE(lines.empty()) << Describe(result);
  const json end = json::parse(lines.back());
  ASSERT_EQ(end["type"], "result") << end.dump();
  // Stops here when failure is null, since looking up a key in a null JSON value would throw.
  ASSERT_TRUE(end["failure"].is_object()) << end.dump();
  EXPECT_EQ(end["failure"]["kind"], GetParam().kind) << end.dump();
  EXPECT_EQ(end["failure"]["category"], GetParam().category) << end.dump();
}

// The expected kind tells the stage that failed: connect for the port and the session's start,
// flash for a failure after that, file for the firmware. Case names become part of the test names,
// so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cli, Category,
    testing::Values(
        CategoryCase{"MissingNode", [](Scene& s) { return Port(s.dir.File("ttyUSB9")); }, "connect",
                     "port-not-found"},
        CategoryCase{"DevNull", [](Scene&) { return Port("/dev/null"); }, "connect", "not-serial-port"},
        CategoryCase{"FifoAsPort", [](Scene& s) { return Port(s.Fifo("line")); }, "connect",
                     "not-serial-port"},
        CategoryCase{"RegularFileAsPort", [](Scene& s) { return Port(s.dir.Write("tty", "")); }, "connect",
                     "not-serial-port"},
        CategoryCase{"PortHeldByAnotherProgram",
                     [](Scene& s) {
                       const std::string port = s.Ecu();
                       // The descriptor is kept in the scene so that the line is still held while
                       // the child runs. O_CLOEXEC keeps the child from inheriting it, and
                       // O_NOCTTY keeps the pty from becoming the test's controlling terminal.
                       s.holder.Reset(::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
                       ::ioctl(s.holder.Get(), TIOCEXCL);
                       return Port(port);
                     },
                     "connect", "port-in-use"},
        CategoryCase{"PortOfAnotherUser", [](Scene& s) { return AsNobody(Port(s.Ecu())); }, "connect",
                     "port-permission"},
        CategoryCase{"NoAnswer", [](Scene& s) { return Port(s.EcuWithFault("silent-connect")); }, "connect",
                     "no-answer"},
        CategoryCase{"NoProgrammingResource",
                     [](Scene& s) {
                       Sim::Config config;
                       config.programmingResource = false;
                       return Port(s.Ecu(config));
                     },
                     "connect", "no-programming"},
        CategoryCase{"Locked",
                     [](Scene& s) {
                       Sim::Config config;
                       // A default-constructed Protection is enough to make the ECU count as
                       // locked.
                       config.protection = Sim::Protection{};
                       return Port(s.Ecu(config));
                     },
                     "connect", "ecu-locked"},
        CategoryCase{"ErrorAnswer", [](Scene& s) { return Port(s.EcuWithFault("error:PROGRAM_MAX#2")); },
                     "flash", "error-answer"},
        CategoryCase{"HangUp", [](Scene& s) { return Port(s.EcuWithFault("hangup:30")); }, "flash",
                     "line-lost"},
        CategoryCase{"MissingFile", [](Scene& s) { return Simulated(s.dir.File("fw.srec")); }, "file",
                     "file-not-found"},
        CategoryCase{"Directory", [](Scene& s) { return Simulated(s.dir.Path().string()); }, "file",
                     "file-not-regular"},
        CategoryCase{"FifoAsFile", [](Scene& s) { return Simulated(s.Fifo("fw.srec")); }, "file",
                     "file-not-regular"},
        CategoryCase{"UnreadableFile",
                     [](Scene& s) {
                       // The record itself is valid, and the folder is opened to other users
                       // below, so the file's own mode of 0 is what refuses the read.
                       const std::string file = s.dir.Write("fw.srec", S3Record(0x08004000, {1, 2, 3, 4}));
                       ::chmod(s.dir.Path().c_str(), 0755);
                       ::chmod(file.c_str(), 0);
                       return AsNobody(Simulated(file));
                     },
                     "file", "file-unreadable"},
        CategoryCase{"MalformedRecord",
                     [](Scene& s) {
                       std::string bad = S3Record(0x08004004, {5, 6, 7, 8});
                       // The last character is the line's end, so the one before it is the
                       // checksum's final digit. Swapping it for '0', or for '1' when it was '0'
                       // already, always changes the value but keeps a hex digit and the record's
                       // length.
                       bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';  // its checksum is wrong
                       return Simulated(s.dir.Write("fw.srec", S3Record(0x08004000, {1, 2, 3, 4}) + bad));
                     },
                     "file", "file-malformed"},
        CategoryCase{"NoData", [](Scene& s) { return Simulated(s.dir.Write("fw.srec", "S0030000FC\n")); },
                     "file", "file-no-data"},
        CategoryCase{"DataPastTheTop",
                     [](Scene& s) {
                       // Sixteen bytes from 0xFFFFFFF8 end at 0x100000008: eight fit below the
                       // 32-bit limit and eight lie past it.
                       return Simulated(
                           s.dir.Write("fw.srec", S3Record(0xFFFFFFF8, std::vector<std::uint8_t>(16))));
                     },
                     "file", "file-too-large"}),
    [](const testing::TestParamInfo<CategoryCase>& param) { return param.param.name; });

}  // namespace
}  // namespace CliTest
