// The terminal output of nativeflash: lines on standard output and standard error, and one status line (the
// progress bar) on standard output that is redrawn in place. A line printed while the status line shows is
// written above it: the status line is cleared first and drawn again below the new line.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace Cli {

class Console {
 public:
  Console(std::FILE* out, std::FILE* err);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // True when standard output is a terminal, where the progress bar goes.
  bool OutIsTerminal() const { return outIsTerminal_; }
  // Columns of the output terminal, 80 where it does not say.
  std::size_t Width() const;

  // Replaces the status line.
  void Status(std::string_view line);
  // Leaves the status line where it stands and moves below it.
  void EndStatus();

  void Out(std::string_view line);
  void Err(std::string_view line);

 private:
  void Print(std::FILE* stream, std::string_view line);
  void DrawStatus();

  std::mutex mutex_;
  std::FILE* out_;
  std::FILE* err_;
  bool outIsTerminal_;
  std::string status_;
  bool statusShown_ = false;
};

}  // namespace Cli
