// Fixture of the end-to-end tests: the component, our library and a simulated ECU on a pty, nothing faked.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "EcuSimulator.h"
#include "NativeFlasher.h"
#include "Ports.h"
#include "TempDir.h"

namespace E2e {

// The component's log of a successful InitializeBootloader, FlashFirmware and CloseBootloader, as "LEVEL
// message" lines.
std::vector<std::string> SuccessLog(const std::string& port, const std::string& file, std::size_t segments);

class E2eFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // A started simulator with `config`; it lives until the test ends.
  Sim::EcuSimulator& StartSimulator(Sim::Config config);

  // FlashFirmware with callbacks that record what they hear.
  bool Flash(Native::NativeFlasher& flasher, const std::string& file);

  // A whole session on `simulator`: InitializeBootloader, FlashFirmware(`file`), CloseBootloader. True when
  // all three succeed.
  bool FlashSession(Sim::EcuSimulator& simulator, const std::string& file);

  // Makes `segments` into a firmware file as `options` say, flashes it onto `simulator` in a whole session,
  // and checks what a successful session leaves: the component's log, the flash holding the file (and
  // `oldContents` where the file does not reach), the commands the master sends to a slave like `wire`, and
  // the port free again.
  void ExpectFlashed(Sim::EcuSimulator& simulator, const std::vector<Segment>& segments,
                     const SrecOptions& options, const SlaveTraits& wire, std::uint8_t oldContents);

  TestSupport::TempDir dir_;
  LogCapture log_;
  std::vector<std::int32_t> progress_;
  std::vector<std::string> messages_;
  std::vector<std::unique_ptr<Sim::EcuSimulator>> simulators_;
};

}  // namespace E2e
