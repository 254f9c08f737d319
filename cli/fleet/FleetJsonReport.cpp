// A run over several ECUs for programs (--json): every event of an ECU as one ECU's run writes it, tagged
// with the ECU (`ecu` 1 to N, and its port); the parent's own notes as log events of its own, untagged; a
// last summary. Standard error gets only bad usage found before any ECU is touched and what an ECU's
// nativeflash wrote there itself (a crash's words).
#include "FleetReport.h"

namespace Cli {
namespace {

class JsonFleetReport final : public FleetReport {
 public:
  JsonFleetReport(Console& console, Verbosity verbosity, const std::vector<EcuStatus>& ecus)
      : console_(console), ecus_(ecus), own_(MakeJsonReport(console, verbosity)) {
    for (std::size_t i = 0; i < ecus_.size(); ++i) {
      reports_.push_back(MakeJsonReport(console, verbosity, [this, i] {
        return JsonLines::Tag{i + 1, ecus_[i].port};
      }));
    }
  }

  RunReport& Ecu(std::size_t index) override { return *reports_.at(index); }
  void Usage(const std::string& line) override { console_.Err("nativeflash: " + line); }
  void Refused(const Failure&, const std::vector<ResultEvent>& results) override {
    for (std::size_t i = 0; i < results.size() && i < reports_.size(); ++i) {
      reports_[i]->Result(results[i]);
    }
  }
  void Note(const std::string& line) override { own_->Note(line); }
  void ChildSaid(std::size_t index, const std::string& line) override {
    console_.Err(ecus_.at(index).label + ": " + line);
  }
  void Update(Clock::time_point) override {}
  void Finish(const SummaryEvent& summary, const std::string&) override {
    console_.Out(JsonLines::Encode(summary));
  }

 private:
  Console& console_;
  const std::vector<EcuStatus>& ecus_;
  std::unique_ptr<RunReport> own_;  // the parent's own notes
  std::vector<std::unique_ptr<RunReport>> reports_;
};

}  // namespace

std::unique_ptr<FleetReport> MakeJsonFleetReport(Console& console, Verbosity verbosity,
                                                 const std::vector<EcuStatus>& ecus) {
  return std::make_unique<JsonFleetReport>(console, verbosity, ecus);
}

}  // namespace Cli
