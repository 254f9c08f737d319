// libFuzzer target of the firmware module: each input is written to a file and loaded through the C
// interface, and once more through the loader with a small read chunk. Both must agree, and what the module
// hands out must be well-formed: sorted, gapped, non-empty segments inside the 32-bit address space, or no
// segments and a reason.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FirmwareImage.h"
#include "SRecordLoader.h"
#include "openblt_ext.h"

namespace {

char s_path[] = "/tmp/firmware-fuzz-XXXXXX";
int s_fd = -1;

void RemoveInputFile() {
  if (s_fd >= 0) {
    ::close(s_fd);
    ::unlink(s_path);
  }
}

void Check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "firmware fuzzer: %s\n", what);
    std::abort();
  }
}

void WriteInput(const std::uint8_t* data, std::size_t size) {
  Check(::ftruncate(s_fd, 0) == 0, "ftruncate failed");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t written = ::pwrite(s_fd, data + done, size - done, static_cast<off_t>(done));
    Check(written > 0, "pwrite failed");
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_fd = ::mkstemp(s_path);
  Check(s_fd >= 0, "mkstemp failed");
  std::atexit(RemoveInputFile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  WriteInput(data, size);
  // Odd sizes load near the top of the address space, so that the offset can push data past it.
  const std::uint32_t offset = (size & 1) != 0 ? 0xFFFFF000u : 0u;

  BltFirmwareInit(BLT_FIRMWARE_PARSER_SRECORD);
  const bool loaded = BltFirmwareLoadFromFile(s_path, offset) == BLT_RESULT_OK;
  const std::uint32_t count = BltFirmwareGetSegmentCount();
  const std::string lastError = BltFirmwareGetLastError();
  t_blt_error_info info{};
  BltFirmwareGetLastErrorInfo(&info);
  if (loaded) {
    Check(lastError.empty(), "last error set after a success");
    Check(info.category == BLT_ERROR_NONE && info.systemCode == 0 && info.detail == 0,
          "failure category set after a success");
    std::uint64_t previousEnd = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t address = 0;
      std::uint32_t length = 0;
      const std::uint8_t* bytes = BltFirmwareGetSegment(i, &address, &length);
      Check(bytes != nullptr && length > 0, "empty segment");
      Check(i == 0 || address > previousEnd, "segments not sorted, or touching");
      previousEnd = std::uint64_t{address} + length;
      Check(previousEnd <= (std::uint64_t{1} << 32), "segment beyond the address space");
      volatile std::uint8_t sink = bytes[0] ^ bytes[length - 1];  // readable from first to last byte
      static_cast<void>(sink);
    }
  } else {
    Check(count == 0, "segments left after a refusal");
    Check(lastError.rfind(s_path, 0) == 0, "reason does not name the file");
    // A file that was read is refused for what is in it, at a line where a record is to blame.
    Check(info.category == BLT_ERROR_FILE_MALFORMED || info.category == BLT_ERROR_FILE_NO_DATA ||
              info.category == BLT_ERROR_FILE_TOO_LARGE,
          "refusal of a file's content in another category");
    Check((info.category == BLT_ERROR_FILE_MALFORMED) == (info.detail != 0) ||
              info.category == BLT_ERROR_FILE_TOO_LARGE,
          "a malformed record without its line, or a line without a malformed record");
  }
  Check(BltFirmwareGetSegment(count, nullptr, nullptr) == nullptr, "segment beyond the count");

  // The same file read in chunks of a few bytes: the same outcome, segments and reason.
  OpenBlt::Firmware::Image image;
  OpenBlt::Firmware::LoadError error;
  const bool chunked = OpenBlt::Firmware::LoadSRecordFile(s_path, offset, image, error, 1 + size % 64);
  Check(chunked == loaded, "outcome depends on the chunk size");
  Check(error.text == lastError, "reason depends on the chunk size");
  Check(error.category == info.category && error.detail == info.detail,
        "failure category depends on the chunk size");
  Check(image.Segments().size() == count, "segment count depends on the chunk size");
  for (std::uint32_t i = 0; i < count; ++i) {
    const OpenBlt::Firmware::Segment& segment = image.Segments()[i];
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    const std::uint8_t* bytes = BltFirmwareGetSegment(i, &address, &length);
    Check(segment.address == address && segment.length == length &&
              std::memcmp(segment.data, bytes, length) == 0,
          "segment differs with the chunk size");
  }

  BltFirmwareTerminate();
  return 0;
}
