// Whether a Windows console really takes the escape sequences of the status block. A console acts on them
// only in virtual-terminal mode: a legacy one refuses that mode (SetConsoleMode fails), and a console may
// take the mode and read it back and still show the sequences as text (wine's console prints the escape
// character as a glyph, then "[K"). So the mode is switched on, read back, and then tried: a sequence that
// moves nothing
// ("\x1b[0m") must leave the cursor where it was; one that shows as text is erased again. Where the console
// does not take them, nativeflash prints plain lines instead of the bar.
//
// The probe works on ConsoleCalls, so that a test can stand in for the console; TerminalWin32.cpp gives the
// system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Cli {

// ENABLE_VIRTUAL_TERMINAL_PROCESSING, the console mode flag.
inline constexpr std::uint32_t kVirtualTerminalProcessing = 0x0004;

// The sequence that the probe writes: "all attributes off", which moves nothing where it is understood.
inline constexpr std::string_view kEscapeProbe = "\x1b[0m";

class ConsoleCalls {
 public:
  struct Cursor {
    int column = 0;
    int row = 0;
    int width = 80;  // columns of the screen buffer
  };

  virtual ~ConsoleCalls() = default;
  // The console's output mode; nullopt when the stream is no console.
  virtual std::optional<std::uint32_t> Mode() = 0;
  virtual bool SetMode(std::uint32_t mode) = 0;
  virtual std::optional<Cursor> CursorPosition() = 0;
  // Writes `text` to the console as it is.
  virtual bool Write(std::string_view text) = 0;
  // Blanks `cells` cells from `from` on and puts the cursor back at `from`.
  virtual void Erase(Cursor from, std::size_t cells) = 0;
};

struct EscapeProbe {
  bool takesEscapes = false;
  // The mode as found, where the probe switched virtual-terminal processing on and left it on: to be put back
  // when nativeflash ends.
  std::optional<std::uint32_t> modeToPutBack;
};

// Switches virtual-terminal processing on where it is off and tells whether the console now really takes
// escape sequences. Where it does not, the console is left as it was found (its mode, and no probe on it).
EscapeProbe ProbeEscapes(ConsoleCalls& console);

}  // namespace Cli
