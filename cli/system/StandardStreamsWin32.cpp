// StandardStreams.h on Windows: a COM port is opened as a handle of its own, never as one of the C runtime's
// standard descriptors, and a write to a pipe whose reader went away fails (ERROR_NO_DATA) without ending the
// process. Nothing needs securing. A stream in binary mode writes LF as it is, where text mode writes CR LF.
#include <fcntl.h>
#include <io.h>

#include "StandardStreams.h"

namespace Cli {

bool SecureStandardStreams(std::string&) {
  return true;
}

void WriteLfLineEnds(std::FILE* stream) {
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
}

}  // namespace Cli
