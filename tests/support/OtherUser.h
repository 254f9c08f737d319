// Runs a program as another user, nobody (65534, without supplementary groups), through setpriv: how a test
// that runs as root (as CI does) meets what an ordinary user meets, a device or a file it may not open.
#pragma once

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace TestSupport {

struct OtherUserRun {
  bool ran = false;     // false: the program could not be started as that user
  std::string refusal;  // why not, for the test's skip message
  ChildResult result;   // the program's, where it ran
};

OtherUserRun RunAsNobody(const std::string& program, const std::vector<std::string>& args);

}  // namespace TestSupport
