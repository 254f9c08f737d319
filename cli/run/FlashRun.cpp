#include "FlashRun.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AnsiString.h"
#include "FailureLine.h"
#include "FlashJob.h"
#include "HexText.h"
#include "HostTypes.h"
#include "Interrupt.h"
#include "NativeFlasher.h"
#include "RunEvents.h"
#include "SimulateMode.h"
#include "TraceFile.h"
#include "Utf.h"
#include "XcpProtocol.h"
#include "openblt_ext.h"

namespace Cli {
namespace {

using Clock = ProgressTracker::Clock;
using Core::Utils::AppLogger;
using FlashJob::JobResult;
using FlashJob::Outcome;

// How long the memory check waits for the simulator to see the end of the session.
constexpr std::chrono::milliseconds kSessionEndWait{2000};

class InterruptHandlers {
 public:
  InterruptHandlers(Interrupt::AbandonPort abandonPort, Interrupt::FinalWords beforeSession) {
    Interrupt::Install(abandonPort, std::move(beforeSession));
  }
  ~InterruptHandlers() { Interrupt::Uninstall(); }
  InterruptHandlers(const InterruptHandlers&) = delete;
  InterruptHandlers& operator=(const InterruptHandlers&) = delete;
};

// "2 s", "2.5 s": a --wait as the user gave it.
std::string WaitText(std::chrono::milliseconds wait) {
  char text[32];
  const double seconds = std::chrono::duration<double>(wait).count();
  std::snprintf(text, sizeof text, wait.count() % 1000 == 0 ? "%.0f s" : "%.1f s", seconds);
  return text;
}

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
  std::snprintf(text, sizeof text, seconds < 0.095 ? "%.2f s" : "%.1f s", seconds);
  return text;
}

// The process-wide key library of --seed-key, set for the run and taken off again.
class KeyLibrary {
 public:
  KeyLibrary() = default;
  KeyLibrary(const KeyLibrary&) = delete;
  KeyLibrary& operator=(const KeyLibrary&) = delete;
  ~KeyLibrary() {
    if (set_) {
      BltSessionSetKeyLibrary(nullptr);
    }
  }

  // False, with the reason in `error`, for a name the library does not take (on POSIX one without a slash)
  // or the system's code page cannot hold (the component's conversion, as for the port).
  bool Set(const std::string& path, std::string& error) {
    std::string narrow;
    try {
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

class Run {
 public:
  Run(const Options& options, RunReport& report, LogSink& log)
      : options_(options), report_(report), log_(log), started_(Clock::now()) {
    result_.file = options_.firmware;
    result_.job = std::string(FlashJob::JobKindName(options_.kind));
    result_.version = NF_TOOL_VERSION;
    if (!options_.ports.empty()) {
      result_.port = options_.ports.front();
    }
  }

  int Execute() {
    const int code = Steps();
    result_.exitCode = code;
    result_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    result_.time = JsonLines::UtcTimestamp(std::chrono::system_clock::now());
    report_.Result(result_);
    return code;
  }

 private:
  int Steps() {
    // From here a signal exits at once until the session begins: nothing has been sent to the ECU yet.
    const InterruptHandlers handlers(
        BltSessionAbandonPort, FinalWords("interrupted before the session; nothing was sent to the ECU"));
    Native::NativeFlasher flasher;
    RunEvents events(report_, log_, result_.port, options_.wait.has_value(),
                     [this](const std::string& line) { Say(line); });
    FlashJob::Job job(flasher, events);
    // The file first: a missing or corrupt one must never put the ECU into programming.
    bool usable = false;
    try {
      usable = job.Check(Core::ToUtf16(options_.firmware));
    } catch (const Core::ArgumentException& e) {
      Fail({"usage", std::string("bad argument: ") + e.what(), "", ""});
      return kExitUsage;
    }
    if (!usable) {
      Fail(FileFailure(options_.firmware, job.Result(), "the ECU"));
      return kExitFailed;
    }
    result_.sha256 = job.Result().image.sha256;
    result_.bytes = job.Result().image.bytes;
    if (const std::optional<std::uint32_t> overlap = job.Result().image.overlap) {
      Warn("warning: " + options_.firmware + " has records that overlap with different data, the first at " +
           Common::Hex32(*overlap) + "; the later record in the file wins");
    }
    const FlashJob::JobOptions jobOptions = JobOptionsOf(options_);
    if (!job.CheckOptions(jobOptions)) {
      // --verify-skip ranges that leave nothing of the file to verify: a verify of nothing is no verify.
      Fail({"usage",
            "bad argument: --verify-skip (or " + std::string(kVerifySkipVariable) +
                "): " + job.Result().message + " " + options_.firmware,
            "", ""});
      return kExitUsage;
    }
    KeyLibrary keyLibrary;
    if (std::string error; options_.seedKey && !keyLibrary.Set(*options_.seedKey, error)) {
      Fail({"usage", "bad argument: --seed-key " + *options_.seedKey + ": " + error, "", ""});
      return kExitUsage;
    }
    std::unique_ptr<TraceFile> trace;
    if (options_.traceFile) {
      std::string error;
      trace = TraceFile::Open(*options_.traceFile, error);
      if (!trace) {
        Fail(TraceFileFailure(error));
        return kExitUsage;
      }
    }

    std::optional<SimulatedEcu> ecu;
    if (options_.simulate) {
      try {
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
      result_.port = ecu->Port();
      events.SetPort(result_.port);
    }
    report_.Start(
        {options_.firmware, result_.port, job.Result().image.segments, result_.bytes, result_.sha256});
    if (ecu) {
      Say(ecu->Describe());
    }
    if (options_.kind == FlashJob::JobKind::IfChanged) {
      events.OnPrechecked([this](const FlashJob::PrecheckReport& precheck) { Prechecked(precheck); });
    }

    Interrupt::EnterSession(FinalWords(
        options_.kind == FlashJob::JobKind::VerifyOnly
            ? "interrupted again: the port is given up without closing the session; nothing was changed on "
              "the ECU"
            : "interrupted again: the port is given up without closing the session, the ECU's flash is "
              "incomplete"));
    if (trace) {
      trace->Install();
    }
    try {
      // Says at once what an interrupt waits for, while the flash may wait inside a call for an answer.
      const Interrupt::NoticeThread notice([this](int signal) { Notice(InterruptNotice(signal)); });
      job.Execute(Core::ToUtf16(result_.port), jobOptions);
    } catch (const std::exception& e) {
      trace.reset();
      events.ReleaseHeld();
      report_.EndProgress(false);
      if (dynamic_cast<const Core::ArgumentException*>(&e) != nullptr) {
        Fail({"usage", std::string("bad argument: ") + e.what(), "", ""});
        return kExitUsage;
      }
      Fail({"stopped", std::string("flashing stopped: ") + e.what(), "", ""});
      return kExitFailed;
    }
    if (trace) {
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
      const std::string why = precheck.library.reason.empty() ? precheck.finding : precheck.library.reason;
      Say("--if-changed: " +
          (precheck.report.differenceAddress
               ? options_.firmware + " is not on the ECU"
               : "whether the ECU holds " + options_.firmware + " cannot be told strongly") +
          ", so it is flashed: " + why);
    }
  }

  // Tells how the job ended: the failure line, or the verdict (and with --simulate the memory check).
  int Report(const FlashJob::Job& job, RunEvents& events, SimulatedEcu* ecu) {
    const JobResult& result = job.Result();
    result_.outcome = std::string(FlashJob::OutcomeName(result.outcome));
    if (options_.wait) {
      result_.tries = result.start.tries;
    }
    if (result.phase == FlashJob::Phase::Connecting) {
      events.WaitFailed(result.start.tries);
    }
    if (result.verify) {
      result_.verify = Summary(*result.verify);
      if ((result.outcome == Outcome::Different || result.outcome == Outcome::VerifyDiffers) &&
          result.verify->differenceAddress) {
        result_.difference =
            Difference{*result.verify->differenceAddress, result.verify->expected, result.verify->read};
      }
    }
    const bool succeeded = FlashJob::Succeeded(result.outcome);
    report_.EndProgress(succeeded);
    if (!succeeded) {
      if (const int signal = events.Signal() != 0 ? events.Signal() : Interrupt::Pending()) {
        // What the flash met after the interrupt (a silent ECU) is the library's part of it.
        const bool met = result.outcome != Outcome::Stopped;
        Fail({"interrupted", Interrupted(signal, result, events), met ? result.library.reason : "",
              met ? CategoryOf(result.library) : ""});
        return kExitFailed;
      }
      return Failed(result);
    }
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

  int Failed(const JobResult& result) {
    const std::string& port = result_.port;
    const std::string& reason = result.library.reason;
    const std::string category = CategoryOf(result.library);
    switch (result.outcome) {
      case Outcome::CannotConnect:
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
          Fail(ConnectFailure(port, result));
        }
        break;
      case Outcome::FileRefused:
      case Outcome::FileChanged:
        Fail(FileFailure(options_.firmware, result, "the ECU's flash"));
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
        Fail(DifferentFailure(options_.firmware, result));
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

  // " at 0x08004000" where a verify stopped.
  static std::string Where(const JobResult& result) {
    return result.verify && result.verify->stoppedAt ? " at " + Common::Hex32(*result.verify->stoppedAt) : "";
  }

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
        if (result.verify && result.verify->onlyWord && result.verify->differenceAddress) {
          return Explain("the ECU's memory differs from the file in a single byte, at " +
                             Common::Hex32(*result.verify->differenceAddress) +
                             ": likely a transmission error: flash again",
                         reason);
        }
        return Explain(std::string("the ECU's memory differs from the file"), reason);
      case Outcome::Unverifiable: {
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

  static std::string Amount(const JobResult& result) {
    const std::size_t segments = result.image.segments;
    return std::to_string(segments) + (segments == 1 ? " segment, " : " segments, ") +
           std::to_string(result.image.bytes) + " bytes";
  }

  std::string Interrupted(int signal, const JobResult& result, const RunEvents& events) const {
    std::string text = Interrupt::Interrupted(signal).what();
    if (result.phase == FlashJob::Phase::Connecting && options_.wait) {
      return text + " while waiting for the bootloader on " + result_.port +
             "; nothing was sent to the ECU's flash";
    }
    const bool flashing = events.LastPercent() && events.LastPhase();
    if (flashing) {
      text += std::string(" while ") + std::string(PhaseName(*events.LastPhase())) + " at " +
              std::to_string(*events.LastPercent()) + "%";
    } else {
      text += options_.kind == FlashJob::JobKind::VerifyOnly ? " before verifying" : " before flashing";
    }
    // What the flash met after the interrupt, while it waited inside a call: a silent ECU above all.
    if (result.outcome != Outcome::Stopped && result.library.category == BLT_ERROR_NO_ANSWER) {
      const std::string_view command =
          Common::Xcp::CommandName(static_cast<std::uint8_t>(result.library.detail));
      text += "; the ECU did not answer " +
              (command.empty() ? std::string("a command") : std::string(command)) + " (" +
              result.library.reason + ")";
    } else if (result.outcome != Outcome::Stopped && result.library.category != BLT_ERROR_NONE) {
      text += "; then: " + Explain(result.componentMessage, result.library.reason);
    }
    if (!flashing) {
      return text + "; the session is closed";
    }
    const bool changedNothing = options_.kind == FlashJob::JobKind::VerifyOnly || events.LastWasPrecheck();
    return text + "; the session is closed, " +
           (changedNothing                            ? "nothing was changed on the ECU"
            : *events.LastPhase() == Phase::Verifying ? "the ECU's flash is programmed but not verified"
                                                      : "the ECU's flash is incomplete");
  }

  // What the first interrupt in the session waits for, said at once: "interrupted; waiting up to 9.8 s more
  // for the ECU's answer to PROGRAM_CLEAR, then the session is closed (again to give the port up at once)".
  static std::string InterruptNotice(int) {
    t_blt_awaited_answer awaited{0, 0, 0};
    BltSessionGetAwaitedAnswer(&awaited);
    const std::string_view command = Common::Xcp::CommandName(awaited.command);
    if (awaited.command == 0 || command.empty()) {
      return "interrupted; closing the session (again to give the port up at once)";
    }
    const std::uint32_t left =
        awaited.timeoutMs > awaited.waitedMs ? awaited.timeoutMs - awaited.waitedMs : 0;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(left) / 1000.0);
    return "interrupted; waiting up to " + std::string(seconds) + " more for the ECU's answer to " +
           std::string(command) + ", then the session is closed (again to give the port up at once)";
  }

  // What the handler writes as it ends the process: a line for a person, or for --json the run's result.
  Interrupt::FinalWords FinalWords(const std::string& line) const {
    if (!options_.json) {
      return {2, "\nnativeflash: " + line + "\n"};
    }
    ResultEvent result = result_;
    result.exitCode = kExitFailed;
    result.failure = Failure{"interrupted", line, "", ""};
    result.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
    result.time = JsonLines::UtcTimestamp(std::chrono::system_clock::now());  // when the words are made
    return {1, JsonLines::Encode(result) + "\n"};
  }

  // A note from the notice thread: only the report's console and the log file, which are safe from there.
  void Notice(const std::string& line) {
    log_.Note(AppLogger::LogLevel::Warning, line);
    report_.Note(line);
  }

  void Say(const std::string& line) {
    log_.Note(AppLogger::LogLevel::Info, line);
    report_.Say(line);
  }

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
};

}  // namespace

int RunFlash(const Options& options, RunReport& report, LogSink& log) {
  return Run(options, report, log).Execute();
}

}  // namespace Cli
