#include "ToolProcess.h"

#include "ToolFiles.h"

namespace CliTest {

TestSupport::ChildResult RunTool(const std::vector<std::string>& args, const ToolProcess& process) {
  TestSupport::ChildOptions options;
  options.streams = process.descriptors;
  options.timeout = process.timeout;
  options.environment = process.environment;
  options.watch = process.watch;
  return TestSupport::RunChild(kNativeflash, args, options);
}

}  // namespace CliTest
