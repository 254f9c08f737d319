#include "FirmwareImage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "HexText.h"

namespace OpenBlt::Firmware {
namespace {

constexpr std::uint64_t kMaxSegmentLength = 0xFFFFFFFFu;

std::string TooLongError(std::uint64_t address, std::uint64_t length) {
  return "segment at " + Common::Hex32(address) + " of " + Common::Hex(length) +
         " bytes exceeds 0xFFFFFFFF bytes";
}

}  // namespace

ByteArena::ByteArena(ByteArena&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteArena& ByteArena::operator=(ByteArena&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteArena::~ByteArena() {
  Release();
}

// realloc may move the block, which invalidates earlier Data() pointers; this is why runs hold
// offsets. When it fails, the old block stays valid and owned.
void ByteArena::Reserve(std::size_t capacity) {
  if (capacity <= capacity_) {
    return;
  }
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) {
    throw std::bad_alloc();
  }
  data_ = static_cast<std::uint8_t*>(grown);
  capacity_ = capacity;
}

void ByteArena::Append(const std::uint8_t* bytes, std::size_t length) {
  // size_ never exceeds capacity_, so this subtraction cannot wrap, whereas the sum below can and
  // is checked.
  if (length > capacity_ - size_) {
    const std::size_t needed = size_ + length;
    if (needed < size_) {
      throw std::bad_alloc();
    }
    // Growing by half keeps repeated appends cheap: a full arena of 65536 bytes that needs one
    // more goes to 98304.
    Reserve(std::max({needed, capacity_ + capacity_ / 2, std::size_t{1} << 16}));
  }
  std::memcpy(data_ + size_, bytes, length);
  size_ += length;
}

void ByteArena::Release() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

void Image::Clear() {
  overlap_.reset();
  std::vector<Segment>().swap(segments_);
  std::vector<std::unique_ptr<std::uint8_t[]>>().swap(assembled_);
  arena_.Release();
}

ImageBuilder::ImageBuilder(std::size_t expectedBytes) {
  if (expectedBytes > 0) {
    try {
      arena_.Reserve(expectedBytes);
    } catch (const std::bad_alloc&) {
      // Only a hint: the arena grows as data comes.
    }
  }
}

void ImageBuilder::Add(std::uint64_t address, const std::uint8_t* data, std::size_t length) {
  if (length == 0) {
    return;
  }
  if (!runs_.empty()) {
    Run& last = runs_.back();
    const std::uint64_t lastEnd = last.address + last.length;
    // 16 bytes at 0x1000 followed by 16 at 0x1010 stay one run of 32 bytes.
    if (address == lastEnd && last.offset + last.length == arena_.Size()) {
      arena_.Append(data, length);
      last.length += length;
      return;
    }
    if (address < lastEnd) {
      sorted_ = false;
    }
  }
  // The offset is the arena's size before the append, so the run must be recorded first.
  runs_.push_back(Run{address, arena_.Size(), length});
  arena_.Append(data, length);
}

bool ImageBuilder::Finish(Image& image, std::string& error) {
  image.Clear();
  const bool built = sorted_ ? FinishSorted(image, error) : FinishUnsorted(image, error);
  if (!built) {
    image.Clear();
    return false;
  }
  // Equal counts mean that each segment has its own assembled buffer; an image without segments
  // passes too.
  if (image.assembled_.size() == image.segments_.size()) {
    arena_.Release();  // no segment points into it
  }
  // The move hands over the same heap block, so the segment pointers set above stay valid.
  image.arena_ = std::move(arena_);
  runs_.clear();
  return true;
}

// In file order and without overlap, runs are the segments: runs that touch were joined as they came, because
// the arena grows in file order too.
bool ImageBuilder::FinishSorted(Image& image, std::string& error) {
  image.segments_.reserve(runs_.size());
  for (const Run& run : runs_) {
    if (run.length > kMaxSegmentLength) {
      error = TooLongError(run.address, run.length);
      return false;
    }
    image.segments_.push_back(Segment{static_cast<std::uint32_t>(run.address),
                                      static_cast<std::uint32_t>(run.length), arena_.Data() + run.offset});
  }
  return true;
}

// Sorts the runs by address, groups those that touch or overlap, and pieces each group of several runs
// together in file order, so that later data overwrites earlier data; where it overwrites other bytes than
// its own, the lowest such address is the image's overlap. (Runs that follow each other in the file without
// overlap never get here: they keep the runs sorted.)
bool ImageBuilder::FinishUnsorted(Image& image, std::string& error) {
  std::vector<std::size_t> order(runs_.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
    return runs_[a].address != runs_[b].address ? runs_[a].address < runs_[b].address : a < b;
  });

  std::vector<std::size_t> group;
  std::size_t first = 0;
  while (first < order.size()) {
    const std::uint64_t start = runs_[order[first]].address;
    std::uint64_t end = start + runs_[order[first]].length;
    std::size_t next = first + 1;
    while (next < order.size() && runs_[order[next]].address <= end) {
      end = std::max(end, runs_[order[next]].address + runs_[order[next]].length);
      ++next;
    }
    const std::uint64_t length = end - start;
    if (length > kMaxSegmentLength) {
      error = TooLongError(start, length);
      return false;
    }

    std::uint8_t* data = nullptr;
    if (next - first == 1) {
      data = arena_.Data() + runs_[order[first]].offset;
    } else {
      group.assign(order.begin() + static_cast<std::ptrdiff_t>(first),
                   order.begin() + static_cast<std::ptrdiff_t>(next));
      std::sort(group.begin(), group.end());
      auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(length));
      // The bytes written so far, a bit each (an eighth of the buffer), to tell an overwrite from a first
      // write; groups come by address, so once an overlap is known no later one is lower.
      std::vector<std::uint64_t> written;
      if (!image.overlap_) {
        written.assign(static_cast<std::size_t>((length + 63) / 64), 0);
      }
      for (const std::size_t index : group) {
        const Run& run = runs_[index];
        const std::uint8_t* source = arena_.Data() + run.offset;
        const auto offset = static_cast<std::size_t>(run.address - start);
        for (std::size_t i = 0; i < run.length && !written.empty(); ++i) {
          const std::size_t at = offset + i;
          std::uint64_t& word = written[at / 64];
          const std::uint64_t bit = std::uint64_t{1} << (at % 64);
          if ((word & bit) == 0) {
            word |= bit;
          } else if (buffer[at] != source[i] && (!image.overlap_ || start + at < *image.overlap_)) {
            image.overlap_ = static_cast<std::uint32_t>(start + at);
          }
        }
        std::memcpy(buffer.get() + offset, source, run.length);
      }
      data = buffer.get();
      image.assembled_.push_back(std::move(buffer));
    }
    image.segments_.push_back(
        Segment{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length), data});
    first = next;
  }
  return true;
}

}  // namespace OpenBlt::Firmware
