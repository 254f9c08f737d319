// Placeholder until the XCP master lands: every start is refused.
#include "openblt.h"

extern "C" {
void BltSessionInit(uint32_t, void const*, uint32_t, void const*) {}
void BltSessionTerminate(void) {}
uint32_t BltSessionStart(void) { return BLT_RESULT_ERROR_GENERIC; }
void BltSessionStop(void) {}
uint32_t BltSessionClearMemory(uint32_t, uint32_t) { return BLT_RESULT_ERROR_GENERIC; }
uint32_t BltSessionWriteData(uint32_t, uint32_t, uint8_t const*) { return BLT_RESULT_ERROR_GENERIC; }
char const* BltSessionGetLastError(void) { return "session module not built"; }
}
