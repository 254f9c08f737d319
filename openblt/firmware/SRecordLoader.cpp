#include "SRecordLoader.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string_view>

#include "FirmwareFile.h"
#include "HexText.h"
#include "SRecord.h"

namespace OpenBlt::Firmware {
namespace {

// One past the highest 32-bit address, held in 64 bits so that an end address can equal it: one
// byte at 0xFFFFFFFF ends exactly here and is accepted, two bytes there are not.
constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;

std::string_view TrimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return line;
}

using Common::Hex32;

// A count record holds the number of data records before it in its 16 (S5) or 24 (S6) bits.
bool CountMatches(const SRecord& record, std::uint64_t dataRecords) {
  // The expected count wraps at the width of the field: after 65537 data records an S5 must hold
  // 1, an S6 65537.
  const std::uint64_t mask = record.type == '5' ? 0xFFFFu : 0xFFFFFFu;
  return record.address == (dataRecords & mask);
}

class Loader {
 public:
  Loader(const char* path, std::uint32_t addressOffset, LoadError& error)
      : path_(path), offset_(addressOffset), error_(error) {}

  bool Load(Image& image, std::size_t chunkSize) {
    FirmwareFile file;
    LoadError opened;
    if (!file.Open(path_, opened)) {
      return FileError(opened.text, opened.category, opened.systemCode);
    }
    std::string why;
    // Every data byte takes two hex digits, so half the file size bounds the image. A small file needs no
    // chunk larger than itself (the size is a hint only: reading goes on to the end).
    const std::uint64_t size = file.Size();
    const auto expected = static_cast<std::size_t>(size / 2);
    chunkSize = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunkSize, std::max<std::uint64_t>(size + 1, 1 << 16)));

    ImageBuilder builder(expected);
    LineReader reader(file, chunkSize);
    SRecordParser parser;
    SRecord record;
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
          return LineError(reader.LineNumber(),
                           "data at " + Hex32(record.address) + " with address offset " + Hex32(offset_) +
                               " passes 0xFFFFFFFF",
                           BLT_ERROR_FILE_TOO_LARGE);
        }
        builder.Add(address, record.data, record.dataLength);
      } else if (record.IsCount() && !CountMatches(record, dataRecords)) {
        return LineError(reader.LineNumber(), "record count " + std::to_string(record.address) + ", but " +
                                                  std::to_string(dataRecords) + " data records precede it");
      }
    }

    switch (status) {
      case LineReader::Status::ReadFailed:
        return FileError("cannot read: " + reader.ReadError().text, BLT_ERROR_FILE_UNREADABLE,
                         reader.ReadError().systemCode);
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
      return FileError("file is empty", BLT_ERROR_FILE_NO_DATA);
    }
    if (records == 0) {
      return FileError("holds no S-records", BLT_ERROR_FILE_NO_DATA);
    }
    if (!builder.Finish(image, why)) {
      return FileError(why, BLT_ERROR_FILE_TOO_LARGE);
    }
    return true;
  }

 private:
  bool FileError(const std::string& what, std::uint32_t category, std::int32_t systemCode = 0) {
    error_.category = category;
    error_.systemCode = systemCode;
    error_.text = std::string(path_) + ": " + what;
    return false;
  }

  // A record's line: a malformed one unless said otherwise.
  bool LineError(std::size_t lineNumber, const std::string& what,
                 std::uint32_t category = BLT_ERROR_FILE_MALFORMED) {
    error_.category = category;
    error_.detail = static_cast<std::uint32_t>(std::min<std::size_t>(lineNumber, UINT32_MAX));
    error_.text = std::string(path_) + ": line " + std::to_string(lineNumber) + ": " + what;
    return false;
  }

  const char* path_;
  std::uint64_t offset_;
  LoadError& error_;
};

}  // namespace

bool LoadSRecordFile(const char* path, std::uint32_t addressOffset, Image& image, LoadError& error,
                     std::size_t chunkSize) noexcept {
  image.Clear();
  error = LoadError{};
  try {
    Loader loader(path, addressOffset, error);
    if (loader.Load(image, chunkSize)) {
      return true;
    }
  } catch (const std::bad_alloc&) {
    // The image (or the room to read it in) needs more memory than there is.
    image.Clear();
    error = LoadError{};
    error.category = BLT_ERROR_FILE_TOO_LARGE;
    try {
      error.text = std::string(path) + ": out of memory";
    } catch (...) {
    }
  } catch (...) {
    error = LoadError{};
    error.category = BLT_ERROR_INTERNAL;
  }
  image.Clear();
  return false;
}

}  // namespace OpenBlt::Firmware
