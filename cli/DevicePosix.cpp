// Device.h by stat(2): device numbers for character devices, device and inode for anything else.
#include <sys/stat.h>
#include <unistd.h>

#include "Device.h"

namespace Cli {

const char* const kExampleDevice = "/dev/ttyUSB0";
const char* const kPortHelp = "serial device of the ECU, e.g. /dev/ttyUSB0";
const char* const kReopenHelp = "Each try opens the port anew, which drops DTR (HUPCL).";

std::optional<bool> SameDevice(const std::string& first, const std::string& second) {
  struct stat a {};
  struct stat b {};
  if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) {
    return std::nullopt;
  }
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) {
    return a.st_rdev == b.st_rdev;
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<bool> StreamIsDevice(std::FILE* stream, const std::string& port) {
  struct stat open {};
  struct stat device {};
  if (stream == nullptr || ::fstat(::fileno(stream), &open) != 0 || ::stat(port.c_str(), &device) != 0) {
    return std::nullopt;
  }
  return S_ISCHR(open.st_mode) && S_ISCHR(device.st_mode) && open.st_rdev == device.st_rdev;
}

}  // namespace Cli
