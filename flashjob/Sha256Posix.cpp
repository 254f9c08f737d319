// Sha256Digest on POSIX systems: OpenSSL's EVP digest interface (libcrypto).
#include <openssl/evp.h>

#include <algorithm>

#include "Sha256.h"

namespace FlashJob {

struct Sha256Digest::State {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  bool ready = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
};

Sha256Digest::Sha256Digest() : state_(std::make_unique<State>()) {}

Sha256Digest::~Sha256Digest() = default;

bool Sha256Digest::Ready() const {
  return state_->ready;
}

bool Sha256Digest::Update(const unsigned char* data, std::size_t size) {
  return EVP_DigestUpdate(state_->context.get(), data, size) == 1;
}

bool Sha256Digest::Finish(unsigned char (&digest)[kSize]) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context.get(), value, &length) != 1 || length != kSize) {
    return false;
  }
  std::copy(value, value + kSize, digest);
  return true;
}

}  // namespace FlashJob
