#include "StartRetry.h"

#include "openblt_ext.h"

namespace FlashJob {

bool StartFailureMayPass(const LibraryError& failure, bool nodeIsNew) {
  switch (failure.category) {
    case BLT_ERROR_NO_ANSWER:       // the bootloader is not listening yet, or only began to answer
    case BLT_ERROR_PORT_NOT_FOUND:  // the node went away between the look and the open, or is enumerated
                                    // again
    case BLT_ERROR_LINE_LOST:       // the device hung up or vanished during the try: an adapter's reset
      return true;
    case BLT_ERROR_PORT_PERMISSION:
      return nodeIsNew;
    default:
      return false;
  }
}

}  // namespace FlashJob
