/*
 * Takes one ECU through a whole flash and turns whatever happens into one result and one exit
 * status. RunFlash builds a Run; its Execute times Steps, which checks the file, starts the
 * simulated ECU if asked for and hands over to Flash with a SessionGuard around the session. Flash
 * connects, programs, verifies, closes and only then judges the stop. Each step fills in result_,
 * while the progress callbacks keep tracker_, lastPhase_ and lastPercent_, from which the closing
 * and interrupt messages are worded. Signals are polled between steps and inside the callbacks, so
 * errors must be read before the session closes and the stop result after it.
 */
#include "FlashRun.h"

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AdapterLatency.h"
#include "AnsiString.h"
#include "BootloaderStart.h"
#include "HexText.h"
#include "HostTypes.h"
#include "ImageVerify.h"
#include "Interrupt.h"
#include "LoadedFirmware.h"
#include "NativeFlasher.h"
#include "ProgressModel.h"
#include "SessionVerifyTarget.h"
#include "Sha256.h"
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
  // Keeps only a reference, so the flasher must be declared before the guard: locals are destroyed
  // in reverse order, and the last close still needs a living flasher.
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

// Ties the signal handlers to a scope. Steps declares this first, so it is destroyed last and the
// handlers are still installed while the session guard closes the session.
class InterruptHandlers {
 public:
  explicit InterruptHandlers(Interrupt::AbandonPort abandonPort) { Interrupt::Install(abandonPort); }
  ~InterruptHandlers() { Interrupt::Uninstall(); }
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;
};

// The library's reasons that are not empty, "REASON; REASON".
std::string Reasons(std::initializer_list<std::string> reasons) {
  std::string details;
  for (const std::string& reason : reasons) {
    if (!reason.empty()) {
      // The separator depends on what has been gathered so far, not on the position: {"", "B"}
      // gives "B" and {"A", "B"} gives "A; B", so an empty reason leaves no stray "; ".
      details += (details.empty() ? "" : "; ") + reason;
    }
  }
  return details;
}

// "MESSAGE (REASONS)": the component's log message and the library's reasons.
std::string Explain(const std::optional<std::string>& componentError, const std::string& reasons) {
  std::string text = componentError.value_or("no error was logged");
  if (!reasons.empty()) {
    text += " (" + reasons + ")";
  }
  return text;
}

// "2 s", "2.5 s": a --wait as the user gave it.
std::string WaitText(std::chrono::milliseconds wait) {
  char text[32];
  const double seconds = std::chrono::duration<double>(wait).count();
  // The remainder in milliseconds picks the format: 2000 leaves 0 and prints "2 s", 2500 leaves
  // 500 and prints "2.5 s".
  std::snprintf(text, sizeof text, wait.count() % 1000 == 0 ? "%.0f s" : "%.1f s", seconds);
  return text;
}

// Names the method by what was really compared, not by what was asked for: both byte counts can be
// above zero in one verify, and "none" means that no byte was compared.
const char* VerifyMethod(const VerifyOutcome& outcome) {
  if (outcome.checksummedBytes > 0 && outcome.readBackBytes > 0) {
    return "checksum and read back";
  }
  if (outcome.checksummedBytes > 0) {
    return "checksum";
  }
  return outcome.readBackBytes > 0 ? "read back" : "none";
}

// A null pointer becomes an empty string, because building a std::string from null is undefined;
// Reasons and Explain then leave the empty text out.
std::string LibraryText(const char* text) {
  return text != nullptr ? text : "";
}

// "1.9 s"; below a tenth of a second "0.02 s", so that a short verify does not read as no time at all.
std::string Seconds(Clock::duration duration) {
  const double seconds = std::chrono::duration<double>(duration).count();
  char text[32];
  // The limit is 0.095 and not 0.1 because "%.1f" already rounds 0.096 up to "0.1 s"; 0.094 still
  // takes two decimals and prints "0.09 s".
  std::snprintf(text, sizeof text, seconds < 0.095 ? "%.2f s" : "%.1f s", seconds);
  return text;
}

// Serves a single run: the result and the progress state build up in its members and are not
// reset. It holds references to the options, report and log, which must outlive it.
class Run {
 public:
  // The port is known here only when one was given. A simulated run gets its port in Steps, once
  // the simulator has started.
  Run(const Options& options, RunReport& report, LogSink& log)
      : options_(options), report_(report), log_(log), started_(Clock::now()) {
    result_.file = options_.firmware;
    if (!options_.ports.empty()) {
      result_.port = options_.ports.front();
    }
  }

  // The one place that sends the result, so each return in Steps, early or late, leads to exactly
  // one Result with its exit code. The time runs from construction and so includes the file check,
  // any waiting and the closing of the session.
  int Execute() {
    const int code = Steps();
    result_.exitCode = code;
    result_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    report_.Result(result_);
    return code;
  }

 private:
  int Steps() {
    // From here a signal exits at once until the session begins: nothing has been sent to the ECU yet.
    const InterruptHandlers handlers(BltSessionAbandonPort);
    // The file first: a missing or corrupt one must never put the ECU into programming.
    FileCheck file;
    // An ArgumentException counts as wrong use and gives kExitUsage, while a file that was
    // examined and found unusable gives kExitFailed.
    try {
      file = CheckFirmwareFile(Native::ToAnsiString(Core::ToUtf16(options_.firmware)));
    } catch (const Core::ArgumentException& e) {
      Fail({"usage", std::string("bad argument: ") + e.what(), ""});
      return kExitUsage;
    }
    if (!file.usable) {
      Fail({"file",
            "flashing " + options_.firmware + " failed: " + file.problem + "; nothing was sent to the ECU",
            file.reason});
      return kExitFailed;
    }
    std::string shaError;
    // The digest only informs the report: when it cannot be computed, the field stays empty and
    // the run goes on.
    result_.sha256 = FileSha256(options_.firmware, shaError).value_or("");
    // Segments of 4096 and 512 bytes give 4608. Summary later subtracts the compared bytes from
    // this sum to find what the verify left out.
    for (const std::uint32_t length : file.segmentLengths) {
      result_.bytes += length;
    }

    // Declared before the flasher and its guard, so that on every way out the session is closed
    // while the simulated ECU still exists to answer.
    std::optional<SimulatedEcu> ecu;
    if (options_.simulate) {
      // Setting up and starting have separate handlers because they mean different things: a
      // configuration that cannot be built is the user's mistake (kExitUsage), a start that fails
      // is a failed run (kExitFailed).
      try {
        ecu.emplace(SimulatorConfig(options_));
      } catch (const std::invalid_argument& e) {
        Fail({"usage", std::string("the simulated ECU cannot be set up so: ") + e.what(), ""});
        return kExitUsage;
      }
      try {
        ecu->Start();
      } catch (const std::exception& e) {
        Fail({"simulator", std::string("cannot start the simulated ECU: ") + e.what(), ""});
        return kExitFailed;
      }
      // Must come before report_.Start and Connect, which both take the port from result_.
      result_.port = ecu->Port();
    }
    report_.Start(
        {options_.firmware, result_.port, file.segmentLengths.size(), result_.bytes, result_.sha256});
    if (ecu) {
      Say(ecu->Describe());
    }

    // From here on a signal is left pending for the code below to poll, so that the session can be
    // closed in order. It has to precede the first contact with the ECU.
    Interrupt::EnterSession();
    Native::NativeFlasher flasher;
    SessionGuard session(flasher);
    try {
      // Flash reports the failures it recognises and returns their status. What it throws,
      // including the interrupts raised inside callbacks, is reported in the handler below.
      return Flash(flasher, session, ecu ? &*ecu : nullptr);
    } catch (const std::exception& e) {
      report_.EndProgress(false);
      // Closed before the failure is worded, because the interrupt text says that the session is
      // closed. The guard's destructor then closes a second time without effect.
      session.Close();
      // The special types are tested before the general message. An interrupt thrown in a progress
      // callback arrives here after passing through the flasher or the verify.
      if (const auto* interrupted = dynamic_cast<const Interrupt::Interrupted*>(&e)) {
        Fail({"interrupted", Interrupted(interrupted->Signal()), ""});
        return kExitFailed;
      }
      if (dynamic_cast<const Core::ArgumentException*>(&e) != nullptr) {
        Fail({"usage", std::string("bad argument: ") + e.what(), ""});
        return kExitUsage;
      }
      Fail({"stopped", std::string("flashing stopped: ") + e.what(), ""});
      return kExitFailed;
    }
  }

  // The start, once or with --wait; false after a failure it has reported.
  bool Connect(Native::NativeFlasher& flasher, SessionGuard& session) {
    const std::string& port = result_.port;
    const StartOutcome start = StartSession(flasher, port, options_.wait, log_, report_);
    // Tries are recorded only for a run with --wait; otherwise the field keeps its initial value.
    if (options_.wait) {
      result_.tries = start.tries;
    }
    if (start.kind == StartOutcome::Kind::Connected) {
      return true;
    }
    // Every failed start is closed before it is reported. The reason and the component's error
    // were already captured in start, so closing cannot replace them.
    session.Close();
    const std::string reason = start.reason;
    switch (start.kind) {
      case StartOutcome::Kind::Interrupted:
        // Chooses the wording in Interrupted: with --wait it says what was being waited for,
        // without it the text is "before flashing".
        waitInterrupted_ = options_.wait.has_value();
        Fail({"interrupted", Interrupted(start.signal), ""});
        break;
      // This case dereferences options_.wait, so StartSession may return TimedOut only when a wait
      // was given.
      case StartOutcome::Kind::TimedOut:
        // With the device absent there was no try and so no last error to quote. Otherwise the
        // message carries the count and the last error, as in "within 2 s and 1 try, the last:
        // ...".
        if (start.deviceMissing) {
          Fail({"wait",
                "waiting for the bootloader on " + port + " failed: " + port + " did not appear within " +
                    WaitText(*options_.wait) + " (no try)",
                ""});
        } else {
          Fail({"wait",
                "waiting for the bootloader on " + port + " failed: no connection within " +
                    WaitText(*options_.wait) + " and " + std::to_string(start.tries) +
                    (start.tries == 1 ? " try" : " tries") +
                    ", the last: " + Explain(start.componentError, reason),
                reason});
        }
        break;
      // Connected has already returned above and is listed only so that the switch names every
      // kind used here.
      case StartOutcome::Kind::Refused:
      case StartOutcome::Kind::Connected:
        Fail({"connect",
              "connecting to the bootloader on " + port + " failed: " + Explain(start.componentError, reason),
              reason});
        break;
    }
    return false;
  }

  // Returns the exit status for each outcome it reports itself and lets exceptions pass to Steps.
  // ecu is null unless the run is simulated.
  int Flash(Native::NativeFlasher& flasher, SessionGuard& session, SimulatedEcu* ecu) {
    const Core::MessageCallback onMessage = [this](std::u16string_view text) { Say(Core::ToUtf8(text)); };
    if (!Connect(flasher, session)) {
      return kExitFailed;
    }
    // Catches a signal that came while connecting, before FlashFirmware can change the flash. No
    // percentage exists yet, so the message says "before flashing".
    if (const int signal = Interrupt::Pending()) {
      throw Interrupt::Interrupted(signal);
    }
    // Now that the transport holds the line and has asked its driver for low latency.
    if (const std::optional<std::string> hint = LatencyHint(result_.port, kDeviceTree)) {
      Say(*hint);
    }

    const Core::ProgressCallback onProgress = [this](std::int32_t percent) { Progress(percent); };
    const std::u16string fileText = Core::ToUtf16(options_.firmware);
    // The time shown covers FlashFirmware alone; connecting is left out and the verify has its own
    // clock.
    const Clock::time_point started = Clock::now();
    const bool flashed = flasher.FlashFirmware(fileText, onProgress, onMessage);
    const Clock::duration took = Clock::now() - started;
    if (!flashed) {
      report_.EndProgress(false);
      // Both the component's error and the library's reasons are collected before Close, since
      // closing makes library calls of its own and the session's last error is read again
      // afterwards as the stop reason.
      const std::optional<std::string> componentError = log_.TakeLastError();
      const std::string reasons =
          Reasons({LibraryText(BltFirmwareGetLastError()), LibraryText(BltSessionGetLastError())});
      session.Close();
      // A pending signal takes precedence over the flash error, so a run broken off by the user is
      // not reported as a fault of the ECU or the file.
      if (const int signal = Interrupt::Pending()) {
        Fail({"interrupted", Interrupted(signal), ""});
      } else {
        Fail({"flash", "flashing " + options_.firmware + " failed: " + Explain(componentError, reasons),
              reasons});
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
      // Has to be set before DescribeVerified runs, which reads the skipped bytes from
      // result_.verify.
      result_.verify = Summary(*verified, verifyTook);
    }
    // The progress ends as a success when no verify was asked for or when it found the memory
    // equal.
    report_.EndProgress(!verified || verified->kind == VerifyOutcome::Kind::Equal);
    std::vector<SegmentCopy> written;
    // The copy is made while the library still has the segments, because the simulator's memory is
    // compared only after the session has closed.
    if (ecu != nullptr) {
      written = CopyLoadedSegments();
    }
    session.Close();
    // Describes the stop that Close has just made, so it must be read directly after it.
    const std::uint32_t stopResult = BltSessionGetStopResult();
    const std::string stopReason = LibraryText(BltSessionGetLastError());

    // A failed verify is reported ahead of anything the stop met, since wrong memory matters more
    // than how the session ended.
    if (verified && verified->kind != VerifyOutcome::Kind::Equal) {
      Fail({"verify", "verifying " + options_.firmware + " failed: " + DescribeFailure(*verified),
            verified->reason});
      return kExitFailed;
    }
    // Fails the run even after an equal verify: without an accepted end the programming may be
    // incomplete. A refused reset, below, only warns and still counts as flashed.
    if (stopResult == BLT_STOP_END_REFUSED) {
      Fail({"end",
            "ending the programming of " + options_.firmware + " failed: " +
                Explain(std::string("the ECU refused the end of programming; its flash may be incomplete"),
                        stopReason),
            stopReason});
      return kExitFailed;
    }
    if (stopResult == BLT_STOP_RESET_REFUSED) {
      Warn(Explain(std::string("warning: the ECU answered the reset with an error; it may still be in its "
                               "bootloader"),
                   stopReason));
    }

    const std::string amount = Amount();
    Say("flashed " + options_.firmware + ": " + amount + " in " + Seconds(took) + ", " +
        (verified ? DescribeVerified(*verified, verifyTook) : std::string("not verified")));
    if (ecu != nullptr) {
      // Looks at the simulator's memory directly, whether or not the ECU was verified over the
      // session, and so also checks a run with --no-verify.
      if (const std::optional<Mismatch> mismatch = ecu->Verify(written, kSessionEndWait)) {
        Fail({"memory",
              "the simulated ECU's memory differs from " + options_.firmware + " " +
                  DescribeMismatch(*mismatch),
              ""});
        return kExitFailed;
      }
      Say("verified: the simulated ECU's memory equals " + options_.firmware + " (" + amount +
          ecu->LeftOut() + ")");
    }
    return kExitFlashed;
  }

  // Turns the outcome into the form that the result event carries; the checksum's name is given
  // only if some bytes were checksummed.
  VerifySummary Summary(const VerifyOutcome& outcome, Clock::duration took) const {
    VerifySummary summary;
    summary.method = VerifyMethod(outcome);
    summary.checksum = outcome.checksummedBytes > 0 ? outcome.checksumName : "";
    summary.checksummedBytes = outcome.checksummedBytes;
    summary.readBackBytes = outcome.readBackBytes;
    // The minimum keeps the unsigned subtraction from wrapping: 1000 bytes with 900 compared gives
    // 100, and 1000 with 1200 compared gives 0.
    summary.skippedBytes = result_.bytes - std::min(result_.bytes, outcome.comparedBytes);
    summary.seconds = std::chrono::duration<double>(took).count();
    return summary;
  }

  // Compares the ECU's memory with the loaded firmware, less the skip ranges, with a verifying phase on the
  // display; throws Interrupt::Interrupted at a signal.
  VerifyOutcome VerifyFlashed() {
    const std::vector<VerifyPiece> pieces = VerifyPieces(LoadedSegments(), options_.verifySkips);
    // VerifyImage gets this as its progress callback, which makes each report a chance to stop:
    // the exception leaves the verify and reaches Steps, which closes the session.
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
    // Called once before any comparison, so that the display changes to the verify at once and a
    // signal left over from flashing stops it here.
    progress(0, total);
    SessionVerifyTarget target;
    return VerifyImage(target, pieces, progress);
  }

  // Usually goes on with the tracker that the flash created; it makes one only if no flash
  // progress was ever reported.
  void ShowVerifying(std::uint64_t done, std::uint64_t total) {
    if (!tracker_) {
      tracker_.emplace(ProgressModel(LoadedSegmentLengths()));
    }
    const Clock::time_point now = Clock::now();
    Show(tracker_->Verifying(done, total, now), now);
  }

  // Called only for an outcome other than Equal, which is listed just to complete the switch. A
  // Failed outcome is told by its reason alone.
  std::string DescribeFailure(const VerifyOutcome& outcome) const {
    switch (outcome.kind) {
      case VerifyOutcome::Kind::Differs:
        return Explain(std::string("the ECU's memory differs from the file"), {outcome.reason});
      case VerifyOutcome::Kind::OnlyWordDiffers: {
        // The same hexadecimal word is put into the advice, followed by ":4" because a 32-bit word
        // is four bytes long, so the user can copy the option as printed.
        const std::string word = Common::Hex32(outcome.wordAddress);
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
    // With every byte skipped nothing was compared, so the text must not claim a verify even
    // though the outcome was Equal.
    if (outcome.comparedBytes == 0) {
      text = "not verified: --verify-skip leaves out every byte";
    } else {
      std::string how;
      if (outcome.checksummedBytes > 0) {
        how = "by " + (outcome.checksumName.empty() ? std::string("the ECU's") : outcome.checksumName) +
              " checksum";
      }
      // When both methods were used the parts are joined, as in "by CRC_32 checksum and by reading
      // back 512 bytes".
      if (outcome.readBackBytes > 0) {
        how += (how.empty() ? "" : " and ") + std::string("by reading back ") +
               std::to_string(outcome.readBackBytes) + " bytes";
      }
      text = "verified " + how + " in " + Seconds(took);
    }
    if (!options_.verifySkips.empty()) {
      // Relies on Flash having stored the summary first. A range that hits no byte of the file is
      // pointed out, since it may be a mistyped address.
      const std::uint64_t skipped = result_.verify->skippedBytes;
      text += skipped == 0 ? " (--verify-skip covers no byte of the file)"
                           : " (" + std::to_string(skipped) + " bytes left out by --verify-skip)";
    }
    return text;
  }

  // FlashFirmware calls this with its percentage. The signal is looked at first, so an interrupted
  // run shows no further progress.
  void Progress(std::int32_t percent) {
    if (const int signal = Interrupt::Pending()) {
      // Ends FlashFirmware here: the component makes no further library call.
      throw Interrupt::Interrupted(signal);
    }
    if (!tracker_) {
      // The first report comes right after the load: the segments are there to be measured.
      tracker_.emplace(ProgressModel(LoadedSegmentLengths()));
    }
    // One clock reading serves both the tracker and the report, so their times agree.
    const Clock::time_point now = Clock::now();
    Show(tracker_->Update(percent, now), now);
  }

  // The progress as the report shows it, and where an interrupt found the flash.
  void Show(const ProgressSnapshot& snapshot, Clock::time_point now) {
    // Saved on every report because Interrupted needs them after an exception has already left the
    // flash or the verify.
    lastPhase_ = snapshot.phase;
    lastPercent_ = snapshot.percent;
    report_.Progress(snapshot, now);
  }

  // Reads the tracker's model, giving for example "1 segment, 512 bytes"; without a tracker no
  // progress was ever reported and the text is "nothing".
  std::string Amount() const {
    if (!tracker_) {
      return "nothing";
    }
    const std::size_t segments = tracker_->Model().SegmentCount();
    return std::to_string(segments) + (segments == 1 ? " segment, " : " segments, ") +
           std::to_string(tracker_->Model().TotalBytes()) + " bytes";
  }

  // Picks one of three endings: still waiting, during flashing or verifying, or before either. An
  // empty lastPercent_ is what marks the last case, so it must stay empty until progress arrives.
  std::string Interrupted(int signal) const {
    // The qualified name is needed, because inside this class plain Interrupted means this method.
    std::string text = Interrupt::Interrupted(signal).what();
    if (waitInterrupted_) {
      text +=
          " while waiting for the bootloader on " + result_.port + "; nothing was sent to the ECU's flash";
    } else if (lastPercent_) {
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
    report_.Say(line);
  }

  // Keeps the failure for the final result besides showing it. It does not end the run: the caller
  // must still return the matching exit status.
  void Fail(const Failure& failure) {
    log_.Note(AppLogger::LogLevel::Error, failure.line);
    result_.failure = failure;
    report_.Fail(failure);
  }

  void Warn(const std::string& line) {
    log_.Note(AppLogger::LogLevel::Warning, line);
    report_.Warn(line);
  }

  const Options& options_;
  RunReport& report_;
  LogSink& log_;
  const Clock::time_point started_;
  ResultEvent result_;
  bool waitInterrupted_ = false;
  // Empty until the first progress report, because the segments can be measured only once the
  // firmware is loaded.
  std::optional<ProgressTracker> tracker_;
  Phase lastPhase_ = Phase::Erasing;
  std::optional<std::int32_t> lastPercent_;
};

}  // namespace

int RunFlash(const Options& options, RunReport& report, LogSink& log) {
  return Run(options, report, log).Execute();
}

}  // namespace Cli
