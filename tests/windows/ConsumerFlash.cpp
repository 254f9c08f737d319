/*
 * Drives one flash handler through a fixed sequence and turns what the host sees into an exit
 * code. An absent port name must raise an argument error; then a session is opened, one flash is
 * broken off by a throwing progress callback, and a second flash on the same session must complete
 * before it is closed. A log sink gathers entries along the way for a search at the end. A failed
 * check is printed and remembered while the run goes on, but a session that does not start ends it
 * at once.
 */
#include "ConsumerFlash.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "AppLogger.h"
#include "HostTypes.h"
#include "Utf.h"

namespace ConsumerTest {
namespace {

using Core::Utils::AppLogger;

// The host's own exception, thrown from a callback inside the component's call.
struct HostStop : std::runtime_error {
  HostStop() : std::runtime_error("the host stops the flash") {}
};

// Hands the condition back so that callers can write Check(...) && ok: the check runs first and
// prints its failure even when ok is already false.
bool Check(bool condition, const char* what) {
  if (!condition) {
    std::printf("consumer: FAILED: %s\n", what);
  }
  return condition;
}

}  // namespace

int FlashAsHost(Core::Hardware::INativeFlashHandler& flasher, const std::string& port,
                const std::string& firmware) {
  std::vector<AppLogger::LogEntry> entries;
  AppLogger::SetSink([&entries](const AppLogger::LogEntry& entry) {
    entries.push_back(entry);
    std::puts(AppLogger::FormatLine(entry).c_str());
  });
  const std::u16string portText = Core::ToUtf16(port);
  const std::u16string firmwareText = Core::ToUtf16(firmware);
  const Core::MessageCallback ignore = [](std::u16string_view) {};
  bool ok = true;

  // Thrown inside the component's module, caught here by its type.
  try {
    flasher.InitializeBootloader(std::nullopt, ignore, ignore);
    ok = Check(false, "an absent port name raised nothing") && ok;
  } catch (const Core::ArgumentNullException& error) {
    ok = Check(std::string(error.what()) == "NULLPTR is not supported for this conversion.",
               "the argument error's message crossed unchanged") &&
         ok;
  }

  if (!Check(flasher.InitializeBootloader(portText, ignore, ignore), "the session started")) {
    // The sink holds a reference to the local entries, so it must be removed before this return as
    // well.
    AppLogger::SetSink({});
    return 1;
  }

  // Thrown here, carried back through the component's frames.
  try {
    flasher.FlashFirmware(
        firmwareText, [](std::int32_t) { throw HostStop(); }, ignore);
    ok = Check(false, "the callback's exception did not come back") && ok;
  } catch (const HostStop&) {
  }

  std::vector<std::u16string> messages;
  // No percentage is negative, so a flash that never reports progress leaves -1 and fails the
  // check for 100.
  std::int32_t last = -1;
  const bool flashed = flasher.FlashFirmware(
      firmwareText, [&last](std::int32_t percent) { last = percent; },
      [&messages](std::u16string_view text) { messages.emplace_back(text); });
  ok = Check(flashed, "the firmware flashed") && ok;
  ok = Check(last == 100, "the progress ended at 100") && ok;
  ok = Check(messages == std::vector<std::u16string>{u"Programming complete."}, "the completion message") &&
       ok;
  ok = Check(flasher.CloseBootloader(), "the session closed") && ok;

  // One AppLogger in the process: the host's sink heard the component's own entries.
  bool heard = false;
  // One entry matching in level, operation, source file and message is enough; others are ignored.
  for (const AppLogger::LogEntry& entry : entries) {
    heard = heard || (entry.level == AppLogger::LogLevel::Info && entry.operation == u"FlashFirmware" &&
                      entry.sourceFile == u"NativeFlasher.cpp" &&
                      entry.message == u"Programming phase complete. Firmware successfully written.");
  }
  ok = Check(heard, "the host's AppLogger sink heard the component's log entries") && ok;
  AppLogger::SetSink({});
  if (ok) {
    std::puts("consumer: flashed through the component, its log heard, exceptions crossed both ways");
  }
  return ok ? 0 : 1;
}

}  // namespace ConsumerTest
