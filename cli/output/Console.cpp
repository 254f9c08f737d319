#include "Console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace Cli {
namespace {

// Back to the first column, then erase to the end of the line.
constexpr std::string_view kClearLine = "\r\x1b[K";

// TERM=dumb: a terminal that moves no cursor (an editor's shell buffer, a simple serial console), which gets
// the plain lines that a pipe gets.
bool DumbTerminal() {
  const char* term = std::getenv("TERM");
  return term != nullptr && std::string_view(term) == "dumb";
}

}  // namespace

Console::Console(std::FILE* out, std::FILE* err)
    : modes_(out),
      out_{out},
      err_{err},
      outIsTerminal_(IsTerminal(out) && !DumbTerminal() && modes_.TakesEscapes()) {}

std::size_t Console::Width() const {
  const std::size_t columns = outIsTerminal_ ? SizeOf(out_.file).columns : 0;
  return columns > 0 ? columns : 80;
}

std::size_t Console::Rows() const {
  const std::size_t rows = outIsTerminal_ ? SizeOf(out_.file).rows : 0;
  return rows > 0 ? rows : 24;
}

bool Console::OutWorks() const {
  std::lock_guard lock(mutex_);
  return out_.works;
}

bool Console::ErrWorks() const {
  std::lock_guard lock(mutex_);
  return err_.works;
}

void Console::Status(std::string_view line) {
  StatusLines({std::string(line)});
}

void Console::StatusLines(const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  status_ = lines;
  DrawStatus();
}

void Console::EndStatus() {
  std::lock_guard lock(mutex_);
  if (shownLines_ > 0) {
    Emit(out_, "\n");
  }
  shownLines_ = 0;
  status_.clear();
}

void Console::Out(std::string_view line) {
  Print(out_, line);
}

void Console::Err(std::string_view line) {
  Print(err_, line);
}

void Console::Print(Stream& stream, std::string_view line) {
  std::lock_guard lock(mutex_);
  const bool shown = shownLines_ > 0;
  if (shown) {
    ClearStatus();
  }
  Emit(stream, std::string(line) + "\n");
  if (shown) {
    DrawStatus();
  }
}

void Console::ClearStatus() {
  if (shownLines_ == 1) {
    Emit(out_, kClearLine);
  } else if (shownLines_ > 1) {
    // Up to the block's first line, then erase to the end of the screen.
    Emit(out_, "\r\x1b[" + std::to_string(shownLines_ - 1) + "A\x1b[J");
  }
  shownLines_ = 0;
}

void Console::DrawStatus() {
  std::string text = "\r";
  if (shownLines_ > 1) {
    text += "\x1b[" + std::to_string(shownLines_ - 1) + "A";
  }
  for (std::size_t i = 0; i < status_.size(); ++i) {
    text += status_[i] + "\x1b[K" + (i + 1 < status_.size() ? "\n" : "");
  }
  if (status_.size() < shownLines_) {
    text += "\x1b[J";  // the block got shorter: erase what is left below it
  }
  Emit(out_, text);
  shownLines_ = status_.size();
}

void Console::Emit(Stream& stream, std::string_view text) {
  if (!stream.works) {
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream.file);
  if (std::fflush(stream.file) == 0 && !std::ferror(stream.file)) {
    return;
  }
  const int error = errno;
  stream.works = false;
  if (&stream == &out_) {
    shownLines_ = 0;
    Emit(err_, std::string("nativeflash: standard output: ") + std::strerror(error) +
                   "; nothing more is printed there, the flash goes on\n");
  }
}

}  // namespace Cli
