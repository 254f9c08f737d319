// One table of library answers, scripted through the double, run through nativeflash's flash (RunFlash, in
// this process) and through the C interface's one-call job (nf_run_job): both hosts run the same job and
// come to the same outcome, also with every text of the library worded otherwise. And the C interface's
// "reason: ..." entry goes to the C host's sink directly, never through AppLogger.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "AppLogger.h"
#include "FlashRun.h"
#include "LogSink.h"
#include "OpenBltDouble.h"
#include "Options.h"
#include "RunReport.h"
#include "TempDir.h"
#include "Utf.h"
#include "nativeflasher_c.h"

namespace JobTest {
namespace {

constexpr std::uint32_t kFirst = 0x08004000;
constexpr std::uint32_t kSecond = 0x08014000;
constexpr std::uint32_t kLength = 1000;
const char* const kPort = "/dev/ttyDOUBLE";

// What nativeflash reports, kept: the result event.
class KeptReport final : public Cli::RunReport {
 public:
  std::optional<Cli::ResultEvent> result;
  void Start(const Cli::StartEvent&) override {}
  void Entry(const Core::Utils::AppLogger::LogEntry&) override {}
  void Progress(const Cli::ProgressSnapshot&, Clock::time_point) override {}
  void EndProgress(bool) override {}
  void WaitStarted(const Cli::WaitEvent&) override {}
  void WaitGoesOn(const Cli::WaitEvent&) override {}
  void WaitEnded(const Cli::WaitEndEvent&) override {}
  void SameFailures(unsigned) override {}
  void Say(const std::string&) override {}
  void Warn(const std::string&) override {}
  void Note(const std::string&) override {}
  void Fail(const Cli::Failure&) override {}
  void Result(const Cli::ResultEvent& event) override { result = event; }
};

Double::LastError Reason(const char* text, std::uint32_t category, std::uint32_t detail = 0) {
  return {text, {category, 0, detail}};
}

const t_blt_verify_report kCrc{BLT_VERIFY_EQUAL,           0x09, "CRC_32", 0, 0, 0, 0, 0,
                               BLT_VERIFY_STRENGTH_STRONG, 0};

Double::Script Good() {
  Double::Script script;
  script.segments = {Double::MakeSegment(kFirst, kLength), Double::MakeSegment(kSecond, kLength)};
  script.verifyReport = kCrc;
  script.verifyConfirmsAll = true;
  return script;
}

struct HostCase {
  const char* name;
  std::function<void(Double::Script&)> script;
  int outcome;       // NF_OUTCOME_*
  int code;          // the C interface's result
  int exitCode;      // nativeflash's
  const char* kind;  // nativeflash's failure kind; null for none
  const char* line;  // a part of nativeflash's failure line in its own words; null for none
};

const std::vector<HostCase>& Cases() {
  static const std::vector<HostCase> cases = {
      {"flashed", [](Double::Script&) {}, NF_OUTCOME_FLASHED, NF_TRUE, 0, nullptr, nullptr},
      {"port not found",
       [](Double::Script& s) {
         s.startAnswers = {
             {1, Reason("/dev/ttyDOUBLE: No such file or directory", BLT_ERROR_PORT_NOT_FOUND)}};
       },
       NF_OUTCOME_CANNOT_CONNECT, NF_FALSE, 1, "connect", "cannot open "},
      {"file malformed",
       [](Double::Script& s) {
         s.loadAnswers.push_back(Double::LoadFails(
             Reason("fw.srec: line 2: checksum 0xC3, expected 0x8A", BLT_ERROR_FILE_MALFORMED, 2)));
       },
       NF_OUTCOME_FILE_REFUSED, NF_FALSE, 1, "file", "nothing was sent to the ECU"},
      {"file changed before the component's load",
       [](Double::Script& s) {
         std::vector<Double::ScriptedSegment> changed = s.segments;
         changed[0].data[0] ^= 0x80;
         s.loadAnswers.push_back(Double::LoadSucceeds());
         s.loadAnswers.push_back(Double::LoadSucceeds(changed));
       },
       NF_OUTCOME_FILE_CHANGED, NF_FALSE, 1, "file", "the file changed while it was being flashed"},
      {"write refused",
       [](Double::Script& s) {
         s.writeAnswers = {{0, {}},
                           {1, Reason("PROGRAM_MAX: error 0x31 ERR_GENERIC", BLT_ERROR_ERROR_ANSWER, 0x31)}};
       },
       NF_OUTCOME_PROGRAMMING_FAILED, NF_FALSE, 1, "flash", "BltSessionWriteData() failed"},
      {"verify differs",
       [](Double::Script& s) {
         s.verifyAnswers = {{1,
                             {BLT_VERIFY_DIFFERS, 0x09, "CRC_32", 0, 1000, 0x08004123, 0x5A, 0x5B, 1, 0},
                             Reason("verify at 0x08004123: expected 0x5A, read 0x5B", BLT_ERROR_STATE)}};
       },
       NF_OUTCOME_VERIFY_DIFFERS, NF_ERROR_VERIFY_MISMATCH, 1, "verify", "differs"},
      {"cannot be verified",
       [](Double::Script& s) {
         s.verifyAnswers = {
             {1,
              {BLT_VERIFY_IMPOSSIBLE, 0, "", 0, 0, 0, 0, 0, 0, 0},
              Reason("the ECU cannot be verified: UPLOAD: ERR_PGM_ACTIVE", BLT_ERROR_ERROR_ANSWER, 0x12)}};
       },
       NF_OUTCOME_UNVERIFIABLE, NF_ERROR_UNVERIFIABLE, 1, "verify", "pass --no-verify"},
      {"verify without an answer",
       [](Double::Script& s) {
         s.verifyAnswers = {{1,
                             {BLT_VERIFY_FAILED, 0, "", 0, 0, 0, 0, 0, 0, 0},
                             Reason("BUILD_CHECKSUM: no answer within 10000 ms", BLT_ERROR_NO_ANSWER)}};
       },
       NF_OUTCOME_VERIFY_FAILED, NF_FALSE, 1, "verify", "verifying "},
      {"equal with bytes not confirmed",
       [](Double::Script& s) {
         s.verifyAnswers = {{0, {BLT_VERIFY_EQUAL, 0x09, "CRC_32", 16, 0, 0, 0, 0, 1, 0}, {}}};
       },
       NF_OUTCOME_INTERNAL, NF_ERROR_INTERNAL, 1, "verify", "internal error"},
      {"an additive sum alone",
       [](Double::Script& s) {
         s.verifyAnswers = {{0, {BLT_VERIFY_EQUAL, 0x01, "ADD_11", 1000, 0, 0, 0, 0, 2, 1000}, {}}};
       },
       NF_OUTCOME_UNVERIFIABLE, NF_ERROR_UNVERIFIABLE, 1, "verify", "checked by ADD_11 checksum only"},
      {"end of programming refused",
       [](Double::Script& s) {
         s.stopResult = BLT_STOP_END_REFUSED;
         s.stopError =
             Reason("PROGRAM (end of programming): error 0x32 ERR_VERIFY", BLT_ERROR_ERROR_ANSWER, 0x32);
       },
       NF_OUTCOME_END_REFUSED, NF_ERROR_END_REFUSED, 1, "end", "refused the end of programming"},
      {"reset refused",
       [](Double::Script& s) {
         s.stopResult = BLT_STOP_RESET_REFUSED;
         s.stopError = Reason("PROGRAM_RESET: error 0x31 ERR_GENERIC", BLT_ERROR_ERROR_ANSWER, 0x31);
       },
       NF_OUTCOME_FLASHED_WITH_WARNING, NF_WARNING, 0, nullptr, nullptr},
  };
  return cases;
}

class CrossHost : public ::testing::Test {
 protected:
  CrossHost() : file_(dir_.Write("fw.srec", "S0030000FC\n")) {}

  // The C interface's whole job over `script`.
  nf_job_result ThroughTheCInterface(Double::Script script) {
    Double::Reset(std::move(script));
    const std::u16string port = Core::ToUtf16(kPort);
    const std::u16string file = Core::ToUtf16(file_);
    nf_flasher* flasher = nf_create();
    nf_job_result result{};
    result.size = sizeof result;
    code_ = nf_run_job(flasher, reinterpret_cast<const uint16_t*>(port.data()), port.size(),
                       reinterpret_cast<const uint16_t*>(file.data()), file.size(), nullptr, nullptr, nullptr,
                       &result);
    message_ = result.message;  // a text of the handle: copied before it goes
    nf_destroy(flasher);
    return result;
  }

  // nativeflash's run over `script`: its result event.
  Cli::ResultEvent ThroughNativeflash(Double::Script script) {
    Double::Reset(std::move(script));
    const char* argv[] = {"nativeflash", "--port", kPort, file_.c_str()};
    const Cli::ParseResult parsed = Cli::ParseOptions(4, argv);
    EXPECT_TRUE(parsed.options);
    KeptReport report;
    Cli::LogSink sink([](const Core::Utils::AppLogger::LogEntry&) {}, nullptr);
    const Cli::ScopedLogSink installed(sink);
    Cli::RunFlash(*parsed.options, report, sink);
    EXPECT_TRUE(report.result);
    return report.result.value_or(Cli::ResultEvent{});
  }

  TestSupport::TempDir dir_;
  std::string file_;
  int code_ = 0;
  std::string message_;
};

// The C interface's legs first, then nativeflash's: nativeflash installs its AppLogger sink over the C
// interface's, as two hosts of one process would never do.
TEST_F(CrossHost, BothHostsComeToTheSameOutcomeWhateverTheWording) {
  for (const bool reword : {false, true}) {
    for (const HostCase& c : Cases()) {
      SCOPED_TRACE(std::string(c.name) + (reword ? " (reworded)" : ""));
      Double::Script script = Good();
      c.script(script);
      script.reword = reword;
      const nf_job_result result = ThroughTheCInterface(script);
      EXPECT_EQ(result.outcome, c.outcome) << message_;
      EXPECT_EQ(code_, c.code) << message_;
    }
  }
  for (const bool reword : {false, true}) {
    for (const HostCase& c : Cases()) {
      SCOPED_TRACE(std::string(c.name) + (reword ? " (reworded)" : ""));
      Double::Script script = Good();
      c.script(script);
      script.reword = reword;
      const Cli::ResultEvent result = ThroughNativeflash(script);
      EXPECT_EQ(result.exitCode, c.exitCode);
      if (c.kind == nullptr) {
        EXPECT_FALSE(result.failure) << result.failure->line;
        continue;
      }
      ASSERT_TRUE(result.failure);
      EXPECT_EQ(result.failure->kind, c.kind) << result.failure->line;
      EXPECT_NE(result.failure->line.find(c.line), std::string::npos) << result.failure->line;
    }
  }
}

// The C host's sink hears the reason; AppLogger's sink, set by a C++ host of the same library, does not.
TEST_F(CrossHost, TheReasonEntryBypassesAppLogger) {
  std::vector<std::string> appLogger;
  std::vector<std::string> cSink;
  nf_flasher* flasher = nf_create();  // installs the C interface's bridge
  nf_set_log_sink(
      [](void* context, const nf_log_entry* entry) {
        static_cast<std::vector<std::string>*>(context)->push_back(entry->messageUtf8);
      },
      &cSink);
  Core::Utils::AppLogger::SetSink([&](const Core::Utils::AppLogger::LogEntry& entry) {
    appLogger.push_back(Core::ToUtf8(entry.message));
  });
  Double::Script script = Good();
  script.startAnswers = {{1, Reason("/dev/ttyDOUBLE: No such file or directory", BLT_ERROR_PORT_NOT_FOUND)}};
  Double::Reset(script);
  const std::u16string port = Core::ToUtf16(kPort);
  EXPECT_EQ(nf_initialize_bootloader(flasher, reinterpret_cast<const uint16_t*>(port.data()), port.size(),
                                     nullptr, nullptr, nullptr, nullptr),
            NF_FALSE);
  nf_destroy(flasher);
  Core::Utils::AppLogger::SetSink({});
  nf_set_log_sink(nullptr, nullptr);
  EXPECT_EQ(cSink, (std::vector<std::string>{"reason: /dev/ttyDOUBLE: No such file or directory"}));
  ASSERT_FALSE(appLogger.empty());
  EXPECT_EQ(appLogger.back(),
            "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.");
  for (const std::string& message : appLogger) {
    EXPECT_NE(message.rfind("reason: ", 0), 0u) << message;
  }
}

}  // namespace
}  // namespace JobTest
