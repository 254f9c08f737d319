#include "StartFailure.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace Cli {
namespace {

bool Has(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

// The library ends a device's failure with ": " and the system's text for errno.
bool EndsWithError(const std::string& text, int error) {
  const std::string_view errorText = std::strerror(error);
  return text.size() >= errorText.size() && text.compare(text.size() - errorText.size(), errorText.size(),
                                                         errorText.data(), errorText.size()) == 0;
}

}  // namespace

bool StartFailureMayPass(const std::string& libraryReason, bool nodeIsNew) {
  // No answer, or a partial one, to CONNECT: the bootloader is not listening yet.
  if (Has(libraryReason, "no answer to CONNECT") || Has(libraryReason, "incomplete answer to CONNECT")) {
    return true;
  }
  // The node went away between the look and the open, or the adapter is being enumerated again.
  if (EndsWithError(libraryReason, ENOENT) || EndsWithError(libraryReason, ENODEV) ||
      EndsWithError(libraryReason, ENXIO) || EndsWithError(libraryReason, EIO)) {
    return true;
  }
  return nodeIsNew && EndsWithError(libraryReason, EACCES);
}

}  // namespace Cli
