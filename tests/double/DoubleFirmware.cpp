// The double's firmware functions.
#include "DoubleState.h"

using Double::Detail::GetState;
using Double::Detail::HandOut;
using Double::Detail::Record;
using Double::Detail::State;

extern "C" {

// Drops the loaded flag, so that BltFirmwareGetOverlap reports nothing until a load succeeds. The
// segments, the load counter and the last error stay as they are.
void BltFirmwareInit(uint32_t parserType) {
  Record("BltFirmwareInit", {parserType});
  GetState().loaded = false;
}

void BltFirmwareTerminate(void) {
  Record("BltFirmwareTerminate");
  GetState().loaded = false;
}

uint32_t BltFirmwareLoadFromFile(char const* firmwareFile, uint32_t addressOffset) {
  Double::Call& call = Record("BltFirmwareLoadFromFile", {addressOffset});
  if (firmwareFile != nullptr) {
    call.text = firmwareFile;
  }
  State& state = GetState();
  // Counted from 0 and advanced for failing loads too, so an entry's place in `loadAnswers` is the
  // number of the load it answers.
  const std::size_t index = state.loadCalls++;
  if (index < state.script.loadAnswers.size()) {
    const Double::LoadAnswer& answer = state.script.loadAnswers[index];
    if (answer.segments) {
      state.script.segments = *answer.segments;
      // Fetch numbers restart with the new segments, so their `nullOnFetch` and
      // `zeroLengthOnFetch` count from this load.
      state.fetches.clear();
    }
    state.firmwareError = answer.error;
    state.loaded = answer.result == BLT_RESULT_OK;
    return answer.result;
  }
  if (state.script.loadResult != BLT_RESULT_OK) {
    state.firmwareError = {state.script.firmwareLastError, state.script.firmwareErrorInfo};
  } else {
    state.firmwareError = {};
  }
  state.loaded = state.script.loadResult == BLT_RESULT_OK;
  return state.script.loadResult;
}

uint32_t BltFirmwareGetOverlap(uint32_t* address) {
  const State& state = GetState();
  const bool overlaps = state.loaded && state.script.overlap.has_value();
  if (address != nullptr) {
    *address = overlaps ? *state.script.overlap : 0;
  }
  return overlaps ? 1 : 0;
}

uint32_t BltFirmwareGetSegmentCount(void) {
  Record("BltFirmwareGetSegmentCount");
  const Double::Script& script = GetState().script;
  // A scripted count may differ from the real list: with `segmentCount` 3 and one segment, index 1
  // is announced, yet BltFirmwareGetSegment returns null for it.
  return script.segmentCount.value_or(static_cast<uint32_t>(script.segments.size()));
}

uint8_t* BltFirmwareGetSegment(uint32_t idx, uint32_t* address, uint32_t* len) {
  Record("BltFirmwareGetSegment", {idx});
  Double::Detail::State& state = GetState();
  if (idx >= state.script.segments.size()) {
    return nullptr;
  }
  // Sized on demand, because a load may have cleared the counters or brought in another number of
  // segments.
  if (state.fetches.size() < state.script.segments.size()) {
    state.fetches.resize(state.script.segments.size());
  }
  const unsigned fetch = state.fetches[idx]++;
  Double::ScriptedSegment& segment = state.script.segments[idx];
  *address = segment.address;
  *len = segment.zeroLengthOnFetch.contains(fetch) ? 0u : static_cast<uint32_t>(segment.data.size());
  // Tested after address and length are written, so a scripted null still fills both. An index
  // past the end returns earlier and leaves them untouched.
  if (segment.nullOnFetch.contains(fetch)) {
    return nullptr;
  }
  return segment.data.data();
}

char const* BltFirmwareGetLastError(void) {
  State& state = GetState();
  return HandOut(state.firmwareError.text, state.firmwareHandedOut);
}

void BltFirmwareGetLastErrorInfo(t_blt_error_info* info) {
  if (info != nullptr) {
    *info = GetState().firmwareError.info;
  }
}

}  // extern "C"
