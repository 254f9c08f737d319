// --simulate: a simulated ECU (sim/) in this process, whose pty is the port, and the check afterwards that
// its flash memory holds what the file says.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "EcuSimulator.h"
#include "Image.h"
#include "Options.h"

namespace Cli {

// A segment of the image, as the job checked it.
using SegmentCopy = FlashJob::Segment;

struct Mismatch {
  std::uint32_t address = 0;
  std::optional<std::uint8_t> expected;  // always set but where the segment lies outside the flash
  std::optional<std::uint8_t> found;     // absent: the address lies outside the simulated flash
};

// Reads `length` bytes at `address`; throws std::out_of_range when the range is not wholly inside flash.
using MemoryReader = std::function<std::vector<std::uint8_t>(std::uint32_t address, std::uint32_t length)>;

// The first byte, in segment order, where memory differs from the segments; the simulated bootloader's own
// word at `signatureAt` (4 bytes) is left out.
std::optional<Mismatch> CompareMemory(const std::vector<SegmentCopy>& segments, const MemoryReader& read,
                                      std::optional<std::uint32_t> signatureAt = std::nullopt);

std::string DescribeMismatch(const Mismatch& mismatch);

Sim::Config SimulatorConfig(const Options& options);

class SimulatedEcu {
 public:
  explicit SimulatedEcu(Sim::Config config);

  // Starts the simulator's thread with SIGINT and SIGTERM blocked on it. Throws std::system_error.
  void Start();
  const std::string& Port() const { return simulator_.SlavePath(); }
  // "simulated ECU on /dev/pts/4: flash 1024 KiB at 0x08000000, bootloader 0x08000000-0x08003FFF, 115200
  // bit/s"
  std::string Describe() const;

  // Waits (bounded) for the end of the session, then compares the memory with the segments, less the
  // simulated bootloader's own word (LeftOut() says which, for the verdict).
  std::optional<Mismatch> Verify(const std::vector<SegmentCopy>& segments, std::chrono::milliseconds wait);
  std::string LeftOut() const;

 private:
  Sim::EcuSimulator simulator_;
};

}  // namespace Cli
