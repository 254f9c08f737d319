/*
 * Turns the flash regions into S-record text and writes it to a file. Records are gathered in a
 * string that is written out in large blocks, with the rest following after the end record. The
 * first write error stops the output, but the file is still closed before the error is thrown.
 */
#include "MemoryFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "HexText.h"

namespace Sim {

namespace {

constexpr std::size_t kBytesPerRecord = 32;

void AppendRecord(std::string& out, char type, std::uint32_t address, const std::uint8_t* data,
                  std::size_t length) {
  const auto hexByte = [&](std::uint8_t byte) { Common::AppendHexByte(out, byte); };
  const std::size_t addressBytes = type == '0' ? 2 : 4;
  // The count covers address, data and checksum: a full S3 record has 4 + 32 + 1 = 37, written as
  // 25 in hex.
  const auto count = static_cast<std::uint8_t>(addressBytes + length + 1);
  unsigned sum = count;
  out.push_back('S');
  out.push_back(type);
  hexByte(count);
  for (std::size_t i = addressBytes; i-- > 0;) {
    const auto byte = static_cast<std::uint8_t>(address >> (8 * i));
    sum += byte;
    hexByte(byte);
  }
  for (std::size_t i = 0; i < length; ++i) {
    sum += data[i];
    hexByte(data[i]);
  }
  // The checksum is the complement of the low byte of the sum over count, address and data. The S7
  // record sums to 5, which gives FA.
  hexByte(static_cast<std::uint8_t>(~sum & 0xFF));
  out.push_back('\n');
}

[[noreturn]] void Fail(const std::string& path, const char* what, int error) {
  throw std::runtime_error("cannot write memory file '" + path + "': " + what + ": " + std::strerror(error));
}

}  // namespace

void WriteSRecordFile(const std::string& path, const FlashMemory& memory) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    Fail(path, "open failed", errno);
  }
  std::string text;
  constexpr std::string_view kHeader = "ecusim";
  AppendRecord(text, '0', 0, reinterpret_cast<const std::uint8_t*>(kHeader.data()), kHeader.size());
  bool ok = true;
  int error = 0;
  for (const FlashMemory::Region& region : memory.Regions()) {
    for (std::size_t offset = 0; offset < region.bytes.size() && ok; offset += kBytesPerRecord) {
      const std::size_t length = std::min(kBytesPerRecord, region.bytes.size() - offset);
      AppendRecord(text, '3', region.start + static_cast<std::uint32_t>(offset), region.bytes.data() + offset,
                   length);
      if (text.size() >= 1 << 16) {
        ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // Saved at once, since later library calls may change errno; it is used only when `ok` is
        // false.
        error = errno;
        text.clear();
      }
    }
  }
  AppendRecord(text, '7', 0, nullptr, 0);
  if (ok) {
    // Flushing here brings out errors from data still held in the stream's buffer.
    ok = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    error = errno;
  }
  // Closes in every case, but a close error counts only when no earlier one is held.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    Fail(path, "write failed", error);
  }
}

}  // namespace Sim
