#include "Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace Cli {
namespace {

// Back to the first column, then erase to the end of the line.
constexpr std::string_view kClearLine = "\r\x1b[K";

}  // namespace

Console::Console(std::FILE* out, std::FILE* err)
    : out_{out}, err_{err}, outIsTerminal_(isatty(fileno(out)) == 1) {}

std::size_t Console::Width() const {
  winsize size{};
  if (outIsTerminal_ && ioctl(fileno(out_.file), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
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
  std::lock_guard lock(mutex_);
  status_ = line;
  DrawStatus();
}

void Console::EndStatus() {
  std::lock_guard lock(mutex_);
  if (statusShown_) {
    Emit(out_, "\n");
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

void Console::Print(Stream& stream, std::string_view line) {
  std::lock_guard lock(mutex_);
  if (statusShown_) {
    Emit(out_, kClearLine);
  }
  Emit(stream, std::string(line) + "\n");
  if (statusShown_) {
    DrawStatus();
  }
}

void Console::DrawStatus() {
  Emit(out_, "\r" + status_ + "\x1b[K");
  statusShown_ = true;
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
    statusShown_ = false;
    Emit(err_, std::string("nativeflash: standard output: ") + std::strerror(error) +
                   "; nothing more is printed there, the flash goes on\n");
  }
}

}  // namespace Cli
