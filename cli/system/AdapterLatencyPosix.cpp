// The adapter latency look on POSIX. On Linux the device's number leads to its line in sysfs
// (/sys/dev/char/MAJOR:MINOR, a link to /sys/class/tty/ttyUSB0 and the like), and ftdi_sio shows the timer in
// force as the attribute device/latency_timer there (1 while the port is in low-latency mode). The other
// systems offer no such look: there is never a hint.
#ifdef __linux__
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#endif

#include "AdapterLatency.h"

namespace Cli {

#ifdef __linux__

const char* const kDeviceTree = "/sys";

std::optional<AdapterLatency> ReadAdapterLatency(const std::string& device, const std::string& systemRoot) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
    return std::nullopt;
  }
  const std::filesystem::path line =
      std::filesystem::path(systemRoot) / "dev" / "char" /
      (std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)));
  std::error_code error;
  const std::filesystem::path resolved = std::filesystem::canonical(line, error);
  if (error) {
    return std::nullopt;  // no line of that number in the tree: not a device the kernel lists (a pty)
  }
  std::ifstream timer(line / "device" / "latency_timer");
  AdapterLatency latency;
  if (!(timer >> latency.milliseconds)) {
    return std::nullopt;  // a line without the attribute: no adapter of the FTDI kind
  }
  latency.ttyName = resolved.filename().string();
  return latency;
}

std::optional<std::string> LatencyHint(const std::string& device, const std::string& systemRoot) {
  const std::optional<AdapterLatency> latency = ReadAdapterLatency(device, systemRoot);
  if (!latency || latency->milliseconds <= kLatencyHintAboveMs) {
    return std::nullopt;
  }
  return "hint: the USB-serial adapter of " + device + " holds short answers back for " +
         std::to_string(latency->milliseconds) +
         " ms (its latency timer), which can make a flash take twice as long; lower it to 1 ms with: echo 1 "
         "| "
         "sudo tee /sys/class/tty/" +
         latency->ttyName + "/device/latency_timer (or: setserial " + device + " low_latency)";
}

#else

const char* const kDeviceTree = "";

std::optional<AdapterLatency> ReadAdapterLatency(const std::string&, const std::string&) {
  return std::nullopt;
}

std::optional<std::string> LatencyHint(const std::string&, const std::string&) {
  return std::nullopt;
}

#endif

}  // namespace Cli
