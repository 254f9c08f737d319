// A run over several ECUs for a person. On a terminal the ECUs are a block of lines redrawn in place (a line
// each, or the compact form), with the warnings and failures of each ECU above it (every entry with -v);
// elsewhere every line of every ECU as one ECU's run prints it, after its label. At the end a table and a
// count; -q leaves the failure lines and the count.
#include "FleetReport.h"
#include "LogSink.h"

namespace Cli {
namespace {

using Core::Utils::AppLogger;

// The terminal's block is redrawn at most this often; the children report more often than a person reads.
constexpr std::chrono::milliseconds kRedraw{100};

// One ECU's report while the block shows its progress and waiting: only lines go above the block.
class BlockEcuReport final : public RunReport {
 public:
  BlockEcuReport(Console& console, Verbosity verbosity, const EcuStatus& ecu)
      : console_(console), verbosity_(verbosity), ecu_(ecu) {}

  void Start(const StartEvent&) override {}
  void Entry(const AppLogger::LogEntry& entry) override {
    if (verbosity_ == Verbosity::Verbose ||
        (verbosity_ != Verbosity::Quiet && entry.level >= AppLogger::LogLevel::Warning)) {
      console_.Err(Prefix() + AppLogger::FormatLine(entry));
    }
  }
  void Progress(const ProgressSnapshot&, Clock::time_point) override {}
  void EndProgress(bool) override {}
  void WaitStarted(const WaitEvent&) override {}
  void WaitGoesOn(const WaitEvent&) override {}
  void WaitEnded(const WaitEndEvent&) override {}
  void SameFailures(unsigned) override {}
  void Say(const std::string& line) override {
    if (verbosity_ == Verbosity::Verbose) {
      console_.Out(Prefix() + line);
    }
  }
  void Warn(const std::string& line) override { Note(line); }
  void Note(const std::string& line) override {
    if (verbosity_ != Verbosity::Quiet) {
      console_.Err(Prefix() + "nativeflash: " + line);
    }
  }
  void Fail(const Failure& failure) override { console_.Err(Prefix() + "nativeflash: " + failure.line); }
  void Result(const ResultEvent&) override {}

 private:
  std::string Prefix() const { return ecu_.label + ": "; }

  Console& console_;
  Verbosity verbosity_;
  const EcuStatus& ecu_;
};

class HumanFleetReport final : public FleetReport {
 public:
  HumanFleetReport(Console& console, Verbosity verbosity, const std::vector<EcuStatus>& ecus)
      : console_(console), verbosity_(verbosity), ecus_(ecus), block_(console.OutIsTerminal()) {
    for (const EcuStatus& ecu : ecus_) {
      if (block_) {
        reports_.push_back(std::make_unique<BlockEcuReport>(console, verbosity, ecu));
      } else {
        reports_.push_back(MakeHumanReport(console, verbosity, [&ecu] { return ecu.label + ": "; }));
      }
    }
  }

  RunReport& Ecu(std::size_t index) override {
    dirty_ = true;
    return *reports_.at(index);
  }
  void Usage(const std::string& line) override { console_.Err("nativeflash: " + line); }
  void Refused(const Failure& failure, const std::vector<ResultEvent>&) override {
    console_.Err("nativeflash: " + failure.line);
  }
  void Note(const std::string& line) override { console_.Err("nativeflash: " + line); }
  void ChildSaid(std::size_t index, const std::string& line) override {
    console_.Err(ecus_.at(index).label + ": " + line);
  }

  void Update(Clock::time_point now) override {
    if (block_ && verbosity_ != Verbosity::Quiet && dirty_ && now - drawn_ >= kRedraw) {
      console_.StatusLines(RenderFleet(ecus_, console_.Width(), console_.Rows()));
      drawn_ = now;
      dirty_ = false;
    }
  }

  void Finish(const SummaryEvent&, const std::string& verdict) override {
    if (verbosity_ == Verbosity::Quiet) {
      console_.Out(verdict);
      return;
    }
    if (block_) {
      console_.StatusLines(RenderFleet(ecus_, console_.Width(), console_.Rows()));
      console_.EndStatus();
    }
    for (const std::string& line : RenderTable(ecus_)) {
      console_.Out(line);
    }
    console_.Out(verdict);
  }

 private:
  Console& console_;
  Verbosity verbosity_;
  const std::vector<EcuStatus>& ecus_;
  const bool block_;
  std::vector<std::unique_ptr<RunReport>> reports_;
  bool dirty_ = true;
  Clock::time_point drawn_{};
};

}  // namespace

std::unique_ptr<FleetReport> MakeHumanFleetReport(Console& console, Verbosity verbosity,
                                                  const std::vector<EcuStatus>& ecus) {
  return std::make_unique<HumanFleetReport>(console, verbosity, ecus);
}

}  // namespace Cli
