/*
 * Tests a console in stages, first the mode flag and then a written sequence, and returns at the
 * first stage that fails. Failures return the probe with its defaults; only the last return fills
 * it in.
 */
#include "ConsoleEscapes.h"

namespace Cli {

EscapeProbe ProbeEscapes(ConsoleCalls& console) {
  EscapeProbe probe;
  const std::optional<std::uint32_t> found = console.Mode();
  if (!found) {
    return probe;  // no console
  }
  bool switched = false;
  if ((*found & kVirtualTerminalProcessing) == 0) {
    if (!console.SetMode(*found | kVirtualTerminalProcessing)) {
      return probe;  // a legacy console: no such mode
    }
    switched = true;
    const std::optional<std::uint32_t> taken = console.Mode();
    if (!taken || (*taken & kVirtualTerminalProcessing) == 0) {
      console.SetMode(*found);
      return probe;  // accepted but not kept
    }
  }
  // The probe still has its defaults here, and a mode that already had the flag is not written
  // again.
  const auto putBack = [&] {
    if (switched) {
      console.SetMode(*found);
    }
    return probe;
  };
  const std::optional<ConsoleCalls::Cursor> before = console.CursorPosition();
  if (!before || !console.Write(kEscapeProbe)) {
    return putBack();
  }
  const std::optional<ConsoleCalls::Cursor> after = console.CursorPosition();
  if (!after) {
    return putBack();
  }
  if (after->column != before->column || after->row != before->row) {
    // The sequence showed as text: take it off the screen again.
    const long cells =
        static_cast<long>(after->row - before->row) * before->width + after->column - before->column;
    // At width 80, a move from column 78 to column 2 of the next row gives 80 + 2 - 78 = 4 cells.
    console.Erase(*before, cells > 0 ? static_cast<std::size_t>(cells) : kEscapeProbe.size());
    return putBack();
  }
  probe.takesEscapes = true;
  if (switched) {
    probe.modeToPutBack = *found;
  }
  return probe;
}

}  // namespace Cli
