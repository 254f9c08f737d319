#include "VersionText.h"

#include "BuildCommit.h"
#include "nativeflasher_c.h"
#include "openblt_ext.h"

namespace Cli {

std::string VersionText() {
  std::string text = std::string("nativeflash ") + NF_TOOL_VERSION + "\n";
  const std::string commit = NF_BUILD_COMMIT;
  if (!commit.empty()) {
    // "-dirty": built from a checkout with changes that the commit does not hold.
    text += "commit " + commit + "\n";
  }
  const std::string buildType = NF_BUILD_TYPE;
  text += "build type " + (buildType.empty() ? std::string("unspecified (no CMAKE_BUILD_TYPE)") : buildType) +
          "\n";
  text += "flash library extensions (openblt_ext.h) version " + std::to_string(BltExtVersion()) + "\n";
  text += "C interface (nativeflasher_c.h) version " + std::to_string(NF_VERSION);
  return text;
}

}  // namespace Cli
