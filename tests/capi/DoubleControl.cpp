// The C face of the flash library's test double, for the C tests of the C interface.
#include "DoubleControl.h"

#include <algorithm>
#include <string>
#include <vector>

#include "OpenBltDouble.h"

namespace {

// One buffer serves the three text getters below, so each call overwrites the text that the one
// before it returned.
std::string& Text() {
  static std::string text;
  return text;
}

// The segments of the installed script, to compare what verify hands over with.
std::vector<Double::ScriptedSegment>& Segments() {
  static std::vector<Double::ScriptedSegment> segments;
  return segments;
}

const char* Keep(std::string value) {
  Text() = std::move(value);
  return Text().c_str();
}

}  // namespace

extern "C" {

// Translates the C script into the double's own; `script` must not be null. The session's last
// error is filled in before the start and verify answers, which copy it.
void DoubleReset(const DoubleScript* script) {
  Double::Script scripted;
  scripted.startResult = script->startResult;
  scripted.loadResult = script->loadResult;
  // The third segment (i = 2) starts at 0x08024000. A segmentLength above 0x10000 would make
  // neighbours overlap.
  for (uint32_t i = 0; i < script->segmentCount; ++i) {
    scripted.segments.push_back(Double::MakeSegment(0x08004000u + i * 0x10000u, script->segmentLength));
  }
  // Zero is a real index here, so a script that leaves this member out refuses the first write;
  // only a negative value refuses none.
  if (script->refuseWriteCall >= 0) {
    scripted.refuseWriteCall = static_cast<std::size_t>(script->refuseWriteCall);
  }
  // Shifted from 1-based to 0-based: 1 refuses call 0, and 0 leaves the C++ script's default
  // alone.
  if (script->refuseVerifyCall > 0) {
    scripted.refuseVerifyCall = static_cast<std::size_t>(script->refuseVerifyCall - 1);
  }
  scripted.verifyReport = script->verifyReport;
  scripted.stopResult = script->stopResult;
  // A std::string must not be built from a null pointer.
  scripted.sessionLastError = script->sessionLastError == nullptr ? "" : script->sessionLastError;
  scripted.sessionErrorInfo = script->sessionErrorInfo;
  scripted.firmwareLastError = script->firmwareLastError == nullptr ? "" : script->firmwareLastError;
  scripted.firmwareErrorInfo = script->firmwareErrorInfo;
  for (int i = 0; i < script->startFailures; ++i) {
    scripted.startAnswers.push_back(
        {BLT_RESULT_ERROR_GENERIC, {scripted.sessionLastError, scripted.sessionErrorInfo}});
  }
  scripted.verifyConfirmsAll = script->verifyConfirmsAll != 0;
  if (script->firstVerifyReport.outcome != BLT_VERIFY_EQUAL) {
    scripted.verifyAnswers.push_back({BLT_RESULT_ERROR_GENERIC,
                                      script->firstVerifyReport,
                                      {scripted.sessionLastError, scripted.sessionErrorInfo}});
  }
  // Copied before the move below, after which the contents of `scripted` can no longer be relied
  // on.
  Segments() = scripted.segments;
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

// When it returns 0, both outputs are left untouched.
int DoubleVerifyCall(size_t index, uint32_t* address, uint32_t* length) {
  const std::vector<Double::Call> verifies = Double::CallsOf("BltSessionVerifyData");
  if (index >= verifies.size()) {
    return 0;
  }
  *address = static_cast<uint32_t>(verifies[index].args[0]);
  *length = static_cast<uint32_t>(verifies[index].args[1]);
  return 1;
}

int DoubleVerifyDataMatches(size_t index) {
  const std::vector<Double::Call> verifies = Double::CallsOf("BltSessionVerifyData");
  if (index >= verifies.size()) {
    return 0;
  }
  const Double::Call& call = verifies[index];
  for (const Double::ScriptedSegment& segment : Segments()) {
    // Only meaningful at or above the segment's start, which the condition tests before it uses
    // the offset. With 0x100 bytes at 0x08004000, a call for 0x80 bytes at 0x08004080 gives 0x80 +
    // 0x80 = 0x100 and just fits.
    const std::uint64_t begin = call.args[0] - segment.address;
    if (call.args[0] >= segment.address && begin + call.args[1] <= segment.data.size()) {
      return call.data.size() == call.args[1] &&
             std::equal(call.data.begin(), call.data.end(), segment.data.begin() + begin);
    }
  }
  // No single segment holds the whole range; a range that runs out of its segment ends here too.
  return 0;
}

uint32_t DoubleVerifyMode(void) {
  return Double::VerifyMode();
}

}  // extern "C"
