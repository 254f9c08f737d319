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
  Flip,             // the matching command arrives with one bit flipped, and is handled as it arrived
  Noise,            // bits flip at random on the line, one per `count` bytes on average
};

// The directions of the line that Noise corrupts.
enum class NoiseDirection {
  ToEcu,    // the bytes from the master: the slave frames and handles what arrives
  FromEcu,  // the bytes the slave sends
  Both,     // each direction with a random stream of its own (to the ECU the same as ToEcu's)
};

// A fault fires at the `occurrence`-th command that matches `command` (0 matches every command) and, when
// `address` is set, works at that address (SET_MTA's target, or the range from the MTA of
// PROGRAM_CLEAR/PROGRAM/PROGRAM_MAX/UPLOAD/BUILD_CHECKSUM). HangUp and Noise match no command.
struct Fault {
  FaultKind kind = FaultKind::ErrorAtCommand;
  std::uint8_t command = 0;
  std::optional<std::uint32_t> address;
  std::uint32_t occurrence = 1;
  std::uint8_t errorCode = 0x31;  // ErrorAtCommand: the error answered; ERR_GENERIC by default
  // Busy: the number of busy answers; HangUp: the frame at which the line hangs up; Noise: the average
  // number of bytes per flipped bit (1 or more: each byte has a flipped bit with probability 1/count).
  std::uint32_t count = 1;
  // Flip: the byte of the frame as it goes on the wire (0 is LEN, 1 the command code, 2 the first byte after
  // it) and its bit (0-7). nullopt: bit 0 of the frame's last byte after the command code; a command without
  // such a byte, or whose frame is shorter than `flipByte` names, does not match.
  std::optional<std::uint8_t> flipByte;
  std::uint8_t flipBit = 0;
  NoiseDirection noiseDirection = NoiseDirection::ToEcu;  // Noise
  std::uint32_t noiseSeed = 1;                            // Noise: the same seed gives the same flips
};

// The textual form of a fault, shared by ecusim and nativeflash (see FaultSyntaxHelp()).
// Returns nullopt and sets `error` when the text is not a valid fault.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);
std::string_view FaultSyntaxHelp();

// The checksum that BUILD_CHECKSUM computes, by its XCP TYPE code. Any other code may be configured: it is
// announced as it is and computed like UserDefined (a master takes it as a sum it cannot compute).
enum class ChecksumType : std::uint8_t {
  None = 0x00,  // BUILD_CHECKSUM is not offered: answered CMD_UNKNOWN
  Add11 = 0x01,
  Add12 = 0x02,
  Add14 = 0x03,
  Add22 = 0x04,
  Add24 = 0x05,
  Add44 = 0x06,
  Crc16 = 0x07,
  Crc16Citt = 0x08,
  Crc32 = 0x09,
  UserDefined = 0xFF,
};

// A checksum type by name (ADD_11 ... CRC_32, USER_DEFINED, NONE; not case-sensitive) or by code (decimal or
// 0x hex, 1 to 255). Returns nullopt and sets `error` when the text is neither.
std::optional<ChecksumType> ParseChecksumType(std::string_view text, std::string& error);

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
  bool upload = true;               // false: UPLOAD is answered CMD_UNKNOWN
  // BUILD_CHECKSUM: the type computed and announced (None: not offered), the largest block accepted (a larger
  // one is answered ERR_OUT_OF_RANGE with this size) and the ECU's time per byte summed.
  ChecksumType checksumType = ChecksumType::Crc32;
  std::uint32_t checksumMaxBlock = 0x10000;
  std::chrono::nanoseconds checksumTimePerByte{0};
  // true: UPLOAD and BUILD_CHECKSUM are answered ERR_PGM_ACTIVE in programming mode (from PROGRAM_START until
  // PROGRAM_RESET, CONNECT or DISCONNECT; PROGRAM with n = 0 does not end it). false: both are answered.
  bool refuseReadsWhileProgramming = false;
  // When set: at the end of a programming sequence in which bytes were programmed (PROGRAM with n = 0), the
  // bootloader writes a 32-bit mark of its own into flash at this address, in the slave's byte order, over
  // whatever is there (as a bootloader that holds that word back until the end): the CRC_32 of the bytes
  // programmed in the sequence, inverted when it equals the word already there. The address must be a
  // multiple of 4, its word in flash and outside the bootloader area (else the constructor throws
  // std::invalid_argument).
  std::optional<std::uint32_t> signatureAt;
  std::uint32_t baudRate = 0;  // 0: unpaced; else every byte in both directions costs 10 bit times
  // An ECU that is still being reset: for this long after Start() every frame is received (and recorded)
  // but not answered, CONNECT included.
  std::chrono::milliseconds bootDelay{0};
  // Every answer reaches the master this much later than the line alone would bring it, as a USB-serial
  // adapter holds short answers back until its latency timer runs out (16 ms by default for FTDI chips).
  std::chrono::microseconds answerLatency{0};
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
  // Throws std::invalid_argument naming the setting when the configuration cannot be simulated.
  explicit EcuSimulator(Config config = {});
  ~EcuSimulator();  // stops the simulator and closes the pty
  EcuSimulator(const EcuSimulator&) = delete;
  EcuSimulator& operator=(const EcuSimulator&) = delete;

  // Opens the pty and starts answering (after Config::bootDelay). Throws std::system_error when the pty
  // cannot be made.
  void Start();
  // Stops answering and closes the pty; safe to call more than once.
  void Stop();

  // Path of the pty's slave side, e.g. "/dev/pts/5"; valid after Start().
  const std::string& SlavePath() const;

  // True once the master has sent PROGRAM_RESET; waits at most `timeout` for it.
  bool WaitForReset(std::chrono::milliseconds timeout);
  // True once a session has ended: the slave handled PROGRAM_RESET, the master closed its side of the line
  // after it had sent something (a reset that a fault left unanswered ends so), or a HangUp fault hung up the
  // line. Every command received before the end has been handled by then. Waits at most `timeout` for it.
  bool WaitForSessionEnd(std::chrono::milliseconds timeout);

  // How long the pty takes to hand the master's bytes to the simulator, measured when a paced simulator
  // starts; a frame is taken to have arrived that much before it was read. 0 when unpaced.
  std::chrono::nanoseconds InputLatency() const;

  // Flash contents (0xFF where erased). Throws std::out_of_range when the range is not wholly inside flash.
  std::vector<std::uint8_t> ReadMemory(std::uint32_t address, std::uint32_t length) const;

  // Every command received so far, in order, as it arrived (after any Flip or Noise fault).
  std::vector<ReceivedCommand> Commands() const;
  // The number of bytes read from the line and handled so far (the frames they completed are answered, a
  // partial frame waits for its rest).
  std::uint64_t BytesReceived() const;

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
