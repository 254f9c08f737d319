// The flash job over the library's double: the order of the whole job, what every library answer comes out
// as (the same, whatever the wording of the library's reasons), the image checked before and compared after
// the component's load, the progress of every phase, a stop by the host in each, and the verify modes.
#include <algorithm>
#include <string>
#include <vector>

#include "JobFixture.h"

namespace JobTest {
namespace {

using FlashJob::JobOptions;
using FlashJob::JobResult;
using FlashJob::VerifyMode;

// Runs whole flash jobs against a scripted double of the library and checks the result, the
// recorded library calls and the recorded progress. A test takes a Double::Script, usually from
// TwoSegments(), changes the answers it is about and hands it to RunJob, then reads the JobResult
// and the double's call log; the recorder collects the events and can ask for a stop. The last
// tests call the job's steps themselves, so there Double::Reset has to install the script before
// the first step. Reason packs a text, category, system code and detail into the error that a
// scripted answer carries.
Double::LastError Reason(const char* text, std::uint32_t category, std::int32_t systemCode = 0,
                         std::uint32_t detail = 0) {
  return {text, {category, systemCode, detail}};
}

// Gives the position of the first `name` at or after `from`, or -1 when there is none. As -1 is
// less than every real position, a missing call counts as an early one in a comparison, so
// presence is a separate check, as for BltFirmwareTerminate below. `from` must not exceed
// names.size().
std::ptrdiff_t IndexOf(const std::vector<std::string>& names, const std::string& name, std::size_t from = 0) {
  const auto found = std::find(names.begin() + static_cast<std::ptrdiff_t>(from), names.end(), name);
  return found == names.end() ? -1 : found - names.begin();
}

class Job : public JobFixture {};

TEST_F(Job, ChecksTheFileBeforeTheSessionThenFlashesVerifiesAndCloses) {
  const JobResult result = RunJob(TwoSegments());
  EXPECT_EQ(result.outcome, Outcome::Flashed) << result.message;
  EXPECT_EQ(result.image.segments, 2u);
  EXPECT_EQ(result.image.bytes, 2u * kLength);
  const std::vector<std::string> names = Double::CallNames();
  // The check: the file loaded and the module terminated before the session is set up.
  const std::ptrdiff_t checked = IndexOf(names, "BltFirmwareTerminate");
  ASSERT_GE(checked, 0);
  EXPECT_LT(IndexOf(names, "BltFirmwareLoadFromFile"), checked);
  EXPECT_LT(checked, IndexOf(names, "BltSessionInit"));
  // The component loads it again, programs, then the job verifies each segment and the session ends.
  EXPECT_EQ(CountOf("BltFirmwareLoadFromFile"), 2u);
  // One verify call per segment, with args holding the address and then the length. The size is an
  // ASSERT because both elements are indexed afterwards.
  const std::vector<Double::Call> verifies = Double::CallsOf("BltSessionVerifyData");
  ASSERT_EQ(verifies.size(), 2u);
  EXPECT_EQ(verifies[0].args, (std::vector<std::uint64_t>{kFirst, kLength}));
  EXPECT_EQ(verifies[0].data, Double::MakeSegment(kFirst, kLength).data);
  EXPECT_EQ(verifies[1].args, (std::vector<std::uint64_t>{kSecond, kLength}));
  EXPECT_LT(IndexOf(names, "BltSessionWriteData"), IndexOf(names, "BltSessionVerifyData"));
  EXPECT_LT(IndexOf(names, "BltSessionVerifyData"), IndexOf(names, "BltSessionStop"));
  // The stop's result is asked for after the stop itself, and no library call may follow it.
  EXPECT_EQ(names.back(), "BltSessionGetStopResult");
  ASSERT_TRUE(result.verify);
  EXPECT_EQ(result.verify->strength, FlashJob::Strength::Strong);
  // Summed over both verify calls, each of which confirms one segment of kLength bytes.
  EXPECT_EQ(result.verify->checksummedBytes, 2u * kLength);
  EXPECT_EQ(result.verify->checksumName, "CRC_32");
  EXPECT_EQ(recorder.connected, 1u);
  EXPECT_EQ(recorder.messages, (std::vector<std::u16string>{u"Programming complete."}));
}

TEST_F(Job, TellsWhereTheFilesRecordsOverlapWithDifferentData) {
  Double::Script script = TwoSegments();
  script.overlap = kFirst + 0x10;
  const JobResult result = RunJob(script);
  EXPECT_EQ(result.outcome, Outcome::Flashed) << result.message;
  EXPECT_EQ(result.image.overlap, kFirst + 0x10);
  EXPECT_FALSE(RunJob(TwoSegments()).image.overlap);
}

// One library answer, scripted, and what the whole job makes of it.
struct AnswerCase {
  // Also becomes the test's name through the lambda that ends the instantiation, so it has to be
  // unique and made of ASCII letters, digits and underscores.
  const char* name;
  std::function<void(Double::Script&)> script;
  Outcome outcome;
  Phase phase;
  std::uint32_t category;  // of the library's failure the result names
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. A failure then prints the case's name and not a dump of the object's bytes.
void PrintTo(const AnswerCase& answer, std::ostream* os) {
  *os << answer.name;
}

// A verify that found a difference. The address and the two byte values, 0x5A expected and 0x5B
// read, agree with the text scripted beside it in VerifyFindsADifference. OneWord copies this
// report and moves the address.
const t_blt_verify_report kDiffers{BLT_VERIFY_DIFFERS, 0x09, "CRC_32", 0, 600, 0x08004123, 0x5A, 0x5B, 1, 0};

class LibraryAnswer : public JobFixture, public testing::WithParamInterface<AnswerCase> {};

// Each answer twice: with the library's texts, and with every text worded otherwise. The outcome, its phase
// and the category do not change: nothing is decided from the wording.
TEST_P(LibraryAnswer, DecidesTheOutcomeWhateverTheWording) {
  // Empty during the first pass, which fills it; the second pass is compared with it.
  std::optional<JobResult> plain;
  for (const bool reword : {false, true}) {
    Double::Script script = TwoSegments();
    GetParam().script(script);
    script.reword = reword;
    const JobResult result = RunJob(script);
    EXPECT_EQ(result.outcome, GetParam().outcome) << "reworded: " << reword << ", " << result.message;
    EXPECT_EQ(result.phase, GetParam().phase) << "reworded: " << reword;
    EXPECT_EQ(result.library.category, GetParam().category) << "reworded: " << reword;
    if (plain) {
      // The library's reason is handed on as it came, so it changes with the wording, while the
      // job's own message must stay the same and therefore cannot quote that reason.
      EXPECT_EQ(result.library.reason, Double::Reworded(plain->library.reason));
      EXPECT_EQ(result.message, plain->message);
    } else {
      plain = result;
    }
    // In the Connecting case the one start is refused and leaves nothing to stop: 1 start less 1
    // gives 0 stops. When the file fails its first check no session is started, so 0 equals 0.
    // Everywhere else a start that succeeded needs its stop, whichever phase failed.
    EXPECT_EQ(CountOf("BltSessionStop"), CountOf("BltSessionStart") - (GetParam().phase == Phase::Connecting))
        << "every started session is stopped";
  }
}

// An answer pairs the call's return value, 0 for success and 1 for failure, with the error that
// goes with it. Answers are used up in call order, so a case scripts the good ones that come
// before the one it is about.
INSTANTIATE_TEST_SUITE_P(
    FlashJob, LibraryAnswer,
    testing::Values(
        AnswerCase{"StartRefusedPortNotFound",
                   [](Double::Script& s) {
                     s.startAnswers = {
                         {1, Reason("/dev/ttyUSB9: No such file or directory", BLT_ERROR_PORT_NOT_FOUND, 2)}};
                   },
                   Outcome::CannotConnect, Phase::Connecting, BLT_ERROR_PORT_NOT_FOUND},
        AnswerCase{"FileMalformed",
                   [](Double::Script& s) {
                     // A single load answer meets the job's own check, which is the first load.
                     // The session is not set up yet, hence FileRefused in phase Checking.
                     s.loadAnswers.push_back(Double::LoadFails(Reason(
                         "demo.srec: line 2: checksum 0xC3, expected 0x8A", BLT_ERROR_FILE_MALFORMED, 0, 2)));
                   },
                   Outcome::FileRefused, Phase::Checking, BLT_ERROR_FILE_MALFORMED},
        AnswerCase{"FileWithoutData",
                   [](Double::Script& s) {
                     // The load itself succeeds but brings no segment. The script names no error
                     // here, yet the result has to carry the category for a file without data.
                     s.loadAnswers.push_back(Double::LoadSucceeds(std::vector<Double::ScriptedSegment>{}));
                   },
                   Outcome::FileRefused, Phase::Checking, BLT_ERROR_FILE_NO_DATA},
        AnswerCase{"EraseRefused",
                   [](Double::Script& s) {
                     s.clearAnswers = {{1, Reason("PROGRAM_CLEAR at 0x08004000: error 0x31 ERR_GENERIC",
                                                  BLT_ERROR_ERROR_ANSWER, 0, 0x31)}};
                   },
                   Outcome::ProgrammingFailed, Phase::Erasing, BLT_ERROR_ERROR_ANSWER},
        AnswerCase{"WriteLineLost",
                   [](Double::Script& s) {
                     // The first block is written and the second fails, so the job is already in
                     // Programming when the line goes.
                     s.writeAnswers = {
                         {0, {}}, {1, Reason("/dev/ttyUSB0: Input/output error", BLT_ERROR_LINE_LOST, 5)}};
                   },
                   Outcome::ProgrammingFailed, Phase::Programming, BLT_ERROR_LINE_LOST},
        AnswerCase{"FileChangedBeforeTheComponentsLoad",
                   [](Double::Script& s) {
                     // The first answer serves the job's check, the second the component's load.
                     // The second image has one segment, a byte longer than the first one checked,
                     // so it no longer matches. The library itself reported no failure, hence
                     // BLT_ERROR_NONE.
                     s.loadAnswers.push_back(Double::LoadSucceeds());
                     s.loadAnswers.push_back(
                         Double::LoadSucceeds(std::vector{Double::MakeSegment(kFirst, kLength + 1)}));
                   },
                   Outcome::FileChanged, Phase::Checking, BLT_ERROR_NONE},
        AnswerCase{"FileBrokenBeforeTheComponentsLoad",
                   [](Double::Script& s) {
                     // The same failed load would be FileRefused at the check. Here the file has
                     // already passed once, so its failure at the second load counts as a change,
                     // and the library's category is still kept.
                     s.loadAnswers.push_back(Double::LoadSucceeds());
                     s.loadAnswers.push_back(Double::LoadFails(
                         Reason("demo.srec: No such file or directory", BLT_ERROR_FILE_NOT_FOUND, 2)));
                   },
                   Outcome::FileChanged, Phase::Checking, BLT_ERROR_FILE_NOT_FOUND},
        AnswerCase{"VerifyFindsADifference",
                   [](Double::Script& s) {
                     // The report's BLT_VERIFY_DIFFERS selects the outcome, not the category:
                     // FailureReportedEqual below has BLT_ERROR_STATE as well and ends as
                     // Internal.
                     s.verifyAnswers = {
                         {1, kDiffers,
                          Reason("verify at 0x08004123: expected 0x5A, read 0x5B", BLT_ERROR_STATE)}};
                   },
                   Outcome::VerifyDiffers, Phase::Verifying, BLT_ERROR_STATE},
        AnswerCase{"VerifyImpossible",
                   [](Double::Script& s) {
                     s.verifyAnswers = {
                         {1,
                          {BLT_VERIFY_IMPOSSIBLE, 0, "", 0, 0, 0, 0, 0, 0, 0},
                          Reason("the ECU cannot be verified: it answers UPLOAD with ERR_PGM_ACTIVE",
                                 BLT_ERROR_ERROR_ANSWER, 0, 0x12)}};
                   },
                   Outcome::Unverifiable, Phase::Verifying, BLT_ERROR_ERROR_ANSWER},
        AnswerCase{"VerifyWithoutAnswer",
                   [](Double::Script& s) {
                     // The verify broke off after part of the segment had been confirmed. That is
                     // VerifyFailed, which says nothing about whether the memory differs, unlike
                     // VerifyDiffers.
                     s.verifyAnswers = {
                         {1,
                          {BLT_VERIFY_FAILED, 0x09, "CRC_32", 512, 0, 0, 0, 0, 1, 0},
                          Reason("UPLOAD at 0x08004200: no answer within 1000 ms", BLT_ERROR_NO_ANSWER)}};
                   },
                   Outcome::VerifyFailed, Phase::Verifying, BLT_ERROR_NO_ANSWER},
        AnswerCase{"EqualWithoutEveryByteConfirmed",
                   [](Double::Script& s) {
                     // The call succeeds and says equal, but accounts for only 999 bytes, short of
                     // the whole segment. The job adds the count up itself and does not take the
                     // word "equal" for it.
                     s.verifyAnswers = {{0, {BLT_VERIFY_EQUAL, 0x09, "CRC_32", 999, 0, 0, 0, 0, 1, 0}, {}}};
                   },
                   Outcome::Internal, Phase::Verifying, BLT_ERROR_NONE},
        AnswerCase{"EqualWithADifferenceReported",
                   [](Double::Script& s) {
                     // Return value and report contradict each other: success, yet a difference.
                     // Neither is believed, so the result is Internal and neither Flashed nor
                     // VerifyDiffers.
                     s.verifyAnswers = {{0, kDiffers, {}}};
                   },
                   Outcome::Internal, Phase::Verifying, BLT_ERROR_NONE},
        AnswerCase{"FailureReportedEqual",
                   [](Double::Script& s) {
                     // The reverse contradiction: the call fails while its report says equal. The
                     // outcome is Internal again, but the category of the failed call stays in the
                     // result.
                     s.verifyAnswers = {{1,
                                         {BLT_VERIFY_EQUAL, 0x09, "CRC_32", 1000, 0, 0, 0, 0, 1, 0},
                                         Reason("no reason", BLT_ERROR_STATE)}};
                   },
                   Outcome::Internal, Phase::Verifying, BLT_ERROR_STATE},
        AnswerCase{
            "AnAdditiveSumAloneInModeStrong",
            [](Double::Script& s) {
              // All 1000 bytes are reported equal, but by an additive sum. The default mode asks
              // for a strong check, so the job ends as Unverifiable although no call failed.
              s.verifyAnswers = {{0, {BLT_VERIFY_EQUAL, 0x01, "ADD_11", 1000, 0, 0, 0, 0, 2, 1000}, {}}};
            },
            Outcome::Unverifiable, Phase::Verifying, BLT_ERROR_NONE},
        AnswerCase{"EndOfProgrammingRefused",
                   [](Double::Script& s) {
                     // A refused end of programming makes the job fail, although writing and
                     // verifying went through. A refused reset, in the next case, leaves the flash
                     // complete and only adds a warning.
                     s.stopResult = BLT_STOP_END_REFUSED;
                     s.stopError = Reason("PROGRAM (end of programming): error 0x32 ERR_VERIFY",
                                          BLT_ERROR_ERROR_ANSWER, 0, 0x32);
                   },
                   Outcome::EndRefused, Phase::Closing, BLT_ERROR_ERROR_ANSWER},
        AnswerCase{"ResetRefused",
                   [](Double::Script& s) {
                     s.stopResult = BLT_STOP_RESET_REFUSED;
                     s.stopError =
                         Reason("PROGRAM_RESET: error 0x31 ERR_GENERIC", BLT_ERROR_ERROR_ANSWER, 0, 0x31);
                   },
                   Outcome::FlashedWithWarning, Phase::Closing, BLT_ERROR_ERROR_ANSWER},
        AnswerCase{"UnknownStopResult", [](Double::Script& s) { s.stopResult = 7; }, Outcome::Internal,
                   Phase::Closing, BLT_ERROR_NONE},
        AnswerCase{"VerifyModeRefused",
                   [](Double::Script& s) {
                     // Setting the verify mode has no answer list of its own: its return value is
                     // scripted here, and the reason comes from the session's last error and error
                     // info. No verify can follow, so the job is Unverifiable.
                     s.verifyModeResult = 1;
                     s.sessionLastError = "BltSessionSetVerifyMode: not offered";
                     s.sessionErrorInfo = {BLT_ERROR_STATE, 0, 0};
                   },
                   Outcome::Unverifiable, Phase::Verifying, BLT_ERROR_STATE}),
    [](const testing::TestParamInfo<AnswerCase>& param) { return param.param.name; });

// The two images have the same addresses and lengths and differ in one bit of the second segment,
// so only a comparison of the contents can tell them apart. It has to happen before the erase,
// since afterwards the old program would be gone.
TEST_F(Job, ChangedImageIsNeverProgrammed) {
  Double::Script script = TwoSegments();
  std::vector<Double::ScriptedSegment> changed = script.segments;
  changed[1].data[500] ^= 0x01;
  script.loadAnswers.push_back(Double::LoadSucceeds());
  script.loadAnswers.push_back(Double::LoadSucceeds(changed));
  const JobResult result = RunJob(script);
  EXPECT_EQ(result.outcome, Outcome::FileChanged);
  EXPECT_EQ(result.message, "the file changed while it was being flashed");
  EXPECT_EQ(CountOf("BltSessionClearMemory"), 0u);
  EXPECT_EQ(CountOf("BltSessionWriteData"), 0u);
  // The session was already open when the change was found, so it still has to be closed.
  EXPECT_EQ(CountOf("BltSessionStop"), 1u);
  EXPECT_TRUE(recorder.events.empty() || recorder.events.back().phase != Phase::Erasing);
  // What the job reports is the checked image.
  EXPECT_EQ(result.image.bytes, 2u * kLength);
}

TEST_F(Job, ProgressGoesThroughEveryPhaseByBytes) {
  const JobResult result = RunJob(TwoSegments());
  ASSERT_EQ(result.outcome, Outcome::Flashed);
  EXPECT_EQ(recorder.Phases(),
            (std::vector<Phase>{Phase::Erasing, Phase::Programming, Phase::Verifying, Phase::Closing}));
  double overall = 0;
  for (const ProgressEvent& event : recorder.events) {
    EXPECT_GE(event.overall, overall) << "never backwards";
    overall = event.overall;
    EXPECT_LE(event.bytesDone, event.bytesTotal);
    // Erasing and programming are reported by the component as percentages. Verifying and closing
    // are the job's own phases, and their events carry no percentage.
    const bool component = event.phase == Phase::Erasing || event.phase == Phase::Programming;
    EXPECT_EQ(event.componentPercent.has_value(), component);
    if (event.phase != Phase::Closing) {
      EXPECT_EQ(event.bytesTotal, 2u * kLength);
    }
  }
  EXPECT_DOUBLE_EQ(recorder.events.back().overall, 1.0);
  // Each phase counts its bytes: erasing and programming a third each, verify the last third.
  const auto firstOf = [&](Phase phase) {
    return *std::find_if(recorder.events.begin(), recorder.events.end(),
                         [&](const ProgressEvent& event) { return event.phase == phase; });
  };
  const auto lastOf = [&](Phase phase) {
    return *std::find_if(recorder.events.rbegin(), recorder.events.rend(),
                         [&](const ProgressEvent& event) { return event.phase == phase; });
  };
  EXPECT_EQ(firstOf(Phase::Erasing).componentPercent, 0);
  // The erase ends at all of its bytes: the component's 50 after its last erased block is the erase's.
  EXPECT_EQ(lastOf(Phase::Erasing).componentPercent, 50);
  EXPECT_EQ(lastOf(Phase::Erasing).bytesDone, 2u * kLength);
  // Overall is the number of finished phases plus the share of bytes done in the current one, over
  // three: (0 + 1) / 3 at the end of the erase, (1 + 1) / 3 at the end of programming. The first
  // verify event stands at 2/3, so nothing is verified yet.
  EXPECT_DOUBLE_EQ(lastOf(Phase::Erasing).overall, 1.0 / 3);
  // Programming's first event comes after its first block (at most 256 bytes, as the percentage tells).
  EXPECT_GT(firstOf(Phase::Programming).overall, 1.0 / 3);
  // The bytes are worked back from a whole percentage that was rounded down, so they may come out
  // below the block's real size but not above it.
  EXPECT_LE(firstOf(Phase::Programming).bytesDone, 256u);
  EXPECT_EQ(lastOf(Phase::Programming).bytesDone, 2u * kLength);
  EXPECT_DOUBLE_EQ(lastOf(Phase::Programming).overall, 2.0 / 3);
  EXPECT_DOUBLE_EQ(firstOf(Phase::Verifying).overall, 2.0 / 3);
  EXPECT_EQ(lastOf(Phase::Verifying).bytesDone, 2u * kLength);
}

// The bound is inclusive, as the test compares with >=: 0 stops at the phase's first event, 1 at
// the first event with a byte done. The two counts are taken after the job has ended, so they also
// show that no further call was made on the way out.
struct StopCase {
  const char* name;
  Phase phase;  // the host stops at its first event with more than `afterBytes` done
  std::uint64_t afterBytes;
  unsigned writes;    // WriteData calls made by then
  unsigned verifies;  // VerifyData calls
};

void PrintTo(const StopCase& stop, std::ostream* os) {
  *os << stop.name;
}

class HostStop : public JobFixture, public testing::WithParamInterface<StopCase> {};

TEST_P(HostStop, EndsTheJobThereAndClosesTheSession) {
  // The recorder asks this for the events as they arrive, and true requests the stop, so it has to
  // be set before RunJob.
  recorder.stopAt = [&](const ProgressEvent& event) {
    return event.phase == GetParam().phase && event.bytesDone >= GetParam().afterBytes;
  };
  const JobResult result = RunJob(TwoSegments());
  EXPECT_EQ(result.outcome, Outcome::Stopped);
  EXPECT_EQ(result.phase, GetParam().phase);
  EXPECT_EQ(CountOf("BltSessionWriteData"), GetParam().writes);
  EXPECT_EQ(CountOf("BltSessionVerifyData"), GetParam().verifies);
  EXPECT_EQ(CountOf("BltSessionStop"), 1u);
}

// Stopping at the first erase event leaves no write. In Programming one block is written before an
// event has bytes. In Verifying all 8 blocks of both segments are written, and the second
// segment's verify is not called.
INSTANTIATE_TEST_SUITE_P(FlashJob, HostStop,
                         testing::Values(StopCase{"Erasing", Phase::Erasing, 0, 0, 0},
                                         StopCase{"Programming", Phase::Programming, 1, 1, 0},
                                         StopCase{"Verifying", Phase::Verifying, 1, 8, 1}),
                         [](const testing::TestParamInfo<StopCase>& param) { return param.param.name; });

struct ModeCase {
  const char* name;
  VerifyMode mode;
  t_blt_verify_report report;
  Outcome outcome;
  std::optional<std::uint32_t> libraryMode;  // what the library was set to for verify; none: no verify
  FlashJob::Strength strength;
};

void PrintTo(const ModeCase& mode, std::ostream* os) {
  *os << mode.name;
}

class Mode : public JobFixture, public testing::WithParamInterface<ModeCase> {};

// Scripts one report for the run and changes only the mode asked for. Without a verify the library
// must not even be given a mode, and result.verify stays empty. With one, result.verify is filled
// in even when the outcome is Unverifiable, so the host can still see how weak the check was.
TEST_P(Mode, IsSetForTheVerifyAndJudgesItsStrength) {
  Double::Script script = TwoSegments();
  script.verifyReport = GetParam().report;
  JobOptions options;
  options.verify = GetParam().mode;
  const JobResult result = RunJob(script, options);
  EXPECT_EQ(result.outcome, GetParam().outcome) << result.message;
  const std::vector<Double::Call> modes = Double::CallsOf("BltSessionSetVerifyMode");
  if (GetParam().libraryMode) {
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes.back().args.at(0), *GetParam().libraryMode);
    ASSERT_TRUE(result.verify);
    EXPECT_EQ(result.verify->strength, GetParam().strength);
    EXPECT_EQ(result.verify->mode, GetParam().mode);
  } else {
    EXPECT_TRUE(modes.empty());
    EXPECT_EQ(CountOf("BltSessionVerifyData"), 0u);
    EXPECT_FALSE(result.verify);
  }
}

const t_blt_verify_report kCrc{BLT_VERIFY_EQUAL,           0x09, "CRC_32", 0, 0, 0, 0, 0,
                               BLT_VERIFY_STRENGTH_STRONG, 0};
const t_blt_verify_report kAdd{BLT_VERIFY_EQUAL, 0x01, "ADD_11", 0, 0, 0, 0, 0, BLT_VERIFY_STRENGTH_WEAK, 0};
// No checksum type or name: the bytes themselves are read and compared, which counts as strong.
const t_blt_verify_report kRead{BLT_VERIFY_EQUAL, 0, "", 0, 0, 0, 0, 0, BLT_VERIFY_STRENGTH_STRONG, 0};

// kAdd appears twice with different outcomes: the same weak report is refused in mode Strong and
// accepted in mode Checksum, where the result still says Weak. None is given a good report that
// must go unused.
INSTANTIATE_TEST_SUITE_P(
    FlashJob, Mode,
    testing::Values(ModeCase{"StrongByCrc", VerifyMode::Strong, kCrc, Outcome::Flashed,
                             BLT_VERIFY_MODE_STRONG, FlashJob::Strength::Strong},
                    ModeCase{"StrongRefusesAnAdditiveSum", VerifyMode::Strong, kAdd, Outcome::Unverifiable,
                             BLT_VERIFY_MODE_STRONG, FlashJob::Strength::Weak},
                    ModeCase{"ChecksumTakesAnAdditiveSumAsWeak", VerifyMode::Checksum, kAdd, Outcome::Flashed,
                             BLT_VERIFY_MODE_CHECKSUM, FlashJob::Strength::Weak},
                    ModeCase{"ReadBack", VerifyMode::ReadBack, kRead, Outcome::Flashed,
                             BLT_VERIFY_MODE_READBACK, FlashJob::Strength::Strong},
                    ModeCase{"None", VerifyMode::None, kCrc, Outcome::Flashed, std::nullopt,
                             FlashJob::Strength::None}),
    [](const testing::TestParamInfo<ModeCase>& param) { return param.param.name; });

// RunJob without options verifies in mode Strong. The message names the checksum from the report.
// Such a sum misses changes that cancel: bytes 0x10 and 0x20 turned into 0x11 and 0x1F both add up
// to 0x30.
TEST_F(Job, AnAdditiveSumAloneIsNamedInModeStrong) {
  Double::Script script = TwoSegments();
  script.verifyReport = kAdd;
  const JobResult result = RunJob(script);
  EXPECT_EQ(result.outcome, Outcome::Unverifiable);
  EXPECT_EQ(result.message, "checked by ADD_11 checksum only: errors that cancel are not caught");
}

struct SkipCase {
  const char* name;
  std::vector<FlashJob::AddressRange> skips;
  VerifyMode mode;
  Outcome outcome;
  const char* message;
};

void PrintTo(const SkipCase& skip, std::ostream* os) {
  *os << skip.name;
}

class Skips : public JobFixture, public testing::WithParamInterface<SkipCase> {};

// Skip ranges are judged before the session is set up, so a refused job makes no BltSessionInit
// call. The accepted cases expect an empty message.
TEST_P(Skips, ThatLeaveNothingOrRunPastTheTopAreRefusedBeforeTheSession) {
  JobOptions options;
  options.verify = GetParam().mode;
  options.verifySkips = GetParam().skips;
  const JobResult result = RunJob(TwoSegments(), options);
  EXPECT_EQ(result.outcome, GetParam().outcome);
  EXPECT_EQ(result.message, GetParam().message);
  if (GetParam().outcome == Outcome::InvalidArgument) {
    EXPECT_EQ(CountOf("BltSessionInit"), 0u) << "nothing reaches the ECU";
  }
}

// A range is a start and a length. 0xFFFFFF00 with 0x100 ends exactly at 0xFFFFFFFF and is
// accepted; with 0x101 its last byte would be 0x100000000, one too far, and the message gives that
// length in decimal, 257. AllButOneByte starts its second range at kSecond + 1, so the byte at
// kSecond is left and that is enough to verify. With mode None nothing would be verified anyway,
// so skipping everything is no error.
INSTANTIATE_TEST_SUITE_P(
    FlashJob, Skips,
    testing::Values(SkipCase{"EveryByte",
                             {{0, 0xFFFFFFFF}},
                             VerifyMode::Strong,
                             Outcome::InvalidArgument,
                             "the skip ranges leave no byte of the image to verify"},
                    SkipCase{"BothSegmentsApart",
                             {{kFirst, kLength}, {kSecond, kLength}},
                             VerifyMode::Checksum,
                             Outcome::InvalidArgument,
                             "the skip ranges leave no byte of the image to verify"},
                    SkipCase{"PastTheTop",
                             {{0xFFFFFF00, 0x101}},
                             VerifyMode::Strong,
                             Outcome::InvalidArgument,
                             "the skip range 0xFFFFFF00:257 runs past 0xFFFFFFFF"},
                    SkipCase{"UpToTheTop", {{0xFFFFFF00, 0x100}}, VerifyMode::Strong, Outcome::Flashed, ""},
                    SkipCase{
                        "EveryByteWithoutVerify", {{0, 0xFFFFFFFF}}, VerifyMode::None, Outcome::Flashed, ""},
                    SkipCase{"AllButOneByte",
                             {{kFirst, kLength}, {kSecond + 1, kLength}},
                             VerifyMode::Strong,
                             Outcome::Flashed,
                             ""}),
    [](const testing::TestParamInfo<SkipCase>& param) { return param.param.name; });

// `changed` must not be empty, its lowest address comes first because the test reports the front
// as the first difference, and each address must lie in the first segment. An empty `word` goes
// with 0 bytes: the differences are not confined to one word.
struct WordCase {
  const char* name;
  std::vector<std::uint32_t> changed;  // addresses the ECU holds otherwise
  std::optional<std::uint32_t> word;
  unsigned bytes;
};

void PrintTo(const WordCase& word, std::ostream* os) {
  *os << word.name;
}

class OneWord : public JobFixture, public testing::WithParamInterface<WordCase> {};

// The ECU's memory as the double reads it back, differing where the case says; the library's verify of the
// first segment names the first difference.
TEST_P(OneWord, CountsTheDifferingBytesOfTheWord) {
  Double::Script script = TwoSegments();
  script.memoryAddress = kFirst;
  script.memory = script.segments[0].data;
  for (const std::uint32_t address : GetParam().changed) {
    // Flipping the lowest bit guarantees that the byte differs, whatever its value in the image.
    script.memory[address - kFirst] ^= 0x01;
  }
  t_blt_verify_report differs = kDiffers;
  differs.mismatchAddress = GetParam().changed.front();
  script.verifyAnswers = {{1, differs, Reason("verify at ...", BLT_ERROR_STATE)}};
  const JobResult result = RunJob(script);
  EXPECT_EQ(result.outcome, Outcome::VerifyDiffers);
  ASSERT_TRUE(result.verify);
  EXPECT_EQ(result.verify->onlyWord, GetParam().word);
  EXPECT_EQ(result.verify->bytesDifferingInWord, GetParam().bytes);
  EXPECT_EQ(result.verify->differenceAddress, GetParam().changed.front());
}

// A word is four bytes on a four-byte boundary: 0x08004189 belongs to the word at 0x08004188, and
// so does 0x0800418B. 0x0800418C starts the next word, so in TwoWords the job must look beyond the
// first differing word to give up the claim of a single one.
INSTANTIATE_TEST_SUITE_P(
    FlashJob, OneWord,
    testing::Values(WordCase{"OneByte", {0x08004189}, 0x08004188, 1},
                    WordCase{"TwoBytes", {0x08004188, 0x0800418B}, 0x08004188, 2},
                    WordCase{"FourBytes", {0x08004188, 0x08004189, 0x0800418A, 0x0800418B}, 0x08004188, 4},
                    WordCase{"TwoWords", {0x08004188, 0x0800418C}, std::nullopt, 0}),
    [](const testing::TestParamInfo<WordCase>& param) { return param.param.name; });

// Start, Flash, Verify and Close called one by one on an open session. Flash with mode None leaves
// the verify to a later call, which may choose its own mode and skips.
TEST_F(Job, StepsAsTheCInterfaceUsesThem) {
  Double::Reset(TwoSegments());
  Native::NativeFlasher flasher;
  FlashJob::Job job(flasher, recorder);
  ASSERT_TRUE(job.Start(kPort, {}));
  EXPECT_TRUE(job.Started());
  ASSERT_TRUE(job.Flash(kFile, VerifyMode::None, {}));
  EXPECT_EQ(CountOf("BltSessionVerifyData"), 0u);
  // Skipping the first 10 bytes moves the start of the first verify call to kFirst + 10 and
  // shortens it to kLength - 10.
  ASSERT_TRUE(job.Verify(VerifyMode::ReadBack, {{kFirst, 10}}));
  EXPECT_EQ(Double::VerifyMode(), BLT_VERIFY_MODE_READBACK);
  ASSERT_TRUE(job.Result().verify);
  EXPECT_EQ(job.Result().verify->skippedBytes, 10u);
  EXPECT_EQ(Double::CallsOf("BltSessionVerifyData").front().args,
            (std::vector<std::uint64_t>{kFirst + 10, kLength - 10}));
  EXPECT_TRUE(job.Close());
  EXPECT_FALSE(job.Started());
  // A second Close succeeds without touching the library, so the stop result has been asked for
  // just once.
  EXPECT_TRUE(job.Close()) << "nothing to close";
  EXPECT_EQ(CountOf("BltSessionGetStopResult"), 1u);
}

// The double holds an old error from the start. The second Start is refused by the component
// before the library is asked, so the result must carry the component's message and an empty
// library error, not that old one.
TEST_F(Job, RefusalBeforeTheLibraryBringsNoEarlierReason) {
  Double::Script script = TwoSegments();
  script.sessionLastError = "/dev/ttyEARLIER: No such file or directory";
  script.sessionErrorInfo = {BLT_ERROR_PORT_NOT_FOUND, 2, 0};
  Double::Reset(script);
  Native::NativeFlasher flasher;
  FlashJob::Job job(flasher, recorder);
  ASSERT_TRUE(job.Start(kPort, {}));
  EXPECT_FALSE(job.Start(kPort, {}));
  EXPECT_EQ(job.Result().outcome, Outcome::CannotConnect);
  EXPECT_EQ(job.Result().componentMessage, "Session initialization aborted: A session is already active.");
  EXPECT_EQ(job.Result().library.category, BLT_ERROR_NONE);
  EXPECT_EQ(job.Result().library.reason, "");
}

TEST_F(Job, AnotherJobsSessionOrATooLongPortBringsNoEarlierReason) {
  Double::Script script = TwoSegments();
  script.sessionLastError = "/dev/ttyEARLIER: No such file or directory";
  script.sessionErrorInfo = {BLT_ERROR_PORT_NOT_FOUND, 2, 0};
  Double::Reset(script);
  Native::NativeFlasher holderFlasher;
  FlashJob::Job holder(holderFlasher, recorder);
  ASSERT_TRUE(holder.Start(kPort, {}));
  // A second flasher cannot share the session, even with a job of its own: the component refuses
  // it and names the reason.
  Native::NativeFlasher otherFlasher;
  FlashJob::Job other(otherFlasher, recorder);
  EXPECT_FALSE(other.Start(kPort, {}));
  EXPECT_EQ(other.Result().library.category, BLT_ERROR_NONE);
  EXPECT_EQ(other.Result().componentMessage,
            "Session initialization aborted: another NativeFlasher holds the OpenBLT session.");
  ASSERT_TRUE(holder.Close());
  // 256 characters of one byte each, one more than the 255 that fit. The holder is closed by now,
  // so the refusal can only come from the name.
  const std::u16string longPort(256, u'p');
  EXPECT_FALSE(other.Start(longPort, {}));
  EXPECT_EQ(other.Result().library.reason, "");
  EXPECT_EQ(other.Result().componentMessage,
            "Session initialization aborted: the port name does not fit in 255 bytes.");
  // Once the holder has closed, the other one starts, and a refused start of its own has the library's
  // reason.
  Double::Script refused = TwoSegments();
  refused.startAnswers = {{1, {"/dev/ttyDOUBLE: Permission denied", {BLT_ERROR_PORT_PERMISSION, 13, 0}}}};
  Double::Reset(refused);
  EXPECT_FALSE(other.Start(kPort, {}));
  EXPECT_EQ(other.Result().library.category, BLT_ERROR_PORT_PERMISSION);
  EXPECT_EQ(other.Result().library.reason, "/dev/ttyDOUBLE: Permission denied");
}

// Leaving the inner block destroys the job without a Close, and its destructor has to stop the
// session. The flasher is declared outside the block so that it outlives the job.
TEST_F(Job, AJobLeftWithASessionClosesIt) {
  Double::Reset(TwoSegments());
  Native::NativeFlasher flasher;
  {
    FlashJob::Job job(flasher, recorder);
    ASSERT_TRUE(job.Start(kPort, {}));
  }
  EXPECT_EQ(CountOf("BltSessionStop"), 1u);
}

}  // namespace
}  // namespace JobTest
