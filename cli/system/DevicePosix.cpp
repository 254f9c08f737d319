// Device.h by stat(2): device numbers for character devices, device and inode for anything else; the
// device's group by getgrgid_r(3) and this process's groups by getgroups(2).
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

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
  // stat follows symbolic links, so a link yields its target's values. Two separate nodes for one
  // character device differ in inode but share st_rdev.
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) {
    return a.st_rdev == b.st_rdev;
  }
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<std::string> PermissionHint(const std::string& port) {
  struct stat device {};
  if (::stat(port.c_str(), &device) != 0) {
    return std::nullopt;
  }
  // The number stands in for the name when the group has no entry or the lookup fails.
  std::string name = std::to_string(device.st_gid);
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getgrgid_r(device.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    name = found->gr_name;
  }
  // getgroups may leave out the effective group, so it is compared separately.
  bool member = ::getegid() == device.st_gid;
  // A size of 0 only asks for the count. If the second call returns another count, its list is
  // ignored and the effective group alone decides.
  const int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0 && ::getgroups(count, groups.data()) == count) {
    for (const gid_t gid : groups) {
      member = member || gid == device.st_gid;
    }
  }
  // Joining the group would change nothing for a member, so the hint shows the mode instead.
  if (member) {
    char mode[8];
    // The mask drops the file type: 020600 becomes "0600".
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(device.st_mode & 07777));
    return "its group " + name + ", which this process is in, may not open it (mode " + mode + ")";
  }
  return "it belongs to the group " + name + ": add yourself with sudo usermod -aG " + name +
         " \"$USER\", then log in again";
}

std::optional<bool> StreamIsDevice(std::FILE* stream, const std::string& port) {
  struct stat open {};
  struct stat device {};
  // The null test comes first, so fileno never gets a null stream.
  if (stream == nullptr || ::fstat(::fileno(stream), &open) != 0 || ::stat(port.c_str(), &device) != 0) {
    return std::nullopt;
  }
  return S_ISCHR(open.st_mode) && S_ISCHR(device.st_mode) && open.st_rdev == device.st_rdev;
}

}  // namespace Cli
