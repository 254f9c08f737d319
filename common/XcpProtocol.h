// XCP 1.0 as the flash bootloader speaks it (shared/protocol.md): command codes, answer markers, error codes,
// the bits of the CONNECT and GET_STATUS answers, GET_SEED's modes, the return codes of the seed-and-key
// interface, BUILD_CHECKSUM's types, answer lengths, and their names.
// Numbers and names only: how packets are built and read, byte order included, stays written apart on each
// side (openblt/session, sim/), so that a bug on one side is caught by the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Common::Xcp {

// Command codes (first byte of a command packet).
inline constexpr std::uint8_t kConnect = 0xFF;
inline constexpr std::uint8_t kDisconnect = 0xFE;
inline constexpr std::uint8_t kGetStatus = 0xFD;
inline constexpr std::uint8_t kSynch = 0xFC;
inline constexpr std::uint8_t kGetSeed = 0xF8;
inline constexpr std::uint8_t kUnlock = 0xF7;
inline constexpr std::uint8_t kSetMta = 0xF6;
inline constexpr std::uint8_t kUpload = 0xF5;
inline constexpr std::uint8_t kBuildChecksum = 0xF3;
inline constexpr std::uint8_t kProgramStart = 0xD2;
inline constexpr std::uint8_t kProgramClear = 0xD1;
inline constexpr std::uint8_t kProgram = 0xD0;
inline constexpr std::uint8_t kProgramReset = 0xCF;
inline constexpr std::uint8_t kProgramMax = 0xC9;

// First byte of an answer packet.
inline constexpr std::uint8_t kPositiveAnswer = 0xFF;
inline constexpr std::uint8_t kErrorAnswer = 0xFE;

// Error codes (second byte of an error answer).
inline constexpr std::uint8_t kErrCmdSynch = 0x00;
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

// Bits of the CONNECT and GET_STATUS answers.
inline constexpr std::uint8_t kResourcePgm = 0x10;        // RESOURCE: programming is available
inline constexpr std::uint8_t kCommModeBigEndian = 0x01;  // COMM_MODE_BASIC: multi-byte numbers big-endian
inline constexpr std::uint8_t kProtectionPgm = 0x10;      // PROTECTION: programming needs seed/key

// GET_SEED's modes: the first part of the seed, or the rest of it.
inline constexpr std::uint8_t kSeedFirstPart = 0;
inline constexpr std::uint8_t kSeedRest = 1;
// The return codes of the ASAM seed-and-key interface (a key library's functions, a key callback).
inline constexpr std::uint32_t kKeyOk = 0;
inline constexpr std::uint32_t kKeyPrivilegeNotAvailable = 1;
inline constexpr std::uint32_t kKeyInvalidSeedLength = 2;
inline constexpr std::uint32_t kKeyBufferTooSmall = 3;

// BUILD_CHECKSUM's TYPE codes.
inline constexpr std::uint8_t kChecksumAdd11 = 0x01;
inline constexpr std::uint8_t kChecksumAdd12 = 0x02;
inline constexpr std::uint8_t kChecksumAdd14 = 0x03;
inline constexpr std::uint8_t kChecksumAdd22 = 0x04;
inline constexpr std::uint8_t kChecksumAdd24 = 0x05;
inline constexpr std::uint8_t kChecksumAdd44 = 0x06;
inline constexpr std::uint8_t kChecksumCrc16 = 0x07;
inline constexpr std::uint8_t kChecksumCrc16Citt = 0x08;
inline constexpr std::uint8_t kChecksumCrc32 = 0x09;
inline constexpr std::uint8_t kChecksumUserDefined = 0xFF;

// Lengths of the positive answers (UPLOAD n: 1 + n).
inline constexpr std::size_t kConnectAnswerLength = 8;
inline constexpr std::size_t kGetStatusAnswerLength = 6;
inline constexpr std::size_t kProgramStartAnswerLength = 7;
inline constexpr std::size_t kBuildChecksumAnswerLength = 8;
inline constexpr std::size_t kPlainAnswerLength = 1;  // SET_MTA, PROGRAM_CLEAR, PROGRAM, PROGRAM_MAX
inline constexpr std::size_t kUnlockAnswerLength = 2;
// GET_SEED's answer: FF LENGTH, then min(LENGTH, MAX_CTO - 2) seed bytes; UNLOCK carries as many key bytes
// after F7 LENGTH.
inline constexpr std::size_t kSeedKeyHeaderLength = 2;
// An error answer has at least its marker and its code; BUILD_CHECKSUM's ERR_OUT_OF_RANGE may add
// MAX_BLOCK_SIZE in bytes 4 to 7.
inline constexpr std::size_t kErrorAnswerLength = 2;
inline constexpr std::size_t kOutOfRangeWithSizeLength = 8;

// The smallest MAX_CTO a slave may announce, and the smallest usable MAX_CTO_PGM.
inline constexpr std::uint8_t kMinMaxCto = 8;
inline constexpr std::uint8_t kMinMaxCtoPgm = 3;

// A code and its names: `name` as texts print it ("PROGRAM_CLEAR", "ERR_GENERIC", "CRC_32"); `shortName` the
// name without the standard's prefix, as protocol.md lists the errors and fault texts take them ("GENERIC",
// "SYNCH"); the same as `name` where there is no prefix.
struct NamedCode {
  std::uint8_t code;
  std::string_view name;
  std::string_view shortName;
};

inline constexpr NamedCode kCommands[] = {
    {kConnect, "CONNECT", "CONNECT"},
    {kDisconnect, "DISCONNECT", "DISCONNECT"},
    {kGetStatus, "GET_STATUS", "GET_STATUS"},
    {kSynch, "SYNCH", "SYNCH"},
    {kGetSeed, "GET_SEED", "GET_SEED"},
    {kUnlock, "UNLOCK", "UNLOCK"},
    {kSetMta, "SET_MTA", "SET_MTA"},
    {kUpload, "UPLOAD", "UPLOAD"},
    {kBuildChecksum, "BUILD_CHECKSUM", "BUILD_CHECKSUM"},
    {kProgramStart, "PROGRAM_START", "PROGRAM_START"},
    {kProgramClear, "PROGRAM_CLEAR", "PROGRAM_CLEAR"},
    {kProgram, "PROGRAM", "PROGRAM"},
    {kProgramReset, "PROGRAM_RESET", "PROGRAM_RESET"},
    {kProgramMax, "PROGRAM_MAX", "PROGRAM_MAX"},
};

inline constexpr NamedCode kErrors[] = {
    {kErrCmdSynch, "ERR_CMD_SYNCH", "SYNCH"},
    {kErrCmdBusy, "ERR_CMD_BUSY", "CMD_BUSY"},
    {kErrPgmActive, "ERR_PGM_ACTIVE", "PGM_ACTIVE"},
    {kErrCmdUnknown, "ERR_CMD_UNKNOWN", "CMD_UNKNOWN"},
    {kErrCmdSyntax, "ERR_CMD_SYNTAX", "CMD_SYNTAX"},
    {kErrOutOfRange, "ERR_OUT_OF_RANGE", "OUT_OF_RANGE"},
    {kErrWriteProtected, "ERR_WRITE_PROTECTED", "WRITE_PROTECTED"},
    {kErrAccessDenied, "ERR_ACCESS_DENIED", "ACCESS_DENIED"},
    {kErrAccessLocked, "ERR_ACCESS_LOCKED", "ACCESS_LOCKED"},
    {kErrSequence, "ERR_SEQUENCE", "SEQUENCE"},
    {kErrMemoryOverflow, "ERR_MEMORY_OVERFLOW", "MEMORY_OVERFLOW"},
    {kErrGeneric, "ERR_GENERIC", "GENERIC"},
    {kErrVerify, "ERR_VERIFY", "VERIFY"},
};

inline constexpr NamedCode kChecksumTypes[] = {
    {kChecksumAdd11, "ADD_11", "ADD_11"}, {kChecksumAdd12, "ADD_12", "ADD_12"},
    {kChecksumAdd14, "ADD_14", "ADD_14"}, {kChecksumAdd22, "ADD_22", "ADD_22"},
    {kChecksumAdd24, "ADD_24", "ADD_24"}, {kChecksumAdd44, "ADD_44", "ADD_44"},
    {kChecksumCrc16, "CRC_16", "CRC_16"}, {kChecksumCrc16Citt, "CRC_16_CITT", "CRC_16_CITT"},
    {kChecksumCrc32, "CRC_32", "CRC_32"}, {kChecksumUserDefined, "USER_DEFINED", "USER_DEFINED"},
};

// The entry of `code` in `table`, or nullptr.
constexpr const NamedCode* Find(std::span<const NamedCode> table, std::uint8_t code) {
  for (const NamedCode& entry : table) {
    if (entry.code == code) {
      return &entry;
    }
  }
  return nullptr;
}

// "PROGRAM_CLEAR"; empty for a code outside the table ("command 0x42" style names are left to the caller).
constexpr std::string_view CommandName(std::uint8_t code) {
  const NamedCode* entry = Find(kCommands, code);
  return entry != nullptr ? entry->name : std::string_view();
}

// "ERR_GENERIC"; empty for a code outside the table.
constexpr std::string_view ErrorName(std::uint8_t code) {
  const NamedCode* entry = Find(kErrors, code);
  return entry != nullptr ? entry->name : std::string_view();
}

}  // namespace Common::Xcp
