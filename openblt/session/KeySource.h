// What gives the key to an ECU's seed for the programming resource (PGM): a key library of the ASAM
// seed-and-key interface, loaded by its path (XCP_GetAvailablePrivileges, XCP_ComputeKeyFromSeed), or a
// host's key callback (t_blt_key_fn of openblt_ext.h), which takes the same arguments and answers with the
// same return codes. A source that cannot give a key throws SessionError with the category
// BLT_ERROR_KEY_LIBRARY and, where the source answered with one, its return code as the detail.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "SharedLibrary.h"
#include "openblt_ext.h"

namespace OpenBlt::Session {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // The key to `seed` (1 to 255 bytes) for PGM: 1 to 255 bytes. Throws SessionError when the source refuses
  // the seed or gives no key.
  virtual std::vector<std::uint8_t> KeyFor(std::span<const std::uint8_t> seed) = 0;
  // "key library ./libkey.so", "key callback": the source as texts name it.
  virtual std::string Name() const = 0;
};

class KeyLibrary final : public KeySource {
 public:
  // Loads the library at `path` (SharedLibrary.h) and checks it: both functions exported, PGM among the
  // privileges that XCP_GetAvailablePrivileges gives. Throws SessionError when one of these fails.
  explicit KeyLibrary(const std::string& path);

  std::vector<std::uint8_t> KeyFor(std::span<const std::uint8_t> seed) override;
  std::string Name() const override;
  const std::string& Path() const { return library_.Path(); }

 private:
  using ComputeKey = std::uint32_t (*)(std::uint8_t requestedPrivilege, std::uint8_t seedLength,
                                       const std::uint8_t* seed, std::uint8_t* keyLength, std::uint8_t* key);
  SharedLibrary library_;
  ComputeKey computeKey_ = nullptr;
};

class KeyCallback final : public KeySource {
 public:
  // `callback` must not be null; `context` is handed to it as it is.
  KeyCallback(t_blt_key_fn callback, void* context) : callback_(callback), context_(context) {}

  std::vector<std::uint8_t> KeyFor(std::span<const std::uint8_t> seed) override;
  std::string Name() const override { return "key callback"; }

 private:
  t_blt_key_fn callback_;
  void* context_;
};

}  // namespace OpenBlt::Session
