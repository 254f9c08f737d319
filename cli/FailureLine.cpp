#include "FailureLine.h"

#include "Device.h"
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

}  // namespace Cli
