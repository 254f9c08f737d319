// The terminal output of nativeflash: lines on standard output and standard error, and a status block (the
// progress bar, or one line per ECU) on standard output that is redrawn in place. A line printed while the
// status block shows is written above it: the block is cleared first and drawn again below the new line. A
// stream whose write fails (a reader that went away, a hung-up terminal, a full disk) is written no more; the
// flash goes on.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Terminal.h"

namespace Cli {

class Console {
 public:
  Console(std::FILE* out, std::FILE* err);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // True when standard output is a terminal that takes the status block's escape sequences, where the
  // progress bar goes (a console on Windows that refuses them, and a terminal whose TERM is dumb, get the
  // plain lines, as a pipe does).
  bool OutIsTerminal() const { return outIsTerminal_; }
  // Columns of the output terminal, 80 where it does not say.
  std::size_t Width() const;
  // Rows of the output terminal, 24 where it does not say.
  std::size_t Rows() const;

  // Replaces the status block with one line.
  void Status(std::string_view line);
  // Replaces the status block with these lines (none: no block).
  void StatusLines(const std::vector<std::string>& lines);
  // Leaves the status block where it stands and moves below it.
  void EndStatus();

  void Out(std::string_view line);
  void Err(std::string_view line);

  // False once a write to the stream has failed.
  bool OutWorks() const;
  bool ErrWorks() const;

 private:
  struct Stream {
    std::FILE* file;
    bool works = true;
  };
  void Print(Stream& stream, std::string_view line);
  void DrawStatus();
  // Clears the block from the screen; the cursor is left at the start of its first line.
  void ClearStatus();
  // Writes and flushes; on failure marks the stream and, for standard output, says so on standard error.
  void Emit(Stream& stream, std::string_view text);

  mutable std::mutex mutex_;
  TerminalModes modes_;
  Stream out_;
  Stream err_;
  bool outIsTerminal_;
  std::vector<std::string> status_;
  std::size_t shownLines_ = 0;  // lines of the block on the screen now; the cursor is at the end of the last
};

}  // namespace Cli
