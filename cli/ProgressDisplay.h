// How progress is shown: a bar redrawn in place on a terminal, a plain line every 10 % elsewhere, nothing
// when quiet. Displays are fed snapshots (ProgressTracker.h) and write through the Console.
#pragma once

#include <cstddef>
#include <cstdint>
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
// "programming  63% [############-------]  5.2/20.0 KiB  11.2 KiB/s  0:02 left". The bar and the percentage
// cover the whole job, the bytes, rate and time left the current phase.
std::string RenderBar(const ProgressSnapshot& snapshot, std::size_t width);
// One plain line, e.g. "programming  60%  12288/20480 bytes". Verifying starts again from 0 %.
std::string RenderPlain(const ProgressSnapshot& snapshot);

// When a plain line is due: the first time each new ten per cent is reached, verifying counted from 0 again
// (and erasing after the comparison that --if-changed verifies first).
class PlainSteps {
 public:
  bool Due(const ProgressSnapshot& snapshot);

 private:
  int lastStep_ = -1;
  Phase lastPhase_ = Phase::Erasing;
};

class ProgressDisplay {
 public:
  virtual ~ProgressDisplay() = default;
  virtual void Show(const ProgressSnapshot& snapshot, ProgressTracker::Clock::time_point now) = 0;
  // The flash is over; `completed` says whether it reached its end.
  virtual void Finish(bool completed) = 0;
};

enum class DisplayKind { Bar, Plain, None };

std::unique_ptr<ProgressDisplay> MakeProgressDisplay(DisplayKind kind, Console& console);

}  // namespace Cli
