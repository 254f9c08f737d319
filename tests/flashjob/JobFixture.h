// Fixture for the flash job's tests: the library double reset per test, the component's log entries
// captured, and a recorder of every event the job tells its host.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppLogger.h"
#include "FlashJob.h"
#include "OpenBltDouble.h"
#include "Utf.h"

namespace JobTest {

using FlashJob::Outcome;
using FlashJob::Phase;
using FlashJob::ProgressEvent;

inline constexpr std::u16string_view kPort = u"/dev/ttyDOUBLE";
inline constexpr std::u16string_view kFile = u"demo.srec";
inline constexpr std::uint32_t kFirst = 0x08004000;
inline constexpr std::uint32_t kSecond = 0x08014000;
inline constexpr std::uint32_t kLength = 1000;

// Every event of the job, and the component's last problem as a host's log sink sees it.
class Recorder : public FlashJob::JobEvents {
 public:
  std::vector<ProgressEvent> events;
  std::vector<FlashJob::TryReport> tries;
  unsigned tryBegins = 0;
  unsigned connected = 0;
  std::vector<std::u16string> messages;
  std::optional<std::string> problem;
  // Answers false (stop) for the first event it holds for.
  std::function<bool(const ProgressEvent&)> stopAt;

  bool Progress(const ProgressEvent& event) override {
    events.push_back(event);
    return !(stopAt && stopAt(event));
  }
  void TryBegins() override { ++tryBegins; }
  void TryEnded(const FlashJob::TryReport& report) override { tries.push_back(report); }
  void Connected() override { ++connected; }
  void Message(std::u16string_view text) override { messages.emplace_back(text); }
  std::optional<std::string> TakeComponentProblem() override { return std::exchange(problem, std::nullopt); }

  std::vector<Phase> Phases() const {
    std::vector<Phase> phases;
    for (const ProgressEvent& event : events) {
      if (phases.empty() || phases.back() != event.phase) {
        phases.push_back(event.phase);
      }
    }
    return phases;
  }
};

class JobFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Core::Utils::AppLogger::SetSink([this](const Core::Utils::AppLogger::LogEntry& entry) {
      if (entry.level == Core::Utils::AppLogger::LogLevel::Warning ||
          entry.level == Core::Utils::AppLogger::LogLevel::Error) {
        recorder.problem = Core::ToUtf8(entry.message);
      }
    });
  }
  void TearDown() override { Core::Utils::AppLogger::SetSink({}); }

  // Two segments of kLength bytes at kFirst and kSecond, each confirmed by CRC_32 as it is verified.
  static Double::Script TwoSegments() {
    Double::Script script;
    script.segments = {Double::MakeSegment(kFirst, kLength), Double::MakeSegment(kSecond, kLength)};
    script.verifyReport = {BLT_VERIFY_EQUAL, 0x09, "CRC_32", 0, 0, 0, 0, 0, BLT_VERIFY_STRENGTH_STRONG, 0};
    script.verifyConfirmsAll = true;
    return script;
  }

  // The whole job on kPort with kFile over `script`.
  FlashJob::JobResult RunJob(Double::Script script, const FlashJob::JobOptions& options = {}) {
    Double::Reset(std::move(script));
    Native::NativeFlasher flasher;
    FlashJob::Job job(flasher, recorder);
    return job.Run(kPort, kFile, options);
  }

  static std::size_t CountOf(const std::string& function) { return Double::CallsOf(function).size(); }

  Recorder recorder;
};

}  // namespace JobTest
