#include "Sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "FileOpen.h"

namespace FlashJob {

std::optional<std::string> FileSha256(const std::string& path, std::string& error) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(OpenFirmwareFile(path), &std::fclose);
  if (!file) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  Sha256Digest digest;
  if (!digest.Ready()) {
    error = "SHA-256 of " + path + ": the digest cannot be set up";
    return std::nullopt;
  }
  unsigned char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    if (got > 0 && !digest.Update(buffer, got)) {
      error = "SHA-256 of " + path + ": the digest failed";
      return std::nullopt;
    }
    if (got < sizeof buffer) {
      break;
    }
  }
  if (std::ferror(file.get())) {
    error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  unsigned char value[Sha256Digest::kSize];
  if (!digest.Finish(value)) {
    error = "SHA-256 of " + path + ": the digest failed";
    return std::nullopt;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : value) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return text;
}

}  // namespace FlashJob
