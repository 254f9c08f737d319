// Flashes an S-record file through the component and verifies it: embed-example PORT FIRMWARE
#include <cstdio>
#include <string>

#include "AppLogger.h"
#include "NativeFlasher.h"
#include "Utf.h"
#include "openblt_ext.h"

// Compares every segment that FlashFirmware loaded with the ECU's memory. Call it between FlashFirmware and
// CloseBootloader: until then the session is open and the library keeps the loaded firmware.
static bool VerifyLoadedFirmware() {
  for (uint32_t index = 0; index < BltFirmwareGetSegmentCount(); ++index) {
    uint32_t address = 0;
    uint32_t length = 0;
    const uint8_t* data = BltFirmwareGetSegment(index, &address, &length);
    if (data == nullptr) {
      std::printf("verify failed: segment %u is not loaded\n", static_cast<unsigned>(index));
      return false;
    }
    if (BltSessionVerifyData(address, length, data) != BLT_RESULT_OK) {
      std::printf("verify failed: %s\n", BltSessionGetLastError());
      return false;
    }
  }
  std::puts("verified");
  return true;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT FIRMWARE\n", argv[0]);
    return 2;
  }
  using Core::Utils::AppLogger;
  AppLogger::SetSink(
      [](const AppLogger::LogEntry& entry) { std::puts(AppLogger::FormatLine(entry).c_str()); });
  const Core::MessageCallback print = [](std::u16string_view text) { std::puts(Core::ToUtf8(text).c_str()); };
  const Core::ProgressCallback progress = [](std::int32_t percent) {
    std::printf("progress %d%%\n", percent);
  };
  const std::u16string port = Core::ToUtf16(argv[1]);
  const std::u16string firmware = Core::ToUtf16(argv[2]);

  Native::NativeFlasher flasher;
  const bool flashed = flasher.InitializeBootloader(port, print, print) &&
                       flasher.FlashFirmware(firmware, progress, print) && VerifyLoadedFirmware();
  flasher.CloseBootloader();  // on every path: ends the session, releases the port
  return flashed ? 0 : 1;
}
