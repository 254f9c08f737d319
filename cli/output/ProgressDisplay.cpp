#include "ProgressDisplay.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace Cli {
namespace {

// The bar is redrawn when the percentage or the phase changes, and otherwise at this pace so that the rate
// and the time left stay current.
constexpr std::chrono::milliseconds kRedrawInterval{250};

// Fits the phase names in one column.
constexpr int kPhaseColumn = 11;

std::string Printf(const char* format, auto... values) {
  char buffer[128];
  const int length = std::snprintf(buffer, sizeof buffer, format, values...);
  return std::string(buffer, static_cast<std::size_t>(std::clamp(length, 0, int{sizeof buffer} - 1)));
}

std::string PhaseAndPercent(const ProgressSnapshot& snapshot) {
  return Printf("%-*s %3d%%", kPhaseColumn, std::string(PhaseName(snapshot.phase)).c_str(),
                static_cast<int>(snapshot.percent));
}

// Both byte counts in the unit of the total: "12.6/20.0 KiB".
std::string BytesOfTotal(std::uint64_t done, std::uint64_t total) {
  if (total < 1024) {
    return Printf("%llu/%llu B", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total));
  }
  const bool mebi = total >= 1024 * 1024;
  const double unit = mebi ? 1024.0 * 1024.0 : 1024.0;
  return Printf("%.1f/%.1f %s", static_cast<double>(done) / unit, static_cast<double>(total) / unit,
                mebi ? "MiB" : "KiB");
}

class BarDisplay final : public ProgressDisplay {
 public:
  explicit BarDisplay(Console& console) : console_(console) {}

  void Show(const ProgressSnapshot& snapshot, ProgressTracker::Clock::time_point now) override {
    const bool changed = !last_ || last_->percent != snapshot.percent || last_->phase != snapshot.phase;
    last_ = snapshot;
    if (!changed && now - lastDraw_ < kRedrawInterval) {
      return;
    }
    lastDraw_ = now;
    console_.Status(RenderBar(snapshot, console_.Width()));
  }

  void Finish(bool /*completed*/) override {
    // The last bar stays on the screen: complete, or where the flash stopped.
    if (last_) {
      console_.Status(RenderBar(*last_, console_.Width()));
    }
    console_.EndStatus();
  }

 private:
  Console& console_;
  std::optional<ProgressSnapshot> last_;
  ProgressTracker::Clock::time_point lastDraw_{};
};

class PlainDisplay final : public ProgressDisplay {
 public:
  PlainDisplay(Console& console, std::function<std::string()> prefix)
      : console_(console), prefix_(std::move(prefix)) {}

  void Show(const ProgressSnapshot& snapshot, ProgressTracker::Clock::time_point /*now*/) override {
    if (steps_.Due(snapshot)) {
      console_.Out((prefix_ ? prefix_() : std::string()) + RenderPlain(snapshot));
    }
  }

  void Finish(bool /*completed*/) override {}

 private:
  Console& console_;
  std::function<std::string()> prefix_;
  PlainSteps steps_;
};

class NoDisplay final : public ProgressDisplay {
 public:
  void Show(const ProgressSnapshot&, ProgressTracker::Clock::time_point) override {}
  void Finish(bool) override {}
};

}  // namespace

std::string FormatBytes(std::uint64_t bytes) {
  if (bytes < 1024) {
    return Printf("%llu B", static_cast<unsigned long long>(bytes));
  }
  if (bytes < 1024 * 1024) {
    return Printf("%.1f KiB", static_cast<double>(bytes) / 1024.0);
  }
  return Printf("%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::string FormatDuration(double seconds) {
  const auto total = static_cast<long long>(std::ceil(std::max(seconds, 0.0)));
  if (total >= 3600) {
    return Printf("%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  }
  return Printf("%lld:%02lld", total / 60, total % 60);
}

std::string RenderBar(const ProgressSnapshot& snapshot, std::size_t width) {
  const std::string left = PhaseAndPercent(snapshot);
  // Each field as wide as it can get in this phase, its text to the right: the bytes as at the total, the
  // rate as "1023.9 KiB/s", the time left as "9:59:59".
  const auto field = [](const std::string& text, std::size_t fieldWidth) {
    return std::string(fieldWidth > text.size() ? fieldWidth - text.size() : 0, ' ') + text;
  };
  const std::string bytes = BytesOfTotal(snapshot.bytesDone, snapshot.totalBytes);
  const std::size_t bytesWidth = BytesOfTotal(snapshot.totalBytes, snapshot.totalBytes).size();
  const std::string rate = snapshot.bytesPerSecond
                               ? FormatBytes(static_cast<std::uint64_t>(*snapshot.bytesPerSecond)) + "/s"
                               : std::string("--- B/s");
  const std::string timeLeft = snapshot.secondsLeft ? FormatDuration(*snapshot.secondsLeft) : "-:--";
  constexpr std::size_t kRateWidth = 12;  // "1023.9 KiB/s"
  constexpr std::size_t kTimeWidth = 7;   // "9:59:59"
  const std::string right = "  " + field(bytes, bytesWidth) + "  " + field(rate, kRateWidth) + "  " +
                            field(timeLeft, kTimeWidth) + " left";

  // One column stays free so that a full line never wraps.
  const std::size_t usable = width > 1 ? width - 1 : 0;
  constexpr std::size_t kMinimumBar = 10;
  const std::size_t fixed = left.size() + right.size() + 3;  // " [" and "]"
  if (usable < fixed + kMinimumBar) {
    std::string line = left + right;
    line.resize(std::min(line.size(), usable));
    return line;
  }
  const std::size_t barWidth = std::min<std::size_t>(usable - fixed, 50);
  // The bar shows the whole job, like the percentage beside it; the bytes are those of the phase.
  const auto filled = std::min(barWidth, barWidth * static_cast<std::size_t>(snapshot.percent) / 100);
  return left + " [" + std::string(filled, '#') + std::string(barWidth - filled, '-') + "]" + right;
}

std::string RenderPlain(const ProgressSnapshot& snapshot) {
  return PhaseAndPercent(snapshot) + Printf("  %llu/%llu bytes",
                                            static_cast<unsigned long long>(snapshot.bytesDone),
                                            static_cast<unsigned long long>(snapshot.totalBytes));
}

bool PlainSteps::Due(const ProgressSnapshot& snapshot) {
  const int step = snapshot.percent / 10;
  if (step <= lastStep_) {
    return false;
  }
  lastStep_ = step;
  return true;
}

std::unique_ptr<ProgressDisplay> MakeProgressDisplay(DisplayKind kind, Console& console,
                                                     std::function<std::string()> prefix) {
  switch (kind) {
    case DisplayKind::Bar:
      return std::make_unique<BarDisplay>(console);
    case DisplayKind::Plain:
      return std::make_unique<PlainDisplay>(console, std::move(prefix));
    case DisplayKind::None:
      break;
  }
  return std::make_unique<NoDisplay>();
}

}  // namespace Cli
