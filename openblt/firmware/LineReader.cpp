/*
 * Splits a file into lines inside a single buffer, so a line is a view and not a copy. Next
 * searches the unconsumed bytes for a newline and calls Fill for another chunk when there is none,
 * until a read returns nothing.
 */
#include "LineReader.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace OpenBlt::Firmware {

// A chunk size of 0 is raised to 1, since a read of no bytes would pass for the end of the file.
LineReader::LineReader(FirmwareFile& file, std::size_t chunkSize)
    : file_(file),
      chunkSize_(std::max<std::size_t>(chunkSize, 1)),
      buffer_(new char[chunkSize_ + kMaxLineLength]),
      begin_(buffer_.get()),
      end_(buffer_.get()) {}

LineReader::Status LineReader::Next(std::string_view& line) {
  for (;;) {
    const auto pending = static_cast<std::size_t>(end_ - begin_);
    if (pending > 0) {
      const auto* newline = static_cast<char*>(std::memchr(begin_, '\n', pending));
      if (newline != nullptr) {
        const auto length = static_cast<std::size_t>(newline - begin_);
        ++lineNumber_;
        if (length > kMaxLineLength) {
          // begin_ stays put, so a further call would meet the same long line again and not the
          // one after it.
          line = std::string_view(begin_, kMaxLineLength);
          return Status::TooLong;
        }
        line = std::string_view(begin_, length);
        begin_ += length + 1;
        return Status::Line;
      }
      if (pending > kMaxLineLength) {
        ++lineNumber_;
        line = std::string_view(begin_, kMaxLineLength);
        return Status::TooLong;
      }
    }
    if (endOfFile_) {
      if (pending == 0) {
        return Status::End;
      }
      ++lineNumber_;
      line = std::string_view(begin_, pending);
      // Uses up the unterminated last line, so that the next call returns End.
      begin_ = end_;
      return Status::Line;
    }
    if (!Fill()) {
      return Status::ReadFailed;
    }
  }
}

// Moves the unfinished line to the front of the buffer and reads one chunk behind it. The unfinished line is
// at most kMaxLineLength bytes, so a whole chunk always fits.
bool LineReader::Fill() {
  const auto pending = static_cast<std::size_t>(end_ - begin_);
  if (begin_ != buffer_.get()) {
    std::memmove(buffer_.get(), begin_, pending);
    begin_ = buffer_.get();
    end_ = begin_ + pending;
  }
  const std::optional<std::size_t> got = file_.Read(end_, chunkSize_, readError_);
  if (!got) {
    return false;
  }
  // Only an empty read marks the end; a short one just leads to another read.
  if (*got == 0) {
    endOfFile_ = true;
  }
  end_ += *got;
  bytesRead_ += *got;
  return true;
}

}  // namespace OpenBlt::Firmware
