#include "BootloaderStart.h"

#include <thread>
#include <vector>

#include "Device.h"
#include "HostTypes.h"
#include "Interrupt.h"
#include "StartFailure.h"
#include "Utf.h"
#include "openblt_ext.h"

namespace Cli {
namespace {

using Clock = std::chrono::steady_clock;
using Core::Utils::AppLogger;

// How often a missing device node is looked for, and how often the waiting line is redrawn meanwhile.
constexpr std::chrono::milliseconds kNodePoll{20};
constexpr std::chrono::milliseconds kRedraw{1000};
// A try that failed sooner than this (at the open) is followed after the rest of this time, so that a node
// without permissions yet is not opened thousands of times a second.
constexpr std::chrono::milliseconds kQuickRetry{100};
// A node that appeared this recently may not have its owner and mode yet: permission denied can pass.
constexpr std::chrono::seconds kNewNode{2};

std::string LibraryText(const char* text) {
  return text != nullptr ? text : "";
}

// One InitializeBootloader with its log entries held back from the display; the outcome's texts filled.
bool TryOnce(Native::NativeFlasher& flasher, const std::u16string& port, LogSink& log, StartOutcome& outcome,
             std::vector<AppLogger::LogEntry>& entries) {
  const Core::MessageCallback ignore = [](std::u16string_view) {};
  log.TakeLastError();
  log.Hold();
  bool connected = false;
  try {
    connected = flasher.InitializeBootloader(port, ignore, ignore);
  } catch (...) {
    entries = log.Release();
    for (const AppLogger::LogEntry& entry : entries) {
      log.ShowEntry(entry);
    }
    throw;
  }
  entries = log.Release();
  ++outcome.tries;
  if (!connected) {
    outcome.componentError = log.TakeLastError();
    outcome.reason = LibraryText(BltSessionGetLastError());
  }
  return connected;
}

}  // namespace

StartOutcome StartSession(Native::NativeFlasher& flasher, const std::string& port,
                          std::optional<std::chrono::milliseconds> wait, LogSink& log, RunReport& report) {
  StartOutcome outcome;
  const std::u16string portText = Core::ToUtf16(port);
  std::vector<AppLogger::LogEntry> entries;
  if (!wait) {
    const bool connected = TryOnce(flasher, portText, log, outcome, entries);
    for (const AppLogger::LogEntry& entry : entries) {
      log.ShowEntry(entry);
    }
    outcome.kind = connected ? StartOutcome::Kind::Connected : StartOutcome::Kind::Refused;
    if (const int signal = Interrupt::Pending(); signal != 0 && !connected) {
      outcome.kind = StartOutcome::Kind::Interrupted;
      outcome.signal = signal;
    }
    return outcome;
  }

  const Clock::time_point started = Clock::now();
  const Clock::time_point deadline = started + *wait;
  const auto event = [&] {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return WaitEvent{port, std::max(left, std::chrono::milliseconds(0)), outcome.tries, outcome.reason};
  };
  report.WaitStarted(event());

  std::optional<std::string> shownReason;  // the failure whose entries were shown last
  unsigned sameFailures = 0;
  const auto flushSame = [&] {
    if (sameFailures > 0) {
      report.SameFailures(sameFailures);
      sameFailures = 0;
    }
  };
  std::optional<Clock::time_point> nodeSeen;  // since when the node has been there
  Clock::time_point redrawn = Clock::now();
  for (;;) {
    if (const int signal = Interrupt::Pending()) {
      outcome.kind = StartOutcome::Kind::Interrupted;
      outcome.signal = signal;
      break;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      outcome.kind = StartOutcome::Kind::TimedOut;
      outcome.deviceMissing = outcome.tries == 0;
      break;
    }
    if (!DeviceExists(port)) {
      nodeSeen.reset();
      if (now - redrawn >= kRedraw) {
        redrawn = now;
        report.WaitGoesOn(event());
      }
      std::this_thread::sleep_for(kNodePoll);
      continue;
    }
    if (!nodeSeen) {
      nodeSeen = now;
    }
    const Clock::time_point tried = Clock::now();
    if (TryOnce(flasher, portText, log, outcome, entries)) {
      flushSame();
      for (const AppLogger::LogEntry& entry : entries) {
        log.ShowEntry(entry);
      }
      outcome.kind = StartOutcome::Kind::Connected;
      report.WaitEnded(event(), true);
      return outcome;
    }
    if (shownReason != outcome.reason) {
      flushSame();
      for (const AppLogger::LogEntry& entry : entries) {
        log.ShowEntry(entry);
      }
      shownReason = outcome.reason;
    } else {
      ++sameFailures;
    }
    if (!StartFailureMayPass(outcome.reason, Clock::now() - *nodeSeen < kNewNode)) {
      outcome.kind = StartOutcome::Kind::Refused;
      break;
    }
    redrawn = Clock::now();
    report.WaitGoesOn(event());
    if (const Clock::duration took = Clock::now() - tried; took < kQuickRetry) {
      std::this_thread::sleep_until(std::min(deadline, tried + kQuickRetry));
    }
  }
  flushSame();
  report.WaitEnded(event(), false);
  return outcome;
}

}  // namespace Cli
