// The answer of the stand-in for BltSessionVerifyData (PendingLibraryCalls.cpp) while the flash library does
// not define it: no result the library gives, so that verify can tell "this library cannot verify" apart.
#pragma once

#include <cstdint>

namespace NativeC {

inline constexpr std::uint32_t kVerifyCallMissing = 0x4E46564Du;

}  // namespace NativeC
