// The C face of the flash library's test double, for the C tests of the C interface.
#include "DoubleControl.h"

#include <string>

#include "OpenBltDouble.h"

namespace {

std::string& Text() {
  static std::string text;
  return text;
}

const char* Keep(std::string value) {
  Text() = std::move(value);
  return Text().c_str();
}

}  // namespace

extern "C" {

void DoubleReset(const DoubleScript* script) {
  Double::Script scripted;
  scripted.startResult = script->startResult;
  scripted.loadResult = script->loadResult;
  for (uint32_t i = 0; i < script->segmentCount; ++i) {
    scripted.segments.push_back(Double::MakeSegment(0x08004000u + i * 0x10000u, script->segmentLength));
  }
  if (script->refuseWriteCall >= 0) {
    scripted.refuseWriteCall = static_cast<std::size_t>(script->refuseWriteCall);
  }
  Double::Reset(std::move(scripted));
}

size_t DoubleCallCount(const char* function) {
  return Double::CallsOf(function).size();
}

const char* DoubleCallNames(void) {
  std::string names;
  for (const std::string& name : Double::CallNames()) {
    names += names.empty() ? name : "," + name;
  }
  return Keep(std::move(names));
}

const char* DoublePortName(void) {
  const std::vector<Double::Call> starts = Double::CallsOf("BltSessionStart");
  return Keep(starts.empty() ? std::string() : starts.back().portName);
}

const char* DoubleFileName(void) {
  const std::vector<Double::Call> loads = Double::CallsOf("BltFirmwareLoadFromFile");
  return Keep(loads.empty() ? std::string() : loads.back().text);
}

}  // extern "C"
