// DeviceNode.h on Windows: a COM port is a DOS device name without a node to wait for. A port that is not
// there (an adapter unplugged or being enumerated again) fails the open with a category that may pass, and
// the wait tries the open again, so every name counts as there.
#include "DeviceNode.h"

namespace FlashJob {

bool DeviceExists(const std::string&) {
  return true;
}

}  // namespace FlashJob
