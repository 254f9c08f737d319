#include "FleetRun.h"

#include <signal.h>

#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "AnsiString.h"
#include "ChildSet.h"
#include "Device.h"
#include "FailureLine.h"
#include "FlashJob.h"
#include "FleetReport.h"
#include "HexText.h"
#include "HostTypes.h"
#include "Interrupt.h"
#include "Utf.h"

namespace Cli {
namespace {

using Clock = std::chrono::steady_clock;
using Core::Utils::AppLogger;

constexpr std::chrono::milliseconds kPoll{100};

class Fleet {
 public:
  Fleet(const Options& options, Console& console, LogFile* logFile)
      : options_(options), console_(console), logFile_(logFile) {}
  ~Fleet() {
    if (logFile_ != nullptr) {
      logFile_->OnProblem({});  // its report goes with it
    }
  }
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;

  int Run(const std::string& program) {
    const std::size_t count = EcuCount(options_);
    for (std::size_t i = 0; i < count; ++i) {
      EcuStatus status;
      if (options_.simulate) {
        status.number = static_cast<std::uint32_t>(i + 1);
        status.label = "#" + std::to_string(i + 1);
      } else {
        status.label = options_.ports[i];
        status.port = options_.ports[i];
      }
      ecus_.push_back(status);
    }
    heldResults_.resize(count);
    lastError_.resize(count);
    waiting_.resize(count, false);
    report_ = MakeFleetReport(options_, console_, ecus_);  // after the statuses: it keeps references
    if (logFile_ != nullptr) {
      logFile_->OnProblem([this](const std::string& problem) { report_->Note(problem); });
    }
    if (const std::optional<std::string> problem = SamePorts()) {
      report_->Usage(*problem);
      return kExitUsage;
    }
    if (const std::optional<int> failed = CheckFile()) {
      return *failed;
    }

    ChildSet children;
    for (std::size_t i = 0; i < count; ++i) {
      try {
        // The environment's skip ranges and key library reach each child as its options.
        children.Start(program, ChildArguments(options_, i + 1), {kVerifySkipVariable, kSeedKeyVariable});
        ecuOfChild_.push_back(i);
      } catch (const std::exception& e) {
        EndedWithoutResult(i, std::string("cannot start its nativeflash: ") + e.what());
      }
    }
    Loop(children);
    return Finish();
  }

 private:
  // Two names of one device (a by-id link and its target) would flash one ECU twice at once.
  std::optional<std::string> SamePorts() const {
    for (std::size_t i = 0; i < options_.ports.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (SameDevice(options_.ports[j], options_.ports[i]).value_or(false)) {
          return "--port " + options_.ports[j] + " and --port " + options_.ports[i] + " are one device";
        }
      }
    }
    return std::nullopt;
  }

  // A result of the parent's own for the `index`-th ECU, which its nativeflash did not report.
  ResultEvent ResultOf(std::size_t index, int exitCode, Failure failure) const {
    ResultEvent result;
    result.exitCode = exitCode;
    result.file = options_.firmware;
    result.port = ecus_[index].port;
    result.failure = std::move(failure);
    result.job = std::string(FlashJob::JobKindName(options_.kind));
    result.version = NF_TOOL_VERSION;
    result.time = JsonLines::UtcTimestamp(std::chrono::system_clock::now());
    return result;
  }

  // The file once, before any ECU is touched; the exit status when it cannot be flashed.
  std::optional<int> CheckFile() {
    Native::NativeFlasher flasher;
    FlashJob::JobEvents none;
    FlashJob::Job job(flasher, none);
    std::string line;
    bool usable = false;
    try {
      usable = job.Check(Core::ToUtf16(options_.firmware));
    } catch (const Core::ArgumentException& e) {
      line = std::string("bad argument: ") + e.what();
    }
    if (usable) {
      return std::nullopt;
    }
    const bool usage = !line.empty();
    const FlashJob::JobResult& checked = job.Result();
    Failure failure{"usage", line, "", ""};
    if (!usage) {
      failure = FileFailure(options_.firmware, checked, "any ECU");
    }
    Note(AppLogger::LogLevel::Error, failure.line);
    std::vector<ResultEvent> results;
    for (std::size_t i = 0; i < ecus_.size(); ++i) {
      results.push_back(ResultOf(i, usage ? kExitUsage : kExitFailed, failure));
    }
    report_->Refused(failure, results);
    return usage ? kExitUsage : kExitFailed;
  }

  void Loop(ChildSet& children) {
    while (children.Running() > 0) {
      for (const ChildSet::Event& event : children.Poll(kPoll)) {
        switch (event.kind) {
          case ChildSet::Event::Kind::OutLine:
            OnLine(ecuOfChild_.at(event.child), event.text);
            break;
          case ChildSet::Event::Kind::ErrLine:
            OnErrorLine(ecuOfChild_.at(event.child), event.text);
            break;
          case ChildSet::Event::Kind::Exited:
            OnExit(ecuOfChild_.at(event.child), event.exitCode, event.signal);
            break;
          case ChildSet::Event::Kind::Signal:
            OnSignal(children, event.signal);
            break;
        }
      }
      report_->Update(Clock::now());
    }
  }

  // One event of the ECU's nativeflash, told through the ECU's report as that nativeflash would tell it.
  void OnLine(std::size_t index, const std::string& line) {
    std::optional<JsonLines::Decoded> decoded = JsonLines::Decode(line);
    if (!decoded) {
      OnErrorLine(index, line);  // not ours: show it as the child's own words
      return;
    }
    const Event& event = decoded->event;
    EcuStatus& ecu = ecus_[index];
    if (!std::holds_alternative<ResultEvent>(event)) {
      ApplyEvent(ecu, event);  // the result once the child's exit status confirms it (OnExit)
    }
    RunReport& report = report_->Ecu(index);
    if (const auto* start = std::get_if<StartEvent>(&event)) {
      report.Start(*start);
    } else if (const auto* entry = std::get_if<AppLogger::LogEntry>(&event)) {
      if (logFile_ != nullptr) {
        logFile_->Write(*entry, std::chrono::system_clock::now(), ecu.label);
      }
      // nativeflash's own lines come as entries of its own: its verdicts and its warnings.
      const bool own = entry->sourceFile == u"nativeflash";
      if (own && entry->level == AppLogger::LogLevel::Info) {
        report.Say(Core::ToUtf8(entry->message));
      } else if (own && entry->level == AppLogger::LogLevel::Warning) {
        report.Warn(Core::ToUtf8(entry->message));
      } else {
        report.Entry(*entry);
      }
    } else if (const auto* progress = std::get_if<ProgressSnapshot>(&event)) {
      report.Progress(*progress, Clock::now());
    } else if (const auto* waiting = std::get_if<WaitEvent>(&event)) {
      if (waiting_[index]) {
        report.WaitGoesOn(*waiting);
      } else {
        waiting_[index] = true;
        report.WaitStarted(*waiting);
      }
    } else if (const auto* waited = std::get_if<WaitEndEvent>(&event)) {
      report.WaitEnded(*waited);
    } else if (const auto* result = std::get_if<ResultEvent>(&event)) {
      heldResults_[index] = *result;  // until the child's exit status confirms it
    }
  }

  void OnErrorLine(std::size_t index, const std::string& line) {
    if (line.empty()) {
      return;
    }
    lastError_[index] = line;
    Note(AppLogger::LogLevel::Error, ecus_[index].label + ": " + line);
    report_->ChildSaid(index, line);
  }

  void OnExit(std::size_t index, int exitCode, int signal) {
    EcuStatus& ecu = ecus_[index];
    const std::string ended =
        signal != 0 ? "was ended by " + Interrupt::SignalName(signal) : "exited " + std::to_string(exitCode);
    std::optional<ResultEvent> result = std::exchange(heldResults_[index], std::nullopt);
    if (result && result->Ok() && (signal != 0 || exitCode != kExitFlashed)) {
      // The exit status has the last word: an ECU is flashed only when its nativeflash also exited 0.
      result->exitCode = kExitFailed;
      result->failure = Failure{"stopped", "its nativeflash reported the ECU flashed but " + ended, "", ""};
      Note(AppLogger::LogLevel::Error, ecu.label + ": " + result->failure->line);
    }
    if (result) {
      ApplyEvent(ecu, *result);
      Tell(index, *result);
      return;
    }
    std::string why = "its nativeflash " + ended + " without a result";
    if (!lastError_[index].empty()) {
      why += ": " + lastError_[index];
    }
    EndedWithoutResult(index, why);
  }

  // The ECU's result through its report, after its failure line as one ECU's run tells them.
  void Tell(std::size_t index, const ResultEvent& result) {
    RunReport& report = report_->Ecu(index);
    report.EndProgress(result.Ok());
    if (result.failure) {
      report.Fail(*result.failure);
    }
    report.Result(result);
  }

  // An ECU whose nativeflash gave no result (it could not be started, or ended without one): the log file
  // hears why, and so does the user, as a result of the parent's own.
  void EndedWithoutResult(std::size_t index, const std::string& why) {
    Note(AppLogger::LogLevel::Error, ecus_[index].label + ": " + why);
    ChildEnded(ecus_[index], why);
    Tell(index, ResultOf(index, kExitFailed, Failure{"stopped", why, "", ""}));
  }

  // Each signal is passed once to every child's group: the first closes every session, the second makes
  // them give their ports up at once; a third kills what is still running.
  void OnSignal(ChildSet& children, int signal) {
    ++interrupts_;
    interruptSignal_ = interruptSignal_ == 0 ? signal : interruptSignal_;
    const std::string name = Interrupt::SignalName(signal);
    if (interrupts_ <= 2) {
      children.SignalAll(signal);
      Note(AppLogger::LogLevel::Warning, "interrupted by " + name + "; passed on to every ECU's nativeflash");
      report_->Note(interrupts_ == 1
                        ? "interrupted; closing every session (again to give every port up at once)"
                        : "interrupted again: every port is given up without closing its session");
    } else {
      children.SignalAll(SIGKILL);
    }
  }

  int Finish() {
    std::size_t succeeded = 0;
    std::size_t flashed =
        0;  // of them, those programmed (the others held the file already, or were compared)
    bool usage = false;
    for (const EcuStatus& ecu : ecus_) {
      succeeded += ecu.ok ? 1 : 0;
      flashed += ecu.ok && ResultWord(ecu) == "flashed" ? 1 : 0;
      usage = usage || ecu.exitCode == kExitUsage;
    }
    const bool allSucceeded = succeeded == ecus_.size() && interrupts_ == 0;
    const int code = allSucceeded ? kExitFlashed : usage ? kExitUsage : kExitFailed;
    std::string verdict = std::to_string(succeeded) + " of " + std::to_string(ecus_.size()) + " ECUs ";
    switch (options_.kind) {
      case FlashJob::JobKind::VerifyOnly:
        verdict += "equal to " + options_.firmware;
        break;
      case FlashJob::JobKind::IfChanged:
        verdict += "hold " + options_.firmware + " (" + std::to_string(flashed) + " flashed, " +
                   std::to_string(succeeded - flashed) + " already there)";
        break;
      case FlashJob::JobKind::Flash:
        verdict += "flashed";
        break;
    }
    if (interrupts_ > 0) {
      verdict += "; interrupted by " + Interrupt::SignalName(interruptSignal_);
    }
    Note(code == kExitFlashed ? AppLogger::LogLevel::Info : AppLogger::LogLevel::Error, verdict);
    report_->Finish(SummaryEvent{code, std::string(FlashJob::JobKindName(options_.kind)), ecus_.size(),
                                 succeeded, flashed, options_.firmware},
                    verdict);
    return code;
  }

  // A line of the parent's own for the log file.
  void Note(AppLogger::LogLevel level, const std::string& text) {
    if (logFile_ != nullptr) {
      logFile_->Write({level, Core::ToUtf16(text), false, u"nativeflash", u"nativeflash"},
                      std::chrono::system_clock::now());
    }
  }

  const Options& options_;
  Console& console_;
  LogFile* logFile_;
  std::vector<EcuStatus> ecus_;
  std::unique_ptr<FleetReport> report_;
  std::vector<std::size_t> ecuOfChild_;  // the ECU of each started child
  std::vector<std::string> lastError_;
  std::vector<bool> waiting_;                            // the ECU's wait has begun
  std::vector<std::optional<ResultEvent>> heldResults_;  // a child's result, told once it has exited
  int interrupts_ = 0;
  int interruptSignal_ = 0;
};

}  // namespace

std::unique_ptr<FleetReport> MakeFleetReport(const Options& options, Console& console,
                                             const std::vector<EcuStatus>& ecus) {
  return options.json ? MakeJsonFleetReport(console, options.verbosity, ecus)
                      : MakeHumanFleetReport(console, options.verbosity, ecus);
}

std::vector<std::string> ChildArguments(const Options& options, std::size_t ecu) {
  std::vector<std::string> args{"--json", "-v"};
  if (options.wait) {
    args.insert(args.end(), {"--wait", std::to_string(static_cast<double>(options.wait->count()) / 1000.0)});
  }
  if (!Verifies(options)) {
    args.push_back("--no-verify");  // which excludes --verify-skip: the environment's ranges stay here
  } else {
    if (options.verifyMode != FlashJob::VerifyMode::Strong) {
      args.insert(args.end(), {"--verify", std::string(FlashJob::VerifyModeName(options.verifyMode))});
    }
    for (const SkipRange& skip : options.verifySkips) {
      args.insert(args.end(),
                  {"--verify-skip", Common::Hex32(skip.address) + ":" + std::to_string(skip.length)});
    }
  }
  if (options.kind == FlashJob::JobKind::VerifyOnly) {
    args.push_back("--verify-only");
  } else if (options.kind == FlashJob::JobKind::IfChanged) {
    args.push_back("--if-changed");
  }
  if (options.seedKey) {
    args.insert(args.end(), {"--seed-key", *options.seedKey});
  }
  if (options.simulate) {
    args.insert(args.end(), {"--simulate", "--sim-baud", std::to_string(options.simBaud), "--sim-boot-delay",
                             std::to_string(options.simBootDelay.count())});
    if (options.simAnswerLatencyMs != 0) {
      args.insert(args.end(), {"--sim-answer-latency-ms", std::to_string(options.simAnswerLatencyMs)});
    }
    for (const SimFault& fault : FaultsOf(options, static_cast<std::uint32_t>(ecu))) {
      args.insert(args.end(), {"--sim-fault", fault.text});
    }
    if (options.simChecksum) {
      args.insert(args.end(),
                  {"--sim-checksum", *options.simChecksum == Sim::ChecksumType::None
                                         ? std::string("none")
                                         : std::to_string(static_cast<int>(*options.simChecksum))});
    }
    if (!options.simUpload) {
      args.push_back("--sim-no-upload");
    }
    if (options.simRefuseReadsWhileProgramming) {
      args.push_back("--sim-refuse-reads-while-programming");
    }
    if (options.simSignatureAt) {
      args.insert(args.end(), {"--sim-signature-at", Common::Hex32(*options.simSignatureAt)});
    }
    if (options.simMemory) {
      args.insert(args.end(), {"--sim-memory", *options.simMemory});
    }
    if (options.simProtectText) {
      args.insert(args.end(), {"--sim-protect", *options.simProtectText});
    }
  } else {
    args.insert(args.end(), {"--port", options.ports.at(ecu - 1)});
  }
  args.insert(args.end(), {"--", options.firmware});
  return args;
}

int RunFleet(const Options& options, Console& console, LogFile* logFile, const std::string& program) {
  return Fleet(options, console, logFile).Run(program);
}

}  // namespace Cli
