#include "FleetStatus.h"

#include <algorithm>
#include <cstdio>

#include "ProgressDisplay.h"

namespace Cli {
namespace {

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) {
    text.append(width - text.size(), ' ');
  }
  return text;
}

std::string Fit(std::string text, std::size_t width) {
  const std::size_t usable = width > 1 ? width - 1 : 0;  // a full line never wraps
  if (text.size() > usable) {
    text.resize(usable);
  }
  while (!text.empty() && text.back() == ' ') {
    text.pop_back();
  }
  return text;
}

std::string TimeText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// "pts/5" for "/dev/pts/5", "ttyUSB0" for "/dev/ttyUSB0", "#2" for a simulated ECU: the label without
// "/dev/".
std::string ShortName(const EcuStatus& ecu) {
  if (ecu.number > 0) {
    return "#" + std::to_string(ecu.number);
  }
  if (ecu.label.rfind("/dev/", 0) == 0) {
    return ecu.label.substr(5);
  }
  return ecu.label;
}

std::string VerifiedText(const ResultEvent& result) {
  if (!result.verify) {
    return "not verified";
  }
  const std::string& method = result.verify->method;
  if (method == "checksum") {
    return result.verify->checksum + " checksum";
  }
  if (method == "checksum and read back") {
    return result.verify->checksum + " checksum, read back";
  }
  return method == "none" ? "nothing compared" : method;
}

void Label(EcuStatus& status, const std::string& port) {
  if (!port.empty()) {
    status.port = port;
    status.label = status.number > 0 ? "#" + std::to_string(status.number) + " " + port : port;
  }
}

}  // namespace

void ApplyEvent(EcuStatus& status, const Event& event) {
  if (const auto* start = std::get_if<StartEvent>(&event)) {
    Label(status, start->port);
    status.bytesTotal = start->bytes;
  } else if (const auto* waiting = std::get_if<WaitEvent>(&event)) {
    status.phase = "waiting";
    status.waitLeft = std::chrono::duration<double>(waiting->left).count();
    status.tries = waiting->tries;
  } else if (const auto* waited = std::get_if<WaitEndEvent>(&event)) {
    status.waitLeft.reset();
    status.tries = waited->tries;
    status.phase = waited->connected ? "connected" : "waiting";
  } else if (const auto* progress = std::get_if<ProgressSnapshot>(&event)) {
    status.phase = std::string(PhaseName(progress->phase));
    status.percent = progress->percent;
    status.bytesDone = progress->bytesDone;
    status.bytesTotal = progress->totalBytes;
    status.bytesPerSecond.reset();
    if (progress->bytesPerSecond) {
      status.bytesPerSecond = static_cast<std::uint64_t>(*progress->bytesPerSecond);
    }
  } else if (const auto* result = std::get_if<ResultEvent>(&event)) {
    status.finished = true;
    status.ok = result->Ok();
    status.exitCode = result->exitCode;
    status.phase = "done";
    status.bytes = result->bytes;
    status.seconds = result->seconds;
    status.verified = status.ok ? VerifiedText(*result) : "-";
    status.outcome = result->outcome;
    if (result->failure) {
      status.reason = result->failure->line;
    }
    if (status.port.empty()) {
      Label(status, result->port);
    }
  }
}

void ChildEnded(EcuStatus& status, const std::string& why) {
  if (status.finished) {
    return;
  }
  status.finished = true;
  status.ok = false;
  status.exitCode = 1;
  status.phase = "done";
  if (status.reason.empty()) {
    status.reason = why;
  }
}

std::string RenderEcuLine(const EcuStatus& status, std::size_t labelWidth, std::size_t width) {
  std::string line = Pad(status.label, labelWidth) + "  ";
  if (status.finished) {
    const std::string word = ResultWord(status);
    if (!status.ok) {
      line += (status.outcome == "different" ? "different: " : "failed: ") + status.reason;
    } else if (status.verified == "not verified" || status.verified == "nothing compared") {
      line += word + ", " + status.verified;
    } else {
      line += word + ", verified by " + status.verified;
    }
  } else if (status.phase == "waiting") {
    char left[48];
    std::snprintf(left, sizeof left, "%.0f s left", status.waitLeft.value_or(0.0));
    line += "waiting for the bootloader: reset or power the ECU (" + std::string(left) + ", " +
            std::to_string(status.tries) + (status.tries == 1 ? " try)" : " tries)");
  } else if (status.phase == "erasing" || status.phase == "programming" || status.phase == "verifying") {
    char percent[48];
    std::snprintf(percent, sizeof percent, "%-11s %3d%%", status.phase.c_str(), status.percent);
    line += percent;
    line += "  " + FormatBytes(status.bytesDone) + "/" + FormatBytes(status.bytesTotal);
    line +=
        "  " + (status.bytesPerSecond ? FormatBytes(*status.bytesPerSecond) + "/s" : std::string("--- B/s"));
  } else {
    line += status.phase == "connected" ? "connected" : "starting";
  }
  return Fit(line, width);
}

std::vector<std::string> RenderFleet(const std::vector<EcuStatus>& ecus, std::size_t width,
                                     std::size_t rows) {
  std::size_t labelWidth = 0;
  for (const EcuStatus& ecu : ecus) {
    labelWidth = std::max(labelWidth, ecu.label.size());
  }
  std::vector<std::string> lines;
  if (ecus.size() + 1 <= rows) {
    for (const EcuStatus& ecu : ecus) {
      lines.push_back(RenderEcuLine(ecu, labelWidth, width));
    }
    return lines;
  }
  // Compact: a count line, then cells of a fixed width, as many per line as fit.
  std::size_t flashed = 0;
  std::size_t failed = 0;
  std::size_t shortWidth = 0;
  for (const EcuStatus& ecu : ecus) {
    flashed += ecu.finished && ecu.ok ? 1 : 0;
    failed += ecu.finished && !ecu.ok ? 1 : 0;
    shortWidth = std::max(shortWidth, ShortName(ecu).size());
  }
  lines.push_back(Fit(std::to_string(ecus.size()) + " ECUs: " + std::to_string(flashed) + " flashed, " +
                          std::to_string(failed) + " failed, " +
                          std::to_string(ecus.size() - flashed - failed) + " running",
                      width));
  const std::size_t cellWidth = shortWidth + 12;
  const std::size_t perLine = std::max<std::size_t>(1, (width > 1 ? width - 1 : 1) / cellWidth);
  std::string line;
  std::size_t inLine = 0;
  for (const EcuStatus& ecu : ecus) {
    std::string state;
    if (ecu.finished) {
      state = ecu.ok ? "ok" : ResultWord(ecu);
    } else if (ecu.phase == "waiting") {
      state = "wait";
    } else if (ecu.phase == "erasing" || ecu.phase == "programming") {
      state = std::to_string(ecu.percent) + "%";
    } else if (ecu.phase == "verifying") {
      state = "verify " + std::to_string(ecu.percent) + "%";
    } else {
      state = "...";
    }
    line += Pad(Pad(ShortName(ecu), shortWidth) + " " + state, cellWidth);
    if (++inLine == perLine) {
      lines.push_back(Fit(line, width));
      line.clear();
      inLine = 0;
    }
  }
  if (!line.empty()) {
    lines.push_back(Fit(line, width));
  }
  if (rows >= 2 && lines.size() > rows - 1) {
    lines.resize(rows - 1);
  }
  return lines;
}

std::string ResultWord(const EcuStatus& ecu) {
  if (!ecu.ok) {
    return ecu.outcome == "different" ? "DIFFERENT" : "FAILED";
  }
  if (ecu.outcome == "equal") {
    return "equal";
  }
  return ecu.outcome == "already-on-ecu" ? "already there" : "flashed";
}

std::vector<std::string> RenderTable(const std::vector<EcuStatus>& ecus) {
  std::vector<std::vector<std::string>> rows{{"port", "result", "verified", "bytes", "time", "reason"}};
  for (const EcuStatus& ecu : ecus) {
    rows.push_back({ecu.label, ResultWord(ecu), ecu.ok ? ecu.verified : "-",
                    ecu.ok ? std::to_string(ecu.bytes) : "-", TimeText(ecu.seconds),
                    ecu.ok ? "" : ecu.reason});
  }
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], row[i].size());
    }
  }
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += i + 1 < row.size() ? Pad(row[i], widths[i]) + "  " : row[i];
    }
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace Cli
