// StandardStreams.h on Windows: a COM port is opened as a handle of its own, never as one of the C runtime's
// standard descriptors, and a write to a pipe whose reader went away fails (ERROR_NO_DATA) without ending the
// process. Nothing needs securing.
#include "StandardStreams.h"

namespace Cli {

bool SecureStandardStreams(std::string&) {
  return true;
}

}  // namespace Cli
