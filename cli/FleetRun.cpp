/*
 * Flashes several ECUs at once by starting one child nativeflash for each and merging what they
 * report. Run fills the per-ECU lists, refuses duplicate ports, checks the file once, starts the
 * children and hands over to Loop, which feeds each child's lines, exit and signals to the On...
 * methods until no child is left. A child writes JSON events; OnLine applies them to that ECU's
 * status and forwards or shows them. The ECU's index ties the lists together. Finish counts the
 * successes and gives the exit status. ChildArguments builds a child's command line.
 */
#include "FleetRun.h"

#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "AnsiString.h"
#include "ChildSet.h"
#include "Device.h"
#include "FlashJob.h"
#include "FleetStatus.h"
#include "HexText.h"
#include "Interrupt.h"
#include "ProgressDisplay.h"
#include "RunReport.h"
#include "Utf.h"
#include "openblt_ext.h"

namespace Cli {
namespace {

using Clock = std::chrono::steady_clock;
using Core::Utils::AppLogger;
using json = nlohmann::ordered_json;

// The terminal's block is redrawn at most this often; the children report more often than a person reads.
constexpr std::chrono::milliseconds kRedraw{100};
// Handed to Poll on each turn of Loop, whose redraw check comes only after Poll returns.
constexpr std::chrono::milliseconds kPoll{100};

// A missing or unknown name counts as an error, so an entry with an odd level is shown rather than
// lost among the debug lines.
AppLogger::LogLevel LevelOf(const std::string& name) {
  if (name == "debug") {
    return AppLogger::LogLevel::Debug;
  }
  if (name == "info") {
    return AppLogger::LogLevel::Info;
  }
  return name == "warning" ? AppLogger::LogLevel::Warning : AppLogger::LogLevel::Error;
}

// Rebuilds a log entry from a child's event. Fields that are missing get defaults: no text, and
// the level "error".
AppLogger::LogEntry EntryOf(const json& event) {
  return {LevelOf(event.value("level", "error")), Core::ToUtf16(event.value("message", "")), false,
          Core::ToUtf16(event.value("operation", "")), Core::ToUtf16(event.value("source", ""))};
}

// The parent's side of a run over several ECUs. It does not flash anything itself: it owns the
// status of every ECU and decides what the user, the log file and the exit status are told about
// it.
class Fleet {
 public:
  // The redrawn block needs a terminal and is ruled out by --json, whose output must stay one
  // event per line.
  Fleet(const Options& options, Console& console, LogFile* logFile)
      : options_(options),
        console_(console),
        logFile_(logFile),
        terminal_(console.OutIsTerminal() && !options.json) {}

  // Returns the exit status for the whole fleet. Both checks come before the first child is
  // started, so a bad port list or file leaves every ECU untouched.
  int Run(const std::string& program) {
    const std::size_t count = EcuCount(options_);
    for (std::size_t i = 0; i < count; ++i) {
      EcuStatus status;
      if (options_.simulate) {
        // Simulated ECUs have no port yet, so they go by number, counted from 1: the first is
        // "#1". Real ones are labelled with their port.
        status.number = static_cast<std::uint32_t>(i + 1);
        status.label = "#" + std::to_string(i + 1);
      } else {
        status.label = options_.ports[i];
        status.port = options_.ports[i];
      }
      ecus_.push_back(status);
      plainSteps_.emplace_back();
      heldResults_.emplace_back();
      lastError_.push_back("");
    }
    if (const std::optional<std::string> problem = SamePorts()) {
      console_.Err("nativeflash: " + *problem);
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
        // Children are numbered as they start, ECUs as they were given, and a child that fails to
        // start leaves a gap. If the second of three fails, child 0 is ECU 0 and child 1 is ECU 2,
        // which is why events are looked up through this list.
        ecuOfChild_.push_back(i);
      } catch (const std::exception& e) {
        const std::string why = std::string("cannot start its nativeflash: ") + e.what();
        // A child that cannot be started costs only its own ECU; the loop carries on with the
        // next.
        ChildEnded(ecus_[i], why);
        EndedWithoutResult(i, why);
      }
    }
    Loop(children);
    return Finish();
  }

 private:
  // Two names of one device (a by-id link and its target) would flash one ECU twice at once.
  std::optional<std::string> SamePorts() const {
    for (std::size_t i = 0; i < options_.ports.size(); ++i) {
      // Compares each pair once, and names the earlier port first in the message.
      for (std::size_t j = 0; j < i; ++j) {
        // When it cannot be told whether two names are one device, they count as different and the
        // run goes on.
        if (SameDevice(options_.ports[j], options_.ports[i]).value_or(false)) {
          return "--port " + options_.ports[j] + " and --port " + options_.ports[i] + " are one device";
        }
      }
    }
    return std::nullopt;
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
    } catch (const std::exception& e) {
      // A line set here marks a usage error: `usage` below is simply whether this text is there. A
      // file that was read and refused leaves it empty until the message is built.
      line = std::string("bad argument: ") + e.what();
    }
    if (usable) {
      return std::nullopt;
    }
    const bool usage = !line.empty();
    const FlashJob::JobResult& checked = job.Result();
    if (!usage) {
      line = "flashing " + options_.firmware + " failed: " + checked.message +
             (checked.library.reason.empty() ? "" : " (" + checked.library.reason + ")") +
             "; nothing was sent to any ECU";
    }
    Note(AppLogger::LogLevel::Error, line);
    if (options_.json) {
      const std::string category = usage || checked.library.category == BLT_ERROR_NONE
                                       ? ""
                                       : std::string(checked.library.CategoryName());
      // Under --json every ECU gets a result of its own although no child ran, so a reader that
      // waits for one result per ECU is not left waiting.
      for (std::size_t i = 0; i < ecus_.size(); ++i) {
        ForwardFailure(i, usage ? kExitUsage : kExitFailed,
                       {usage ? "usage" : "file", line, usage ? "" : checked.library.reason, category});
      }
    } else {
      console_.Err("nativeflash: " + line);
    }
    return usage ? kExitUsage : kExitFailed;
  }

  // Runs until the last child has exited. Events are handled in the order Poll returns them, and
  // each child number is turned into its ECU's index first.
  void Loop(ChildSet& children) {
    Clock::time_point drawn{};
    bool dirty = true;
    while (children.Running() > 0) {
      for (const ChildSet::Event& event : children.Poll(kPoll)) {
        dirty = true;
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
      // A change that comes too soon after the last drawing stays marked: 40 ms after it nothing
      // is drawn, and a later turn past 100 ms catches up. The loop may end with a change still
      // undrawn, so Finish draws the block once more.
      if (terminal_ && options_.verbosity != Verbosity::Quiet && dirty && Clock::now() - drawn >= kRedraw) {
        console_.StatusLines(RenderFleet(ecus_, console_.Width(), console_.Rows()));
        drawn = Clock::now();
        dirty = false;
      }
    }
  }

  void OnLine(std::size_t index, const std::string& line) {
    // With exceptions turned off a line that is not JSON gives a discarded value, which is not an
    // object, so it takes the same path as JSON of some other shape.
    json event = json::parse(line, nullptr, false);
    if (!event.is_object()) {
      OnErrorLine(index, line);  // not ours: show it as the child's own words
      return;
    }
    EcuStatus& ecu = ecus_[index];
    // The status is updated before anything is shown, because ShowHuman reads the outcome and
    // reason from it.
    ApplyEvent(ecu, event);
    const std::string type = event.value("type", "");
    // Written whatever the parent's verbosity is; the verbosity limits only what reaches the
    // console.
    if (type == "log" && logFile_ != nullptr) {
      logFile_->Write(EntryOf(event), std::chrono::system_clock::now(), ecu.label);
    }
    if (options_.json) {
      // The run's verbosity decides, as with one ECU: -q leaves out log and progress, Debug needs -v.
      const bool quiet = options_.verbosity == Verbosity::Quiet;
      if (type == "result") {
        // Moving the event is fine because its type was copied out above and the method returns
        // without using it again.
        heldResults_[index] = std::move(event);  // until the child's exit status confirms it
      } else if ((type != "log" || Shown(options_.verbosity, LevelOf(event.value("level", "")))) &&
                 (type != "progress" || !quiet)) {
        Forward(index, event);
      }
      return;
    }
    ShowHuman(index, type, event);
  }

  // The child's event as a person reads it: prefixed with the port on a pipe; above the block on a terminal,
  // where the block itself shows progress and waiting.
  void ShowHuman(std::size_t index, const std::string& type, const json& event) {
    EcuStatus& ecu = ecus_[index];
    const std::string prefix = ecu.label + ": ";
    const bool quiet = options_.verbosity == Verbosity::Quiet;
    if (type == "log") {
      const AppLogger::LogEntry entry = EntryOf(event);
      const bool own = event.value("source", "") == "nativeflash";
      if (terminal_) {
        // The block shows what the lines would: only what goes wrong, or every entry with -v. Its own failure
        // line comes with its result; its own warnings (overlapping records, a reset answered with an error)
        // only here.
        const bool shown = entry.level == AppLogger::LogLevel::Warning ||
                           (entry.level == AppLogger::LogLevel::Error && !own);
        // With -v every entry is shown. Otherwise, unless -q, only warnings and those errors that
        // are not nativeflash's own, so that a failure is not told twice.
        if (options_.verbosity == Verbosity::Verbose || (!quiet && shown)) {
          console_.Err(prefix + AppLogger::FormatLine(entry));
        }
      } else if (own) {
        // On a pipe nativeflash's own lines go to standard output as plain text, without a level;
        // the entries of other sources go to standard error as formatted log lines.
        if (!quiet) {
          console_.Out(prefix + event.value("message", ""));
        }
      } else if (Shown(options_.verbosity, entry.level)) {
        console_.Err(prefix + AppLogger::FormatLine(entry));
      }
    } else if (type == "progress" && !terminal_ && !quiet) {
      if (const std::optional<Phase> phase = PhaseNamed(event.value("phase", ""))) {
        ProgressSnapshot snapshot;
        snapshot.phase = *phase;
        snapshot.percent = event.value("percent", 0);
        snapshot.bytesDone = event.value("bytesDone", std::uint64_t{0});
        snapshot.totalBytes = event.value("bytesTotal", std::uint64_t{0});
        // Each ECU has its own step counter, so the progress of one does not hold back the lines
        // of another.
        if (plainSteps_[index].Due(snapshot)) {
          console_.Out(prefix + RenderPlain(snapshot));
        }
      }
    } else if (type == "waiting" && !terminal_ && !quiet && event.value("tries", 0u) == 0) {
      // Only the event with no tries yet gets here, so a pipe gets the opening line and not one
      // for every retry. The seconds become whole milliseconds: 2.5 gives 2500.
      WaitEvent wait{
          ecu.label,
          std::chrono::milliseconds(static_cast<std::int64_t>(event.value("secondsLeft", 0.0) * 1000.0)), 0,
          ""};
      console_.Out(prefix + WaitingText(wait));
    } else if (type == "result" && !ecu.ok && !ecu.reason.empty()) {
      console_.Err(prefix + "nativeflash: " + ecu.reason);
    }
  }

  // Takes a child's standard error and any output line that is not an event. The last one is
  // remembered, since OnExit quotes it when the child ends without a result; empty lines are
  // skipped so that they do not wipe it out.
  void OnErrorLine(std::size_t index, const std::string& line) {
    if (line.empty()) {
      return;
    }
    lastError_[index] = line;
    Note(AppLogger::LogLevel::Error, ecus_[index].label + ": " + line);
    console_.Err(ecus_[index].label + ": " + line);
  }

  // Settles an ECU once its child is gone, in three steps: correct a success that the exit status
  // contradicts, forward the held result, and make up a failure if no result ever came.
  void OnExit(std::size_t index, int exitCode, int signal) {
    EcuStatus& ecu = ecus_[index];
    const std::string ended =
        signal != 0 ? "was ended by " + Interrupt::SignalName(signal) : "exited " + std::to_string(exitCode);
    // Takes the result out of the list, so it cannot be forwarded twice.
    std::optional<json> result = std::exchange(heldResults_[index], std::nullopt);
    if (ecu.finished && ecu.ok && (signal != 0 || exitCode != kExitFlashed)) {
      // The exit status has the last word: an ECU is flashed only when its nativeflash also exited 0.
      ecu.ok = false;
      // The fields that told of success are all changed together, so that the table, the counts in
      // Finish and the verdict agree with the corrected outcome.
      ecu.exitCode = kExitFailed;
      ecu.verified = "-";
      ecu.reason = "its nativeflash reported the ECU flashed but " + ended;
      Note(AppLogger::LogLevel::Error, ecu.label + ": " + ecu.reason);
      if (result) {
        (*result)["ok"] = false;
        (*result)["exitCode"] = kExitFailed;
        (*result)["verified"] = false;
        (*result)["failure"] = {{"kind", "stopped"}, {"message", ecu.reason}, {"reason", ""}};
      } else {
        console_.Err(ecu.label + ": nativeflash: " + ecu.reason);
      }
    }
    // Comes after the correction above, so a JSON reader never sees a success that is later
    // withdrawn.
    if (result) {
      Forward(index, *result);
    }
    if (!ecu.finished) {
      std::string why = "its nativeflash " + ended + " without a result";
      if (!lastError_[index].empty()) {
        why += ": " + lastError_[index];
      }
      ChildEnded(ecu, why);
      EndedWithoutResult(index, why);
    }
  }

  // An ECU whose nativeflash gave no result (it could not be started, or ended without one): the log file
  // hears why, and so does the user, as a result of its own under --json.
  void EndedWithoutResult(std::size_t index, const std::string& why) {
    Note(AppLogger::LogLevel::Error, ecus_[index].label + ": " + why);
    if (options_.json) {
      ForwardFailure(index, kExitFailed, {"stopped", why, "", ""});
    } else {
      console_.Err(ecus_[index].label + ": nativeflash: " + why);
    }
  }

  // Each signal is passed once to every child's group: the first closes every session, the second makes
  // them give their ports up at once; a third kills what is still running.
  void OnSignal(ChildSet& children, int signal) {
    ++interrupts_;
    // Keeps the first signal, which the verdict names at the end, even if a different one follows.
    interruptSignal_ = interruptSignal_ == 0 ? signal : interruptSignal_;
    const std::string name = Interrupt::SignalName(signal);
    if (interrupts_ <= 2) {
      children.SignalAll(signal);
      Note(AppLogger::LogLevel::Warning, "interrupted by " + name + "; passed on to every ECU's nativeflash");
      if (!options_.json) {
        console_.Err(
            interrupts_ == 1
                ? "nativeflash: interrupted; closing every session (again to quit at once)"
                : "nativeflash: interrupted again: every port is given up without closing its session");
      }
    } else {
      children.SignalAll(SIGKILL);
    }
  }

  // Runs after the last child has ended and turns the statuses into the verdict, the table or
  // summary event, and the exit status.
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
    // Any interruption rules out success, even when every ECU finished well before the signal took
    // effect.
    const bool allSucceeded = succeeded == ecus_.size() && interrupts_ == 0;
    // Usage errors outrank other failures: with three ECUs, one flashed, one failed and one with a
    // usage error, the verdict says "1 of 3 ECUs flashed" and the status is kExitUsage.
    const int code = allSucceeded ? kExitFlashed : usage ? kExitUsage : kExitFailed;
    std::string verdict = std::to_string(succeeded) + " of " + std::to_string(ecus_.size()) + " ECUs ";
    switch (options_.kind) {
      case FlashJob::JobKind::VerifyOnly:
        verdict += "equal to " + options_.firmware;
        break;
      case FlashJob::JobKind::IfChanged:
        // Those that succeeded without being programmed held the file already: with 5 successes of
        // which 3 were flashed the text says "3 flashed, 2 already there".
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
    if (options_.json) {
      Write({{"type", "summary"},
             {"ok", code == kExitFlashed},
             {"exitCode", code},
             {"job", FlashJob::JobKindName(options_.kind)},
             {"ecus", ecus_.size()},
             {"succeeded", succeeded},
             {"flashed", flashed},
             {"failed", ecus_.size() - succeeded},
             {"file", options_.firmware}});
      return code;
    }
    if (terminal_ && options_.verbosity != Verbosity::Quiet) {
      // The final state is drawn without regard to kRedraw, and the block is ended before the
      // table is printed, so that the table does not become part of the redrawn area.
      console_.StatusLines(RenderFleet(ecus_, console_.Width(), console_.Rows()));
      console_.EndStatus();
    }
    if (options_.verbosity != Verbosity::Quiet) {
      for (const std::string& line : RenderTable(ecus_)) {
        console_.Out(line);
      }
      console_.Out(verdict);
    } else if (code != kExitFlashed) {
      // With -q a successful run prints nothing here; a failed one gives its verdict on standard
      // error.
      console_.Err("nativeflash: " + verdict);
    }
    return code;
  }

  // The result of an ECU that its nativeflash did not report, in the form a child's result has.
  void ForwardFailure(std::size_t index, int exitCode, const Failure& failure) {
    // Values that are unknown are sent as empty, zero or null instead of being left out, so that a
    // reader finds the keys in place.
    Forward(index,
            {{"type", "result"},
             {"ok", false},
             {"exitCode", exitCode},
             {"file", options_.firmware},
             {"port", ecus_[index].port},
             {"sha256", ""},
             {"bytes", 0},
             {"seconds", 0.0},
             {"verified", false},
             {"verify", nullptr},
             {"failure", {{"kind", failure.kind}, {"message", failure.line}, {"reason", failure.reason}}}});
  }

  // Takes the event by value because it adds to it. The ECU number counts from 1, so index 0 is
  // sent as 1. A port that is still unknown, as with a simulated ECU that has not reported one,
  // leaves the event's own field as it is.
  void Forward(std::size_t index, json event) {
    event["ecu"] = index + 1;
    if (!ecus_[index].port.empty()) {
      event["port"] = ecus_[index].port;
    }
    Write(event);
  }

  // The indent of -1 keeps an event on one line. Bytes that are not valid UTF-8, for instance from
  // a file name, are replaced; the default handler would throw.
  void Write(const json& event) { console_.Out(event.dump(-1, ' ', false, json::error_handler_t::replace)); }

  // A line of the parent's own for the log file.
  void Note(AppLogger::LogLevel level, const std::string& text) {
    // There may be no log file, so callers need not check for one.
    if (logFile_ != nullptr) {
      logFile_->Write({level, Core::ToUtf16(text), false, u"nativeflash", u"nativeflash"},
                      std::chrono::system_clock::now());
    }
  }

  // The options, console and log file belong to the caller and must outlive the Fleet.
  const Options& options_;
  Console& console_;
  LogFile* logFile_;
  const bool terminal_;
  // This list, plainSteps_, lastError_ and heldResults_ get one entry per ECU at the start of Run
  // and keep that size, so one index serves them all. ecuOfChild_ is the exception, being indexed
  // by child number.
  std::vector<EcuStatus> ecus_;
  std::vector<std::size_t> ecuOfChild_;  // the ECU of each started child
  std::vector<PlainSteps> plainSteps_;   // of each ECU, for the plain progress lines
  std::vector<std::string> lastError_;
  std::vector<std::optional<json>> heldResults_;  // --json: a child's result, forwarded once it has exited
  int interrupts_ = 0;
  int interruptSignal_ = 0;
};

}  // namespace

// Builds the command line for one ECU, counted from 1, from the parent's options. An option that
// is added to the parent and matters to a single run must be passed on here too, or the children
// will not know of it.
std::vector<std::string> ChildArguments(const Options& options, std::size_t ecu) {
  // Children report as JSON and in full detail whatever the parent's own verbosity, because the
  // parent does the filtering and its log file takes every entry.
  std::vector<std::string> args{"--json", "-v"};
  if (options.wait) {
    // Written in seconds, as --wait takes them: 2500 ms becomes "2.500000".
    args.insert(args.end(), {"--wait", std::to_string(static_cast<double>(options.wait->count()) / 1000.0)});
  }
  if (!Verifies(options)) {
    args.push_back("--no-verify");  // which excludes --verify-skip: the environment's ranges stay here
  } else {
    // Strong is left unsaid, so this relies on it being the mode a child uses without --verify.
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
    // Faults may differ between the ECUs, so only those that apply to this one are passed on, in
    // the user's own wording.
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
    // ECU 1 takes the first port. A number beyond the list throws, and since Run builds the
    // arguments inside its try block, that ends this ECU only.
    args.insert(args.end(), {"--port", options.ports.at(ecu - 1)});
  }
  // The "--" ends the options, so a firmware name that begins with a dash is still taken as the
  // file. It has to stay last.
  args.insert(args.end(), {"--", options.firmware});
  return args;
}

// The Fleet lives just for this call; `program` is the executable started for each ECU.
int RunFleet(const Options& options, Console& console, LogFile* logFile, const std::string& program) {
  return Fleet(options, console, logFile).Run(program);
}

}  // namespace Cli
