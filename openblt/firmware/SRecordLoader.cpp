#include "SRecordLoader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "SRecord.h"

namespace OpenBlt::Firmware {
namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

std::string Hex32(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

// "a FIFO", "a character device", ...: what a file that is neither a regular file nor a directory is.
const char* FileKind(mode_t mode) {
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "an unknown kind of file";
}

// A count record holds the number of data records before it in its 16 (S5) or 24 (S6) bits.
bool CountMatches(const SRecord& record, std::uint64_t dataRecords) {
  const std::uint64_t mask = record.type == '5' ? 0xFFFFu : 0xFFFFFFu;
  return record.address == (dataRecords & mask);
}

class Loader {
 public:
  Loader(const char* path, std::uint32_t addressOffset, std::string& error)
      : path_(path), offset_(addressOffset), error_(error) {}

  bool Load(Image& image, std::size_t chunkSize) {
    // Non-blocking, so that a FIFO (or a terminal) named as the file cannot hold up the open; anything but a
    // regular file is refused before the first read.
    const FileDescriptor file(::open(path_, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Get() < 0) {
      return FileError(std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
      return FileError(std::string("cannot read: ") + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode)) {
      return FileError("is a directory");
    }
    if (!S_ISREG(info.st_mode)) {
      return FileError(std::string("not a regular file (") + FileKind(info.st_mode) + ")");
    }
    // Every data byte takes two hex digits, so half the file size bounds the image. A small file needs no
    // chunk larger than itself (the size is a hint only: reading goes on to the end).
    std::size_t expected = 0;
    if (info.st_size >= 0) {
      const auto size = static_cast<std::uint64_t>(info.st_size);
      expected = static_cast<std::size_t>(size / 2);
      chunkSize = static_cast<std::size_t>(
          std::min<std::uint64_t>(chunkSize, std::max<std::uint64_t>(size + 1, 1 << 16)));
      ::posix_fadvise(file.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    ImageBuilder builder(expected);
    LineReader reader(file.Get(), chunkSize);
    SRecordParser parser;
    SRecord record;
    std::string why;
    std::string_view line;
    std::uint64_t records = 0;
    std::uint64_t dataRecords = 0;

    LineReader::Status status;
    while ((status = reader.Next(line)) == LineReader::Status::Line) {
      line = TrimLineEnd(line);
      if (line.empty()) {
        continue;
      }
      ++records;
      if (!parser.Parse(line, record, why)) {
        return LineError(reader.LineNumber(), why);
      }
      if (record.IsData()) {
        ++dataRecords;
        const std::uint64_t address = std::uint64_t{record.address} + offset_;
        if (record.dataLength > 0 && address + record.dataLength > kAddressSpace) {
          return LineError(reader.LineNumber(), "data at " + Hex32(record.address) + " with address offset " +
                                                    Hex32(offset_) + " passes 0xFFFFFFFF");
        }
        builder.Add(address, record.data, record.dataLength);
      } else if (record.IsCount() && !CountMatches(record, dataRecords)) {
        return LineError(reader.LineNumber(), "record count " + std::to_string(record.address) + ", but " +
                                                  std::to_string(dataRecords) + " data records precede it");
      }
    }

    switch (status) {
      case LineReader::Status::ReadFailed:
        return FileError(std::string("cannot read: ") + std::strerror(reader.Errno()));
      case LineReader::Status::TooLong:
        // A binary file read by mistake is better told apart by its first byte than by its line length.
        if (!line.empty() && line[0] != 'S' && !parser.Parse(line, record, why)) {
          return LineError(reader.LineNumber(), why);
        }
        return LineError(reader.LineNumber(),
                         "line longer than " + std::to_string(LineReader::kMaxLineLength) + " characters");
      default:
        break;
    }
    if (reader.BytesRead() == 0) {
      return FileError("file is empty");
    }
    if (records == 0) {
      return FileError("holds no S-records");
    }
    if (!builder.Finish(image, why)) {
      return FileError(why);
    }
    return true;
  }

 private:
  bool FileError(const std::string& what) {
    error_ = std::string(path_) + ": " + what;
    return false;
  }

  bool LineError(std::size_t lineNumber, const std::string& what) {
    error_ = std::string(path_) + ": line " + std::to_string(lineNumber) + ": " + what;
    return false;
  }

  const char* path_;
  std::uint64_t offset_;
  std::string& error_;
};

}  // namespace

bool LoadSRecordFile(const char* path, std::uint32_t addressOffset, Image& image, std::string& error,
                     std::size_t chunkSize) noexcept {
  image.Clear();
  try {
    error.clear();
    Loader loader(path, addressOffset, error);
    if (loader.Load(image, chunkSize)) {
      return true;
    }
  } catch (const std::bad_alloc&) {
    error.clear();
    try {
      error = std::string(path) + ": out of memory";
    } catch (...) {
    }
  } catch (...) {
    error.clear();
  }
  image.Clear();
  return false;
}

}  // namespace OpenBlt::Firmware
