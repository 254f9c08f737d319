// Programs run as child processes for the tests, all started one way: without a shell, as from one (default
// signal dispositions, nothing blocked), with each standard descriptor as the test asks (a pipe the test
// reads, the null device, closed, a pipe whose reader is gone, the test's own, or a pseudo-terminal) and
// every wait bounded. RunChild runs a program to its end and collects what it wrote; a BackgroundChild runs
// beside the test (a simulator as a program) and is killed and reaped when it goes. A program that cannot be
// executed exits 127, as a shell reports it.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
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

// What a standard descriptor of the child is.
enum class ChildStream {
  Collected,   // a pipe that the test reads (standard output and error only)
  Null,        // the null device
  Closed,      // not open at all when the program starts
  BrokenPipe,  // a pipe whose read end is closed: every write fails with EPIPE (or raises SIGPIPE)
  Inherited,   // the test's own
};

struct ChildOptions {
  std::chrono::milliseconds timeout{30000};
  // Standard input, output and error; RunChildOnTerminal puts all three on its terminal instead.
  std::array<ChildStream, 3> streams{ChildStream::Null, ChildStream::Collected, ChildStream::Collected};
  // "NAME=VALUE" entries added to (or replacing in) the test's own environment.
  std::vector<std::string> environment;
  // Called with the standard output so far after every read of it; may signal the child.
  std::function<void(pid_t child, const std::string& outSoFar)> onOutput;
  // Called with the output so far after every read, and at least every 10 ms; may signal the child.
  std::function<void(pid_t child, const std::string& out, const std::string& err)> watch;
};

// Runs `program` with `args` (argv[1] on) to its end, or until `options.timeout` (then it is killed).
// Throws std::system_error when it cannot be started (no pipe, no process), std::invalid_argument for a
// standard input that is to be collected.
ChildResult RunChild(const std::string& program, const std::vector<std::string>& args,
                     const ChildOptions& options = {});
// The same on a pseudo-terminal of 24 x 100 with raw output, all three standard descriptors on it.
ChildResult RunChildOnTerminal(const std::string& program, const std::vector<std::string>& args,
                               const ChildOptions& options = {});

class BackgroundChild {
 public:
  // Starts `program` with `args` (argv[1] on), standard input on the null device, standard output and error
  // as `out` and `err` say (a collected output is read by ReadLine; error cannot be collected). Throws as
  // RunChild does.
  BackgroundChild(const std::string& program, const std::vector<std::string>& args,
                  ChildStream out = ChildStream::Null, ChildStream err = ChildStream::Null);
  // Kills (SIGKILL) and reaps the child where it still runs.
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  // The next line of the collected standard output, without its "\n"; nullopt when none is complete within
  // `timeout`, or the output ends first.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  void Signal(int signal) const;
  // The exit code, or 128 + the number of the signal that ended it; nullopt when the child has not ended
  // within `timeout`.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;    // -1 once reaped
  int out_ = -1;      // the read end of a collected standard output
  std::string read_;  // what was read of it past the last line handed out
  int status_ = -1;   // Wait's answer, once reaped
};

}  // namespace TestSupport
