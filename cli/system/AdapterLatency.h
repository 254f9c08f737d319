// The look at a USB-serial adapter's latency timer. An FTDI-type adapter holds short input back until its
// timer runs out (16 ms by default), and every command of a flash waits for a 2-byte answer: a flash can take
// more than twice as long. The transport asks the driver for low latency (1 ms); while the session holds the
// port, nativeflash looks at the timer in force and, when it is still above kLatencyHintAboveMs, prints one
// hint line with the figure and where to lower it. The look itself is per system: AdapterLatencyPosix.cpp
// reads sysfs on Linux; AdapterLatencyWin32.cpp the registry, where the FTDI driver keeps the timer of each
// of its ports, by the lookup over a view of the registry below (RegistryView, AdapterLatencyRegistry.cpp),
// which a test gives a registry of its own; where a system has neither, there is no hint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Cli {

// A timer above this many milliseconds gets a hint.
inline constexpr int kLatencyHintAboveMs = 2;

// Where the system shows its devices: "/sys" on Linux; on Windows the key of the device tree below
// HKEY_LOCAL_MACHINE, "SYSTEM\CurrentControlSet\Enum".
extern const char* const kDeviceTree;

struct AdapterLatency {
  std::string ttyName;   // the system's name of the line, e.g. "ttyUSB0", "COM3"
  int milliseconds = 0;  // the latency timer in force
};

// The latency timer of the USB-serial adapter that `device` (a device path; symlinks such as
// /dev/serial/by-id/... are followed; on Windows a COM port, COM3 or \\.\COM3) belongs to, as the system's
// device tree under `systemRoot` shows it (kDeviceTree; a test points it at a tree of its own). nullopt for a
// device without such a timer (a pty, a named pipe, an on-board UART, a CDC-ACM device, an adapter of another
// kind) or when it cannot be read.
std::optional<AdapterLatency> ReadAdapterLatency(const std::string& device, const std::string& systemRoot);

// The hint line for `device` when its adapter's timer is above kLatencyHintAboveMs; nullopt otherwise.
std::optional<std::string> LatencyHint(const std::string& device, const std::string& systemRoot);

// A read-only view of the Windows registry below HKEY_LOCAL_MACHINE. Keys are paths such as
// "SYSTEM\CurrentControlSet\Enum\FTDIBUS"; names and texts are UTF-8.
class RegistryView {
 public:
  virtual ~RegistryView() = default;
  // The names of the subkeys of `key`; none where there is no such key.
  virtual std::vector<std::string> SubKeys(const std::string& key) const = 0;
  // The text (REG_SZ) or number (REG_DWORD) value `name` of `key`; nullopt where there is none of that type.
  virtual std::optional<std::string> Text(const std::string& key, const std::string& name) const = 0;
  virtual std::optional<std::uint32_t> Number(const std::string& key, const std::string& name) const = 0;
};

// The FTDI driver's latency timer of the COM port `device` (COM3, com3 or \\.\COM3), as the driver keeps
// it in the parameters of each device it serves under `enumRoot` (kDeviceTree):
// FTDIBUS\DEVICE\INSTANCE\Device Parameters, with the values PortName ("COM3") and LatencyTimer (ms).
// nullopt for a port that no FTDI device has.
std::optional<AdapterLatency> ReadRegistryLatency(const std::string& device, const RegistryView& registry,
                                                  const std::string& enumRoot);

// The Windows hint line for `device` when its timer is above kLatencyHintAboveMs, with where to lower it (the
// port's advanced settings in Device Manager); nullopt otherwise.
std::optional<std::string> RegistryLatencyHint(const std::string& device, const RegistryView& registry,
                                               const std::string& enumRoot);

}  // namespace Cli
