// Loads a Motorola S-record file into an Image: streams the file, checks every record and the record counts,
// adds the address offset and builds the segments. A file is taken whole or not at all. Only a regular file
// is read: a FIFO, a device or a directory is refused at once, without waiting for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "FirmwareImage.h"
#include "LineReader.h"

namespace OpenBlt::Firmware {

// On success fills `image` and returns true. Otherwise returns false, leaves `image` empty and sets `error`
// to the reason, starting with the file name: "<file>: line 17: checksum 0x3D, expected 0x3C".
// `chunkSize` is the size of each read; only tests and the fuzzer pick other than the default.
bool LoadSRecordFile(const char* path, std::uint32_t addressOffset, Image& image, std::string& error,
                     std::size_t chunkSize = LineReader::kDefaultChunkSize) noexcept;

}  // namespace OpenBlt::Firmware
