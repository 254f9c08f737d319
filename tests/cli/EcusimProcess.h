// The ecusim program as a child process, as a person starts it in a second terminal: its first line names
// its pty, it serves one session and then ends. Its standard error is collected; every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace CliTest {

inline const std::string kEcusim = ECUSIM_PATH;

class EcusimProcess {
 public:
  // Starts ecusim with `args` and reads the pty's path from its first line (Port() is empty when none came
  // within `wait`).
  explicit EcusimProcess(const std::vector<std::string>& args = {},
                         std::chrono::milliseconds wait = std::chrono::seconds(10));
  // Kills and reaps it when it still runs.
  ~EcusimProcess();
  EcusimProcess(const EcusimProcess&) = delete;
  EcusimProcess& operator=(const EcusimProcess&) = delete;

  const std::string& Port() const { return port_; }

  struct Ended {
    int exitCode = -1;  // -1: it did not exit by itself within the wait
    std::string err;    // its standard error ("ecusim: reset by the master after 97 commands")
  };
  // Waits at most `wait` for it to end by itself.
  Ended WaitForEnd(std::chrono::milliseconds wait = std::chrono::seconds(10));

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string port_;
  std::string errText_;
};

}  // namespace CliTest
