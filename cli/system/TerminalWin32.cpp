// Terminal.h on Windows: a console is a terminal; its screen buffer's window gives the size; the status
// block needs virtual-terminal processing for its escape sequences (where the console really takes them:
// ConsoleEscapes.h), and UTF-8 text the UTF-8 output code page. Both are the console's, shared with the shell
// that started us, so they go back as they were.
#include <io.h>
#include <windows.h>

#include "ConsoleEscapes.h"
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

// The probe's calls on the console itself.
class SystemConsole : public ConsoleCalls {
 public:
  explicit SystemConsole(HANDLE console) : console_(console) {}

  std::optional<std::uint32_t> Mode() override {
    DWORD mode = 0;
    return ::GetConsoleMode(console_, &mode) ? std::optional<std::uint32_t>(mode) : std::nullopt;
  }
  bool SetMode(std::uint32_t mode) override { return ::SetConsoleMode(console_, mode) != 0; }
  std::optional<Cursor> CursorPosition() override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(console_, &info)) {
      return std::nullopt;
    }
    return Cursor{info.dwCursorPosition.X, info.dwCursorPosition.Y, info.dwSize.X};
  }
  bool Write(std::string_view text) override {
    DWORD written = 0;
    return ::WriteConsoleA(console_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
  }
  void Erase(Cursor from, std::size_t cells) override {
    const COORD start{static_cast<SHORT>(from.column), static_cast<SHORT>(from.row)};
    DWORD blanked = 0;
    ::FillConsoleOutputCharacterA(console_, ' ', static_cast<DWORD>(cells), start, &blanked);
    ::SetConsoleCursorPosition(console_, start);
  }

 private:
  HANDLE console_;
};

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
  HANDLE console = nullptr;   // the console whose mode was changed; null for none
  DWORD mode = 0;             // its mode as found
  UINT codePage = 0;          // the output code page as found; 0 when unchanged
  bool takesEscapes = false;  // virtual-terminal processing really took
};

TerminalModes::TerminalModes(std::FILE* stream) {
  const HANDLE console = ConsoleOf(stream);
  if (console == nullptr) {
    return;
  }
  saved_ = std::make_unique<Saved>();
  std::fflush(stream);  // the probe writes to the console itself, after what the stream holds
  SystemConsole calls(console);
  const EscapeProbe probe = ProbeEscapes(calls);
  saved_->takesEscapes = probe.takesEscapes;
  if (probe.modeToPutBack) {
    saved_->console = console;
    saved_->mode = *probe.modeToPutBack;
  }
  const UINT codePage = ::GetConsoleOutputCP();
  if (codePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    saved_->codePage = codePage;
  }
}

bool TerminalModes::TakesEscapes() const {
  return saved_ != nullptr && saved_->takesEscapes;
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
