// Runs a program as a child process for the tests: through pipes (standard output and error apart) or on a
// pseudo-terminal (both on the terminal), with every wait bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace TestSupport {

struct ChildResult {
  bool exited = false;  // false: killed by a signal, or by the timeout
  int exitCode = -1;
  int signal = 0;
  bool timedOut = false;
  std::string out;  // on a pseudo-terminal: everything the child wrote
  std::string err;
};

struct ChildOptions {
  std::chrono::milliseconds timeout{30000};
  // Called with the standard output so far after every read of it; may signal the child.
  std::function<void(pid_t child, const std::string& outSoFar)> onOutput;
};

ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});
ChildResult RunChildOnTerminal(const std::string& program, const std::vector<std::string>& args,
                               const ChildOptions& options = {});

}  // namespace TestSupport
