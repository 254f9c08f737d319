#include "Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace Cli {
namespace {

// Back to the first column, then erase to the end of the line.
constexpr std::string_view kClearLine = "\r\x1b[K";

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

Console::Console(std::FILE* out, std::FILE* err)
    : out_(out), err_(err), outIsTerminal_(isatty(fileno(out)) == 1) {}

std::size_t Console::Width() const {
  winsize size{};
  if (outIsTerminal_ && ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

void Console::Status(std::string_view line) {
  std::lock_guard lock(mutex_);
  status_ = line;
  DrawStatus();
}

void Console::EndStatus() {
  std::lock_guard lock(mutex_);
  if (statusShown_) {
    Write(out_, "\n");
    std::fflush(out_);
  }
  statusShown_ = false;
  status_.clear();
}

void Console::Out(std::string_view line) {
  Print(out_, line);
}

void Console::Err(std::string_view line) {
  Print(err_, line);
}

void Console::Print(std::FILE* stream, std::string_view line) {
  std::lock_guard lock(mutex_);
  if (statusShown_) {
    Write(out_, kClearLine);
    std::fflush(out_);
  }
  Write(stream, line);
  Write(stream, "\n");
  std::fflush(stream);
  if (statusShown_) {
    DrawStatus();
  }
}

void Console::DrawStatus() {
  Write(out_, "\r");
  Write(out_, status_);
  Write(out_, "\x1b[K");
  std::fflush(out_);
  statusShown_ = true;
}

}  // namespace Cli
