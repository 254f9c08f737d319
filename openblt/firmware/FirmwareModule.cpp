// Placeholder until the S-record loader lands: every load is refused.
#include "openblt.h"

extern "C" {
void BltFirmwareInit(uint32_t) {}
void BltFirmwareTerminate(void) {}
uint32_t BltFirmwareLoadFromFile(char const*, uint32_t) { return BLT_RESULT_ERROR_GENERIC; }
uint32_t BltFirmwareGetSegmentCount(void) { return 0; }
uint8_t* BltFirmwareGetSegment(uint32_t, uint32_t*, uint32_t*) { return nullptr; }
char const* BltFirmwareGetLastError(void) { return "firmware loader not built"; }
}
