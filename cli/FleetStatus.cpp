/*
 * Folds JSON events into one EcuStatus per ECU and turns these records into lines of text.
 * ApplyEvent and ChildEnded are the writers; the render functions only read the records and return
 * strings, so they can be called again after any event. The finished flag decides how a record is
 * read: until it is set the phase picks the text, afterwards ok, outcome, verified and reason do.
 * RenderFleet draws the state during the run, RenderTable the closing summary, and both take their
 * wording from ResultWord.
 */
#include "FleetStatus.h"

#include <algorithm>
#include <cstdio>

#include "ProgressDisplay.h"

namespace Cli {
namespace {

using json = nlohmann::ordered_json;

std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) {
    text.append(width - text.size(), ' ');
  }
  return text;
}

std::string Fit(std::string text, std::size_t width) {
  // The last column stays free: a width of 80 keeps 79 characters, and a width of 0 or 1 gives an
  // empty line. Sizes are counted in bytes.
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
  // The number wins over the label, so "#2 /dev/pts/5" shortens to "#2".
  if (ecu.number > 0) {
    return "#" + std::to_string(ecu.number);
  }
  if (ecu.label.rfind("/dev/", 0) == 0) {
    return ecu.label.substr(5);
  }
  return ecu.label;
}

std::string VerifiedText(const json& result) {
  // value() returns a copy, which the const reference keeps alive to the end of the function. A
  // missing key gives a null json and so ends up as "not verified".
  const json& verify = result.value("verify", json());
  if (!verify.is_object()) {
    return "not verified";
  }
  const std::string method = verify.value("method", "");
  const std::string checksum = verify.value("checksum", "");
  if (method == "checksum") {
    return checksum + " checksum";
  }
  if (method == "checksum and read back") {
    return checksum + " checksum, read back";
  }
  return method == "none" ? "nothing compared" : method;
}

}  // namespace

// Events of an unknown type change nothing. Missing keys fall back to a default or to the value
// already held, but value() throws when the event is not an object or a key holds an unfitting
// type.
void ApplyEvent(EcuStatus& status, const json& event) {
  const std::string type = event.value("type", "");
  if (type == "start") {
    status.port = event.value("port", status.port);
    if (!status.port.empty()) {
      status.label =
          status.number > 0 ? "#" + std::to_string(status.number) + " " + status.port : status.port;
    }
    status.bytesTotal = event.value("bytes", std::uint64_t{0});
  } else if (type == "waiting") {
    status.phase = "waiting";
    status.waitLeft = event.value("secondsLeft", 0.0);
    status.tries = event.value("tries", 0u);
  } else if (type == "waited") {
    // Without a connection the phase stays "waiting", and RenderEcuLine then shows 0 s left until
    // the next "waiting" event.
    status.waitLeft.reset();
    status.tries = event.value("tries", 0u);
    status.phase = event.value("connected", false) ? "connected" : "waiting";
  } else if (type == "progress") {
    status.phase = event.value("phase", status.phase);
    status.percent = event.value("percent", 0);
    status.bytesDone = event.value("bytesDone", std::uint64_t{0});
    status.bytesTotal = event.value("bytesTotal", status.bytesTotal);
    if (event.contains("bytesPerSecond")) {
      status.bytesPerSecond = event.value("bytesPerSecond", std::uint64_t{0});
    } else {
      // Clears the earlier speed, so that the line shows "--- B/s" and not a stale figure.
      status.bytesPerSecond.reset();
    }
  } else if (type == "result") {
    status.finished = true;
    status.ok = event.value("ok", false);
    // A result without "ok" or "exitCode" counts as a failure with exit code 1.
    status.exitCode = event.value("exitCode", 1);
    status.phase = "done";
    status.bytes = event.value("bytes", std::uint64_t{0});
    status.seconds = event.value("seconds", 0.0);
    status.verified = status.ok ? VerifiedText(event) : "-";
    // The type is tested first because value() with a string default throws on a key that is
    // present but null.
    status.outcome = event.value("outcome", json()).is_string() ? event.value("outcome", "") : "";
    if (const json& failure = event.value("failure", json()); failure.is_object()) {
      status.reason = failure.value("message", "");
    }
    // Fills in the port when no earlier event named one; a port already known is kept.
    if (status.port.empty() && !event.value("port", std::string()).empty()) {
      status.port = event.value("port", std::string());
      status.label =
          status.number > 0 ? "#" + std::to_string(status.number) + " " + status.port : status.port;
    }
  }
}

void ChildEnded(EcuStatus& status, const std::string& why) {
  // A result that has already arrived stands, so this may be called after every end of a child,
  // successful or not. A reason recorded earlier also wins over `why`.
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
      // Both texts are compared letter by letter with what VerifiedText returns; reword them there
      // and here together, or the line would read "verified by not verified".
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
    // "programming" has 11 letters, so padding the phase to 11 and the number to 3 keeps the
    // columns in place from phase to phase and from 7% to 100%.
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
  // One line per ECU needs a spare row: with 24 rows, 23 ECUs get full lines and 24 switch to the
  // compact form.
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
  // Flashed counts every finished ECU that is ok, also those ResultWord calls "equal" or "already
  // there". No ECU is in both counts, so the subtraction cannot go below zero.
  lines.push_back(Fit(std::to_string(ecus.size()) + " ECUs: " + std::to_string(flashed) + " flashed, " +
                          std::to_string(failed) + " failed, " +
                          std::to_string(ecus.size() - flashed - failed) + " running",
                      width));
  // One blank after the name plus 11 characters for the longest state, "verify 100%".
  const std::size_t cellWidth = shortWidth + 12;
  // With names of 5 characters a cell takes 17, so a width of 80 gives 79 / 17 = 4 cells per line.
  // At least one is kept, since with 0 the count in the loop would never match and all cells would
  // land on one line.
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
  // The last line is often only partly filled and has not been pushed by the loop.
  if (!line.empty()) {
    lines.push_back(Fit(line, width));
  }
  // Cuts from the end, so the count line survives while cells of the last ECUs may drop out. With
  // 0 or 1 rows nothing is cut.
  if (rows >= 2 && lines.size() > rows - 1) {
    lines.resize(rows - 1);
  }
  return lines;
}

// Looks at ok and outcome but not at finished, so the word is meaningful only once the ECU has
// ended.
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
  // The header is a row like the others, so a column is never narrower than its title.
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
    // Successful rows have an empty reason, which leaves the padding of the time column at the end
    // of the line.
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace Cli
