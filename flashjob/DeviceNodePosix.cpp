// DeviceNode.h by stat(2).
#include <sys/stat.h>

#include "DeviceNode.h"

namespace FlashJob {

bool DeviceExists(const std::string& narrowPort) {
  struct stat status {};
  return ::stat(narrowPort.c_str(), &status) == 0;
}

}  // namespace FlashJob
