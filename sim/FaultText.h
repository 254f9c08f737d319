// The textual forms of a fault and of a checksum type, as ecusim and nativeflash take them on their command
// lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Fault.h"
#include "SimConfig.h"

namespace Sim {

// The textual form of a fault, shared by ecusim and nativeflash (see FaultSyntaxHelp()).
// Returns nullopt and sets `error` when the text is not a valid fault.
std::optional<Fault> ParseFault(std::string_view text, std::string& error);
std::string_view FaultSyntaxHelp();

// A checksum type by name (ADD_11 ... CRC_32, USER_DEFINED, NONE; not case-sensitive) or by code (decimal or
// 0x hex, 1 to 255). Returns nullopt and sets `error` when the text is neither.
std::optional<ChecksumType> ParseChecksumType(std::string_view text, std::string& error);

}  // namespace Sim
