// Arguments.h on POSIX: argv as it is.
#include "Arguments.h"

namespace Cli {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace Cli
