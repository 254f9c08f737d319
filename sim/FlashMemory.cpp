/*
 * Keeps the flash contents as one byte vector per region and checks erase, program, read and
 * overwrite requests against that layout. The constructor leaves the regions sorted and free of
 * overlap, and the range walks rely on this. Each access first asks Contains() whether the range
 * is gap-free, then ForEachPiece() splits it at region borders. Ends are computed in 64 bits, so a
 * range may finish exactly at 0x100000000 without wrapping to 0. Erase() and Program() report
 * refusals as a Result, while Overwrite() and Read() throw.
 */
#include "FlashMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Sim {

namespace {

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

FlashMemory::FlashMemory(const std::vector<MemoryRegion>& regions, std::uint32_t sectorSize,
                         MemoryRegion bootloader, std::uint8_t initialFill)
    : sectorSize_(sectorSize), bootloader_(bootloader) {
  if (sectorSize == 0) {
    throw std::invalid_argument("flash sector size must not be 0");
  }
  std::vector<MemoryRegion> sorted = regions;
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.start < b.start; });
  std::uint64_t previousEnd = 0;
  for (const MemoryRegion& region : sorted) {
    const std::uint64_t end = std::uint64_t{region.start} + region.size;
    // Empty regions are dropped before the checks, so they can neither fail them nor count as a
    // neighbour.
    if (region.size == 0) {
      continue;
    }
    // The end is exclusive: a region at 0xFFFF0000 of size 0x10000 ends at 0x100000000 and still
    // fits.
    if (end > 0x100000000ull) {
      throw std::invalid_argument("flash region at " + Hex(region.start) + " passes 0xFFFFFFFF");
    }
    if (!regions_.empty() && region.start < previousEnd) {
      throw std::invalid_argument("flash region at " + Hex(region.start) + " overlaps the one before it");
    }
    regions_.push_back(Region{region.start, std::vector<std::uint8_t>(region.size, initialFill)});
    previousEnd = end;
  }
}

// Moves `position` forward through the sorted regions while they join up; a region that starts
// beyond it means a gap. With regions 0x1000-0x2000 and 0x2000-0x3000, address 0x1800 and length
// 0x1000 take it to 0x2000, then to 0x3000, which is past the end 0x2800. A length of 0 gives true
// at any address.
bool FlashMemory::Contains(std::uint32_t address, std::uint32_t length) const {
  std::uint64_t position = address;
  const std::uint64_t end = std::uint64_t{address} + length;
  for (const Region& region : regions_) {
    if (position >= end) {
      break;
    }
    const std::uint64_t regionEnd = region.start + std::uint64_t{region.bytes.size()};
    if (position < region.start) {
      return false;
    }
    if (position < regionEnd) {
      position = regionEnd;
    }
  }
  return position >= end;
}

namespace {

// Calls visit(region, offset, count, position) for each region's piece of [address, address + length).
template <typename Regions, typename Visit>
void ForEachPiece(Regions& regions, std::uint32_t address, std::uint32_t length, Visit visit) {
  // Parts of the range that lie in no region are skipped silently, so callers check Contains()
  // first. `position` is the piece's place in the caller's buffer, `offset` its place in the
  // region.
  const std::uint64_t end = std::uint64_t{address} + length;
  for (auto& region : regions) {
    const std::uint64_t regionEnd = region.start + std::uint64_t{region.bytes.size()};
    const std::uint64_t begin = std::max<std::uint64_t>(address, region.start);
    const std::uint64_t stop = std::min(end, regionEnd);
    if (begin < stop) {
      visit(region, static_cast<std::size_t>(begin - region.start), static_cast<std::size_t>(stop - begin),
            static_cast<std::size_t>(begin - address));
    }
  }
}

}  // namespace

bool FlashMemory::TouchesBootloader(std::uint64_t begin, std::uint64_t end) const {
  if (bootloader_.size == 0) {
    return false;
  }
  const std::uint64_t bootEnd = std::uint64_t{bootloader_.start} + bootloader_.size;
  // Both ranges are half-open, so one that ends exactly where the bootloader starts doesn't touch
  // it.
  return begin < bootEnd && bootloader_.start < end;
}

FlashMemory::Result FlashMemory::Erase(std::uint32_t address, std::uint32_t length,
                                       std::uint32_t& sectorsErased) {
  sectorsErased = 0;
  if (length == 0) {
    return Result::Ok;
  }
  if (!Contains(address, length)) {
    return Result::OutOfRange;
  }
  // Widen every piece to the sectors it touches (sectors count from each region's start); refuse the whole
  // erase when any of them reaches into the bootloader area.
  struct Span {
    Region* region;
    std::size_t from;
    std::size_t to;
  };
  // The spans are collected before anything is changed, so a refusal leaves every region as it
  // was.
  std::vector<Span> spans;
  bool denied = false;
  ForEachPiece(
      regions_, address, length, [&](Region& region, std::size_t offset, std::size_t count, std::size_t) {
        // Rounds the start down and the end up to sector borders. With 0x1000-byte sectors, offset
        // 0x1800 and count 0x900 become 0x1000 to 0x3000, two sectors. The end is capped at the
        // region size, which may cut the last sector short.
        const std::size_t from = offset / sectorSize_ * sectorSize_;
        const std::size_t to =
            std::min(region.bytes.size(), (offset + count + sectorSize_ - 1) / sectorSize_ * sectorSize_);
        if (TouchesBootloader(region.start + std::uint64_t{from}, region.start + std::uint64_t{to})) {
          denied = true;
        }
        spans.push_back(Span{&region, from, to});
      });
  if (denied) {
    return Result::AccessDenied;
  }
  for (const Span& span : spans) {
    std::fill(span.region->bytes.begin() + static_cast<std::ptrdiff_t>(span.from),
              span.region->bytes.begin() + static_cast<std::ptrdiff_t>(span.to), std::uint8_t{0xFF});
    // Rounds up so that a shortened last sector counts as one.
    sectorsErased += static_cast<std::uint32_t>((span.to - span.from + sectorSize_ - 1) / sectorSize_);
  }
  return Result::Ok;
}

FlashMemory::Result FlashMemory::Program(std::uint32_t address, const std::uint8_t* data,
                                         std::uint32_t length) {
  if (length == 0) {
    return Result::Ok;
  }
  if (!Contains(address, length)) {
    return Result::OutOfRange;
  }
  if (TouchesBootloader(address, std::uint64_t{address} + length)) {
    return Result::AccessDenied;
  }
  // All pieces are checked before the first byte is written, so a NotErased result changes
  // nothing. Even data equal to the present contents is refused unless those bytes are 0xFF.
  bool erased = true;
  ForEachPiece(regions_, address, length,
               [&](Region& region, std::size_t offset, std::size_t count, std::size_t) {
                 const auto first = region.bytes.begin() + static_cast<std::ptrdiff_t>(offset);
                 erased = erased && std::all_of(first, first + static_cast<std::ptrdiff_t>(count),
                                                [](std::uint8_t byte) { return byte == 0xFF; });
               });
  if (!erased) {
    return Result::NotErased;
  }
  Overwrite(address, data, length);
  return Result::Ok;
}

// Checks only the range, neither the erased state nor the bootloader area; Program() makes those
// checks itself before it comes here.
void FlashMemory::Overwrite(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
  if (!Contains(address, length)) {
    throw std::out_of_range("memory range " + Hex(address) + " + " + Hex(length) +
                            " is not wholly inside flash");
  }
  ForEachPiece(regions_, address, length,
               [&](Region& region, std::size_t offset, std::size_t count, std::size_t position) {
                 std::memcpy(region.bytes.data() + offset, data + position, count);
               });
}

std::vector<std::uint8_t> FlashMemory::Read(std::uint32_t address, std::uint32_t length) const {
  if (!Contains(address, length)) {
    throw std::out_of_range("memory range " + Hex(address) + " + " + Hex(length) +
                            " is not wholly inside flash");
  }
  std::vector<std::uint8_t> bytes(length);
  ForEachPiece(regions_, address, length,
               [&](const Region& region, std::size_t offset, std::size_t count, std::size_t position) {
                 std::memcpy(bytes.data() + position, region.bytes.data() + offset, count);
               });
  return bytes;
}

}  // namespace Sim
