// A simulated ECU bootloader: an XCP 1.0 slave on the master side of a pseudo-terminal, with a flash memory
// model and fault injection. Runs on a thread of its own once started; a master opens SlavePath() as its
// serial port.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Sim {

struct MemoryRegion {
  std::uint32_t start = 0;
  std::uint32_t size = 0;
};

enum class FaultKind {
  SilentConnect,    // CONNECT is never answered
  ErrorAtCommand,   // the matching command is answered with error `errorCode`
  SilentAtCommand,  // the matching command is not answered
  Busy,             // the matching command is answered CMD_BUSY `count` times, then handled normally
  Garble,           // the answer to the matching command arrives with corrupted content
  Truncate,         // the answer to the matching command stops part-way through its frame
  HangUp,           // the line hangs up after `count` frames have been received
};

// A fault fires at the `occurrence`-th command that matches `command` (0 matches every command) and, when
// `address` is set, works at that address (SET_MTA's target, or the MTA for
// PROGRAM_CLEAR/PROGRAM/PROGRAM_MAX).
struct Fault {
  FaultKind kind = FaultKind::ErrorAtCommand;
  std::uint8_t command = 0;
  std::optional<std::uint32_t> address;
  std::uint32_t occurrence = 1;
  std::uint8_t errorCode = 0x31;  // ERR_GENERIC
  std::uint32_t count = 1;
};

// The textual form of a fault, shared by ecusim and nativeflash (see FaultSyntaxHelp()).
// Returns nullopt and sets `error` when the text is not a valid fault.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);
std::string_view FaultSyntaxHelp();

struct Config {
  std::vector<MemoryRegion> flash{{0x08000000u, 0x00100000u}};  // 1 MiB at 0x08000000
  std::uint32_t sectorSize = 0x1000;
  std::uint8_t initialFill = 0xFF;                // every flash byte before the first erase; 0xFF: all erased
  MemoryRegion bootloader{0x08000000u, 0x4000u};  // protected area; size 0 for none
  std::uint8_t maxCto = 255;
  // MAX_CTO_PGM that PROGRAM_START announces; nullopt: the same as maxCto. 0 is announced as 0, which tells
  // the master to use MAX_CTO, and the slave then works with maxCto too.
  std::optional<std::uint8_t> maxCtoPgm;
  bool bigEndian = false;
  bool programMax = true;           // false: PROGRAM_MAX is answered CMD_UNKNOWN
  bool programmingResource = true;  // RESOURCE bit PGM in the CONNECT answer
  bool locked = false;              // PROTECTION bit PGM in GET_STATUS; PROGRAM_START is refused
  std::uint32_t baudRate = 0;       // 0: unpaced; else every byte in both directions costs 10 bit times
  std::chrono::microseconds eraseTimePerSector{0};
  std::chrono::nanoseconds programTimePerByte{0};
  std::vector<Fault> faults;
  std::string memoryFile;  // when set, the memory is written there at PROGRAM_RESET (see WriteMemoryFile)
};

// One command packet as received (without its LEN byte).
struct ReceivedCommand {
  std::vector<std::uint8_t> packet;
};

class EcuSimulator {
 public:
  explicit EcuSimulator(Config config = {});
  ~EcuSimulator();  // stops the simulator and closes the pty
  EcuSimulator(const EcuSimulator&) = delete;
  EcuSimulator& operator=(const EcuSimulator&) = delete;

  // Opens the pty and starts answering. Throws std::system_error when the pty cannot be made.
  void Start();
  // Stops answering and closes the pty; safe to call more than once.
  void Stop();

  // Path of the pty's slave side, e.g. "/dev/pts/5"; valid after Start().
  const std::string& SlavePath() const;

  // True once the master has sent PROGRAM_RESET; waits at most `timeout` for it.
  bool WaitForReset(std::chrono::milliseconds timeout);

  // Flash contents (0xFF where erased). Throws std::out_of_range when the range is not wholly inside flash.
  std::vector<std::uint8_t> ReadMemory(std::uint32_t address, std::uint32_t length) const;

  // Every command received so far, in order.
  std::vector<ReceivedCommand> Commands() const;

  // Writes the flash regions as an S-record file (S3 records, erased bytes included). Throws
  // std::runtime_error naming the file on failure.
  void WriteMemoryFile(const std::string& path) const;

  const Config& GetConfig() const;

  // True once a HangUp fault has hung up the line.
  bool HungUp() const;
  // Empty, or why the simulator stopped serving early or could not write its memory file at PROGRAM_RESET.
  std::string LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace Sim
