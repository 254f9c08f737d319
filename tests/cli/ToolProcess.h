// nativeflash run as a child process (TestSupport::RunChild) with its standard descriptors as a test needs
// them: collected through pipes, closed, on /dev/null, or a pipe whose reader is gone; a watcher is called
// while it runs.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace CliTest {

using Descriptor = TestSupport::ChildStream;

struct ToolProcess {
  std::array<Descriptor, 3> descriptors{Descriptor::Null, Descriptor::Collected, Descriptor::Collected};
  std::chrono::milliseconds timeout{30000};
  // "NAME=VALUE" entries added to (or replacing in) the test's own environment.
  std::vector<std::string> environment;
  // Called with the output so far after every read, and at least every 10 ms; may signal the child.
  std::function<void(pid_t child, const std::string& out, const std::string& err)> watch;
};

TestSupport::ChildResult RunTool(const std::vector<std::string>& args, const ToolProcess& process);

}  // namespace CliTest
