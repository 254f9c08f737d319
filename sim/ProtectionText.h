// The textual form of a seed-and-key protection, as ecusim's --protect takes it (and nativeflash's simulator
// options may): ALGORITHM[:SEED_BYTES][:generator=N] (see ProtectionSyntaxHelp()).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "SimConfig.h"

namespace Sim {

// Returns nullopt and sets `error` when the text is not a valid protection.
std::optional<Protection> ParseProtection(std::string_view text, std::string& error);
std::string_view ProtectionSyntaxHelp();

}  // namespace Sim
