// The flash memory model of the simulated ECU: regions of flash cut into sectors, 0xFF when erased, erased by
// whole sectors, programmed only over erased bytes, with a bootloader area that can be neither erased nor
// programmed.
#pragma once

#include <cstdint>
#include <vector>

#include "EcuSimulator.h"

namespace Sim {

class FlashMemory {
 public:
  enum class Result { Ok, OutOfRange, AccessDenied, NotErased };

  // Regions are kept sorted by address; overlapping regions are refused with std::invalid_argument, as is a
  // sector size of 0.
  FlashMemory(const std::vector<MemoryRegion>& regions, std::uint32_t sectorSize, MemoryRegion bootloader,
              std::uint8_t initialFill = 0xFF);

  // True when [address, address + length) lies wholly in flash (adjacent regions count as one).
  bool Contains(std::uint32_t address, std::uint32_t length) const;

  // Erases every sector that [address, address + length) touches; `sectorsErased` tells how many.
  Result Erase(std::uint32_t address, std::uint32_t length, std::uint32_t& sectorsErased);
  Result Program(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
  // Sets the bytes whatever they held, as the bootloader itself does with a word it held back until the end
  // of programming. Throws std::out_of_range when the range is not wholly inside flash.
  void Overwrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t length);
  // True when [address, address + length) touches the protected bootloader area.
  bool Protected(std::uint32_t address, std::uint32_t length) const {
    return TouchesBootloader(address, std::uint64_t{address} + length);
  }
  // Throws std::out_of_range when the range is not wholly inside flash.
  std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const;

  struct Region {
    std::uint32_t start;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Region>& Regions() const { return regions_; }

 private:
  bool TouchesBootloader(std::uint64_t begin, std::uint64_t end) const;

  std::vector<Region> regions_;
  std::uint32_t sectorSize_;
  MemoryRegion bootloader_;
};

}  // namespace Sim
