// What `nativeflash --version` says: the tool's version, the commit it was built from (where the source was a
// checkout), the build type, and the interface versions of the flash library's extensions (the loaded
// library's BltExtVersion) and of the C interface (NF_VERSION of its header).
#pragma once

#include <string>

namespace Cli {

// "nativeflash 0.1.0\ncommit 0123456789ab\nbuild type Release\n...", without a final newline.
std::string VersionText();

}  // namespace Cli
