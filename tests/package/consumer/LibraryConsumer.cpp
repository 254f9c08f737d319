// A host of the installed flash library's extensions and of the flash job, through the project's include
// folder (NF_PROJECT_FOLDER_FORMS) or the plain include forms. Prints one line and exits 0 when the library
// is the one the headers describe.
#include <cstdio>
#include <cstring>

#ifdef NF_PROJECT_FOLDER_FORMS
#include <nativeflasher/flashjob/FlashJob.h>
#include <nativeflasher/openblt/openblt.h>
#include <nativeflasher/openblt/openblt_ext.h>
#else
#include "FlashJob.h"
#include "openblt.h"
#include "openblt_ext.h"
#endif

int main() {
  if (BltExtVersion() != BLT_EXT_VERSION) {
    std::printf("library consumer: the library implements extensions %u, the header %u\n", BltExtVersion(),
                BLT_EXT_VERSION);
    return 1;
  }
  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  if (BltFirmwareLoadFromFile("/nonexistent-dir/firmware.srec", 0) == BLT_RESULT_OK ||
      std::strstr(BltFirmwareGetLastError(), "firmware.srec") == nullptr) {
    std::puts("library consumer: a missing file was not refused with its name");
    return 1;
  }
  BltFirmwareTerminate();
  if (FlashJob::VerifyModeNamed("readback") != FlashJob::VerifyMode::ReadBack) {
    std::puts("library consumer: the flash job does not know verify mode readback");
    return 1;
  }
  std::puts("library consumer: extensions and flash job as their headers say");
  return 0;
}
