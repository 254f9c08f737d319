// Flashes an S-record file through the flash job, as nativeflash does: the file checked before the session,
// the start, the flash of the checked image, the verify of every byte, the close. embed-example PORT FIRMWARE
#include <cstdio>
#include <string>

#include "AppLogger.h"
#include "FlashJob.h"
#include "NativeFlasher.h"
#include "Utf.h"

// What the job tells while it runs: the component's percentages, its message, the verify's bytes.
class Printed final : public FlashJob::JobEvents {
 public:
  bool Progress(const FlashJob::ProgressEvent& event) override {
    if (event.componentPercent) {
      std::printf("progress %d%%\n", *event.componentPercent);
    } else if (event.phase == FlashJob::Phase::Verifying) {
      std::printf("verifying %llu/%llu bytes\n", static_cast<unsigned long long>(event.bytesDone),
                  static_cast<unsigned long long>(event.bytesTotal));
    }
    return true;  // false stops the job here
  }
  void Message(std::u16string_view text) override { std::puts(Core::ToUtf8(text).c_str()); }
};

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT FIRMWARE\n", argv[0]);
    return 2;
  }
  using Core::Utils::AppLogger;
  AppLogger::SetSink(
      [](const AppLogger::LogEntry& entry) { std::puts(AppLogger::FormatLine(entry).c_str()); });
  const std::u16string port = Core::ToUtf16(argv[1]);
  const std::u16string firmware = Core::ToUtf16(argv[2]);

  Native::NativeFlasher flasher;
  Printed printed;
  FlashJob::Job job(flasher, printed);
  // Strong verify, one try of the start; the session is closed on every path.
  const FlashJob::JobResult& result = job.Run(port, firmware, FlashJob::JobOptions{});
  if (!FlashJob::Succeeded(result.outcome)) {
    std::printf("failed (%s): %s %s (%s)\n", std::string(FlashJob::OutcomeName(result.outcome)).c_str(),
                result.message.c_str(), result.componentMessage.value_or("").c_str(),
                result.library.reason.c_str());
    return 1;
  }
  std::printf("%s: %llu bytes\n", result.verify ? "verified" : "not verified",
              static_cast<unsigned long long>(result.image.bytes));
  return 0;
}
