// nativeflash writes addresses and bytes as the rest of the project does ("0x08004188", "0x5A"): the names
// of common/HexText.h in the tool's namespace, for the files that have not yet taken them from there.
#pragma once

#include "../common/HexText.h"

namespace Cli {

using Common::Hex32;
using Common::Hex8;

}  // namespace Cli
