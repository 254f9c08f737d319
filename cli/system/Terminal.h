// The terminal that standard output may be: whether a stream is one, its size, and what it needs before the
// status block's escape sequences and UTF-8 text are written to it. One file per system: TerminalPosix.cpp
// (isatty, TIOCGWINSZ), TerminalWin32.cpp (the console: _isatty, its screen buffer, VT processing where it
// really works (ConsoleEscapes.h), the UTF-8 output code page).
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace Cli {

// True when `stream` is a terminal (a console on Windows).
bool IsTerminal(std::FILE* stream);

// Columns and rows of the terminal `stream` is; 0 where it does not say.
struct TerminalSize {
  std::size_t columns = 0;
  std::size_t rows = 0;
};
TerminalSize SizeOf(std::FILE* stream);

// Makes the terminal `stream` take escape sequences and UTF-8 text, for as long as the guard lives; puts back
// what it changed afterwards. Nothing where the system needs nothing (POSIX terminals take both).
class TerminalModes {
 public:
  explicit TerminalModes(std::FILE* stream);
  ~TerminalModes();
  TerminalModes(const TerminalModes&) = delete;
  TerminalModes& operator=(const TerminalModes&) = delete;

  // True when the terminal acts on the escape sequences of the status block, so that it can be redrawn in
  // place: always on POSIX; on Windows where virtual-terminal processing really took.
  bool TakesEscapes() const;

 private:
  struct Saved;                   // what was changed, as found; in the system's file
  std::unique_ptr<Saved> saved_;  // null when nothing was changed
};

}  // namespace Cli
