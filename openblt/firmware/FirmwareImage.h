// A loaded firmware image: segments of contiguous data, sorted by address, with gaps between them.
// ImageBuilder collects data records in file order and turns them into an Image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace OpenBlt::Firmware {

struct Segment {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::uint8_t* data = nullptr;
};

// A growable byte buffer whose untouched capacity costs no memory (malloc of large blocks maps pages lazily),
// so reserving a generous upper bound up front is cheap. Throws std::bad_alloc when it cannot grow.
class ByteArena {
 public:
  ByteArena() = default;
  ByteArena(ByteArena&& other) noexcept;
  ByteArena& operator=(ByteArena&& other) noexcept;
  ByteArena(const ByteArena&) = delete;
  ByteArena& operator=(const ByteArena&) = delete;
  ~ByteArena();

  void Reserve(std::size_t capacity);
  void Append(const std::uint8_t* bytes, std::size_t length);
  void Release();  // frees the buffer
  std::uint8_t* Data() { return data_; }
  std::size_t Size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

class Image {
 public:
  const std::vector<Segment>& Segments() const { return segments_; }
  // The lowest address at which records overlap with different data (the later one's is in the image), or
  // nullopt where none do.
  std::optional<std::uint32_t> Overlap() const { return overlap_; }
  void Clear();

 private:
  friend class ImageBuilder;

  ByteArena arena_;                                         // the data of all records, in file order
  std::vector<std::unique_ptr<std::uint8_t[]>> assembled_;  // segments pieced together from several runs
  std::vector<Segment> segments_;
  std::optional<std::uint32_t> overlap_;
};

class ImageBuilder {
 public:
  // `expectedBytes`: an upper bound of the data to come, if known; reserved up front where memory allows.
  explicit ImageBuilder(std::size_t expectedBytes = 0);

  // Adds the data of one record at `address`; address + length must not pass 2^32.
  void Add(std::uint64_t address, const std::uint8_t* data, std::size_t length);

  // Builds the segments: touching data joins, gaps split, and where records overlap the later one wins (the
  // image's Overlap() names the lowest address where their data differ). Returns false, with `error` set, for
  // data that no 32-bit segment length can describe.
  bool Finish(Image& image, std::string& error);

 private:
  // Data of consecutive records that follow each other both in address and in the arena.
  struct Run {
    std::uint64_t address;
    std::size_t offset;  // in the arena
    std::size_t length;
  };

  bool FinishSorted(Image& image, std::string& error);
  bool FinishUnsorted(Image& image, std::string& error);

  ByteArena arena_;
  std::vector<Run> runs_;
  bool sorted_ = true;  // every run starts at or after the end of the one before
};

}  // namespace OpenBlt::Firmware
