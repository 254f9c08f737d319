// The double's session functions, those of openblt.h and the extensions of openblt_ext.h.
#include "DoubleState.h"

using Double::Detail::GetState;
using Double::Detail::Record;

extern "C" {

void BltSessionInit(uint32_t sessionType, void const* sessionSettings, uint32_t transportType,
                    void const* transportSettings) {
  // Both pointers are stored before the snapshot is taken for the record.
  GetState().sessionSettings = sessionSettings;
  GetState().transportSettings = transportSettings;
  Double::Call& call = Record("BltSessionInit", {sessionType, transportType});
  Double::Detail::SnapshotSettings(call);
}

void BltSessionTerminate(void) {
  Record("BltSessionTerminate");
}

uint32_t BltSessionStart(void) {
  Double::Call& call = Record("BltSessionStart");
  // A second snapshot besides that of BltSessionInit, so the record of the start carries settings
  // of its own.
  Double::Detail::SnapshotSettings(call);
  return GetState().script.startResult;
}

void BltSessionStop(void) {
  Record("BltSessionStop");
}

uint32_t BltSessionClearMemory(uint32_t address, uint32_t len) {
  Record("BltSessionClearMemory", {address, len});
  // Numbered from 0 and counted before the result is chosen: refuseClearCall 0 refuses the first
  // call. Refused calls are recorded and counted too; write, read and verify work the same way
  // with their own counters.
  const std::size_t index = GetState().clearCalls++;
  return GetState().script.refuseClearCall == index ? BLT_RESULT_ERROR_GENERIC : BLT_RESULT_OK;
}

uint32_t BltSessionWriteData(uint32_t address, uint32_t len, uint8_t const* data) {
  Double::Call& call = Record("BltSessionWriteData", {address, len});
  if (data != nullptr) {
    // The bytes are copied, so the record stays valid when the caller reuses its buffer.
    call.data.assign(data, data + len);
  }
  const std::size_t index = GetState().writeCalls++;
  return GetState().script.refuseWriteCall == index ? BLT_RESULT_ERROR_GENERIC : BLT_RESULT_OK;
}

uint32_t BltSessionReadData(uint32_t address, uint32_t len, uint8_t* data) {
  Record("BltSessionReadData", {address, len});
  Double::Detail::State& state = GetState();
  const std::size_t index = state.readCalls++;
  // A refused read leaves the caller's buffer untouched.
  if (state.script.refuseReadCall == index) {
    return BLT_RESULT_ERROR_GENERIC;
  }
  const Double::Script& script = state.script;
  for (uint32_t i = 0; data != nullptr && i < len; ++i) {
    // 64 bits wide, so that a range running past 0xFFFFFFFF goes on to 0x100000000 instead of
    // wrapping to address 0.
    const std::uint64_t at = std::uint64_t{address} + i;
    // The lower bound is tested first; below it the unsigned subtraction would wrap to a huge
    // number.
    const bool inside = at >= script.memoryAddress && at - script.memoryAddress < script.memory.size();
    // Outside the scripted memory every byte reads as 0xFF, like erased flash.
    data[i] = inside ? script.memory[at - script.memoryAddress] : 0xFF;
  }
  return BLT_RESULT_OK;
}

uint32_t BltSessionVerifyData(uint32_t address, uint32_t len, uint8_t const* data) {
  Double::Call& call = Record("BltSessionVerifyData", {address, len});
  if (data != nullptr) {
    call.data.assign(data, data + len);
  }
  const std::size_t index = GetState().verifyCalls++;
  return GetState().script.refuseVerifyCall == index ? BLT_RESULT_ERROR_GENERIC : BLT_RESULT_OK;
}

void BltSessionGetVerifyReport(t_blt_verify_report* report) {
  Record("BltSessionGetVerifyReport");
  if (report != nullptr) {
    *report = GetState().script.verifyReport;
  }
}

uint32_t BltSessionGetStopResult(void) {
  Record("BltSessionGetStopResult");
  return GetState().script.stopResult;
}

void BltSessionAbandonPort(void) {
  // Async-signal-safe: no memory, no lock; Calls() puts it in its place.
  Double::Detail::AbandonLog& abandons = Double::Detail::Abandons();
  // fetch_add gives each caller a slot of its own, even when a signal handler interrupts another
  // call.
  const unsigned index = abandons.count.fetch_add(1);
  // Beyond the fixed array only the count still grows; there is no allocation to fall back on
  // here.
  if (index < Double::kMaxAbandons) {
    // Stores how many calls had been recorded by then, which fixes this call's place among them.
    abandons.before[index].store(abandons.recorded.load());
  }
}

char const* BltSessionGetLastError(void) {
  // Points into the script's string, so it holds only until that string is changed or destroyed.
  // The call itself is not recorded.
  return GetState().script.sessionLastError.c_str();
}

}  // extern "C"
