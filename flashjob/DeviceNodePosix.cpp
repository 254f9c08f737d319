// DeviceNode.h by stat(2): missing is ENOENT or ENOTDIR alone.
#include <sys/stat.h>

#include <cerrno>

#include "DeviceNode.h"

namespace FlashJob {

bool DeviceExists(const std::string& narrowPort) {
  struct stat status {};
  if (::stat(narrowPort.c_str(), &status) == 0) {
    return true;
  }
  return errno != ENOENT && errno != ENOTDIR;
}

}  // namespace FlashJob
