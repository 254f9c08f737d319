#include "SimulateMode.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "HexText.h"
#include "Interrupt.h"

namespace Cli {
namespace {

// Compared in slices, so that a large segment near the end of flash still finds its first bad byte.
constexpr std::uint32_t kSlice = 4096;

}  // namespace

std::optional<Mismatch> CompareMemory(const std::vector<SegmentCopy>& segments, const MemoryReader& read,
                                      std::optional<std::uint32_t> signatureAt) {
  const auto isSignature = [signatureAt](std::uint32_t address) {
    return signatureAt && address - *signatureAt < 4;
  };
  for (const SegmentCopy& segment : segments) {
    const auto size = static_cast<std::uint32_t>(segment.data.size());
    for (std::uint32_t offset = 0; offset < size; offset += kSlice) {
      const std::uint32_t length = std::min(kSlice, size - offset);
      const std::uint32_t address = segment.address + offset;
      std::vector<std::uint8_t> memory;
      try {
        memory = read(address, length);
      } catch (const std::out_of_range&) {
        // Find the first byte that lies outside.
        for (std::uint32_t i = 0; i < length; ++i) {
          try {
            read(address + i, 1);
          } catch (const std::out_of_range&) {
            return Mismatch{address + i, segment.data[offset + i], std::nullopt};
          }
        }
        return Mismatch{address, segment.data[offset], std::nullopt};
      }
      for (std::uint32_t i = 0; i < length; ++i) {
        if (isSignature(address + i)) {
          continue;
        }
        if (i >= memory.size() || memory[i] != segment.data[offset + i]) {
          std::optional<std::uint8_t> found;
          if (i < memory.size()) {
            found = memory[i];
          }
          return Mismatch{address + i, segment.data[offset + i], found};
        }
      }
    }
  }
  return std::nullopt;
}

std::string DescribeMismatch(const Mismatch& mismatch) {
  std::string text = "at " + Common::Hex32(mismatch.address) + ": the file has " +
                     (mismatch.expected ? Common::Hex8(*mismatch.expected) : std::string("?"));
  if (mismatch.found) {
    text += ", the simulated ECU " + Common::Hex8(*mismatch.found);
  } else {
    text += ", which lies outside the simulated ECU's flash";
  }
  return text;
}

Sim::Config SimulatorConfig(const Options& options) {
  Sim::Config config;
  config.baudRate = options.simBaud;
  for (const SimFault& fault : FaultsOf(options, 1)) {
    config.faults.push_back(fault.fault);
  }
  config.bootDelay = options.simBootDelay;
  if (options.simChecksum) {
    config.checksumType = *options.simChecksum;
  }
  config.upload = options.simUpload;
  config.refuseReadsWhileProgramming = options.simRefuseReadsWhileProgramming;
  config.signatureAt = options.simSignatureAt;
  config.answerLatency = std::chrono::milliseconds(options.simAnswerLatencyMs);
  config.memoryIn = options.simMemory.value_or("");
  config.commandLog = options.simCommandLog.value_or("");
  config.protection = options.simProtect;
  return config;
}

SimulatedEcu::SimulatedEcu(Sim::Config config) : simulator_(std::move(config)) {}

void SimulatedEcu::Start() {
  const Interrupt::BlockedOnThisThread blocked;
  simulator_.Start();
}

std::string SimulatedEcu::Describe() const {
  const Sim::Config& config = simulator_.GetConfig();
  std::string text = "simulated ECU on " + simulator_.SlavePath() + ":";
  for (const Sim::MemoryRegion& region : config.flash) {
    text += " flash " + std::to_string(region.size / 1024) + " KiB at " + Common::Hex32(region.start) + ",";
  }
  if (config.bootloader.size > 0) {
    text += " bootloader " + Common::Hex32(config.bootloader.start) + "-" +
            Common::Hex32(config.bootloader.start + config.bootloader.size - 1) + ",";
  }
  text += config.baudRate == 0 ? " unpaced" : " " + std::to_string(config.baudRate) + " bit/s";
  if (config.checksumType != Sim::ChecksumType::Crc32) {
    text += config.checksumType == Sim::ChecksumType::None
                ? ", no BUILD_CHECKSUM"
                : ", BUILD_CHECKSUM type " + Common::Hex8(static_cast<std::uint8_t>(config.checksumType));
  }
  if (!config.upload) {
    text += ", no UPLOAD";
  }
  if (config.refuseReadsWhileProgramming) {
    text += ", reads refused while programming";
  }
  if (config.signatureAt) {
    text += ", its own word at " + Common::Hex32(*config.signatureAt) + " when programming ends";
  }
  if (config.protection) {
    text += std::string(", programming locked (") +
            (config.protection->algorithm == Sim::KeyAlgorithm::Example ? "the example's keys"
                                                                        : "no key is right") +
            ", " + std::to_string(config.protection->seedLength) + "-byte seeds)";
  }
  if (!config.memoryIn.empty()) {
    text += ", flash preloaded from " + config.memoryIn;
  }
  if (!config.commandLog.empty()) {
    text += ", commands logged to " + config.commandLog;
  }
  return text;
}

std::optional<Mismatch> SimulatedEcu::Verify(const std::vector<SegmentCopy>& segments,
                                             std::chrono::milliseconds wait) {
  // The session has ended by now; the wait only makes sure the simulator has handled its last command.
  simulator_.WaitForSessionEnd(wait);
  return CompareMemory(
      segments,
      [this](std::uint32_t address, std::uint32_t length) { return simulator_.ReadMemory(address, length); },
      simulator_.GetConfig().signatureAt);
}

std::string SimulatedEcu::LeftOut() const {
  const std::optional<std::uint32_t> signatureAt = simulator_.GetConfig().signatureAt;
  return signatureAt ? "; its own word at " + Common::Hex32(*signatureAt) + " left out" : "";
}

}  // namespace Cli
