// XCP 1.0 command and error codes that the simulated bootloader knows, and byte-order helpers for its
// packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace Sim::Xcp {

// The first byte of a command packet. CONNECT and DISCONNECT share 0xFF and 0xFE with the two
// answer codes below, so a byte can be read only when the direction of its packet is known.
inline constexpr std::uint8_t kConnect = 0xFF;
inline constexpr std::uint8_t kDisconnect = 0xFE;
inline constexpr std::uint8_t kGetStatus = 0xFD;
inline constexpr std::uint8_t kSynch = 0xFC;
inline constexpr std::uint8_t kSetMta = 0xF6;
inline constexpr std::uint8_t kUpload = 0xF5;
inline constexpr std::uint8_t kBuildChecksum = 0xF3;
inline constexpr std::uint8_t kProgramStart = 0xD2;
inline constexpr std::uint8_t kProgramClear = 0xD1;
inline constexpr std::uint8_t kProgram = 0xD0;
inline constexpr std::uint8_t kProgramReset = 0xCF;
inline constexpr std::uint8_t kProgramMax = 0xC9;

// The first byte of an answer. An error answer carries one of the kErr codes in its second byte.
inline constexpr std::uint8_t kPositive = 0xFF;
inline constexpr std::uint8_t kError = 0xFE;

// 0x00 is a real error code here, so zero cannot stand for "no error".
inline constexpr std::uint8_t kErrSynch = 0x00;
inline constexpr std::uint8_t kErrCmdBusy = 0x10;
inline constexpr std::uint8_t kErrPgmActive = 0x12;
inline constexpr std::uint8_t kErrCmdUnknown = 0x20;
inline constexpr std::uint8_t kErrCmdSyntax = 0x21;
inline constexpr std::uint8_t kErrOutOfRange = 0x22;
inline constexpr std::uint8_t kErrWriteProtected = 0x23;
inline constexpr std::uint8_t kErrAccessDenied = 0x24;
inline constexpr std::uint8_t kErrAccessLocked = 0x25;
inline constexpr std::uint8_t kErrSequence = 0x29;
inline constexpr std::uint8_t kErrMemoryOverflow = 0x30;
inline constexpr std::uint8_t kErrGeneric = 0x31;
inline constexpr std::uint8_t kErrVerify = 0x32;

// The same bit in two different answers: the resource bit belongs to CONNECT, the protection bit
// to GET_STATUS.
inline constexpr std::uint8_t kResourcePgm = 0x10;
inline constexpr std::uint8_t kProtectionPgm = 0x10;
inline constexpr std::uint8_t kCommModeBigEndian = 0x01;

struct NamedCode {
  // A view into a string literal, which lives as long as the program. An entry made from a
  // temporary string would dangle.
  std::string_view name;
  std::uint8_t code;
};

// SYNCH is a name in this table and in kErrorNames, with different codes (0xFC and 0x00), so a
// lookup must choose its table first. PROGRAM is also the start of four other names: compare whole
// names.
inline constexpr NamedCode kCommandNames[] = {
    {"CONNECT", kConnect},
    {"DISCONNECT", kDisconnect},
    {"GET_STATUS", kGetStatus},
    {"SYNCH", kSynch},
    {"SET_MTA", kSetMta},
    {"UPLOAD", kUpload},
    {"BUILD_CHECKSUM", kBuildChecksum},
    {"PROGRAM_START", kProgramStart},
    {"PROGRAM_CLEAR", kProgramClear},
    {"PROGRAM", kProgram},
    {"PROGRAM_RESET", kProgramReset},
    {"PROGRAM_MAX", kProgramMax},
};

// The names stand without the ERR_ prefix.
inline constexpr NamedCode kErrorNames[] = {
    {"SYNCH", kErrSynch},
    {"CMD_BUSY", kErrCmdBusy},
    {"PGM_ACTIVE", kErrPgmActive},
    {"CMD_UNKNOWN", kErrCmdUnknown},
    {"CMD_SYNTAX", kErrCmdSyntax},
    {"OUT_OF_RANGE", kErrOutOfRange},
    {"WRITE_PROTECTED", kErrWriteProtected},
    {"ACCESS_DENIED", kErrAccessDenied},
    {"ACCESS_LOCKED", kErrAccessLocked},
    {"SEQUENCE", kErrSequence},
    {"MEMORY_OVERFLOW", kErrMemoryOverflow},
    {"GENERIC", kErrGeneric},
    {"VERIFY", kErrVerify},
};

// Reads a 32-bit number at `p` in the slave's byte order.
inline std::uint32_t Get32(const std::uint8_t* p, bool bigEndian) {
  // Each byte is widened before its shift, because a plain byte becomes a signed int, which 0x80
  // << 24 would overflow. Reading by bytes also lets `p` be unaligned; four bytes must be readable
  // there. 08 00 40 00 gives 0x08004000 big-endian and 0x00400008 little-endian.
  if (bigEndian) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  }
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// Writes a 32-bit or 16-bit number at `p` in the slave's byte order.
inline void Put32(std::uint8_t* p, std::uint32_t value, bool bigEndian) {
  // `i` counts from the least significant byte. For 0x08004000, i = 1 takes 0x40, which goes to
  // p[1] little-endian and to p[2] big-endian.
  for (int i = 0; i < 4; ++i) {
    p[bigEndian ? 3 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

inline void Put16(std::uint8_t* p, std::uint16_t value, bool bigEndian) {
  const auto hi = static_cast<std::uint8_t>(value >> 8);
  const auto lo = static_cast<std::uint8_t>(value & 0xFF);
  p[0] = bigEndian ? hi : lo;
  p[1] = bigEndian ? lo : hi;
}

}  // namespace Sim::Xcp
