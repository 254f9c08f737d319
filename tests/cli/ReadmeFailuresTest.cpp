// The README's failure lines (every fenced line that starts with "nativeflash: ") are what nativeflash
// prints: each is in the table here with a run that meets it, and the line the run prints is the README's
// with this run's own file, device, group and numbers in place of the README's.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "EcuSimulator.h"
#include "FaultText.h"
#include "Files.h"
#include "OtherUser.h"
#include "TempDir.h"
#include "ToolFiles.h"
#include "ToolProcess.h"
#include "UniqueFd.h"

namespace CliTest {
namespace {

using TestSupport::ChildResult;

// What a case sets up: a scratch folder, a simulated ECU, a descriptor held open.
struct ReadmeStage {
  // Members go in reverse order of declaration: the held descriptor closes first, then the
  // simulator goes, and the folder with the files made for the run goes last.
  TestSupport::TempDir dir;
  // Empty until Ecu() fills it, so a case that uses `--simulate` or a missing device starts no
  // simulator here.
  std::optional<Sim::EcuSimulator> ecu;
  Common::UniqueFd holder;

  // Builds and starts the simulator in place and returns the path to give as `--port`. A second
  // call in the same case would destroy the first simulator, so each case calls it once at most.
  std::string Ecu(Sim::Config config = {}) {
    ecu.emplace(std::move(config));
    ecu->Start();
    return ecu->SlavePath();
  }
  // `text` has to be in the form ParseFault accepts, because its result is dereferenced at once
  // and `error` is not looked at.
  std::string EcuWithFault(const std::string& text) {
    std::string error;
    Sim::Config config;
    config.faults.push_back(*Sim::ParseFault(text, error));
    return Ecu(std::move(config));
  }
  // Counts the packets so far whose first byte is `command`, which is where XCP puts the command
  // code. Needs a simulator in `ecu`. The watch callbacks ask it while the run is still going, to
  // time a signal by what the ECU has received.
  std::size_t Received(std::uint8_t command) const {
    const std::vector<Sim::ReceivedCommand> commands = ecu->Commands();
    // An empty packet has no first byte, so it is ruled out before the index.
    return static_cast<std::size_t>(std::count_if(commands.begin(), commands.end(), [&](const auto& c) {
      return !c.packet.empty() && c.packet[0] == command;
    }));
  }
};

// How a run went, and how its line differs from the README's: `same` the README's texts that stand for this
// run's (a device, a file), `any` those that stand for a number of the run's own (as a regular expression).
struct ReadmeRun {
  ChildResult result;
  // Replaced as plain text at every place in the line, pair after pair, before the line is escaped
  // for the regular expression.
  std::vector<std::pair<std::string, std::string>> same;
  // The first text is the README's and is looked up literally; the second goes into the pattern
  // unescaped. Only the first place where the README's text occurs is replaced.
  std::vector<std::pair<std::string, std::string>> any;
  // Empty when the run was made; otherwise the test is skipped with this text and nothing is
  // compared.
  std::string skip;  // why the run cannot be made here
};

// One README line and the run that should print it. `name` becomes part of the test's name, so it
// must be unique and made of letters and digits.
struct ReadmeCase {
  const char* name;
  // Must equal the README's line character for character, as the completeness test compares the
  // two as they stand, before any replacement.
  const char* line;  // as the README has it
  // Works on a stage owned by the test, so the device and the files outlive the run.
  std::function<ReadmeRun(ReadmeStage&)> run;
};

// GoogleTest finds this by its name and signature when it prints a parameter; without it a failing
// case would be shown as the raw bytes of the struct.
void PrintTo(const ReadmeCase& readme, std::ostream* os) {
  *os << readme.name;
}

// Runs the tool to its end and wraps the outcome. `any` and `skip` stay empty; a case that needs
// them, or more pairs in `same`, adds them to the returned value.
ReadmeRun RunFor(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>> same = {},
                 const ToolProcess& process = {}) {
  return ReadmeRun{RunTool(args, process), std::move(same), {}, ""};
}

// The demo firmware flashed onto nativeflash's own simulated ECU, unpaced, with these options.
ReadmeRun OnTheSimulator(std::vector<std::string> options) {
  // The simulator's options come first, then the case's own, and the firmware file last.
  std::vector<std::string> args{"--simulate", "--sim-baud", "0"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(kDemoFirmware);
  return RunFor(args, {{"demo.srec", kDemoFirmware}});
}

// The name of the group that owns the device, for the place where the README says dialout. A group
// without a name gives its number, and a device that cannot be looked at gives "?".
std::string GroupOfDevice(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return "?";
  }
  // The entry lies in storage that the C library reuses, so the name is copied into the returned
  // string before anything else can ask for a group.
  const group* entry = ::getgrgid(info.st_gid);
  return entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
}

// Puts a backslash before each character that has a meaning in a regular expression, so the text
// matches only itself: "0.9" becomes "0\.9" and "(no try)" becomes "\(no try\)". In the
// replacement, $& stands for the character found.
std::string RegexEscaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

// The README's line as this run prints it: its texts replaced by the run's, its numbers by patterns.
std::regex ReadmeLineAsRun(std::string line, const ReadmeRun& seen) {
  // This comes before the escaping, because the run's own paths contain dots that must be escaped
  // with the rest of the line.
  for (const auto& [readme, own] : seen.same) {
    // The search goes on behind the inserted text. A run's path often contains the README's text,
    // as a scratch path ending in "bad.srec" does, and searching it again would never end.
    for (std::size_t at = line.find(readme); at != std::string::npos;
         at = line.find(readme, at + own.size())) {
      line.replace(at, readme.size(), own);
    }
  }
  // From here on the line is a pattern, in which only the texts of `any` will stand for something
  // other than themselves.
  std::string pattern = RegexEscaped(line);
  for (const auto& [readme, own] : seen.any) {
    // The pattern is escaped already, so the README's text must be escaped the same way to be
    // found: "0.9" is looked up as "0\.9", and "[0-9]\.[0-9]" takes its place.
    const std::string escaped = RegexEscaped(readme);
    const std::size_t at = pattern.find(escaped);
    if (at != std::string::npos) {
      pattern.replace(at, escaped.size(), own);
    }
  }
  return std::regex(pattern);
}

// Built at the first call and shared by the completeness test and the parameterised one, so both
// see the same table. The lambdas run only when their case does.
const std::vector<ReadmeCase>& ReadmeCases() {
  static const std::vector<ReadmeCase> cases = {
      {"PortNotFound",
       "nativeflash: cannot open /dev/ttyUSB9: No such file or directory (BltSessionStart() failed. Could "
       "not "
       "establish XCP connection with the ECU bootloader.)",
       [](ReadmeStage& s) {
         // Only a path in the scratch folder: nothing is created there, so opening it fails with
         // "No such file or directory".
         const std::string port = s.dir.File("ttyUSB9");
         return RunFor({"--port", port, kDemoFirmware}, {{"/dev/ttyUSB9", port}});
       }},
      {"PortOfAnotherUser",
       "nativeflash: cannot open /dev/ttyUSB0: Permission denied; it belongs to the group dialout: add "
       "yourself "
       "with sudo usermod -aG dialout \"$USER\", then log in again (BltSessionStart() failed. Could not "
       "establish "
       "XCP connection with the ECU bootloader.)",
       [](ReadmeStage& s) {
         const std::string port = s.Ecu();
         // The simulator's device belongs to the user running the test, so the tool is started as
         // another user to be refused. Where that cannot be done, the refusal becomes the reason
         // to skip.
         const TestSupport::OtherUserRun run =
             TestSupport::RunAsNobody(kNativeflash, {"--port", port, kDemoFirmware});
         // The port is replaced once and the group twice, in the explanation and in the usermod
         // command. Both depend on the machine, so neither can be fixed in the table.
         return ReadmeRun{run.result,
                          {{"/dev/ttyUSB0", port}, {"dialout", GroupOfDevice(port)}},
                          {},
                          run.ran ? "" : run.refusal};
       }},
      {"PortInUse",
       "nativeflash: cannot open /dev/ttyUSB0: in exclusive use by another program (Device or resource busy) "
       "(BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.)",
       [](ReadmeStage& s) {
         const std::string port = s.Ecu();
         // The stage keeps this descriptor open for the whole run, since the exclusive mode set
         // next makes other unprivileged opens fail with EBUSY. O_NOCTTY keeps the terminal from
         // becoming the test's controlling one, and O_CLOEXEC keeps the descriptor out of the
         // started tool.
         s.holder.Reset(::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
         ::ioctl(s.holder.Get(), TIOCEXCL);
         return RunFor({"--port", port, kDemoFirmware}, {{"/dev/ttyUSB0", port}});
       }},
      {"NoAnswerToConnect",
       "nativeflash: no answer to CONNECT: is the ECU in its bootloader? reset it and try again, or use "
       "--wait "
       "SECONDS (BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader. (no "
       "answer "
       "to CONNECT on /dev/ttyUSB0 within 20 tries of 50 ms))",
       [](ReadmeStage& s) {
         // The device opens normally and only CONNECT stays unanswered, so the run fails after its
         // 20 tries of 50 ms, about one second.
         const std::string port = s.EcuWithFault("silent-connect");
         return RunFor({"--port", port, kDemoFirmware}, {{"/dev/ttyUSB0", port}});
       }},
      {"MalformedFile",
       "nativeflash: bad.srec: line 2: checksum 0xC3, expected 0x8A (BltFirmwareLoadFromFile() failed. File "
       "may "
       "be missing or corrupt.); nothing was sent to the ECU",
       [](ReadmeStage& s) {
         // The second record's checksum is 0x8A: 0xC3 stands in its place.
         std::string second = TestSupport::SRecord('3', 0x08004004, {0x20, 0, 0, 0});
         second.replace(second.size() - 2, 2, "C3");
         const std::string file = s.dir.Write(
             "bad.srec", TestSupport::SRecord('3', 0x08004000, {1, 2, 3, 4}) + "\n" + second + "\n");
         return RunFor({"--simulate", file}, {{"bad.srec", file}});
       }},
      {"MissingFile",
       "nativeflash: none.srec: cannot open: No such file or directory (BltFirmwareLoadFromFile() failed. "
       "File "
       "may be missing or corrupt.); nothing was sent to the ECU",
       [](ReadmeStage& s) {
         const std::string file = s.dir.File("none.srec");
         return RunFor({"--simulate", file}, {{"none.srec", file}});
       }},
      {"FileWithoutData",
       "nativeflash: empty.srec: no data records (Firmware file is empty or contains zero valid segments.); "
       "nothing was sent to the ECU",
       [](ReadmeStage& s) {
         // A header record alone is well formed, so the file is read without an error and fails
         // only for having nothing to program.
         const std::string file = s.dir.Write("empty.srec", "S00600004844521B\n");
         return RunFor({"--simulate", file}, {{"empty.srec", file}});
       }},
      {"ProgrammingRefused",
       "nativeflash: flashing demo.srec failed: BltSessionWriteData() failed at base address: 134236416 "
       "(PROGRAM_MAX at 0x08004900: error 0x31 ERR_GENERIC)",
       [](ReadmeStage&) {
         // Each block of 256 bytes has one PROGRAM_MAX, so the tenth belongs to the block at
         // 0x08004000 + 9 * 0x100 = 0x08004900. The decimal 134236416 in the line is the same
         // address.
         return OnTheSimulator({"--sim-fault", "error:PROGRAM_MAX#10"});
       }},
      {"MemoryDiffers",
       "nativeflash: verifying demo.srec failed: the ECU's memory differs from the file (verify at "
       "0x08004188: "
       "expected 0x4E, read 0x78)",
       [](ReadmeStage&) {
         // Two places far apart differ, the written signature and the flipped packet, so neither
         // the single-byte nor the one-word wording fits. The line names the lower address.
         return OnTheSimulator(
             {"--sim-signature-at", "0x08004188", "--sim-fault", "flip:PROGRAM_MAX@0x08010100"});
       }},
      {"SingleByteDiffers",
       "nativeflash: verifying demo.srec failed: the ECU's memory differs from the file in a single byte, at "
       "0x080046FD: likely a transmission error: flash again (verify at 0x080046FD: expected 0x70, read "
       "0x71)",
       [](ReadmeStage&) {
         // The seventh block starts at 0x08004600 and so holds the address in the line. 0x70 and
         // 0x71 differ in a single bit, and no other byte differs, which is what the advice to
         // flash again rests on.
         return OnTheSimulator({"--sim-fault", "flip:PROGRAM_MAX#7"});
       }},
      {"OneWordDiffers",
       "nativeflash: verifying demo.srec failed: the ECU's memory differs only in the 32-bit word at "
       "0x08004188: "
       "if the bootloader writes its checksum there, pass --verify-skip 0x08004188:4 (verify at 0x08004188: "
       "expected 0x4E, read 0xB4)",
       [](ReadmeStage&) {
         // With no fault besides the signature, all differences lie in the four bytes from
         // 0x08004188, so the line can offer exactly that word to `--verify-skip`.
         return OnTheSimulator({"--sim-signature-at", "0x08004188"});
       }},
      {"NoChecksumWhileProgramming",
       "nativeflash: verifying demo.srec failed: the ECU cannot be verified: it answers BUILD_CHECKSUM at "
       "0x08004000 with ERR_PGM_ACTIVE (no checksum while programming is active); pass --no-verify to flash "
       "it "
       "without verifying",
       [](ReadmeStage&) { return OnTheSimulator({"--sim-refuse-reads-while-programming"}); }},
      {"AdditiveChecksumOnly",
       "nativeflash: verifying demo.srec failed: the ECU cannot be verified: checked by ADD_11 checksum "
       "only: "
       "errors that cancel are not caught; pass --verify checksum to accept it (weak), or --no-verify to "
       "flash "
       "it without verifying",
       [](ReadmeStage&) {
         // Both options are needed: the additive checksum is weak, and without upload the memory
         // cannot be read back for a real comparison.
         return OnTheSimulator({"--sim-checksum", "ADD_11", "--sim-no-upload"});
       }},
      {"VerifyOnlyFindsADifference",
       "nativeflash: demo.srec differs from the ECU's memory, first at 0x08004100 (verify at 0x08004100: "
       "expected 0x63, read 0x9C)",
       [](ReadmeStage& s) {
         // Inverting the byte turns 0x63 into 0x9C, the two values in the line. The altered file
         // is what the simulated memory starts with, and the intact demo is what it is compared
         // with.
         const std::string other = WriteDemoWithByteInverted(s.dir.File("other.srec"), 0x08004100);
         return OnTheSimulator({"--verify-only", "--sim-memory", other});
       }},
      {"VerifyOnlyWithoutChecksumWhileProgramming",
       "nativeflash: verifying demo.srec failed: the ECU cannot be verified: it answers BUILD_CHECKSUM at "
       "0x08004000 with ERR_PGM_ACTIVE (no checksum while programming is active; a session that programmed "
       "nothing does not end programming)",
       [](ReadmeStage&) {
         // The memory holds the very file that is compared, so only the refused checksum can fail
         // the run. The README's line leaves out `--no-verify` here, as it would leave
         // `--verify-only` nothing to do.
         return OnTheSimulator(
             {"--verify-only", "--sim-memory", kDemoFirmware, "--sim-refuse-reads-while-programming"});
       }},
      {"VerifyOnlyByAnAdditiveChecksumOnly",
       "nativeflash: verifying demo.srec failed: the ECU cannot be verified: checked by ADD_11 checksum "
       "only: "
       "errors that cancel are not caught; pass --verify checksum to accept it (weak)",
       [](ReadmeStage&) {
         return OnTheSimulator(
             {"--verify-only", "--sim-memory", kDemoFirmware, "--sim-checksum", "ADD_11", "--sim-no-upload"});
       }},
      {"LockedWithoutAKeySource",
       "nativeflash: the ECU is locked; give the ECU maker's key library with --seed-key LIBRARY (or "
       "NATIVEFLASH_SEED_KEY) (BltSessionStart() failed. Could not establish XCP connection with the ECU "
       "bootloader. (the ECU is locked: programming needs a key (GET_STATUS: PROTECTION 0x10), and no key "
       "source is given: name a key library (seedKeyFile, BltSessionSetKeyLibrary) or set a key callback "
       "(BltSessionSetKeyCallback)))",
       [](ReadmeStage&) {
         // Protection is on and no `--seed-key` is given, so the session start fails before any
         // programming.
         return OnTheSimulator({"--sim-protect", "example"});
       }},
      {"KeyRefused",
       "nativeflash: the ECU refused the key; nativeflash does not try again: make sure the key library is "
       "the "
       "one for this ECU first (BltSessionStart() failed. Could not establish XCP connection with the ECU "
       "bootloader. (UNLOCK: the ECU refuses the key from key library ./libexample_seedkey.so (error 0x25 "
       "ERR_ACCESS_LOCKED); no other key is sent, as ECUs count wrong keys and may lock themselves for "
       "good))",
       [](ReadmeStage&) {
         // The library loads and delivers a key, which this kind of protection turns down; the
         // failure is therefore the ECU's and not the library's.
         ReadmeRun seen = OnTheSimulator({"--sim-protect", "reject:4", "--seed-key", kExampleKeyLibrary});
         seen.same.emplace_back("./libexample_seedkey.so", kExampleKeyLibrary);
         return seen;
       }},
      {"KeyLibraryCannotBeLoaded",
       "nativeflash: key library ./libkey.so: cannot be loaded: ./libkey.so: cannot open shared object file: "
       "No such file or directory (BltSessionStart() failed. Could not establish XCP connection with the ECU "
       "bootloader.)",
       [](ReadmeStage& s) {
         // Never created, so the loader itself fails. Its message repeats the path, and the pair
         // added below replaces both places.
         const std::string missing = s.dir.File("libkey.so");
         ReadmeRun seen = OnTheSimulator({"--sim-protect", "example", "--seed-key", missing});
         seen.same.emplace_back("./libkey.so", missing);
         return seen;
       }},
      {"FileChanged",
       "nativeflash: flashing demo.srec failed: the file changed while it was being flashed; nothing was "
       "sent to "
       "the ECU's flash",
       [](ReadmeStage& s) {
         // Checked, then replaced while nativeflash waits for the device, which appears only then.
         const std::string file =
             s.dir.Write("demo.srec", TestSupport::SRecordFile(0x08004000, TestSupport::Pattern(4096)));
         // A name that does not exist yet. The simulator is already running under its own path,
         // and the link made later is what lets the device "appear".
         const std::string link = s.dir.File("ttyECU");
         const std::string port = s.Ecu();
         ToolProcess process;
         // Looks at the tool's output while it runs. `replaced` lives in the lambda, so the swap
         // is made once however often the text is seen.
         process.watch = [&, replaced = false](pid_t, const std::string& out, const std::string&) mutable {
           if (!replaced && Contains(out, "waiting for the bootloader on " + link)) {
             replaced = true;
             // The file has to change before the link is made. The other way round, nativeflash
             // could connect and read the old content first. The new data has the same length and
             // addresses, so only its content tells the two apart.
             TestSupport::WriteFile(file,
                                    TestSupport::SRecordFile(0x08004000, TestSupport::Pattern(4096, 7)));
             ::symlink(port.c_str(), link.c_str());
           }
         };
         return RunFor({"--wait", "20", "--port", link, file}, {{"demo.srec", file}}, process);
       }},
      {"EndOfProgrammingRefused",
       "nativeflash: ending the programming of demo.srec failed: the ECU refused the end of programming; its "
       "flash may be incomplete (PROGRAM (end of programming): error 0x32 ERR_VERIFY)",
       // The demo takes 80 blocks of 256 bytes, each ending in a PROGRAM: the 81st ends the sequence.
       [](ReadmeStage&) {
         // The last part of the fault picks the error: VERIFY gives 0x32, where
         // ProgrammingRefused, which names none, gets ERR_GENERIC.
         return OnTheSimulator({"--no-verify", "--sim-fault", "error:PROGRAM#81:VERIFY"});
       }},
      {"Interrupted",
       "nativeflash: interrupted by SIGINT while programming at 63%; the session is closed, the ECU's flash "
       "is "
       "incomplete",
       [](ReadmeStage& s) {
         // Pacing makes the programming last long enough for a signal to land in it: the demo's
         // 20480 bytes alone take about 1.8 s at 115200 baud with ten bits a byte.
         Sim::Config paced;
         paced.baudRate = 115200;
         const std::string port = s.Ecu(paced);
         ToolProcess process;
         process.watch = [&, sent = false](pid_t child, const std::string& out, const std::string&) mutable {
           // The percentage is padded to three places, so two spaces and a 5 match "programming
           // 50%" to "programming  59%", but not 5 %, which has three spaces. Programming covers
           // 33 % to 66 % of the job, so this is well inside it.
           if (!sent && Contains(out, "programming  5")) {
             sent = true;
             kill(child, SIGINT);
           }
         };
         ReadmeRun seen = RunFor({"--port", port, kDemoFirmware}, {}, process);
         // The run goes on between the line seen and the signal's arrival, so the percentage
         // cannot be foretold.
         seen.any = {{"63", "[0-9]+"}};
         return seen;
       }},
      {"InterruptWaitsForASilentEcu",
       "nativeflash: interrupted; waiting up to 0.9 s more for the ECU's answer to PROGRAM_MAX, then the "
       "session is closed (again to give the port up at once)",
       [](ReadmeStage& s) {
         s.EcuWithFault("silent:PROGRAM_MAX#20");
         ToolProcess process;
         // The signal goes out once only, because a second one makes nativeflash give the port up
         // at once instead of waiting for the answer.
         process.watch = [&, sent = false](pid_t child, const std::string&, const std::string&) mutable {
           // 0xC9 is the code of PROGRAM_MAX. Once the 20th has arrived it will get no answer, so
           // nativeflash is certain to be waiting when the signal comes.
           if (!sent && s.Received(0xC9) >= 20) {
             sent = true;
             kill(child, SIGINT);
           }
         };
         ReadmeRun seen = RunFor({"--port", s.ecu->SlavePath(), kDemoFirmware}, {}, process);
         // What is left of the 1000 ms timeout depends on when the signal lands.
         seen.any = {{"0.9", "[0-9]\\.[0-9]"}};
         return seen;
       }},
      {"InterruptedWhileTheEcuWasSilent",
       "nativeflash: interrupted by SIGINT while programming at 40%; the ECU did not answer PROGRAM_MAX (no "
       "answer to PROGRAM_MAX at 0x08005300 within 1000 ms); the session is closed, the ECU's flash is "
       "incomplete",
       [](ReadmeStage& s) {
         // The 20th PROGRAM_MAX, the first packet of the 20th block: the flash stands where 19 blocks left
         // it.
         s.EcuWithFault("silent:PROGRAM_MAX#20");
         ToolProcess process;
         process.watch = [&, sent = false](pid_t child, const std::string&, const std::string&) mutable {
           // The same moment as in the case before, but here the closing line is checked. The
           // silent packet fixes where the run stops, so 40 % and 0x08005300, which is 0x08004000
           // + 19 * 0x100, are compared exactly.
           if (!sent && s.Received(0xC9) >= 20) {
             sent = true;
             kill(child, SIGINT);
           }
         };
         return RunFor({"--port", s.ecu->SlavePath(), kDemoFirmware}, {}, process);
       }},
      {"WaitRunsOut",
       "nativeflash: waiting for the bootloader on /dev/pts/0 failed: no connection within 2 s and 2 tries, "
       "the "
       "last: BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader. (no "
       "answer "
       "to CONNECT on /dev/pts/0 within 20 tries of 50 ms)",
       [](ReadmeStage& s) {
         Sim::Config booting;
         // Far longer than the two seconds of waiting: the port can be opened, but each CONNECT
         // stays unanswered.
         booting.bootDelay = std::chrono::minutes(10);
         const std::string port = s.Ecu(booting);
         ReadmeRun seen = RunFor({"--port", port, "--wait", "2", kDemoFirmware}, {{"/dev/pts/0", port}});
         // The longer text keeps the pattern off the "2 s" before it, which is the option's own
         // value and must match exactly.
         seen.any = {{"and 2 tries", "and [0-9]+ tr(y|ies)"}};  // each try takes a second
         return seen;
       }},
      {"DeviceNeverAppears",
       "nativeflash: waiting for the bootloader on /dev/ttyUSB0 failed: /dev/ttyUSB0 did not appear within 1 "
       "s "
       "(no try)",
       [](ReadmeStage& s) {
         // Nothing ever creates this path, so the wait ends without one attempt to connect.
         const std::string port = s.dir.File("ttyUSB0");
         return RunFor({"--port", port, "--wait", "1", kDemoFirmware}, {{"/dev/ttyUSB0", port}});
       }},
      {"InterruptedWhileWaiting",
       "nativeflash: interrupted by SIGINT while waiting for the bootloader on /dev/ttyUSB0; nothing was "
       "sent to "
       "the ECU's flash",
       [](ReadmeStage& s) {
         Sim::Config booting;
         // Keeps the ECU silent so that the wait is still going when the signal comes.
         booting.bootDelay = std::chrono::minutes(10);
         const std::string port = s.Ecu(booting);
         ToolProcess process;
         process.watch = [&, sent = false](pid_t child, const std::string& out, const std::string&) mutable {
           // Waits for the message, so that the signal meets the tool in its waiting and not while
           // it is starting up.
           if (!sent && Contains(out, "waiting for the bootloader on")) {
             sent = true;
             kill(child, SIGINT);
           }
         };
         return RunFor({"--wait", "600", "--port", port, kDemoFirmware}, {{"/dev/ttyUSB0", port}}, process);
       }},
  };
  return cases;
}

// The fenced lines of the README that start with "nativeflash: ".
std::vector<std::string> ReadmeFailureLines() {
  std::vector<std::string> lines;
  bool fenced = false;
  for (const std::string& line : TestSupport::Lines(TestSupport::ReadFile(README_PATH))) {
    // Opening and closing fences look alike from their first three characters, so each one flips
    // the state; a language name behind an opening fence does no harm.
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
    } else if (fenced && line.rfind("nativeflash: ", 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Checks both directions: a line added to the README needs a case, and a case whose line was
// reworded or removed is reported too.
TEST(ReadmeFailures, EveryLineOfTheReadmeHasItsRunAndEveryRunItsLine) {
  const std::vector<std::string> readme = ReadmeFailureLines();
  // Without this, a README that yields no lines would pass the first loop unchecked.
  ASSERT_FALSE(readme.empty()) << "no failure lines found in " << README_PATH;
  for (const std::string& line : readme) {
    EXPECT_TRUE(std::any_of(ReadmeCases().begin(), ReadmeCases().end(),
                            [&](const ReadmeCase& c) { return c.line == line; }))
        << "no run here for the README's line:\n"
        << line;
  }
  for (const ReadmeCase& c : ReadmeCases()) {
    EXPECT_NE(std::find(readme.begin(), readme.end(), c.line), readme.end())
        << c.name << ": the README no longer has this line:\n"
        << c.line;
  }
}

class ReadmeFailure : public testing::TestWithParam<ReadmeCase> {};

TEST_P(ReadmeFailure, IsWhatNativeflashPrints) {
  // Declared before the run and kept to the end of the test, so the simulator and the files are
  // there as long as the tool needs them.
  ReadmeStage stage;
  const ReadmeRun seen = GetParam().run(stage);
  if (!seen.skip.empty()) {
    GTEST_SKIP() << seen.skip;
  }
  // The interrupted runs must end by exiting too, and not by being killed by the signal.
  ASSERT_TRUE(seen.result.exited) << Describe(seen.result);
  const std::regex expected = ReadmeLineAsRun(GetParam().line, seen);
  const std::vector<std::string> lines = Lines(seen.result.err);
  // One line of the error output has to match from end to end; others, such as the notice printed
  // at an interrupt, may stand beside it.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&](const std::string& line) { return std::regex_match(line, expected); }))
      << "README:\n"
      << GetParam().line << "\n"
      << Describe(seen.result);
}

INSTANTIATE_TEST_SUITE_P(Cli, ReadmeFailure, testing::ValuesIn(ReadmeCases()),
                         [](const testing::TestParamInfo<ReadmeCase>& param) { return param.param.name; });

}  // namespace
}  // namespace CliTest
