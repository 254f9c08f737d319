// Sha256Digest on Windows: the system's CNG (bcrypt.dll).
#include <windows.h>

#include <bcrypt.h>  // after windows.h, which it needs

#include "Sha256.h"

namespace FlashJob {

struct Sha256Digest::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;

  State() {
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      algorithm = nullptr;
    } else if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
      hash = nullptr;
    }
  }
  ~State() {
    if (hash != nullptr) {
      ::BCryptDestroyHash(hash);
    }
    if (algorithm != nullptr) {
      ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

Sha256Digest::Sha256Digest() : state_(std::make_unique<State>()) {}

Sha256Digest::~Sha256Digest() = default;

bool Sha256Digest::Ready() const {
  return state_->hash != nullptr;
}

bool Sha256Digest::Update(const unsigned char* data, std::size_t size) {
  // BCryptHashData takes a 32-bit count and a non-const pointer that it only reads.
  return BCRYPT_SUCCESS(
      ::BCryptHashData(state_->hash, const_cast<unsigned char*>(data), static_cast<ULONG>(size), 0));
}

bool Sha256Digest::Finish(unsigned char (&digest)[kSize]) {
  return BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, digest, kSize, 0));
}

}  // namespace FlashJob
