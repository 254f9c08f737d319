// What the ecusim program does per system around the simulator (EcuSimMain.cpp): the options of its line and
// what they make of it, and how a stop is asked for. One file per system: EcuSimProgramPosix.cpp (a
// pseudo-terminal, a stable name by a symbolic link, SIGINT and SIGTERM), EcuSimProgramWin32.cpp (a named
// pipe, its name given, Ctrl-C and Ctrl-Break).
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace Sim::Program {

// "a pseudo-terminal", "a named pipe": what the simulator answers on here, for the help.
extern const char* const kLineKind;

// This system's options of the line, once parsed.
struct LineOptions {
  std::string linkPath;           // POSIX --link: a symbolic link to the pty
  std::uint32_t linkDelayMs = 0;  // POSIX --link-delay
  std::string pipeName;           // Windows --pipe: the NAME of \\.\pipe\NAME
};

// Adds this system's options of the line to the program's command line.
void AddLineOptions(CLI::App& app, LineOptions& options);

// The name of the line for EcuSimulator::Start.
std::string LineName(const LineOptions& options);

// What the options make of the line once the simulator serves it, with `port` as its name: on POSIX the
// --link name, made once its delay has passed and removed when this goes; nothing on Windows.
class LineNames {
 public:
  LineNames(const LineOptions& options, std::string port);
  ~LineNames();
  LineNames(const LineNames&) = delete;
  LineNames& operator=(const LineNames&) = delete;
  // Called now and then while the simulator serves: false, with the reason in `error`, when a name cannot be
  // made.
  bool Update(std::string& error);

 private:
  struct State;  // in the system's file
  std::unique_ptr<State> state_;
};

// The requests to stop (SIGINT and SIGTERM; Ctrl-C, Ctrl-Break and the console closing), taken while this
// lives. Made before the simulator starts: on POSIX its thread inherits the signals blocked.
class StopRequests {
 public:
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;
  // Waits up to `timeout`; true when a stop was asked for.
  bool Wait(std::chrono::milliseconds timeout);

 private:
  struct State;  // in the system's file
  std::unique_ptr<State> state_;
};

}  // namespace Sim::Program
