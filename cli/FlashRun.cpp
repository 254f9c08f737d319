#include "FlashRun.h"

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AnsiString.h"
#include "HexText.h"
#include "HostTypes.h"
#include "ImageVerify.h"
#include "Interrupt.h"
#include "LoadedFirmware.h"
#include "NativeFlasher.h"
#include "ProgressDisplay.h"
#include "ProgressModel.h"
#include "SessionVerifyTarget.h"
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
  explicit InterruptHandlers(Interrupt::AbandonPort abandonPort) { Interrupt::Install(abandonPort); }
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

// "1.9 s"; below a tenth of a second "0.02 s", so that a short verify does not read as no time at all.
std::string Seconds(Clock::duration duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char text[32];
  std::snprintf(text, sizeof text, seconds < 0.095 ? "%.2f s" : "%.1f s", seconds);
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
    // From here a signal exits at once until the session begins: nothing has been sent to the ECU yet.
    const InterruptHandlers handlers(BltSessionAbandonPort);
    // The file first: a missing or corrupt one must never put the ECU into programming.
    FileCheck file;
    try {
      file = CheckFirmwareFile(Native::ToAnsiString(Core::ToUtf16(options_.firmware)));
    } catch (const Core::ArgumentException& e) {
      Fail(std::string("bad argument: ") + e.what());
      return kExitUsage;
    }
    if (!file.usable) {
      Fail("flashing " + options_.firmware + " failed: " + file.problem + "; nothing was sent to the ECU");
      return kExitFailed;
    }

    std::optional<SimulatedEcu> ecu;
    std::string port;
    if (options_.simulate) {
      try {
        ecu.emplace(SimulatorConfig(options_));
      } catch (const std::invalid_argument& e) {
        Fail(std::string("the simulated ECU cannot be set up so: ") + e.what());
        return kExitUsage;
      }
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

    Interrupt::EnterSession();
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

    const Core::ProgressCallback onProgress = [this](std::int32_t percent) { Progress(percent); };
    const std::u16string fileText = Core::ToUtf16(options_.firmware);
    const Clock::time_point started = Clock::now();
    const bool flashed = flasher.FlashFirmware(fileText, onProgress, onMessage);
    const Clock::duration took = Clock::now() - started;
    if (!flashed) {
      display_->Finish(false);
      const std::optional<std::string> componentError = log_.TakeLastError();
      const std::string firmwareError = LibraryText(BltFirmwareGetLastError());
      const std::string sessionError = LibraryText(BltSessionGetLastError());
      session.Close();
      if (const int signal = Interrupt::Pending()) {
        Fail(Interrupted(signal));
      } else {
        Fail("flashing " + options_.firmware +
             " failed: " + Explain(componentError, {firmwareError, sessionError}));
      }
      return kExitFailed;
    }

    // Between FlashFirmware and CloseBootloader the library still holds the firmware the component flashed.
    std::optional<VerifyOutcome> verified;
    Clock::duration verifyTook{};
    if (options_.verify) {
      const Clock::time_point verifyStarted = Clock::now();
      verified = VerifyFlashed();
      verifyTook = Clock::now() - verifyStarted;
    }
    display_->Finish(!verified || verified->kind == VerifyOutcome::Kind::Equal);
    std::vector<SegmentCopy> written;
    if (ecu != nullptr) {
      written = CopyLoadedSegments();
    }
    session.Close();
    const std::uint32_t stopResult = BltSessionGetStopResult();
    const std::string stopReason = LibraryText(BltSessionGetLastError());

    if (verified && verified->kind != VerifyOutcome::Kind::Equal) {
      Fail("verifying " + options_.firmware + " failed: " + DescribeFailure(*verified));
      return kExitFailed;
    }
    if (stopResult == BLT_STOP_END_REFUSED) {
      Fail("ending the programming of " + options_.firmware + " failed: " +
           Explain(std::string("the ECU refused the end of programming; its flash may be incomplete"),
                   {stopReason}));
      return kExitFailed;
    }
    if (stopResult == BLT_STOP_RESET_REFUSED) {
      Warn(Explain(std::string("warning: the ECU answered the reset with an error; it may still be in its "
                               "bootloader"),
                   {stopReason}));
    }

    const std::string amount = Amount();
    Say("flashed " + options_.firmware + ": " + amount + " in " + Seconds(took) + ", " +
        (verified ? DescribeVerified(*verified, verifyTook) : std::string("not verified")));
    if (ecu != nullptr) {
      if (const std::optional<Mismatch> mismatch = ecu->Verify(written, kSessionEndWait)) {
        Fail("the simulated ECU's memory differs from " + options_.firmware + " " +
             DescribeMismatch(*mismatch));
        return kExitFailed;
      }
      Say("verified: the simulated ECU's memory equals " + options_.firmware + " (" + amount +
          ecu->LeftOut() + ")");
    }
    return kExitFlashed;
  }

  // Compares the ECU's memory with the loaded firmware, less the skip ranges, with a verifying phase on the
  // display; throws Interrupt::Interrupted at a signal.
  VerifyOutcome VerifyFlashed() {
    const std::vector<VerifyPiece> pieces = VerifyPieces(LoadedSegments(), options_.verifySkips);
    const VerifyProgress progress = [this](std::uint64_t done, std::uint64_t total) {
      if (const int signal = Interrupt::Pending()) {
        throw Interrupt::Interrupted(signal);
      }
      ShowVerifying(done, total);
    };
    std::uint64_t total = 0;
    for (const VerifyPiece& piece : pieces) {
      total += piece.length;
    }
    progress(0, total);
    SessionVerifyTarget target;
    return VerifyImage(target, pieces, progress);
  }

  void ShowVerifying(std::uint64_t done, std::uint64_t total) {
    if (!tracker_) {
      tracker_.emplace(ProgressModel(LoadedSegmentLengths()));
    }
    const Clock::time_point now = Clock::now();
    const ProgressSnapshot snapshot = tracker_->Verifying(done, total, now);
    lastPhase_ = snapshot.phase;
    lastPercent_ = snapshot.percent;
    display_->Show(snapshot, now);
  }

  std::string DescribeFailure(const VerifyOutcome& outcome) const {
    switch (outcome.kind) {
      case VerifyOutcome::Kind::Differs:
        return Explain(std::string("the ECU's memory differs from the file"), {outcome.reason});
      case VerifyOutcome::Kind::OnlyWordDiffers: {
        const std::string word = Hex32(outcome.wordAddress);
        return Explain("the ECU's memory differs only in the 32-bit word at " + word +
                           ": if the bootloader writes its checksum there, pass --verify-skip " + word + ":4",
                       {outcome.reason});
      }
      case VerifyOutcome::Kind::Impossible:
        return outcome.reason + "; pass --no-verify to flash it without verifying";
      case VerifyOutcome::Kind::Failed:
      case VerifyOutcome::Kind::Equal:
        break;
    }
    return outcome.reason;
  }

  // "verified by CRC_32 checksum in 0.1 s", "verified by reading back 20480 bytes in 1.9 s", with the bytes
  // that --verify-skip left out.
  std::string DescribeVerified(const VerifyOutcome& outcome, Clock::duration took) const {
    std::string text;
    if (outcome.comparedBytes == 0) {
      text = "not verified: --verify-skip leaves out every byte";
    } else {
      std::string how;
      if (outcome.checksummedBytes > 0) {
        how = "by " + (outcome.checksumName.empty() ? std::string("the ECU's") : outcome.checksumName) +
              " checksum";
      }
      if (outcome.readBackBytes > 0) {
        how += (how.empty() ? "" : " and ") + std::string("by reading back ") +
               std::to_string(outcome.readBackBytes) + " bytes";
      }
      text = "verified " + how + " in " + Seconds(took);
    }
    if (!options_.verifySkips.empty() && tracker_) {
      const std::uint64_t skipped = tracker_->Model().TotalBytes() - outcome.comparedBytes;
      text += skipped == 0 ? " (--verify-skip covers no byte of the file)"
                           : " (" + std::to_string(skipped) + " bytes left out by --verify-skip)";
    }
    return text;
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
    const Clock::time_point now = Clock::now();
    const ProgressSnapshot snapshot = tracker_->Update(percent, now);
    lastPhase_ = snapshot.phase;
    lastPercent_ = snapshot.percent;
    display_->Show(snapshot, now);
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
      text += std::string(" while ") + std::string(PhaseName(lastPhase_)) + " at " +
              std::to_string(*lastPercent_) + "%; the session is closed, the ECU's flash is " +
              (lastPhase_ == Phase::Verifying ? "programmed but not verified" : "incomplete");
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

  void Warn(const std::string& line) {
    log_.Note(AppLogger::LogLevel::Warning, line);
    console_.Err("nativeflash: " + line);
  }

  const Options& options_;
  Console& console_;
  LogSink& log_;
  std::unique_ptr<ProgressDisplay> display_;
  std::optional<ProgressTracker> tracker_;
  Phase lastPhase_ = Phase::Erasing;
  std::optional<std::int32_t> lastPercent_;
};

}  // namespace

int RunFlash(const Options& options, Console& console, LogSink& log) {
  return Run(options, console, log).Execute();
}

}  // namespace Cli
