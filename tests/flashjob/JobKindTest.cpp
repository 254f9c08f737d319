// The kinds of a whole job over the library's double: a verify only (nothing erased or programmed, equal or
// different, the modes it may and may not take) and a flash only if changed (compared first in the library's
// precheck mode: nothing flashed when the ECU holds the image, else flashed and verified in the same
// session, whatever kept the comparison from being equal), with their progress.
#include <algorithm>
#include <string>
#include <vector>

#include "JobFixture.h"

namespace JobTest {
namespace {

using FlashJob::JobKind;
using FlashJob::JobOptions;
using FlashJob::JobResult;
using FlashJob::VerifyMode;

JobOptions JobOf(JobKind kind, VerifyMode mode = VerifyMode::Strong) {
  JobOptions options;
  options.kind = kind;
  options.verify = mode;
  return options;
}

std::vector<std::uint64_t> VerifyModesSet() {
  std::vector<std::uint64_t> modes;
  for (const Double::Call& call : Double::CallsOf("BltSessionSetVerifyMode")) {
    modes.push_back(call.args.at(0));
  }
  return modes;
}

const t_blt_verify_report kChunkDiffers{BLT_VERIFY_DIFFERS, 0x09, "CRC_32", 0, 0,
                                        kFirst + 0x123,     0x5A, 0x5B,     1, 0};
const Double::LastError kChunkDiffersReason{"verify at 0x08004123: expected 0x5A, read 0x5B",
                                            {BLT_ERROR_VERIFY_DIFFERS, 0, kFirst + 0x123}};

class Kinds : public JobFixture {};

TEST_F(Kinds, VerifyOnlyComparesWithoutErasingOrProgrammingAndCloses) {
  const JobResult result = RunJob(TwoSegments(), JobOf(JobKind::VerifyOnly));
  EXPECT_EQ(result.outcome, Outcome::Equal) << result.message;
  EXPECT_EQ(result.kind, JobKind::VerifyOnly);
  EXPECT_TRUE(FlashJob::Succeeded(result.outcome));
  EXPECT_EQ(CountOf("BltSessionClearMemory"), 0u);
  EXPECT_EQ(CountOf("BltSessionWriteData"), 0u);
  EXPECT_EQ(CountOf("BltFirmwareLoadFromFile"), 1u) << "the check's load only: FlashFirmware is not called";
  EXPECT_EQ(CountOf("BltSessionVerifyData"), 2u);
  EXPECT_EQ(CountOf("BltSessionStop"), 1u);
  EXPECT_EQ(VerifyModesSet(), (std::vector<std::uint64_t>{BLT_VERIFY_MODE_STRONG}));
  ASSERT_TRUE(result.verify);
  EXPECT_EQ(result.verify->checkedBytes, 2u * kLength);
  EXPECT_EQ(result.verify->strength, FlashJob::Strength::Strong);
  EXPECT_FALSE(result.precheck);
  // Progress: verify's bytes are the whole job.
  EXPECT_EQ(recorder.Phases(), (std::vector<Phase>{Phase::Verifying, Phase::Closing}));
  for (const ProgressEvent& event : recorder.events) {
    EXPECT_FALSE(event.precheck);
  }
  EXPECT_DOUBLE_EQ(recorder.events.back().overall, 1.0);
}

TEST_F(Kinds, VerifyOnlyOfADifferentEcuIsDifferentWithTheFirstDifference) {
  Double::Script script = TwoSegments();
  script.verifyAnswers = {{1, kChunkDiffers, kChunkDiffersReason}};
  const JobResult result = RunJob(script, JobOf(JobKind::VerifyOnly));
  EXPECT_EQ(result.outcome, Outcome::Different);
  EXPECT_FALSE(FlashJob::Succeeded(result.outcome));
  ASSERT_TRUE(result.verify);
  EXPECT_EQ(result.verify->differenceAddress, kFirst + 0x123);
  EXPECT_EQ(result.library.category, BLT_ERROR_VERIFY_DIFFERS);
  EXPECT_EQ(CountOf("BltSessionWriteData"), 0u);
  EXPECT_EQ(CountOf("BltSessionStop"), 1u);
}

// Verify-only in the other modes: each set for the verify, none refused before any session.
TEST_F(Kinds, VerifyOnlyTakesTheVerifyModesButNone) {
  for (const auto& [mode, library] : {std::pair{VerifyMode::Checksum, BLT_VERIFY_MODE_CHECKSUM},
                                      std::pair{VerifyMode::ReadBack, BLT_VERIFY_MODE_READBACK}}) {
    const JobResult result = RunJob(TwoSegments(), JobOf(JobKind::VerifyOnly, mode));
    EXPECT_EQ(result.outcome, Outcome::Equal) << result.message;
    EXPECT_EQ(VerifyModesSet(), (std::vector<std::uint64_t>{library}));
  }
  const JobResult none = RunJob(TwoSegments(), JobOf(JobKind::VerifyOnly, VerifyMode::None));
  EXPECT_EQ(none.outcome, Outcome::InvalidArgument);
  EXPECT_EQ(none.message, "a verify-only job needs a verify mode other than none");
  EXPECT_EQ(CountOf("BltSessionStart"), 0u);
}

TEST_F(Kinds, VerifyOnlyOfAnEcuThatCannotBeVerifiedSaysSo) {
  Double::Script script = TwoSegments();
  script.verifyAnswers = {{1,
                           {BLT_VERIFY_IMPOSSIBLE, 0, "", 0, 0, 0, 0, 0, 0, 0},
                           {"the ECU cannot be verified: it answers UPLOAD at 0x08004000 with ERR_PGM_ACTIVE",
                            {BLT_ERROR_ERROR_ANSWER, 0, 0x12}}}};
  const JobResult result = RunJob(script, JobOf(JobKind::VerifyOnly));
  EXPECT_EQ(result.outcome, Outcome::Unverifiable);
  EXPECT_EQ(result.library.detail, 0x12u);
  EXPECT_EQ(CountOf("BltSessionStop"), 1u);
}

TEST_F(Kinds, IfChangedLeavesTheFlashOutWhenTheEcuHoldsTheImage) {
  const JobResult result = RunJob(TwoSegments(), JobOf(JobKind::IfChanged));
  EXPECT_EQ(result.outcome, Outcome::AlreadyOnEcu) << result.message;
  EXPECT_TRUE(FlashJob::Succeeded(result.outcome));
  EXPECT_EQ(CountOf("BltFirmwareLoadFromFile"), 1u);
  EXPECT_EQ(CountOf("BltSessionClearMemory"), 0u);
  EXPECT_EQ(CountOf("BltSessionWriteData"), 0u);
  EXPECT_EQ(CountOf("BltSessionVerifyData"), 2u);
  EXPECT_EQ(CountOf("BltSessionStop"), 1u);
  EXPECT_EQ(VerifyModesSet(), (std::vector<std::uint64_t>{BLT_VERIFY_MODE_PRECHECK}));
  ASSERT_TRUE(result.precheck);
  EXPECT_TRUE(result.precheck->equal);
  ASSERT_TRUE(result.verify) << "the comparison that found the image there is the verify";
  EXPECT_EQ(result.verify->checkedBytes, 2u * kLength);
  EXPECT_EQ(result.verify->strength, FlashJob::Strength::Strong);
  EXPECT_EQ(recorder.Phases(), (std::vector<Phase>{Phase::Verifying, Phase::Closing}));
  for (const ProgressEvent& event : recorder.events) {
    EXPECT_EQ(event.precheck, event.phase == Phase::Verifying);
  }
  EXPECT_DOUBLE_EQ(recorder.events.back().overall, 1.0);
}

// What keeps the comparison from being equal, strongly: each is flashed, and verified as usual.
struct ChangeCase {
  const char* name;
  Double::VerifyAnswer first;  // the library's answer to the comparison's first chunk
  const char* finding;
};

void PrintTo(const ChangeCase& change, std::ostream* os) {
  *os << change.name;
}

class Changed : public JobFixture, public testing::WithParamInterface<ChangeCase> {};

TEST_P(Changed, IsFlashedAndVerifiedInTheSameSession) {
  Double::Script script = TwoSegments();
  script.verifyAnswers = {GetParam().first};
  const JobResult result = RunJob(script, JobOf(JobKind::IfChanged));
  EXPECT_EQ(result.outcome, Outcome::Flashed) << result.message;
  ASSERT_TRUE(result.precheck);
  EXPECT_FALSE(result.precheck->equal);
  EXPECT_EQ(result.precheck->finding, GetParam().finding);
  EXPECT_EQ(result.precheck->library.category, GetParam().first.error.info.category);
  EXPECT_EQ(CountOf("BltSessionReadData"), 0u) << "a change needs no confirming read";
  EXPECT_EQ(CountOf("BltSessionStart"), 1u);
  EXPECT_GT(CountOf("BltSessionWriteData"), 0u);
  // One chunk compared, then the image's two verified after programming.
  const std::vector<std::string> names = Double::CallNames();
  const auto firstWrite = std::find(names.begin(), names.end(), "BltSessionWriteData");
  EXPECT_EQ(std::count(names.begin(), firstWrite, "BltSessionVerifyData"), 1);
  EXPECT_EQ(std::count(firstWrite, names.end(), "BltSessionVerifyData"), 2);
  EXPECT_EQ(VerifyModesSet(), (std::vector<std::uint64_t>{BLT_VERIFY_MODE_PRECHECK, BLT_VERIFY_MODE_STRONG}));
  ASSERT_TRUE(result.verify);
  EXPECT_EQ(result.verify->checkedBytes, 2u * kLength) << "the verify after programming";
  // Progress never goes back, through the comparison, the flash and its verify.
  EXPECT_EQ(recorder.Phases(), (std::vector<Phase>{Phase::Verifying, Phase::Erasing, Phase::Programming,
                                                   Phase::Verifying, Phase::Closing}));
  double overall = 0;
  for (const ProgressEvent& event : recorder.events) {
    EXPECT_GE(event.overall, overall);
    overall = event.overall;
  }
  EXPECT_TRUE(recorder.events.front().precheck);
  EXPECT_FALSE(recorder.events.back().precheck);
  EXPECT_DOUBLE_EQ(recorder.events.back().overall, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    FlashJob, Changed,
    testing::Values(
        ChangeCase{
            "Differs", {1, kChunkDiffers, kChunkDiffersReason}, "the ECU's memory differs from the image"},
        ChangeCase{"CannotBeVerified",
                   {1,
                    {BLT_VERIFY_IMPOSSIBLE, 0, "", 0, 0, 0, 0, 0, 0, 0},
                    {"the ECU cannot be verified: it answers UPLOAD at 0x08004000 with ERR_PGM_ACTIVE",
                     {BLT_ERROR_ERROR_ANSWER, 0, 0x12}}},
                   "the ECU cannot be verified"},
        ChangeCase{"OnlyAnAdditiveSum",
                   {0, {BLT_VERIFY_EQUAL, 0x01, "ADD_11", kLength, 0, 0, 0, 0, 2, kLength}, {}},
                   "checked by ADD_11 checksum only: errors that cancel are not caught"},
        ChangeCase{"NoAnswer",
                   {1,
                    {BLT_VERIFY_FAILED, 0, "", 0, 0, 0, 0, 0, 0, 0},
                    {"BUILD_CHECKSUM at 0x08004000: no answer within 10000 ms", {BLT_ERROR_NO_ANSWER, 0, 0}}},
                   "the comparison failed"}),
    [](const testing::TestParamInfo<ChangeCase>& param) { return param.param.name; });

TEST_F(Kinds, IfChangedEndsAtALibraryThatContradictsItself) {
  Double::Script script = TwoSegments();
  script.verifyAnswers = {{0, {BLT_VERIFY_EQUAL, 0x09, "CRC_32", 10, 0, 0, 0, 0, 1, 0}, {}}};
  const JobResult result = RunJob(script, JobOf(JobKind::IfChanged));
  EXPECT_EQ(result.outcome, Outcome::Internal);
  EXPECT_EQ(CountOf("BltSessionWriteData"), 0u) << "nothing is flashed on an answer that cannot be";
  EXPECT_EQ(CountOf("BltSessionStop"), 1u);
}

TEST_F(Kinds, IfChangedStoppedWhileComparingFlashesNothing) {
  recorder.stopAt = [](const ProgressEvent& event) { return event.precheck && event.bytesDone > 0; };
  const JobResult result = RunJob(TwoSegments(), JobOf(JobKind::IfChanged));
  EXPECT_EQ(result.outcome, Outcome::Stopped);
  EXPECT_EQ(result.phase, Phase::Verifying);
  EXPECT_EQ(CountOf("BltSessionWriteData"), 0u);
  EXPECT_EQ(CountOf("BltSessionStop"), 1u);
}

// The skip ranges count for the comparison as for verify: the bytes a bootloader writes itself are no change.
TEST_F(Kinds, IfChangedComparesTheImageLessTheSkipRanges) {
  JobOptions options = JobOf(JobKind::IfChanged);
  options.verifySkips = {{kFirst, kLength}};
  const JobResult result = RunJob(TwoSegments(), options);
  EXPECT_EQ(result.outcome, Outcome::AlreadyOnEcu) << result.message;
  const std::vector<Double::Call> verifies = Double::CallsOf("BltSessionVerifyData");
  ASSERT_EQ(verifies.size(), 1u);
  EXPECT_EQ(verifies[0].args, (std::vector<std::uint64_t>{kSecond, kLength}));
  ASSERT_TRUE(result.verify);
  EXPECT_EQ(result.verify->skippedBytes, kLength);
}

TEST_F(Kinds, AreNamed) {
  EXPECT_EQ(FlashJob::JobKindName(JobKind::Flash), "flash");
  EXPECT_EQ(FlashJob::JobKindName(JobKind::VerifyOnly), "verify-only");
  EXPECT_EQ(FlashJob::JobKindName(JobKind::IfChanged), "if-changed");
}

}  // namespace
}  // namespace JobTest
