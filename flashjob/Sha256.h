// The SHA-256 digest of the firmware file, for production records of what was flashed. The file is read here
// (Sha256.cpp) by the name the flash library opens (FileOpen.h); the digest itself is the system's, one file
// per system behind Sha256Digest: OpenSSL's EVP on POSIX (Sha256Posix.cpp), Windows' CNG (Sha256Win32.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace FlashJob {

// The digest of the file named `narrowPath` (the name as the library takes it) as 64 lowercase hexadecimal
// digits; nullopt with the reason in `error` when the file cannot be read.
std::optional<std::string> FileSha256(const std::string& narrowPath, std::string& error);

// One SHA-256 computation by the system's library. Each call is false when that library failed.
class Sha256Digest {
 public:
  static constexpr std::size_t kSize = 32;

  Sha256Digest();
  ~Sha256Digest();
  Sha256Digest(const Sha256Digest&) = delete;
  Sha256Digest& operator=(const Sha256Digest&) = delete;

  // False when the digest could not be set up.
  bool Ready() const;
  bool Update(const unsigned char* data, std::size_t size);
  bool Finish(unsigned char (&digest)[kSize]);

 private:
  struct State;  // the system library's objects, in its file
  std::unique_ptr<State> state_;
};

}  // namespace FlashJob
