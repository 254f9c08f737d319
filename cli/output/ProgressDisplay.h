// How progress is shown: a bar redrawn in place on a terminal, a plain line every 10 % elsewhere, nothing
// when quiet. Displays are fed snapshots (ProgressTracker.h) and write through the Console. The percentage
// and the bar are the whole job's share of bytes done, from erasing through verifying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Console.h"
#include "ProgressTracker.h"

namespace Cli {

// "20.0 KiB", "512 B", "1.5 MiB".
std::string FormatBytes(std::uint64_t bytes);
// "0:07", "1:02:03".
std::string FormatDuration(double seconds);

// One bar line, at most width - 1 columns, e.g.
// "programming  63% [############-------]   5.2/20.0 KiB    11.2 KiB/s  0:02 left". The bar and the
// percentage cover the whole job, the bytes, rate and time left the current phase. Every field has the width
// of its widest form for the phase's total, so that the bar keeps its width while the bytes grow and once
// the rate appears.
std::string RenderBar(const ProgressSnapshot& snapshot, std::size_t width);
// One plain line, e.g. "programming  60%  12288/20480 bytes".
std::string RenderPlain(const ProgressSnapshot& snapshot);

// When a plain line is due: the first time each new ten per cent of the job is reached.
class PlainSteps {
 public:
  bool Due(const ProgressSnapshot& snapshot);

 private:
  int lastStep_ = -1;
};

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual void Show(const ProgressSnapshot& snapshot, ProgressTracker::Clock::time_point now) = 0;
  // The flash is over; `completed` says whether it reached its end.
  virtual void Finish(bool completed) = 0;
};

enum class DisplayKind { Bar, Plain, None };

// `prefix`, when set, goes before every plain line (one ECU of several).
std::unique_ptr<ProgressDisplay> MakeProgressDisplay(DisplayKind kind, Console& console,
                                                     std::function<std::string()> prefix = {});

}  // namespace Cli
