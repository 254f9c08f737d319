// Terminal.h on Windows: a console is a terminal; its screen buffer's window gives the size; the status
// block needs virtual-terminal processing for its escape sequences, and UTF-8 text the UTF-8 output code
// page. Both are the console's, shared with the shell that started us, so they go back as they were.
#include <io.h>
#include <windows.h>

#include "Terminal.h"

namespace Cli {
namespace {

// The console behind `stream`, or null when the stream is not one.
HANDLE ConsoleOf(std::FILE* stream) {
  const int fd = _fileno(stream);
  if (fd < 0 || _isatty(fd) == 0) {
    return nullptr;
  }
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) ? handle : nullptr;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  return ConsoleOf(stream) != nullptr;
}

TerminalSize SizeOf(std::FILE* stream) {
  const HANDLE console = ConsoleOf(stream);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (console == nullptr || !::GetConsoleScreenBufferInfo(console, &info)) {
    return {};
  }
  return {static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1),
          static_cast<std::size_t>(info.srWindow.Bottom - info.srWindow.Top + 1)};
}

struct TerminalModes::Saved {
  HANDLE console = nullptr;  // the console whose mode was changed; null for none
  DWORD mode = 0;            // its mode as found
  UINT codePage = 0;         // the output code page as found; 0 when unchanged
};

TerminalModes::TerminalModes(std::FILE* stream) {
  const HANDLE console = ConsoleOf(stream);
  DWORD mode = 0;
  if (console == nullptr || !::GetConsoleMode(console, &mode)) {
    return;
  }
  saved_ = std::make_unique<Saved>();
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0 &&
      ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    saved_->console = console;
    saved_->mode = mode;
  }
  const UINT codePage = ::GetConsoleOutputCP();
  if (codePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    saved_->codePage = codePage;
  }
}

TerminalModes::~TerminalModes() {
  if (!saved_) {
    return;
  }
  if (saved_->console != nullptr) {
    ::SetConsoleMode(saved_->console, saved_->mode);
  }
  if (saved_->codePage != 0) {
    ::SetConsoleOutputCP(saved_->codePage);
  }
}

}  // namespace Cli
