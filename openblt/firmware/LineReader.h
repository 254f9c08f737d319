// Reads a firmware file in large chunks and hands out its lines, without their '\n', one at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "FirmwareFile.h"

namespace OpenBlt::Firmware {

class LineReader {
 public:
  enum class Status { Line, End, ReadFailed, TooLong };

  // Lines longer than this are refused, whatever the chunk size.
  static constexpr std::size_t kMaxLineLength = 1024;
  static constexpr std::size_t kDefaultChunkSize = std::size_t{4} << 20;

  // Does not own `file`. Allocates a buffer of `chunkSize` + kMaxLineLength bytes (std::bad_alloc if it
  // cannot).
  explicit LineReader(FirmwareFile& file, std::size_t chunkSize = kDefaultChunkSize);

  // Line: `line` holds the next line, valid until the next call; the last line may lack its '\n'.
  // End: no more lines. ReadFailed: a read failed, see ReadError(). TooLong: line LineNumber() is too long;
  // `line` holds its first kMaxLineLength bytes.
  Status Next(std::string_view& line);

  std::size_t LineNumber() const { return lineNumber_; }  // of the line last handed out, from 1
  std::size_t BytesRead() const { return bytesRead_; }
  const LoadError& ReadError() const { return readError_; }  // its text: the system's reason

 private:
  bool Fill();

  FirmwareFile& file_;
  std::size_t chunkSize_;
  std::unique_ptr<char[]> buffer_;
  char* begin_;  // unconsumed bytes: [begin_, end_)
  char* end_;
  bool endOfFile_ = false;
  std::size_t lineNumber_ = 0;
  std::size_t bytesRead_ = 0;
  LoadError readError_;
};

}  // namespace OpenBlt::Firmware
