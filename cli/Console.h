// The terminal output of nativeflash: lines on standard output and standard error, and one status line (the
// progress bar) on standard output that is redrawn in place. A line printed while the status line shows is
// written above it: the status line is cleared first and drawn again below the new line. A stream whose write
// fails (a reader that went away, a hung-up terminal, a full disk) is written no more; the flash goes on.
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
  // Writes and flushes; on failure marks the stream and, for standard output, says so on standard error.
  void Emit(Stream& stream, std::string_view text);

  mutable std::mutex mutex_;
  Stream out_;
  Stream err_;
  bool outIsTerminal_;
  std::string status_;
  bool statusShown_ = false;
};

}  // namespace Cli
