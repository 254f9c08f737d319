// Loads a Motorola S-record file into an Image: streams the file, checks every record and the record counts,
// adds the address offset and builds the segments. A file is taken whole or not at all. Only a regular file
// is read: a FIFO, a device or a directory is refused at once, without waiting for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "FirmwareImage.h"
#include "LineReader.h"
#include "LoadError.h"

namespace OpenBlt::Firmware {

// On success fills `image` and returns true. Otherwise returns false, leaves `image` empty and sets `error`:
// its text to the reason, starting with the file name ("<file>: line 17: checksum 0x3D, expected 0x3C"),
// and its category: the file's (FILE_NOT_FOUND, FILE_NOT_REGULAR, FILE_UNREADABLE with the system's code),
// a bad record (FILE_MALFORMED with its line), no record at all (FILE_NO_DATA), data past 0xFFFFFFFF
// (FILE_TOO_LARGE with its line) or more than memory holds (FILE_TOO_LARGE). The text may be empty where
// no memory was left to form it; the category is set all the same.
// `chunkSize` is the size of each read; only tests and the fuzzer pick other than the default.
bool LoadSRecordFile(const char* path, std::uint32_t addressOffset, Image& image, LoadError& error,
                     std::size_t chunkSize = LineReader::kDefaultChunkSize) noexcept;

}  // namespace OpenBlt::Firmware
