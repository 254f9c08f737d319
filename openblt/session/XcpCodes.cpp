/*
 * Turns XCP command and error bytes into the names used in error texts, through two independent,
 * stateless lookups. The views point at string literals, so they stay valid for the whole run and
 * need no lock.
 */
#include "XcpCodes.h"

namespace Blt::Session::Xcp {

// Expects the first byte of a command, not of an answer: 0xFF gives "CONNECT" here, though it
// marks a positive answer in the other direction.
std::string_view CommandName(std::uint8_t code) {
  switch (code) {
    case kConnect:
      return "CONNECT";
    case kDisconnect:
      return "DISCONNECT";
    case kGetStatus:
      return "GET_STATUS";
    case kSynch:
      return "SYNCH";
    case kSetMta:
      return "SET_MTA";
    case kUpload:
      return "UPLOAD";
    case kBuildChecksum:
      return "BUILD_CHECKSUM";
    case kProgramStart:
      return "PROGRAM_START";
    case kProgramClear:
      return "PROGRAM_CLEAR";
    case kProgram:
      return "PROGRAM";
    case kProgramReset:
      return "PROGRAM_RESET";
    case kProgramMax:
      return "PROGRAM_MAX";
    default:
      // This view's data() is null, so test empty() before using it as a C string.
      return {};
  }
}

std::string_view ErrorName(std::uint8_t code) {
  switch (code) {
    // Code 0x00 is a real error with a name, so zero can't stand for "no error".
    case kErrCmdSynch:
      return "ERR_CMD_SYNCH";
    case kErrCmdBusy:
      return "ERR_CMD_BUSY";
    case kErrPgmActive:
      return "ERR_PGM_ACTIVE";
    case kErrCmdUnknown:
      return "ERR_CMD_UNKNOWN";
    case kErrCmdSyntax:
      return "ERR_CMD_SYNTAX";
    case kErrOutOfRange:
      return "ERR_OUT_OF_RANGE";
    case kErrWriteProtected:
      return "ERR_WRITE_PROTECTED";
    case kErrAccessDenied:
      return "ERR_ACCESS_DENIED";
    case kErrAccessLocked:
      return "ERR_ACCESS_LOCKED";
    case kErrSequence:
      return "ERR_SEQUENCE";
    case kErrMemoryOverflow:
      return "ERR_MEMORY_OVERFLOW";
    case kErrGeneric:
      return "ERR_GENERIC";
    case kErrVerify:
      return "ERR_VERIFY";
    default:
      return {};
  }
}

}  // namespace Blt::Session::Xcp
