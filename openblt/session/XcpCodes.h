// XCP 1.0 command codes, answer markers and error codes as the flash bootloader speaks them, with their names
// for error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Blt::Session::Xcp {

// Command codes (first byte of a command packet).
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

// Lengths of the positive answers (UPLOAD n: 1 + n). A positive answer of any other length is refused.
inline constexpr std::size_t kConnectAnswerLength = 8;
inline constexpr std::size_t kGetStatusAnswerLength = 6;
inline constexpr std::size_t kProgramStartAnswerLength = 7;
inline constexpr std::size_t kBuildChecksumAnswerLength = 8;
inline constexpr std::size_t kPlainAnswerLength = 1;  // SET_MTA, PROGRAM_CLEAR, PROGRAM, PROGRAM_MAX
// An error answer has at least its marker and its code; BUILD_CHECKSUM's ERR_OUT_OF_RANGE may add
// MAX_BLOCK_SIZE in bytes 4 to 7.
inline constexpr std::size_t kErrorAnswerLength = 2;
inline constexpr std::size_t kOutOfRangeWithSizeLength = 8;

// The smallest MAX_CTO a slave may announce, and the smallest usable MAX_CTO_PGM.
inline constexpr std::uint8_t kMinMaxCto = 8;
inline constexpr std::uint8_t kMinMaxCtoPgm = 3;

// "PROGRAM_CLEAR"; "command 0x42" style names are left to the caller for codes outside the table.
std::string_view CommandName(std::uint8_t code);
// "ERR_GENERIC"; empty for a code outside the table.
std::string_view ErrorName(std::uint8_t code);

}  // namespace Blt::Session::Xcp
