// The adapter latency look on systems that offer none: there is never a hint.
#include "AdapterLatency.h"

namespace Cli {

const char* const kDeviceTree = "";

std::optional<AdapterLatency> ReadAdapterLatency(const std::string&, const std::string&) {
  return std::nullopt;
}

std::optional<std::string> LatencyHint(const std::string&, const std::string&) {
  return std::nullopt;
}

}  // namespace Cli
