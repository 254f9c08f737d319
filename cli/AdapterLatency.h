// The look at a USB-serial adapter's latency timer. An FTDI-type adapter holds short input back until its
// timer runs out (16 ms by default), and every command of a flash waits for a 2-byte answer: a flash can take
// more than twice as long. The transport asks the driver for low latency (1 ms); while the session holds the
// port, nativeflash looks at the timer in force and, when it is still above kLatencyHintAboveMs, prints one
// hint line with the figure and the commands that lower it. The look itself is per system
// (AdapterLatencyLinux.cpp reads sysfs); where a system has none, there is no hint.
#pragma once

#include <optional>
#include <string>

namespace Cli {

// A timer above this many milliseconds gets a hint.
inline constexpr int kLatencyHintAboveMs = 2;

// Where the system shows its devices (sysfs on Linux).
inline constexpr const char* kDeviceTree = "/sys";

struct AdapterLatency {
  std::string ttyName;   // the kernel's name of the line, e.g. "ttyUSB0"
  int milliseconds = 0;  // the latency timer in force
};

// The latency timer of the USB-serial adapter that `device` (a device path; symlinks such as
// /dev/serial/by-id/... are followed) belongs to, as the system's device tree under `systemRoot` shows it
// ("/sys" on Linux; a test points it at a tree of its own). nullopt for a device without such a timer (a pty,
// an on-board UART, a CDC-ACM device, an adapter of another kind) or when it cannot be read.
std::optional<AdapterLatency> ReadAdapterLatency(const std::string& device, const std::string& systemRoot);

// The hint line for `device` when its adapter's timer is above kLatencyHintAboveMs; nullopt otherwise.
std::optional<std::string> LatencyHint(const std::string& device, const std::string& systemRoot);

}  // namespace Cli
