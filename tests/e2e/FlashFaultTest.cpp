// The simulator's faults against the whole chain: each gives the component's documented log line and false
// (or, where the protocol rides it out, a correct flash), with the library's reason for it; afterwards the
// port is free and a new session flashes the file.
#include <unistd.h>

#include <ostream>

#include "E2eFixture.h"
#include "openblt_ext.h"

namespace E2e {
namespace {

using Core::Utils::AppLogger;
using Sim::Fault;
using Sim::FaultKind;

// The step expected to fail. None means that the session rides the fault out and the flash must
// end up correct.
enum class Stage { Start, Flash, None };

struct FaultCase {
  // Used as the suffix of the test's name, so it must be unique and hold only characters that
  // GoogleTest accepts there.
  const char* name;
  std::vector<Fault> faults;
  Stage fails;
  std::string error;   // the component's Error line
  std::string reason;  // BltSessionGetLastError() right after the failing call; "{port}" stands for the port
  // False for the two cases whose fault would go on troubling a second session: the slave that
  // stays silent at CONNECT and the one that stays busy.
  bool sameSimulatorAfterwards;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FaultCase. Failure messages then show the case's name instead of its raw bytes.
void PrintTo(const FaultCase& fault, std::ostream* out) {
  *out << fault.name;
}

constexpr char kStartFailed[] =
    "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.";

// The component logs the base address in decimal while the library's reason has it in hexadecimal:
// 0x08010000 appears here as 134283264.
std::string Erase(std::uint32_t address) {
  return "BltSessionClearMemory() failed at base address: " + std::to_string(address);
}

// Takes the start of the 256-byte write block, not the address of the failing command. A PROGRAM
// refused at 0x080104FE is logged with 0x08010400.
std::string Write(std::uint32_t address) {
  return "BltSessionWriteData() failed at base address: " + std::to_string(address);
}

// Occurrences count from 1, so the default strikes the first such command, and 3 with 0xD1 strikes
// the third PROGRAM_CLEAR. Faults not tied to one command pass 0 as the command.
Fault At(FaultKind kind, std::uint8_t command, std::uint32_t occurrence = 1) {
  Fault fault;
  fault.kind = kind;
  fault.command = command;
  fault.occurrence = occurrence;
  return fault;
}

// The address need not be the start of a packet: 0x08011234 strikes the PROGRAM_MAX that begins at
// 0x08011200 and carries 254 bytes.
Fault AtAddress(FaultKind kind, std::uint8_t command, std::uint32_t address, std::uint8_t errorCode = 0x31) {
  Fault fault = At(kind, command);
  fault.address = address;
  fault.errorCode = errorCode;
  return fault;
}

// The meaning of count depends on the kind: for Busy it is how many busy answers are given, for
// HangUp the number of the command, from the start of the session, at which the line drops.
Fault Counted(FaultKind kind, std::uint8_t command, std::uint32_t count) {
  Fault fault = At(kind, command);
  fault.count = count;
  return fault;
}

// The pty's name is known only once the simulator runs, so the table holds a placeholder. Only the
// first one is replaced, and text without one comes back unchanged; the 6 is the length of
// "{port}".
std::string WithPort(std::string text, const std::string& port) {
  const std::size_t at = text.find("{port}");
  if (at != std::string::npos) {
    text.replace(at, 6, port);
  }
  return text;
}

// One segment of 65792 bytes: erase blocks at 0x08010000, 0x08018000 and 0x08020000; 257 write blocks, each
// one PROGRAM_MAX of 254 bytes and one PROGRAM of 2.
const std::vector<Segment>& Firmware() {
  // Built on first use and then shared by all cases, so the pattern is made once and not during
  // static initialisation.
  static const std::vector<Segment> segments{{0x08010000, Pattern(0x10100, 42)}};
  return segments;
}

class FlashFault : public E2eFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FlashFault, IsLoggedAndLeavesThePortFreeForANewSession) {
  const FaultCase& fault = GetParam();
  Sim::Config config;
  config.faults = fault.faults;
  Sim::EcuSimulator& simulator = StartSimulator(config);
  const std::string port = simulator.SlavePath();
  const std::string file = MakeSrecFile(dir_, "firmware.srec", Firmware());

  // Lives outside the block below, because the flasher must be destroyed before the port is
  // checked while the reason is still needed afterwards.
  std::string reason;
  {
    Native::NativeFlasher flasher;
    const std::u16string wide = Wide(port);
    const bool started = flasher.InitializeBootloader(std::u16string_view(wide), {}, {});
    if (fault.fails == Stage::Start) {
      EXPECT_FALSE(started);
      reason = BltSessionGetLastError();
    } else {
      ASSERT_TRUE(started) << BltSessionGetLastError();
      const bool flashed = Flash(flasher, file);
      // Copied before CloseBootloader makes further library calls, which could replace the last
      // error. For a fault that is ridden out, the text must be empty.
      reason = BltSessionGetLastError();
      EXPECT_EQ(flashed, fault.fails == Stage::None);
    }
    // Closing must succeed after every fault, including a failed start and a line that hung up.
    EXPECT_TRUE(flasher.CloseBootloader());
  }
  const std::vector<std::string> expectedErrors =
      fault.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{fault.error};
  // Checked before the second session adds its lines. The whole list is compared, so a failure
  // must log exactly one error and a ridden-out fault none.
  EXPECT_EQ(log_.Messages(AppLogger::LogLevel::Error), expectedErrors);
  EXPECT_EQ(reason, WithPort(fault.reason, port));
  if (fault.fails == Stage::None) {
    EXPECT_EQ(CheckMemory(simulator, Firmware(), 0xFF), "");
  }

  // Only a privileged simulator can hang up the exclusive line virtually and keep the pty; otherwise it
  // closes the pty, and the port is gone with it.
  const bool portGone = simulator.HungUp() && ::geteuid() != 0;
  if (!portGone) {
    EXPECT_TRUE(TestSupport::PortIsFree(port));
  }
  // A reused simulator still carries its fault configuration, so the session below also shows that
  // the fault does not strike again. A fresh one is needed when the port vanished with its pty.
  Sim::EcuSimulator& next =
      fault.sameSimulatorAfterwards && !portGone ? simulator : StartSimulator(Sim::Config{});
  ASSERT_TRUE(FlashSession(next, file)) << BltSessionGetLastError();
  EXPECT_EQ(CheckMemory(next, Firmware(), 0xFF), "");
}

// The expected addresses follow from the command order. HangUp at 5 falls on the first
// PROGRAM_CLEAR, after three start commands and a SET_MTA. HangUp at 20 comes after 3 start
// commands, 6 for erasing and one SET_MTA; commands 11 to 18 write four blocks, 19 is the fifth
// PROGRAM_MAX and 20 its PROGRAM at 0x080104FE. Changing the firmware's size or address shifts
// these numbers.
INSTANTIATE_TEST_SUITE_P(
    Faults, FlashFault,
    ::testing::Values(
        FaultCase{"SilentConnect",
                  {At(FaultKind::SilentConnect, 0)},
                  Stage::Start,
                  kStartFailed,
                  "no answer to CONNECT on {port} within 20 tries of 50 ms",
                  false},
        FaultCase{"ErrorAtConnect",
                  {At(FaultKind::ErrorAtCommand, 0xFF)},
                  Stage::Start,
                  kStartFailed,
                  "CONNECT: error 0x31 ERR_GENERIC",
                  true},
        FaultCase{"GarbledConnect",
                  {At(FaultKind::Garble, 0xFF)},
                  Stage::Start,
                  kStartFailed,
                  "CONNECT: answer starts with 0xA5, neither 0xFF nor 0xFE",
                  true},
        FaultCase{"TruncatedConnectIsTriedAgain", {At(FaultKind::Truncate, 0xFF)}, Stage::None, "", "", true},
        FaultCase{"SilentProgramStart",
                  {At(FaultKind::SilentAtCommand, 0xD2)},
                  Stage::Start,
                  kStartFailed,
                  "no answer to PROGRAM_START within 2000 ms",
                  true},
        FaultCase{"HangUpAtGetStatus",
                  {Counted(FaultKind::HangUp, 0, 2)},
                  Stage::Start,
                  kStartFailed,
                  "{port}: line hung up (Input/output error) during GET_STATUS",
                  true},
        FaultCase{"RefusedThirdEraseBlock",
                  {At(FaultKind::ErrorAtCommand, 0xD1, 3)},
                  Stage::Flash,
                  Erase(0x08020000),
                  "PROGRAM_CLEAR at 0x08020000: error 0x31 ERR_GENERIC",
                  true},
        FaultCase{"SilentSetMtaAtTheSecondEraseBlock",
                  {AtAddress(FaultKind::SilentAtCommand, 0xF6, 0x08018000)},
                  Stage::Flash,
                  Erase(0x08018000),
                  "no answer to SET_MTA at 0x08018000 within 1000 ms",
                  true},
        FaultCase{"BusyEraseWithinT7", {Counted(FaultKind::Busy, 0xD1, 5)}, Stage::None, "", "", true},
        FaultCase{"BusyEraseBeyondT7",
                  {Counted(FaultKind::Busy, 0xD1, 1000000)},
                  Stage::Flash,
                  Erase(0x08010000),
                  "PROGRAM_CLEAR at 0x08010000: slave still busy (ERR_CMD_BUSY) 2000 ms after its first busy "
                  "answer",
                  false},
        FaultCase{"HangUpDuringErase",
                  {Counted(FaultKind::HangUp, 0, 5)},
                  Stage::Flash,
                  Erase(0x08010000),
                  "{port}: line hung up (Input/output error) during PROGRAM_CLEAR at 0x08010000",
                  true},
        FaultCase{"RefusedWriteAtAnAddress",
                  {AtAddress(FaultKind::ErrorAtCommand, 0xC9, 0x08011234, 0x24)},
                  Stage::Flash,
                  Write(0x08011200),
                  "PROGRAM_MAX at 0x08011200: error 0x24 ERR_ACCESS_DENIED",
                  true},
        FaultCase{"SilentFifthProgram",
                  {At(FaultKind::SilentAtCommand, 0xD0, 5)},
                  Stage::Flash,
                  Write(0x08010400),
                  "no answer to PROGRAM at 0x080104FE within 1000 ms",
                  true},
        FaultCase{"GarbledSecondProgramMax",
                  {At(FaultKind::Garble, 0xC9, 2)},
                  Stage::Flash,
                  Write(0x08010100),
                  "PROGRAM_MAX at 0x08010100: answer starts with 0xA5, neither 0xFF nor 0xFE",
                  true},
        FaultCase{"TruncatedProgram",
                  {At(FaultKind::Truncate, 0xD0)},
                  Stage::Flash,
                  Write(0x08010000),
                  "incomplete answer to PROGRAM at 0x080100FE within 1000 ms (0 of 1 bytes)",
                  true},
        FaultCase{"BusyWritesWithinT7", {Counted(FaultKind::Busy, 0xC9, 20)}, Stage::None, "", "", true},
        FaultCase{"HangUpDuringWrites",
                  {Counted(FaultKind::HangUp, 0, 20)},
                  Stage::Flash,
                  Write(0x08010400),
                  "{port}: line hung up (Input/output error) during PROGRAM at 0x080104FE",
                  true}),
    [](const ::testing::TestParamInfo<FaultCase>& caseInfo) { return caseInfo.param.name; });

}  // namespace
}  // namespace E2e
