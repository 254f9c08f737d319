// Terminal.h on POSIX: isatty(3) and the TIOCGWINSZ ioctl; a POSIX terminal takes the escape sequences and
// UTF-8 as they are.
#include <sys/ioctl.h>
#include <unistd.h>

#include "Terminal.h"

namespace Cli {

bool IsTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}

TerminalSize SizeOf(std::FILE* stream) {
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
    return {};
  }
  return {size.ws_col, size.ws_row};
}

struct TerminalModes::Saved {};

TerminalModes::TerminalModes(std::FILE*) {}

TerminalModes::~TerminalModes() = default;

bool TerminalModes::TakesEscapes() const {
  return true;
}

}  // namespace Cli
