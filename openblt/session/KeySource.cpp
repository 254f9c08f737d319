#include "KeySource.h"

#include <array>

#include "HexText.h"
#include "SessionError.h"
#include "XcpProtocol.h"

namespace OpenBlt::Session {
namespace {

namespace Xcp = Common::Xcp;

constexpr const char* kGetPrivilegesName = "XCP_GetAvailablePrivileges";
constexpr const char* kComputeKeyName = "XCP_ComputeKeyFromSeed";

using GetPrivileges = std::uint32_t (*)(std::uint8_t* availablePrivilege);

// "2 (invalid seed length)": a return code of the seed-and-key interface as texts give it.
std::string ReturnCodeText(std::uint32_t code) {
  std::string text = std::to_string(code);
  switch (code) {
    case Xcp::kKeyPrivilegeNotAvailable:
      return text + " (privilege not available)";
    case Xcp::kKeyInvalidSeedLength:
      return text + " (invalid seed length)";
    case Xcp::kKeyBufferTooSmall:
      return text + " (key buffer too small)";
    default:
      return text;
  }
}

[[noreturn]] void Refuse(const std::string& text, std::uint32_t code = 0) {
  throw SessionError(text, ErrorInfo{BLT_ERROR_KEY_LIBRARY, 0, code});
}

// Calls `compute` with the interface's arguments for `seed` and a key buffer of the largest key UNLOCK can
// carry, and takes its key. `name` is the source's name, `function` what texts call the function.
template <typename Compute>
std::vector<std::uint8_t> ComputedKey(const std::string& name, const std::string& function,
                                      std::span<const std::uint8_t> seed, Compute compute) {
  std::array<std::uint8_t, 255> key{};
  auto keyLength = static_cast<std::uint8_t>(key.size());
  const std::uint32_t result =
      compute(Xcp::kResourcePgm, static_cast<std::uint8_t>(seed.size()), seed.data(), &keyLength, key.data());
  const std::string seedText =
      "the seed of " + std::to_string(seed.size()) + (seed.size() == 1 ? " byte" : " bytes");
  if (result != Xcp::kKeyOk) {
    Refuse(name + ": refuses " + seedText + ": " + function + " returns " + ReturnCodeText(result), result);
  }
  if (keyLength == 0) {
    Refuse(name + ": gives an empty key to " + seedText);
  }
  return std::vector<std::uint8_t>(key.begin(), key.begin() + keyLength);
}

}  // namespace

KeyLibrary::KeyLibrary(const std::string& path) : library_(path) {
  const auto getPrivileges = reinterpret_cast<GetPrivileges>(library_.Find(kGetPrivilegesName));
  computeKey_ = reinterpret_cast<ComputeKey>(library_.Find(kComputeKeyName));
  const auto require = [this](bool found, const char* function) {
    if (!found) {
      Refuse(Name() + ": has no function " + function +
             " (the ASAM seed-and-key interface: " + kGetPrivilegesName + " and " + kComputeKeyName + ")");
    }
  };
  require(getPrivileges != nullptr, kGetPrivilegesName);
  require(computeKey_ != nullptr, kComputeKeyName);
  std::uint8_t privileges = 0;
  if (const std::uint32_t result = getPrivileges(&privileges); result != Xcp::kKeyOk) {
    Refuse(Name() + ": " + kGetPrivilegesName + " returns " + ReturnCodeText(result), result);
  }
  if ((privileges & Xcp::kResourcePgm) == 0) {
    Refuse(Name() + ": offers no key for programming: " + kGetPrivilegesName + " gives " +
           Common::Hex8(privileges) + " (PGM is " + Common::Hex8(Xcp::kResourcePgm) + ")");
  }
}

std::string KeyLibrary::Name() const {
  return "key library " + library_.Path();
}

std::vector<std::uint8_t> KeyLibrary::KeyFor(std::span<const std::uint8_t> seed) {
  return ComputedKey(Name(), kComputeKeyName, seed, computeKey_);
}

std::vector<std::uint8_t> KeyCallback::KeyFor(std::span<const std::uint8_t> seed) {
  return ComputedKey(Name(), "it", seed,
                     [this](std::uint8_t privilege, std::uint8_t seedLength, const std::uint8_t* seedBytes,
                            std::uint8_t* keyLength, std::uint8_t* key) {
                       return callback_(context_, privilege, seedLength, seedBytes, keyLength, key);
                     });
}

}  // namespace OpenBlt::Session
