// The faults the simulated bootloader can act out: what kind, at which command and address, how often. What
// it does with them is FaultInjector's; their textual form is FaultText's.
#pragma once

#include <cstdint>
#include <optional>

namespace Sim {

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

}  // namespace Sim
