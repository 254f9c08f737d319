/*
 * Runs one flash, verify-only or if-changed job against a single ECU, real or simulated, and turns
 * its end into console lines, log entries, a result event and an exit status. RunFlash builds a
 * Run, whose Execute calls Steps and then reports the result. Steps keeps a fixed order: firmware
 * file, options, key library, trace file, simulated ECU, and only then the job itself, so a
 * failure in the preparation returns before a session begins. Report and Failed word the ending.
 * The methods share result_, filled along the way, so an early return still reports what is known
 * by then.
 */
#include "FlashRun.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AnsiString.h"
#include "FlashJob.h"
#include "HexText.h"
#include "HostTypes.h"
#include "Interrupt.h"
#include "NativeFlasher.h"
#include "RunEvents.h"
#include "SimulateMode.h"
#include "TraceFile.h"
#include "Utf.h"
#include "openblt_ext.h"

namespace Cli {
namespace {

using Clock = ProgressTracker::Clock;
using Core::Utils::AppLogger;
using FlashJob::JobResult;
using FlashJob::Outcome;

// How long the memory check waits for the simulator to see the end of the session.
constexpr std::chrono::milliseconds kSessionEndWait{2000};

// Ties the signal handlers to a scope, so that each way out of Steps, an early return or an
// exception included, uninstalls them. Copying is deleted because a second object would uninstall
// them while the first still counts on them.
class InterruptHandlers {
 public:
  explicit InterruptHandlers(Interrupt::AbandonPort abandonPort) { Interrupt::Install(abandonPort); }
  ~InterruptHandlers() { Interrupt::Uninstall(); }
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;
};

// "MESSAGE (REASON)": the component's log message, or the job's words, and the library's reason.
std::string Explain(const std::optional<std::string>& message, const std::string& reason) {
  // The fallback applies only when there is no message at all; a message that is present but empty
  // stays empty. The reason is added in parentheses only when there is one, so no line ends in
  // "()".
  std::string text = message.value_or("no error was logged");
  if (!reason.empty()) {
    text += " (" + reason + ")";
  }
  return text;
}

// "2 s", "2.5 s": a --wait as the user gave it.
std::string WaitText(std::chrono::milliseconds wait) {
  char text[32];
  const double seconds = std::chrono::duration<double>(wait).count();
  // 2000 ms leaves no remainder and prints "2 s"; 2500 ms leaves 500 and prints "2.5 s". Anything
  // finer is rounded to a tenth, so 2040 ms reads "2.0 s".
  std::snprintf(text, sizeof text, wait.count() % 1000 == 0 ? "%.0f s" : "%.1f s", seconds);
  return text;
}

// Names the method from the bytes each way really covered, not from the mode that was asked for. A
// verify can use both, part of the file by checksum and part by reading back; "none" means that
// neither covered a byte.
const char* VerifyMethod(const FlashJob::VerifyReport& report) {
  if (report.checksummedBytes > 0 && report.readBackBytes > 0) {
    return "checksum and read back";
  }
  if (report.checksummedBytes > 0) {
    return "checksum";
  }
  return report.readBackBytes > 0 ? "read back" : "none";
}

// "1.9 s"; below a tenth of a second "0.02 s", so that a short verify does not read as no time at all.
std::string Seconds(double seconds) {
  char text[32];
  // The limit is 0.095 and not 0.1 so that a value which rounds up to a tenth gets the one-decimal
  // form: 0.094 prints "0.09 s", while 0.097 prints "0.1 s" instead of "0.10 s".
  std::snprintf(text, sizeof text, seconds < 0.095 ? "%.2f s" : "%.1f s", seconds);
  return text;
}

// The process-wide key library of --seed-key, set for the run and taken off again.
class KeyLibrary {
 public:
  KeyLibrary() = default;
  // Not copyable: the destructor of a copy would take the process-wide library away while the run
  // still needs it.
  KeyLibrary(const KeyLibrary&) = delete;
  KeyLibrary& operator=(const KeyLibrary&) = delete;
  ~KeyLibrary() {
    // Only a Set that succeeded is undone here. Without --seed-key, or after a refused name, the
    // destructor leaves the process-wide setting alone.
    if (set_) {
      BltSessionSetKeyLibrary(nullptr);
    }
  }

  // False, with the reason in `error`, for a name the library does not take (on POSIX one without a slash)
  // or the system's code page cannot hold (the component's conversion, as for the port).
  bool Set(const std::string& path, std::string& error) {
    std::string narrow;
    try {
      // UTF-8 goes to UTF-16 and from there to the narrow string the C interface takes. Either
      // step may throw ArgumentException, which becomes the caller's `error` text instead of
      // leaving Set.
      narrow = Native::ToAnsiString(Core::ToUtf16(path));
    } catch (const Core::ArgumentException& e) {
      error = e.what();
      return false;
    }
    if (BltSessionSetKeyLibrary(narrow.c_str()) != BLT_RESULT_OK) {
      error = BltSessionGetLastError();
      return false;
    }
    set_ = true;
    return true;
  }

 private:
  bool set_ = false;
};

// Translates the command line's options into the job's own. An absent --wait stays absent, and
// each skip range is copied as an address and a length. CheckOptions and Execute get the same
// object, so what was checked is what runs.
FlashJob::JobOptions JobOptionsOf(const Options& options) {
  FlashJob::JobOptions job;
  job.kind = options.kind;
  job.start.wait = options.wait;
  job.verify = options.verifyMode;
  for (const SkipRange& skip : options.verifySkips) {
    job.verifySkips.push_back({skip.address, skip.length});
  }
  return job;
}

// One run from start to exit status, meant to be executed once: the start time is taken at
// construction and result_ is filled in as the steps pass. Say, Warn and Fail are the way its
// lines go out, to the log and to the report alike.
class Run {
 public:
  Run(const Options& options, RunReport& report, LogSink& log)
      : options_(options), report_(report), log_(log), started_(Clock::now()) {
    // Filled in before the first step, so that even a run whose file is refused reports its file,
    // job and port. Only the first port counts here; with --simulate the port is replaced once the
    // simulated ECU has one.
    result_.file = options_.firmware;
    result_.job = std::string(FlashJob::JobKindName(options_.kind));
    if (!options_.ports.empty()) {
      result_.port = options_.ports.front();
    }
  }

  int Execute() {
    // Steps has returned by now, so its locals (flasher, trace, simulated ECU, signal handlers)
    // are already gone when the result is reported. The time therefore includes the file check and
    // the closing down, not just the programming.
    const int code = Steps();
    result_.exitCode = code;
    result_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    report_.Result(result_);
    return code;
  }

 private:
  // Does the work and returns the exit status; each early return has called Fail first, so the
  // result carries a failure to match its status. Bad arguments give kExitUsage, everything else
  // that goes wrong kExitFailed.
  int Steps() {
    // From here a signal exits at once until the session begins: nothing has been sent to the ECU yet.
    const InterruptHandlers handlers(BltSessionAbandonPort);
    // The order of these locals matters, since they are destroyed in reverse. The job uses the
    // flasher and the events and so is declared after them, and the handlers above outlive all
    // three, so a signal is still handled while they are torn down.
    Native::NativeFlasher flasher;
    RunEvents events(report_, log_, result_.port, options_.wait.has_value(),
                     [this](const std::string& line) { Say(line); });
    FlashJob::Job job(flasher, events);
    // The file first: a missing or corrupt one must never put the ECU into programming.
    bool usable = false;
    // Two kinds of failure are kept apart: an ArgumentException means that the name itself is no
    // good and is a usage error, while a false return means that the file was looked at and
    // refused, with the details in the job's result.
    try {
      usable = job.Check(Core::ToUtf16(options_.firmware));
    } catch (const Core::ArgumentException& e) {
      Fail({"usage", std::string("bad argument: ") + e.what(), "", ""});
      return kExitUsage;
    }
    if (!usable) {
      const JobResult& checked = job.Result();
      Fail({"file",
            "flashing " + options_.firmware + " failed: " + Explain(checked.message, checked.library.reason) +
                "; nothing was sent to the ECU",
            checked.library.reason, CategoryOf(checked)});
      return kExitFailed;
    }
    // Copied as soon as the file has passed, so a failure in a later step still reports the digest
    // and size of the file concerned.
    result_.sha256 = job.Result().image.sha256;
    result_.bytes = job.Result().image.bytes;
    // Overlapping records do not stop the run. The warning comes before the ECU is contacted and
    // names the first address concerned.
    if (const std::optional<std::uint32_t> overlap = job.Result().image.overlap) {
      Warn("warning: " + options_.firmware + " has records that overlap with different data, the first at " +
           Common::Hex32(*overlap) + "; the later record in the file wins");
    }
    // Needs the checked file, because whether the skip ranges leave anything to verify depends on
    // what the file contains. That is why this step cannot come before Check.
    const FlashJob::JobOptions jobOptions = JobOptionsOf(options_);
    if (!job.CheckOptions(jobOptions)) {
      // --verify-skip ranges that leave nothing of the file to verify: a verify of nothing is no verify.
      Fail({"usage",
            "bad argument: --verify-skip (or " + std::string(kVerifySkipVariable) +
                "): " + job.Result().message + " " + options_.firmware,
            "", ""});
      return kExitUsage;
    }
    // Declared outside the condition so that it lives until Steps returns. Inside the `if` its
    // destructor would take the library off again before the job could use it.
    KeyLibrary keyLibrary;
    if (std::string error; options_.seedKey && !keyLibrary.Set(*options_.seedKey, error)) {
      Fail({"usage", "bad argument: --seed-key " + *options_.seedKey + ": " + error, "", ""});
      return kExitUsage;
    }
    // Opened here so that a path which cannot be written is a usage error before the session, but
    // installed only just before the job runs.
    std::unique_ptr<TraceFile> trace;
    if (options_.traceFile) {
      std::string error;
      trace = TraceFile::Open(*options_.traceFile, error);
      if (!trace) {
        Fail({"usage", "bad argument: --trace: " + error, "", ""});
        return kExitUsage;
      }
    }

    // Kept in this scope because Report compares its memory after the job has ended; it must not
    // be destroyed with the block that starts it.
    std::optional<SimulatedEcu> ecu;
    if (options_.simulate) {
      try {
        // Settings that contradict each other are the user's mistake and give kExitUsage, whereas
        // a failure of Start below is the system's and gives kExitFailed. Hence two try blocks.
        ecu.emplace(SimulatorConfig(options_));
      } catch (const std::invalid_argument& e) {
        Fail({"usage", std::string("the simulated ECU cannot be set up so: ") + e.what(), "", ""});
        return kExitUsage;
      }
      try {
        ecu->Start();
      } catch (const std::exception& e) {
        Fail({"simulator", std::string("cannot start the simulated ECU: ") + e.what(), "", ""});
        return kExitFailed;
      }
      // The port is known only once the simulated ECU has started. The events object was built
      // with the earlier value and has to be told as well.
      result_.port = ecu->Port();
      events.SetPort(result_.port);
    }
    // Comes after the simulator's start because it reports the port, which is final only now.
    report_.Start(
        {options_.firmware, result_.port, job.Result().image.segments, result_.bytes, result_.sha256});
    if (ecu) {
      Say(ecu->Describe());
    }
    // Registered before Execute, since the comparison runs inside it. The callback captures this
    // Run, which outlives the events object.
    if (options_.kind == FlashJob::JobKind::IfChanged) {
      events.OnPrechecked([this](const FlashJob::PrecheckReport& precheck) { Prechecked(precheck); });
    }

    // The last step before the job: up to here a signal may end the process at once, from here on
    // there can be an open session to close. Work that needs no session belongs above this line.
    Interrupt::EnterSession();
    if (trace) {
      trace->Install();
    }
    try {
      job.Execute(Core::ToUtf16(result_.port), jobOptions);
    } catch (const std::exception& e) {
      // The trace is let go and the progress display ended as unsuccessful before Fail prints, so
      // that the failure line does not land in the middle of a progress line.
      trace.reset();
      events.ReleaseHeld();
      report_.EndProgress(false);
      // One handler serves both cases so that the clean-up above is written once; the cast then
      // picks out a bad argument, which has its own exit status.
      if (dynamic_cast<const Core::ArgumentException*>(&e) != nullptr) {
        Fail({"usage", std::string("bad argument: ") + e.what(), "", ""});
        return kExitUsage;
      }
      Fail({"stopped", std::string("flashing stopped: ") + e.what(), "", ""});
      return kExitFailed;
    }
    if (trace) {
      // Taken off before it is asked for a problem, so that the answer covers the whole session. A
      // trace that went wrong is only a warning and does not change the exit status.
      trace->Uninstall();
      if (const std::optional<std::string> problem = trace->Problem()) {
        Warn(*problem);
      }
    }
    return Report(job, events, ecu ? &*ecu : nullptr);
  }

  // --if-changed: the comparison has ended; the flash follows unless the ECU held the file.
  void Prechecked(const FlashJob::PrecheckReport& precheck) {
    result_.precheck = PrecheckSummary{precheck.equal, precheck.finding, precheck.library.reason};
    if (!precheck.equal) {
      // The library's reason is preferred, being the more specific; without one the job's own
      // finding is used. The wording below also depends on whether an address is known to differ:
      // with one the file is certainly not on the ECU, without one the comparison was merely
      // inconclusive.
      const std::string why = precheck.library.reason.empty() ? precheck.finding : precheck.library.reason;
      Say("--if-changed: " +
          (precheck.report.differenceAddress
               ? options_.firmware + " is not on the ECU"
               : "whether the ECU holds " + options_.firmware + " cannot be told strongly") +
          ", so it is flashed: " + why);
    }
  }

  // An empty string stands for "no category", so that the name of BLT_ERROR_NONE does not turn up
  // in a failure.
  static std::string CategoryOf(const JobResult& result) {
    return result.library.category == BLT_ERROR_NONE ? std::string()
                                                     : std::string(result.library.CategoryName());
  }

  // Tells how the job ended: the failure line, or the verdict (and with --simulate the memory check).
  int Report(const FlashJob::Job& job, RunEvents& events, SimulatedEcu* ecu) {
    const JobResult& result = job.Result();
    result_.outcome = std::string(FlashJob::OutcomeName(result.outcome));
    if (options_.wait) {
      result_.tries = result.start.tries;
    }
    // The phase is still Connecting only when the job ended without getting past the connection.
    if (result.phase == FlashJob::Phase::Connecting) {
      events.WaitFailed(result.start.tries);
    }
    if (result.verify) {
      result_.verify = Summary(*result.verify);
      // An address alone is not enough: the difference is recorded only for the two outcomes that
      // say the memory differs, not for a verify that ended in some other way.
      if ((result.outcome == Outcome::Different || result.outcome == Outcome::VerifyDiffers) &&
          result.verify->differenceAddress) {
        result_.difference =
            Difference{*result.verify->differenceAddress, result.verify->expected, result.verify->read};
      }
    }
    // The progress display is ended before the first closing line, whether that is a failure, a
    // warning or the verdict.
    const bool succeeded = FlashJob::Succeeded(result.outcome);
    report_.EndProgress(succeeded);
    if (!succeeded) {
      // The signal seen by the events goes first, and one still pending is the fallback. This is
      // looked at only after a failure, so a signal that arrives too late to stop a successful job
      // does not turn it into a failed one; after a failure it takes the place of the outcome's
      // own message.
      if (const int signal = events.Signal() != 0 ? events.Signal() : Interrupt::Pending()) {
        Fail({"interrupted", Interrupted(signal, result, events), "", ""});
        return kExitFailed;
      }
      return Failed(result);
    }
    // A warning and not a failure: the run goes on to the "flashed" verdict below and can still
    // end with kExitFlashed.
    if (result.outcome == Outcome::FlashedWithWarning) {
      Warn(Explain(std::string("warning: the ECU answered the reset with an error; it may still be in its "
                               "bootloader"),
                   result.library.reason));
    }
    const std::string amount = Amount(result);
    const std::string verified =
        result.verify ? DescribeVerified(*result.verify) : std::string("not verified");
    switch (result.outcome) {
      case Outcome::Equal:
        Say("equal: " + options_.firmware + " is on the ECU (" + amount + "), " + verified +
            "; nothing was changed, the ECU stays in its bootloader");
        break;
      case Outcome::AlreadyOnEcu:
        Say("already on the ECU: " + options_.firmware + " (" + amount + "), " + verified +
            "; nothing was erased or programmed, the ECU stays in its bootloader");
        break;
      default:
        Say("flashed " + options_.firmware + ": " + amount + " in " + Seconds(result.programmingSeconds) +
            ", " + verified);
        break;
    }
    // A second, independent check: it compares the simulator's memory with the segments of the
    // checked file, not with what the verify said. It comes after the verdict, so a run can say
    // "flashed" and still end with kExitFailed here.
    if (ecu != nullptr) {
      if (const std::optional<Mismatch> mismatch =
              ecu->Verify(job.CheckedImage()->segments, kSessionEndWait)) {
        Fail({"memory",
              "the simulated ECU's memory differs from " + options_.firmware + " " +
                  DescribeMismatch(*mismatch),
              "", ""});
        return kExitFailed;
      }
      Say("verified: the simulated ECU's memory equals " + options_.firmware + " (" + amount +
          ecu->LeftOut() + ")");
    }
    return kExitFlashed;
  }

  // Picks the words and the failure kind for an outcome that did not succeed. Each branch calls
  // Fail exactly once. InvalidArgument returns kExitUsage on the spot; the others fall out of the
  // switch to kExitFailed.
  int Failed(const JobResult& result) {
    const std::string& port = result_.port;
    const std::string& reason = result.library.reason;
    const std::string category = CategoryOf(result);
    switch (result.outcome) {
      case Outcome::CannotConnect:
        // Both timeout branches read *options_.wait, so timedOut may be set only when --wait was
        // given. With the device missing there was no try and so no last error to quote; otherwise
        // the count and the last error are told.
        if (result.start.timedOut && result.start.deviceMissing) {
          Fail({"wait",
                "waiting for the bootloader on " + port + " failed: " + port + " did not appear within " +
                    WaitText(*options_.wait) + " (no try)",
                "", category});
        } else if (result.start.timedOut) {
          Fail({"wait",
                "waiting for the bootloader on " + port + " failed: no connection within " +
                    WaitText(*options_.wait) + " and " + std::to_string(result.start.tries) +
                    (result.start.tries == 1 ? " try" : " tries") +
                    ", the last: " + Explain(result.componentMessage, reason),
                reason, category});
        } else {
          Fail({"connect",
                "connecting to the bootloader on " + port +
                    " failed: " + Explain(result.componentMessage, reason) + KeyHint(result),
                reason, category});
        }
        break;
      case Outcome::FileRefused:
      case Outcome::FileChanged:
        // Says "the ECU's flash" where the check in Steps says "the ECU": by this time a session
        // may have been opened, though nothing was written.
        Fail({"file",
              "flashing " + options_.firmware + " failed: " + Explain(result.message, reason) +
                  "; nothing was sent to the ECU's flash",
              reason, category});
        break;
      case Outcome::ProgrammingFailed:
        Fail({"flash",
              "flashing " + options_.firmware + " failed: " + Explain(result.componentMessage, reason),
              reason, category});
        break;
      case Outcome::VerifyDiffers:
      case Outcome::VerifyFailed:
      case Outcome::Unverifiable:
        Fail({"verify", "verifying " + options_.firmware + " failed: " + DescribeFailure(result), reason,
              category});
        break;
      case Outcome::Different:
        Fail({"different", DescribeDifferent(result), reason, category});
        break;
      case Outcome::EndRefused:
        Fail(
            {"end",
             "ending the programming of " + options_.firmware + " failed: " + Explain(result.message, reason),
             reason, category});
        break;
      case Outcome::InvalidArgument:
        Fail({"usage", "bad argument: " + result.message, "", ""});
        return kExitUsage;
      case Outcome::Stopped:
        Fail({"stopped", "flashing stopped: " + result.message, "", ""});
        break;
      case Outcome::Internal:
        // The same internal error is filed as "verify" or "flash" depending on the phase it struck
        // in, and Where adds the address if a verify had stopped at one.
        Fail({result.phase == FlashJob::Phase::Verifying ? "verify" : "flash",
              (result.phase == FlashJob::Phase::Verifying ? "verifying " : "flashing ") + options_.firmware +
                  " failed: internal error: " + Explain(result.message, reason) + Where(result),
              reason, category});
        break;
      default:
        Fail({"flash", "flashing " + options_.firmware + " failed: " + Explain(result.message, reason),
              reason, category});
        break;
    }
    return kExitFailed;
  }

  // What to do about a locked ECU, or about a key it refused (the library's reason says what happened).
  static std::string KeyHint(const JobResult& result) {
    // Only a locked ECU and a refused key get advice; other categories add nothing to the connect
    // message.
    switch (result.library.category) {
      case BLT_ERROR_ECU_LOCKED:
        return std::string("; give the ECU maker's key library with --seed-key LIBRARY (or ") +
               kSeedKeyVariable + ")";
      case BLT_ERROR_KEY_REFUSED:
        return "; nativeflash does not try again: make sure the key library is the one for this ECU first";
      default:
        return "";
    }
  }

  // --verify-only: "demo.srec differs from the ECU's memory, first at 0x08004000 (REASON)".
  std::string DescribeDifferent(const JobResult& result) const {
    const std::string& reason = result.library.reason;
    // A whole word that differs in at least two bytes while the rest agrees gets the --verify-skip
    // hint. For the word at 0x08004000 the option reads "--verify-skip 0x08004000:4", the 4 being
    // the word's length in bytes.
    if (result.verify && result.verify->onlyWord && result.verify->bytesDifferingInWord >= 2) {
      const std::string word = Common::Hex32(*result.verify->onlyWord);
      return Explain(options_.firmware + " differs from the ECU's memory only in the 32-bit word at " + word +
                         ": if the bootloader writes its checksum there, pass --verify-skip " + word + ":4",
                     reason);
    }
    const std::string where = result.verify && result.verify->differenceAddress
                                  ? ", first at " + Common::Hex32(*result.verify->differenceAddress)
                                  : "";
    return Explain(options_.firmware + " differs from the ECU's memory" + where, reason);
  }

  // " at 0x08004000" where a verify stopped.
  static std::string Where(const JobResult& result) {
    return result.verify && result.verify->stoppedAt ? " at " + Common::Hex32(*result.verify->stoppedAt) : "";
  }

  // Flattens a verify report for the result event. The checksum's name is left empty when no byte
  // was covered by a checksum, so the event does not name one that played no part.
  VerifySummary Summary(const FlashJob::VerifyReport& report) const {
    VerifySummary summary;
    summary.method = VerifyMethod(report);
    summary.checksum = report.checksummedBytes > 0 ? report.checksumName : "";
    summary.checksummedBytes = report.checksummedBytes;
    summary.readBackBytes = report.readBackBytes;
    summary.skippedBytes = report.skippedBytes;
    summary.seconds = report.seconds;
    summary.mode = std::string(FlashJob::VerifyModeName(report.mode));
    summary.strength = std::string(FlashJob::StrengthName(report.strength));
    return summary;
  }

  // The text after "verifying FILE failed:". A difference is sorted by its shape: several bytes of
  // one word, a single byte, or anything else. An outcome without a case of its own falls through
  // to the library's reason, or the job's message if there is none.
  std::string DescribeFailure(const JobResult& result) const {
    const std::string& reason = result.library.reason;
    switch (result.outcome) {
      case Outcome::VerifyDiffers:
        if (result.verify && result.verify->onlyWord && result.verify->bytesDifferingInWord >= 2) {
          // Several bytes of one word, the rest equal: what a bootloader's own checksum word looks like.
          const std::string word = Common::Hex32(*result.verify->onlyWord);
          return Explain("the ECU's memory differs only in the 32-bit word at " + word +
                             ": if the bootloader writes its checksum there, pass --verify-skip " + word +
                             ":4",
                         reason);
        }
        // The branch above has taken the words with two or more differing bytes, so one word with
        // a known address means a single byte here.
        if (result.verify && result.verify->onlyWord && result.verify->differenceAddress) {
          return Explain("the ECU's memory differs from the file in a single byte, at " +
                             Common::Hex32(*result.verify->differenceAddress) +
                             ": likely a transmission error: flash again",
                         reason);
        }
        return Explain(std::string("the ECU's memory differs from the file"), reason);
      case Outcome::Unverifiable: {
        // An additive checksum can be accepted on request, so --verify checksum is offered only
        // for those types. --no-verify is offered only when the job flashes, because a verify-only
        // job without a verify would do nothing.
        const bool additive = result.verify && IsAdditive(result.verify->checksumType);
        const std::string what = reason.empty() ? result.message : reason;
        if (options_.kind == FlashJob::JobKind::VerifyOnly) {
          return what + (additive ? "; pass --verify checksum to accept it (weak)" : "");
        }
        return what +
               (additive ? "; pass --verify checksum to accept it (weak), or --no-verify to flash it without "
                           "verifying"
                         : "; pass --no-verify to flash it without verifying");
      }
      default:
        break;
    }
    return reason.empty() ? result.message : reason;
  }

  // ADD_11 ... ADD_44 (protocol.md's BUILD_CHECKSUM types 0x01 to 0x06).
  static bool IsAdditive(std::uint8_t checksumType) { return checksumType >= 0x01 && checksumType <= 0x06; }

  // "verified by CRC_32 checksum in 0.1 s", "verified by reading back 20480 bytes in 1.9 s", "checked by
  // ADD_11 checksum (weak) in 0.1 s", with the bytes that --verify-skip left out.
  std::string DescribeVerified(const FlashJob::VerifyReport& report) const {
    // A weak verify reads "checked" instead of "verified", so the verdict does not promise more
    // than an additive checksum shows. With both methods used the text becomes, for instance,
    // "verified by CRC_32 checksum and by reading back 512 bytes in 1.2 s".
    const bool weak = report.strength == FlashJob::Strength::Weak;
    std::string how;
    if (report.checksummedBytes > 0) {
      how = "by " + (report.checksumName.empty() ? std::string("the ECU's") : report.checksumName) +
            " checksum" + (weak ? " (weak)" : "");
    }
    if (report.readBackBytes > 0) {
      how += (how.empty() ? "" : " and ") + std::string("by reading back ") +
             std::to_string(report.readBackBytes) + " bytes";
    }
    std::string text = (weak ? "checked " : "verified ") + how + " in " + Seconds(report.seconds);
    if (!options_.verifySkips.empty()) {
      text += report.skippedBytes == 0
                  ? " (--verify-skip covers no byte of the file)"
                  : " (" + std::to_string(report.skippedBytes) + " bytes left out by --verify-skip)";
    }
    return text;
  }

  // Describes the checked file, for example "1 segment, 20480 bytes", with the plural for any
  // other count, zero included.
  static std::string Amount(const JobResult& result) {
    const std::size_t segments = result.image.segments;
    return std::to_string(segments) + (segments == 1 ? " segment, " : " segments, ") +
           std::to_string(result.image.bytes) + " bytes";
  }

  // Tells what state the interruption left the ECU in. While waiting, its flash was not touched;
  // with a phase and a percentage known, the text depends on whether the job had changed anything
  // yet; with neither, it stopped before the work began.
  std::string Interrupted(int signal, const JobResult& result, const RunEvents& events) const {
    std::string text = Interrupt::Interrupted(signal).what();
    if (result.phase == FlashJob::Phase::Connecting && options_.wait) {
      text +=
          " while waiting for the bootloader on " + result_.port + "; nothing was sent to the ECU's flash";
    } else if (events.LastPercent() && events.LastPhase()) {
      // The comparison of --if-changed also runs in a verifying phase. Without this test an
      // interrupted comparison would claim that the flash is programmed but not verified.
      const bool changedNothing = options_.kind == FlashJob::JobKind::VerifyOnly || events.LastWasPrecheck();
      text += std::string(" while ") + std::string(PhaseName(*events.LastPhase())) + " at " +
              std::to_string(*events.LastPercent()) + "%; the session is closed, " +
              (changedNothing                            ? "nothing was changed on the ECU"
               : *events.LastPhase() == Phase::Verifying ? "the ECU's flash is programmed but not verified"
                                                         : "the ECU's flash is incomplete");
    } else {
      text += options_.kind == FlashJob::JobKind::VerifyOnly ? " before verifying; the session is closed"
                                                             : " before flashing; the session is closed";
    }
    return text;
  }

  // For lines of normal progress. The log gets the line as well as the report, so the log file
  // tells the same story as the console.
  void Say(const std::string& line) {
    log_.Note(AppLogger::LogLevel::Info, line);
    report_.Say(line);
  }

  // Besides logging and printing, keeps the failure in result_, from where Execute hands it to the
  // result event. A later call would replace an earlier one, so each path to an exit status calls
  // it once.
  void Fail(const Failure& failure) {
    log_.Note(AppLogger::LogLevel::Error, failure.line);
    result_.failure = failure;
    report_.Fail(failure);
  }

  void Warn(const std::string& line) {
    log_.Note(AppLogger::LogLevel::Warning, line);
    report_.Warn(line);
  }

  // Held by reference: the caller's options, report and log must outlive the Run. RunFlash ensures
  // this by keeping the Run within a single expression.
  const Options& options_;
  RunReport& report_;
  LogSink& log_;
  const Clock::time_point started_;
  ResultEvent result_;
};

}  // namespace

int RunFlash(const Options& options, RunReport& report, LogSink& log) {
  return Run(options, report, log).Execute();
}

}  // namespace Cli
