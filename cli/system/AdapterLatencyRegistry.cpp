// The adapter latency look over a view of the Windows registry (AdapterLatency.h): the FTDI driver (its bus
// driver enumerates its devices as FTDIBUS\VID_0403+PID_6001+SERIAL\0000) keeps, in each device's
// "Device Parameters", the COM port it gave the device (PortName) and the latency timer of the port
// (LatencyTimer, in ms, 16 by default), which Device Manager shows in the port's advanced settings. Written
// over RegistryView alone, so that it is built and tested on every system.
#include <algorithm>
#include <cctype>

#include "AdapterLatency.h"

namespace Cli {
namespace {

// "COM3" for "COM3", "com3" and "\\.\COM3".
std::string PortName(const std::string& device) {
  std::string name = device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name;
}

}  // namespace

std::optional<AdapterLatency> ReadRegistryLatency(const std::string& device, const RegistryView& registry,
                                                  const std::string& enumRoot) {
  const std::string port = PortName(device);
  const std::string bus = enumRoot + "\\FTDIBUS";
  for (const std::string& adapter : registry.SubKeys(bus)) {
    for (const std::string& instance : registry.SubKeys(bus + "\\" + adapter)) {
      const std::string parameters = bus + "\\" + adapter + "\\" + instance + "\\Device Parameters";
      const std::optional<std::string> portName = registry.Text(parameters, "PortName");
      if (!portName || PortName(*portName) != port) {
        continue;
      }
      const std::optional<std::uint32_t> timer = registry.Number(parameters, "LatencyTimer");
      if (!timer || *timer > 255) {
        return std::nullopt;  // the port's device, but no timer of the FTDI kind
      }
      return AdapterLatency{port, static_cast<int>(*timer)};
    }
  }
  return std::nullopt;
}

std::optional<std::string> RegistryLatencyHint(const std::string& device, const RegistryView& registry,
                                               const std::string& enumRoot) {
  const std::optional<AdapterLatency> latency = ReadRegistryLatency(device, registry, enumRoot);
  if (!latency || latency->milliseconds <= kLatencyHintAboveMs) {
    return std::nullopt;
  }
  return "hint: the USB-serial adapter of " + device + " holds short answers back for " +
         std::to_string(latency->milliseconds) +
         " ms (its latency timer), which can make a flash take twice as long; lower it to 1 ms in Device "
         "Manager: " +
         latency->ttyName + ", Properties, Port Settings, Advanced, Latency Timer (msec)";
}

}  // namespace Cli
