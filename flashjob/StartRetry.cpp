#include "StartFailure.h"

#include <string_view>

#include "Device.h"

namespace Cli {
namespace {

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

bool StartFailureMayPass(const std::string& libraryReason, bool nodeIsNew) {
  // No answer, or a partial one, to CONNECT: the bootloader is not listening yet.
  if (Has(libraryReason, "no answer to CONNECT") || Has(libraryReason, "incomplete answer to CONNECT")) {
    return true;
  }
  // The node went away between the look and the open, or the adapter is being enumerated again.
  return DeviceFailureMayPass(libraryReason, nodeIsNew);
}

}  // namespace Cli
