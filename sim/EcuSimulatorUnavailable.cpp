// EcuSimulator.h on a system without pseudo-terminals (Windows): the simulated ECU answers on the master side
// of a pty, which only POSIX systems offer, so it cannot start here. The configuration is still checked and
// kept, so that a host that describes or validates one works alike everywhere; Start() says why there is no
// simulator and what to do instead.
#include <stdexcept>
#include <utility>

#include "EcuSimulator.h"
#include "FlashMemory.h"
#include "MemoryPreload.h"
#include "XcpSlave.h"

namespace Sim {

struct EcuSimulator::Impl {
  explicit Impl(Config c)
      : config(std::move(c)),
        memory(config.flash, config.sectorSize, config.bootloader, config.initialFill),
        slave(config, memory) {
    if (config.answerLatency < std::chrono::microseconds(0)) {
      throw std::invalid_argument("answer latency must not be negative");
    }
    if (!config.memoryIn.empty()) {
      PreloadSRecordFile(config.memoryIn, memory);
    }
  }

  Config config;
  // They check the regions and the signature address as the simulator does.
  FlashMemory memory;
  XcpSlave slave;
  std::string slavePath;
};

EcuSimulator::EcuSimulator(Config config) : impl_(std::make_unique<Impl>(std::move(config))) {}

EcuSimulator::~EcuSimulator() = default;

void EcuSimulator::Start() {
  throw std::runtime_error(
      "the simulated ECU answers on a pseudo-terminal, which this system does not have (it runs on Linux); "
      "flash an ECU on a COM port instead (--port COM3), or run the simulator on Linux");
}

void EcuSimulator::Stop() {}

const std::string& EcuSimulator::SlavePath() const {
  return impl_->slavePath;
}

bool EcuSimulator::WaitForReset(std::chrono::milliseconds) {
  return false;
}

bool EcuSimulator::WaitForDisconnect(std::chrono::milliseconds) {
  return false;
}

bool EcuSimulator::WaitForSessionEnd(std::chrono::milliseconds) {
  return false;
}

std::chrono::nanoseconds EcuSimulator::InputLatency() const {
  return std::chrono::nanoseconds(0);
}

std::vector<std::uint8_t> EcuSimulator::ReadMemory(std::uint32_t address, std::uint32_t length) const {
  return impl_->memory.Read(address, length);
}

std::vector<ReceivedCommand> EcuSimulator::Commands() const {
  return {};
}

std::uint64_t EcuSimulator::BytesReceived() const {
  return 0;
}

std::uint64_t EcuSimulator::PartialFramesDropped() const {
  return 0;
}

void EcuSimulator::WriteMemoryFile(const std::string&) const {
  throw std::runtime_error("the simulated ECU does not run on this system");
}

const Config& EcuSimulator::GetConfig() const {
  return impl_->config;
}

bool EcuSimulator::HungUp() const {
  return false;
}

std::string EcuSimulator::LastError() const {
  return "the simulated ECU does not run on this system";
}

}  // namespace Sim
