// The child processes of a run over several ECUs, and the signals that reach the parent meanwhile. Each
// child is started without a shell, in a process group of its own (so that the terminal's Ctrl-C reaches
// only the parent, which forwards it once to every child), with standard input on the null device and its
// standard output and error on pipes that the parent reads line by line. A child that outlives its parent
// (killed outright) is sent SIGTERM by the system on Linux, and ended with it by its job object on Windows.
// One file per system: ChildSetPosix.cpp (fork, setpgid, poll, a self-pipe for the signals),
// ChildSetWin32.cpp (CreateProcessW with CREATE_NEW_PROCESS_GROUP, a job object, reader threads and a
// console control handler).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Cli {

class ChildSet {
 public:
  struct Event {
    enum class Kind {
      OutLine,  // a line of a child's standard output (without its newline)
      ErrLine,  // a line of a child's standard error
      Exited,   // a child ended: `exitCode`, or `signal` when a signal ended it
      Signal,   // SIGINT, SIGTERM or SIGHUP reached the parent: `signal`
    };
    Kind kind = Kind::OutLine;
    std::size_t child = 0;
    std::string text;
    int exitCode = -1;
    int signal = 0;
  };

  // From here until the destructor, SIGINT, SIGTERM and SIGHUP are taken as Signal events.
  ChildSet();
  // Kills (SIGKILL) and reaps every child still running, and puts the signals back.
  ~ChildSet();
  ChildSet(const ChildSet&) = delete;
  ChildSet& operator=(const ChildSet&) = delete;

  // Starts `program` with `args` (argv[1] on) and the parent's environment less the variables named in
  // `unset`; returns the child's index. Throws std::system_error naming what failed.
  std::size_t Start(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& unset);

  // Waits at most `timeout` for something to happen; returns what did (lines, ends, signals), in order.
  std::vector<Event> Poll(std::chrono::milliseconds timeout);

  // Sends `signal` to the process group of every child still running.
  void SignalAll(int signal);
  std::size_t Running() const;
  // The process id of a child, for tests and the benchmark's figures; -1 once reaped.
  int ProcessId(std::size_t child) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The path of the running program, so that it can start itself again.
std::string OwnProgram(const char* argv0);

}  // namespace Cli
