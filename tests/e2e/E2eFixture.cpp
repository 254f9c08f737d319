/*
 * Drives a real NativeFlasher against simulated ECUs and checks everything a session leaves
 * behind. ExpectFlashed makes the firmware file, runs it through FlashSession, which uses Flash
 * for the programming step, and then compares log, memory, wire commands and port. The log,
 * progress and message records belong to the fixture and grow over the whole test.
 */
#include "E2eFixture.h"

#include <string_view>

#include "openblt_ext.h"

namespace E2e {

std::vector<std::string> SuccessLog(const std::string& port, const std::string& file, std::size_t segments) {
  return {"INFO Initializing OpenBLT XCP session for port: " + port,
          "INFO OpenBLT session started and connected successfully.",
          "INFO Loading firmware payload from disk: " + file,
          "INFO Firmware loaded successfully. Segments detected: " + std::to_string(segments),
          "INFO Initiating flash memory erase phase...",
          "INFO Erase phase complete. Memory cleared.",
          "INFO Initiating flash memory programming phase...",
          "INFO Programming phase complete. Firmware successfully written.",
          "INFO Stopping active OpenBLT session...",
          "DEBUG Session stopped and native resources released."};
}

// GTEST_SKIP in SetUp also keeps the test body from running, so no test gets as far as calling
// srec_cat without it.
void E2eFixture::SetUp() {
  if (std::string_view(SREC_CAT).empty()) {
    GTEST_SKIP() << "srec_cat is not installed";
  }
}

Sim::EcuSimulator& E2eFixture::StartSimulator(Sim::Config config) {
  // Held through unique_ptr, so the returned reference stays valid when the vector grows for a
  // further simulator.
  simulators_.push_back(std::make_unique<Sim::EcuSimulator>(std::move(config)));
  simulators_.back()->Start();
  return *simulators_.back();
}

bool E2eFixture::Flash(Native::NativeFlasher& flasher, const std::string& file) {
  const std::u16string path = Wide(file);
  return flasher.FlashFirmware(
      std::u16string_view(path), [this](std::int32_t percent) { progress_.push_back(percent); },
      [this](std::u16string_view message) { messages_.emplace_back(message.begin(), message.end()); });
}

bool E2eFixture::FlashSession(Sim::EcuSimulator& simulator, const std::string& file) {
  Native::NativeFlasher flasher;
  const std::u16string port = Wide(simulator.SlavePath());
  if (!flasher.InitializeBootloader(std::u16string_view(port), {}, {})) {
    return false;
  }
  const bool flashed = Flash(flasher, file);
  // CloseBootloader stands first so that it runs even when flashing failed; the other order would
  // skip it.
  return flasher.CloseBootloader() && flashed;
}

void E2eFixture::ExpectFlashed(Sim::EcuSimulator& simulator, const std::vector<Segment>& segments,
                               const SrecOptions& options, const SlaveTraits& wire,
                               std::uint8_t oldContents) {
  const std::string file = MakeSrecFile(dir_, "firmware.srec", segments, options);
  ASSERT_TRUE(FlashSession(simulator, file)) << BltSessionGetLastError();
  // Compares the whole captured log, which is never emptied, so the session above must be the only
  // one logged in the test so far.
  EXPECT_EQ(log_.All(), SuccessLog(simulator.SlavePath(), file, segments.size()));
  EXPECT_EQ(CheckMemory(simulator, segments, oldContents), "");
  EXPECT_EQ(FirstDifference(Packets(simulator.Commands()), ExpectedSession(segments, wire)), "");
  EXPECT_TRUE(TestSupport::PortIsFree(simulator.SlavePath()));
}

}  // namespace E2e
