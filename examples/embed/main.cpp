// Flashes an S-record file through the component: embed-example PORT FIRMWARE
#include <cstdio>
#include <string>

#include "AppLogger.h"
#include "NativeFlasher.h"
#include "Utf.h"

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
  const bool flashed =
      flasher.InitializeBootloader(port, print, print) && flasher.FlashFirmware(firmware, progress, print);
  flasher.CloseBootloader();  // on every path: ends the session, releases the port
  return flashed ? 0 : 1;
}
