// The double's session functions.
#include "DoubleState.h"

using Double::Detail::GetState;
using Double::Detail::Record;

extern "C" {

void BltSessionInit(uint32_t sessionType, void const* sessionSettings, uint32_t transportType,
                    void const* transportSettings) {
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
  Double::Detail::SnapshotSettings(call);
  return GetState().script.startResult;
}

void BltSessionStop(void) {
  Record("BltSessionStop");
}

uint32_t BltSessionClearMemory(uint32_t address, uint32_t len) {
  Record("BltSessionClearMemory", {address, len});
  const std::size_t index = GetState().clearCalls++;
  return GetState().script.refuseClearCall == index ? BLT_RESULT_ERROR_GENERIC : BLT_RESULT_OK;
}

uint32_t BltSessionWriteData(uint32_t address, uint32_t len, uint8_t const* data) {
  Double::Call& call = Record("BltSessionWriteData", {address, len});
  if (data != nullptr) {
    call.data.assign(data, data + len);
  }
  const std::size_t index = GetState().writeCalls++;
  return GetState().script.refuseWriteCall == index ? BLT_RESULT_ERROR_GENERIC : BLT_RESULT_OK;
}

char const* BltSessionGetLastError(void) {
  return "";
}

}  // extern "C"
