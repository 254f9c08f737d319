#include "FlashRun.h"

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AdapterLatency.h"
#include "HostTypes.h"
#include "Interrupt.h"
#include "LoadedFirmware.h"
#include "NativeFlasher.h"
#include "ProgressDisplay.h"
#include "ProgressModel.h"
#include "SimulateMode.h"
#include "Utf.h"
#include "openblt_ext.h"

namespace Cli {
namespace {

using Clock = ProgressTracker::Clock;
using Core::Utils::AppLogger;

// How long the memory check waits for the simulator to see the end of the session.
constexpr std::chrono::milliseconds kSessionEndWait{2000};

// Closes the session when the run leaves, whichever way; closing twice is harmless.
class SessionGuard {
 public:
  explicit SessionGuard(Native::NativeFlasher& flasher) : flasher_(flasher) {}
  ~SessionGuard() {
    try {
      flasher_.CloseBootloader();
    } catch (...) {  // a destructor must not throw; the explicit Close() calls report failures
    }
  }
  SessionGuard(const SessionGuard&) = delete;
  SessionGuard& operator=(const SessionGuard&) = delete;
  void Close() { flasher_.CloseBootloader(); }

 private:
  Native::NativeFlasher& flasher_;
};

class InterruptHandlers {
 public:
  InterruptHandlers() { Interrupt::Install(); }
  ~InterruptHandlers() { Interrupt::Uninstall(); }
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;
};

// "MESSAGE (REASON; REASON)": the component's log message and the library's reasons that are not empty.
std::string Explain(const std::optional<std::string>& componentError,
                    std::initializer_list<std::string> reasons) {
  std::string text = componentError.value_or("no error was logged");
  std::string details;
  for (const std::string& reason : reasons) {
    if (!reason.empty()) {
      details += (details.empty() ? "" : "; ") + reason;
    }
  }
  if (!details.empty()) {
    text += " (" + details + ")";
  }
  return text;
}

std::string LibraryText(const char* text) {
  return text != nullptr ? text : "";
}

DisplayKind DisplayFor(const Options& options, const Console& console) {
  if (options.verbosity == Verbosity::Quiet) {
    return DisplayKind::None;
  }
  return console.OutIsTerminal() ? DisplayKind::Bar : DisplayKind::Plain;
}

std::string Seconds(Clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(duration).count());
  return text;
}

class Run {
 public:
  Run(const Options& options, Console& console, LogSink& log)
      : options_(options),
        console_(console),
        log_(log),
        display_(MakeProgressDisplay(DisplayFor(options, console), console)) {}

  int Execute() {
    std::optional<SimulatedEcu> ecu;
    std::string port;
    if (options_.simulate) {
      ecu.emplace(SimulatorConfig(options_));
      try {
        ecu->Start();
      } catch (const std::exception& e) {
        Fail(std::string("cannot start the simulated ECU: ") + e.what());
        return kExitFailed;
      }
      port = ecu->Port();
      Say(ecu->Describe());
    } else {
      port = *options_.port;
    }

    const InterruptHandlers handlers;
    Native::NativeFlasher flasher;
    SessionGuard session(flasher);
    try {
      return Flash(flasher, session, port, ecu ? &*ecu : nullptr);
    } catch (const Interrupt::Interrupted& e) {
      display_->Finish(false);
      session.Close();
      Fail(Interrupted(e.Signal()));
      return kExitFailed;
    } catch (const Core::ArgumentException& e) {
      display_->Finish(false);
      session.Close();
      Fail(std::string("bad argument: ") + e.what());
      return kExitUsage;
    } catch (const std::exception& e) {
      display_->Finish(false);
      session.Close();
      Fail(std::string("flashing stopped: ") + e.what());
      return kExitFailed;
    }
  }

 private:
  int Flash(Native::NativeFlasher& flasher, SessionGuard& session, const std::string& port,
            SimulatedEcu* ecu) {
    const Core::MessageCallback onMessage = [this](std::u16string_view text) { Say(Core::ToUtf8(text)); };
    const Core::MessageCallback onError = [this](std::u16string_view text) { Fail(Core::ToUtf8(text)); };

    log_.TakeLastError();
    const std::u16string portText = Core::ToUtf16(port);
    if (!flasher.InitializeBootloader(portText, onMessage, onError)) {
      const std::optional<std::string> componentError = log_.TakeLastError();
      const std::string sessionError = LibraryText(BltSessionGetLastError());
      session.Close();
      if (const int signal = Interrupt::Pending()) {
        Fail(Interrupted(signal));
      } else {
        Fail("connecting to the bootloader on " + port +
             " failed: " + Explain(componentError, {sessionError}));
      }
      return kExitFailed;
    }
    if (const int signal = Interrupt::Pending()) {
      throw Interrupt::Interrupted(signal);
    }
    // Now that the transport holds the line and has asked its driver for low latency.
    if (const std::optional<std::string> hint = LatencyHint(port, kDeviceTree)) {
      Say(*hint);
    }

    const Core::ProgressCallback onProgress = [this](std::int32_t percent) { Progress(percent); };
    const std::u16string fileText = Core::ToUtf16(options_.firmware);
    const Clock::time_point started = Clock::now();
    const bool flashed = flasher.FlashFirmware(fileText, onProgress, onMessage);
    const Clock::duration took = Clock::now() - started;
    display_->Finish(flashed);

    // Read before CloseBootloader, which ends the firmware module and the session.
    std::vector<SegmentCopy> written;
    if (flashed && ecu != nullptr) {
      written = CopyLoadedSegments();
    }
    const std::optional<std::string> componentError = log_.TakeLastError();
    const std::string firmwareError = LibraryText(BltFirmwareGetLastError());
    const std::string sessionError = LibraryText(BltSessionGetLastError());
    session.Close();

    if (!flashed) {
      if (const int signal = Interrupt::Pending()) {
        Fail(Interrupted(signal));
      } else {
        Fail("flashing " + options_.firmware +
             " failed: " + Explain(componentError, {firmwareError, sessionError}));
      }
      return kExitFailed;
    }

    const std::string amount = Amount();
    Say("flashed " + options_.firmware + ": " + amount + " in " + Seconds(took));
    if (ecu != nullptr) {
      if (const std::optional<Mismatch> mismatch = ecu->Verify(written, kSessionEndWait)) {
        Fail("the simulated ECU's memory differs from " + options_.firmware + " " +
             DescribeMismatch(*mismatch));
        return kExitFailed;
      }
      Say("verified: the simulated ECU's memory equals " + options_.firmware + " (" + amount + ")");
    }
    return kExitFlashed;
  }

  void Progress(std::int32_t percent) {
    if (const int signal = Interrupt::Pending()) {
      // Ends FlashFirmware here: the component makes no further library call.
      throw Interrupt::Interrupted(signal);
    }
    if (!tracker_) {
      // The first report comes right after the load: the segments are there to be measured.
      tracker_.emplace(ProgressModel(LoadedSegmentLengths()));
    }
    lastPercent_ = percent;
    const Clock::time_point now = Clock::now();
    display_->Show(tracker_->Update(percent, now), now);
  }

  std::string Amount() const {
    if (!tracker_) {
      return "nothing";
    }
    const std::size_t segments = tracker_->Model().SegmentCount();
    return std::to_string(segments) + (segments == 1 ? " segment, " : " segments, ") +
           std::to_string(tracker_->Model().TotalBytes()) + " bytes";
  }

  std::string Interrupted(int signal) const {
    std::string text = Interrupt::Interrupted(signal).what();
    if (lastPercent_) {
      text += std::string(" while ") + std::string(PhaseName(ProgressModel::PhaseOf(*lastPercent_))) +
              " at " + std::to_string(*lastPercent_) +
              "%; the session is closed, the ECU's flash is incomplete";
    } else {
      text += " before flashing; the session is closed";
    }
    return text;
  }

  void Say(const std::string& line) {
    log_.Note(AppLogger::LogLevel::Info, line);
    if (options_.verbosity != Verbosity::Quiet) {
      console_.Out(line);
    }
  }

  void Fail(const std::string& line) {
    log_.Note(AppLogger::LogLevel::Error, line);
    console_.Err("nativeflash: " + line);
  }

  const Options& options_;
  Console& console_;
  LogSink& log_;
  std::unique_ptr<ProgressDisplay> display_;
  std::optional<ProgressTracker> tracker_;
  std::optional<std::int32_t> lastPercent_;
};

}  // namespace

int RunFlash(const Options& options, Console& console, LogSink& log) {
  return Run(options, console, log).Execute();
}

}  // namespace Cli
