#include "FailureLine.h"

#include "Device.h"
#include "HexText.h"
#include "Options.h"
#include "XcpProtocol.h"
#include "openblt_ext.h"

namespace Cli {
namespace {

bool IsPortCategory(std::uint32_t category) {
  switch (category) {
    case BLT_ERROR_PORT_NOT_FOUND:
    case BLT_ERROR_PORT_IN_USE:
    case BLT_ERROR_PORT_PERMISSION:
    case BLT_ERROR_NOT_SERIAL_PORT:
    case BLT_ERROR_RATE_NOT_SUPPORTED:
    case BLT_ERROR_PORT_FAILED:
      return true;
    default:
      return false;
  }
}

bool IsFileCategory(std::uint32_t category) {
  switch (category) {
    case BLT_ERROR_FILE_NOT_FOUND:
    case BLT_ERROR_FILE_NOT_REGULAR:
    case BLT_ERROR_FILE_UNREADABLE:
    case BLT_ERROR_FILE_MALFORMED:
    case BLT_ERROR_FILE_NO_DATA:
    case BLT_ERROR_FILE_TOO_LARGE:
      return true;
    default:
      return false;
  }
}

// " (MESSAGE)", where there is one.
std::string Behind(const std::optional<std::string>& message) {
  return message && !message->empty() ? " (" + *message + ")" : "";
}

}  // namespace

std::string Explain(const std::optional<std::string>& message, const std::string& reason) {
  std::string text = message.value_or("no error was logged");
  if (!reason.empty()) {
    text += " (" + reason + ")";
  }
  return text;
}

std::string CategoryOf(const FlashJob::LibraryError& error) {
  return error.category == BLT_ERROR_NONE ? std::string() : std::string(error.CategoryName());
}

Failure FileFailure(const std::string& file, const FlashJob::JobResult& result,
                    const std::string& nothingSentTo) {
  const FlashJob::LibraryError& library = result.library;
  std::string line;
  if (IsFileCategory(library.category)) {
    // The library's reason names the file and says what is wrong with it: "bad.srec: line 2: ...".
    std::string cause = library.reason;
    if (cause.empty()) {
      cause =
          file + (library.category == BLT_ERROR_FILE_NO_DATA ? ": no data records" : ": cannot be loaded");
    }
    line = cause + Behind(result.message);
  } else {
    line = "flashing " + file + " failed: " + Explain(result.message, library.reason);
  }
  return {"file", line + "; nothing was sent to " + nothingSentTo, library.reason, CategoryOf(library)};
}

Failure ConnectFailure(const std::string& port, const FlashJob::JobResult& result) {
  const FlashJob::LibraryError& library = result.library;
  const std::string category = CategoryOf(library);
  if (IsPortCategory(library.category)) {
    // The library's reason names the device and says why: "/dev/ttyUSB9: No such file or directory".
    std::string line = "cannot open " + (library.reason.empty() ? port : library.reason);
    if (library.category == BLT_ERROR_PORT_PERMISSION) {
      if (const std::optional<std::string> hint = PermissionHint(port)) {
        line += "; " + *hint;
      }
    }
    return {"connect", line + Behind(result.componentMessage), library.reason, category};
  }
  switch (library.category) {
    case BLT_ERROR_ECU_LOCKED:
      return {
          "connect",
          std::string("the ECU is locked; give the ECU maker's key library with --seed-key LIBRARY (or ") +
              kSeedKeyVariable + ") (" + Explain(result.componentMessage, library.reason) + ")",
          library.reason, category};
    case BLT_ERROR_KEY_REFUSED:
      return {"connect",
              "the ECU refused the key; nativeflash does not try again: make sure the key library is the one "
              "for this ECU first (" +
                  Explain(result.componentMessage, library.reason) + ")",
              library.reason, category};
    case BLT_ERROR_KEY_LIBRARY:
      // The library's reason names the key library and says why: "key library ./k.so: cannot be loaded: ...".
      if (!library.reason.empty()) {
        return {"connect", library.reason + Behind(result.componentMessage), library.reason, category};
      }
      break;
    default:
      break;
  }
  if (library.category == BLT_ERROR_NO_ANSWER && library.detail == Common::Xcp::kConnect) {
    return {"connect",
            "no answer to CONNECT: is the ECU in its bootloader? reset it and try again, or use --wait "
            "SECONDS (" +
                Explain(result.componentMessage, library.reason) + ")",
            library.reason, category};
  }
  return {"connect",
          "connecting to the bootloader on " + port +
              " failed: " + Explain(result.componentMessage, library.reason),
          library.reason, category};
}

Failure DifferentFailure(const std::string& file, const FlashJob::JobResult& result) {
  const FlashJob::LibraryError& library = result.library;
  std::string line;
  if (result.verify && result.verify->onlyWord && result.verify->bytesDifferingInWord >= 2) {
    const std::string word = Common::Hex32(*result.verify->onlyWord);
    line = Explain(file + " differs from the ECU's memory only in the 32-bit word at " + word +
                       ": if the bootloader writes its checksum there, pass --verify-skip " + word + ":4",
                   library.reason);
  } else {
    const std::string where = result.verify && result.verify->differenceAddress
                                  ? ", first at " + Common::Hex32(*result.verify->differenceAddress)
                                  : "";
    line = Explain(file + " differs from the ECU's memory" + where, library.reason);
  }
  return {"different", line, library.reason, CategoryOf(library)};
}

Failure TraceFileFailure(const std::string& error) {
  return {"usage", error + " (--trace); nothing was sent to the ECU", "", ""};
}

}  // namespace Cli
