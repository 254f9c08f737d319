// FileOpen.h on POSIX: the name's bytes as they are, O_CLOEXEC through fopen's "e".
#include "FileOpen.h"

namespace Cli {

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), (std::string(mode) + "e").c_str());
}

}  // namespace Cli
