#include "FlashJob.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "AnsiString.h"
#include "FlashProgress.h"
#include "HexText.h"
#include "ImageVerify.h"
#include "ProgressModel.h"
#include "SessionVerifyTarget.h"
#include "openblt_ext.h"

namespace FlashJob {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Thrown from the component's progress callback: ends FlashFirmware there, with no further library call.
struct LoadedImageDiffers {};
struct StopRequested {};

std::uint32_t LibraryMode(VerifyMode mode) {
  switch (mode) {
    case VerifyMode::Checksum:
      return BLT_VERIFY_MODE_CHECKSUM;
    case VerifyMode::ReadBack:
      return BLT_VERIFY_MODE_READBACK;
    case VerifyMode::Strong:
    case VerifyMode::None:
      break;
  }
  return BLT_VERIFY_MODE_STRONG;
}

std::uint64_t Compared(const std::vector<VerifyPiece>& pieces) {
  std::uint64_t bytes = 0;
  for (const VerifyPiece& piece : pieces) {
    bytes += piece.length;
  }
  return bytes;
}

}  // namespace

Job::Job(Native::NativeFlasher& flasher, JobEvents& events) : flasher_(flasher), events_(events) {}

Job::~Job() {
  if (started_) {
    try {
      flasher_.CloseBootloader();
    } catch (...) {  // a destructor must not throw; Close() reports what the stop met
    }
    HoldSession(false);
  }
}

void Job::BeginStep(Phase phase) {
  result_.phase = phase;
  result_.outcome = Outcome::Internal;
  result_.message.clear();
  result_.componentMessage.reset();
  result_.library = {};
}

bool Job::Fail(Outcome outcome, std::string message) {
  result_.outcome = outcome;
  if (!message.empty()) {
    result_.message = std::move(message);
  }
  return false;
}

const JobResult& Job::Run(Core::HostText port, Core::HostText firmwarePath, const JobOptions& options) {
  const Clock::time_point started = Clock::now();
  if (Check(firmwarePath)) {
    Execute(port, options);
  }
  result_.seconds = SecondsSince(started);
  return result_;
}

bool Job::Check(Core::HostText firmwarePath) {
  const Clock::time_point started = Clock::now();
  BeginStep(Phase::Checking);
  image_.reset();
  result_.image = {};
  result_.verify.reset();
  result_.precheck.reset();
  const std::string narrow = Native::ToAnsiString(firmwarePath);
  FileCheck check = CheckFirmwareFile(narrow);
  result_.seconds = SecondsSince(started);
  if (!check.usable) {
    result_.library = std::move(check.library);
    return Fail(check.changedWhileChecked ? Outcome::FileChanged : Outcome::FileRefused,
                std::move(check.problem));
  }
  image_ = std::move(check.image);
  path_ = *firmwarePath;  // ToAnsiString refused an absent one
  result_.image = image_->Summary();
  result_.outcome = Outcome::Flashed;  // as far as the file goes
  return true;
}

// Skip ranges that run past 0xFFFFFFFF, or that leave no byte of the image to compare, are refused: a verify
// of nothing is no verify.
bool Job::CheckSkips(VerifyMode mode, const std::vector<AddressRange>& skips) {
  for (const AddressRange& skip : skips) {
    if (std::uint64_t{skip.address} + skip.length > 0x100000000ull) {
      return Fail(Outcome::InvalidArgument, "the skip range " + Common::Hex32(skip.address) + ":" +
                                                std::to_string(skip.length) + " runs past 0xFFFFFFFF");
    }
  }
  if (mode != VerifyMode::None && image_ && Compared(VerifyPieces(image_->segments, skips)) == 0) {
    return Fail(Outcome::InvalidArgument, "the skip ranges leave no byte of the image to verify");
  }
  return true;
}

bool Job::CheckOptions(const JobOptions& options) {
  BeginStep(Phase::Checking);
  if (!image_) {
    return Fail(Outcome::InvalidArgument, "no checked image: Check comes first");
  }
  if (options.kind == JobKind::VerifyOnly && options.verify == VerifyMode::None) {
    return Fail(Outcome::InvalidArgument, "a verify-only job needs a verify mode other than none");
  }
  if (!CheckSkips(options.verify, options.verifySkips)) {
    return false;
  }
  result_.outcome = Outcome::Flashed;  // as far as the options go
  return true;
}

void Job::PlanFlash(VerifyMode mode, const std::vector<AddressRange>& skips, JobKind kind) {
  const std::uint64_t bytes = image_ && kind != JobKind::VerifyOnly ? image_->Bytes() : 0;
  const std::uint64_t compared = image_ ? Compared(VerifyPieces(image_->segments, skips)) : 0;
  plan_ = {kind == JobKind::IfChanged ? compared : 0, bytes, bytes, mode == VerifyMode::None ? 0 : compared};
}

const JobResult& Job::Execute(Core::HostText port, const JobOptions& options) {
  const Clock::time_point started = Clock::now();
  const auto done = [&]() -> const JobResult& {
    result_.seconds = SecondsSince(started);
    return result_;
  };
  result_.kind = options.kind;
  result_.verify.reset();
  result_.precheck.reset();
  if (!image_) {
    BeginStep(Phase::Checking);
    Fail(Outcome::InvalidArgument, "no checked image: Check comes first");
    return done();
  }
  if (!CheckOptions(options)) {
    return done();
  }
  PlanFlash(options.verify, options.verifySkips, options.kind);
  if (!Start(port, options.start)) {
    return done();
  }
  // From here the session is closed on every path; a failure's outcome is kept over the close's.
  try {
    if (!Body(options)) {
      JobResult failed = result_;
      Close();
      failed.stopResult = result_.stopResult;
      result_ = std::move(failed);
      return done();
    }
  } catch (...) {
    Close();
    throw;
  }
  const Outcome reached = result_.outcome;  // Flashed, AlreadyOnEcu or Equal
  if (Close() && result_.outcome != Outcome::FlashedWithWarning) {
    result_.outcome = reached;
  }
  return done();
}

bool Job::Body(const JobOptions& options) {
  switch (options.kind) {
    case JobKind::VerifyOnly:
      if (!VerifyChecked(options.verify, options.verifySkips)) {
        if (result_.outcome == Outcome::VerifyDiffers) {
          result_.outcome = Outcome::Different;  // the answer a verify-only job is for, not a failed flash
        }
        return false;
      }
      result_.outcome = Outcome::Equal;
      return true;
    case JobKind::IfChanged:
      if (!Precheck(options.verifySkips)) {
        return false;
      }
      if (result_.precheck->equal) {
        result_.verify = result_.precheck->report;  // the verify that found the image there
        result_.outcome = Outcome::AlreadyOnEcu;
        return true;
      }
      break;
    case JobKind::Flash:
      break;
  }
  if (!FlashChecked() ||
      (options.verify != VerifyMode::None && !VerifyChecked(options.verify, options.verifySkips))) {
    return false;
  }
  if (options.verify == VerifyMode::None) {
    result_.verify.reset();
  }
  return true;
}

bool Job::Flash(Core::HostText firmwarePath, VerifyMode mode, const std::vector<AddressRange>& skips) {
  if (!Check(firmwarePath)) {
    return false;
  }
  BeginStep(Phase::Checking);
  if (!CheckSkips(mode, skips)) {
    return false;
  }
  PlanFlash(mode, skips);
  return FlashChecked() && (mode == VerifyMode::None || VerifyChecked(mode, skips));
}

bool Job::Verify(VerifyMode mode, const std::vector<AddressRange>& skips) {
  BeginStep(Phase::Verifying);
  if (!image_) {
    return Fail(Outcome::VerifyFailed, "no firmware was checked and flashed");
  }
  if (!started_) {
    return Fail(Outcome::VerifyFailed, "no session");
  }
  if (!CheckSkips(mode, skips)) {
    return false;
  }
  plan_ = {0, 0, 0, mode == VerifyMode::None ? 0 : Compared(VerifyPieces(image_->segments, skips))};
  return VerifyChecked(mode, skips);
}

bool Job::ReportProgress(Phase phase, std::uint64_t done, std::uint64_t total,
                         std::optional<std::int32_t> componentPercent) {
  ProgressEvent event;
  event.phase = phase;
  event.bytesDone = std::min(done, total);
  event.bytesTotal = total;
  event.componentPercent = componentPercent;
  event.precheck = prechecking_ && phase == Phase::Verifying;
  std::uint64_t before = 0;
  switch (phase) {
    case Phase::Erasing:
      before = plan_.precheck;
      break;
    case Phase::Programming:
      before = plan_.precheck + plan_.erase;
      break;
    case Phase::Verifying:
      before = prechecking_ ? 0 : plan_.precheck + plan_.erase + plan_.program;
      break;
    case Phase::Closing:
      before = plan_.precheck + plan_.erase + plan_.program + plan_.verify;
      break;
    default:
      break;
  }
  const std::uint64_t all = plan_.precheck + plan_.erase + plan_.program + plan_.verify;
  event.overall = all == 0 ? (phase == Phase::Closing ? 1.0 : 0.0)
                           : std::min(1.0, static_cast<double>(before + event.bytesDone) / all);
  return events_.Progress(event);
}

void Job::ComponentProgress(std::int32_t percent) {
  if (!loadCompared_) {
    // The component has loaded the file again, and erased nothing yet.
    loadCompared_ = true;
    if (!LoadedFirmwareEquals(*image_)) {
      throw LoadedImageDiffers{};
    }
  }
  const ProgressModel model(image_->Lengths());
  // The component's report after its last erased block comes before anything is programmed: it is the
  // erase's end (all of its bytes), not programming's start; the reports after it are programming's.
  const bool eraseEnds = flashPhase_ == Phase::Erasing && percent == Native::FlashProgress::kProgramStart;
  const Phase phase = eraseEnds ? Phase::Erasing : ProgressModel::PhaseOf(percent);
  const std::uint64_t done = eraseEnds ? model.TotalBytes() : model.BytesDone(percent);
  flashPhase_ = eraseEnds ? Phase::Programming : phase;
  result_.phase = flashPhase_;  // a failure after the erase's end is programming's
  if (!ReportProgress(phase, done, model.TotalBytes(), percent)) {
    throw StopRequested{};
  }
}

bool Job::FlashChecked() {
  BeginStep(Phase::Checking);
  result_.verify.reset();
  if (!image_) {
    return Fail(Outcome::InvalidArgument, "no checked image: Check comes first");
  }
  const Clock::time_point started = Clock::now();
  loadCompared_ = false;
  flashPhase_ = Phase::Erasing;
  const Core::ProgressCallback onProgress = [this](std::int32_t percent) { ComponentProgress(percent); };
  const Core::MessageCallback onMessage = [this](std::u16string_view text) { events_.Message(text); };
  events_.TakeComponentProblem();
  bool flashed = false;
  try {
    flashed = flasher_.FlashFirmware(path_, onProgress, onMessage);
  } catch (const LoadedImageDiffers&) {
    result_.phase = Phase::Checking;
    result_.programmingSeconds = SecondsSince(started);
    return Fail(Outcome::FileChanged, "the file changed while it was being flashed");
  } catch (const StopRequested&) {
    result_.programmingSeconds = SecondsSince(started);
    return Fail(Outcome::Stopped, "stopped by the host");
  }
  result_.programmingSeconds = SecondsSince(started);
  result_.componentMessage = events_.TakeComponentProblem();
  if (flashed) {
    result_.outcome = Outcome::Flashed;
    return true;
  }
  if (!loadCompared_) {
    result_.phase = Phase::Checking;
    if (!started_) {
      return Fail(Outcome::ProgrammingFailed);  // no session: the component refused before loading
    }
    // The file loaded at the check, and no longer: it changed in between.
    result_.library = FirmwareError();
    return Fail(Outcome::FileChanged, "the file changed while it was being flashed");
  }
  result_.library = SessionError();
  return Fail(Outcome::ProgrammingFailed);
}

struct Job::Comparison {
  bool modeRefused = false;         // the library refused the verify mode (result_.library says why)
  bool stoppedBeforeStart = false;  // the host stopped it before the first chunk
  VerifyOutcome outcome;
};

Job::Comparison Job::Compare(VerifyMode mode, std::uint32_t libraryMode,
                             const std::vector<AddressRange>& skips, bool locate) {
  Comparison comparison;
  const Clock::time_point started = Clock::now();
  if (BltSessionSetVerifyMode(libraryMode) != BLT_RESULT_OK) {
    result_.library = SessionError();
    comparison.modeRefused = true;
    return comparison;
  }
  const std::vector<VerifyPiece> pieces = VerifyPieces(image_->segments, skips);
  const std::uint64_t total = Compared(pieces);
  if (!ReportProgress(Phase::Verifying, 0, total, std::nullopt)) {
    comparison.stoppedBeforeStart = true;
    return comparison;
  }
  SessionVerifyTarget target;
  VerifyOutcome& outcome = comparison.outcome;
  outcome = VerifyImage(
      target, pieces, mode,
      [&](std::uint64_t done, std::uint64_t all) {
        return ReportProgress(Phase::Verifying, done, all, std::nullopt);
      },
      locate ? OnDifference::Locate : OnDifference::Stop);
  outcome.report.imageBytes = image_->Bytes();
  outcome.report.skippedBytes = outcome.report.imageBytes - outcome.report.comparedBytes;
  outcome.report.seconds = SecondsSince(started);
  return comparison;
}

bool Job::Precheck(const std::vector<AddressRange>& skips) {
  BeginStep(Phase::Verifying);
  result_.precheck.reset();
  prechecking_ = true;
  Comparison comparison = Compare(VerifyMode::Strong, BLT_VERIFY_MODE_PRECHECK, skips, false);
  if (comparison.modeRefused) {
    // A library without the mode: strong takes longer to find a change, and decides the same.
    comparison = Compare(VerifyMode::Strong, BLT_VERIFY_MODE_STRONG, skips, false);
  }
  prechecking_ = false;
  if (comparison.modeRefused) {
    return Fail(Outcome::Unverifiable, "the flash library cannot verify in mode strong");
  }
  if (comparison.stoppedBeforeStart) {
    return Fail(Outcome::Stopped, "stopped by the host");
  }
  VerifyOutcome& outcome = comparison.outcome;
  PrecheckReport precheck;
  precheck.report = outcome.report;
  precheck.library = outcome.library;
  switch (outcome.kind) {
    case VerifyOutcome::Kind::Equal:
      precheck.equal = true;
      break;
    case VerifyOutcome::Kind::Differs:
      precheck.finding = "the ECU's memory differs from the image";
      break;
    case VerifyOutcome::Kind::Impossible:
      precheck.finding = "the ECU cannot be verified";
      break;
    case VerifyOutcome::Kind::Weak:
      precheck.finding = std::move(outcome.message);
      break;
    case VerifyOutcome::Kind::Failed:
      precheck.finding = "the comparison failed";
      break;
    case VerifyOutcome::Kind::Internal:
      result_.verify = outcome.report;
      result_.library = std::move(outcome.library);
      return Fail(Outcome::Internal, std::move(outcome.message));
    case VerifyOutcome::Kind::Stopped:
      result_.precheck = std::move(precheck);
      return Fail(Outcome::Stopped, "stopped by the host");
  }
  result_.precheck = std::move(precheck);
  result_.outcome = Outcome::Flashed;  // as far as the comparison goes: the flash decides
  events_.Prechecked(*result_.precheck);
  return true;
}

bool Job::VerifyChecked(VerifyMode mode, const std::vector<AddressRange>& skips) {
  BeginStep(Phase::Verifying);
  result_.verify.reset();
  if (mode == VerifyMode::None) {
    result_.outcome = Outcome::Flashed;
    return true;
  }
  Comparison comparison = Compare(mode, LibraryMode(mode), skips, true);
  if (comparison.modeRefused) {
    return Fail(Outcome::Unverifiable,
                "the flash library cannot verify in mode " + std::string(VerifyModeName(mode)));
  }
  if (comparison.stoppedBeforeStart) {
    return Fail(Outcome::Stopped, "stopped by the host");
  }
  VerifyOutcome& outcome = comparison.outcome;
  result_.verify = outcome.report;
  result_.library = std::move(outcome.library);
  switch (outcome.kind) {
    case VerifyOutcome::Kind::Equal:
      result_.outcome = Outcome::Flashed;
      return true;
    case VerifyOutcome::Kind::Differs:
      return Fail(Outcome::VerifyDiffers, "the ECU's memory differs from the image");
    case VerifyOutcome::Kind::Impossible:
      return Fail(Outcome::Unverifiable, "the ECU cannot be verified");
    case VerifyOutcome::Kind::Weak:
      return Fail(Outcome::Unverifiable, std::move(outcome.message));
    case VerifyOutcome::Kind::Failed:
      return Fail(Outcome::VerifyFailed, "the verify failed");
    case VerifyOutcome::Kind::Internal:
      return Fail(Outcome::Internal, std::move(outcome.message));
    case VerifyOutcome::Kind::Stopped:
      break;
  }
  return Fail(Outcome::Stopped, "stopped by the host");
}

bool Job::Close() {
  if (!started_) {
    result_.stopResult = BLT_STOP_OK;
    return true;  // the component calls nothing: an earlier stop's result is not this close's
  }
  const Outcome before = result_.outcome;
  BeginStep(Phase::Closing);
  result_.outcome = before;
  ReportProgress(Phase::Closing, 0, 0, std::nullopt);  // a close cannot be stopped
  started_ = false;
  events_.TakeComponentProblem();
  {
    // The session is given up after the close, also when the close throws (a host's log sink may).
    struct Release {
      Job& job;
      ~Release() { job.HoldSession(false); }
    } release{*this};
    flasher_.CloseBootloader();
  }
  result_.stopResult = BltSessionGetStopResult();
  switch (result_.stopResult) {
    case BLT_STOP_OK:
      return true;
    case BLT_STOP_RESET_REFUSED:
      result_.library = SessionError();
      result_.outcome = Outcome::FlashedWithWarning;
      result_.message = "the ECU answered the reset with an error; it may still be in its bootloader";
      return true;
    case BLT_STOP_END_REFUSED:
      result_.library = SessionError();
      return Fail(Outcome::EndRefused, "the ECU refused the end of programming; its flash may be incomplete");
    default:
      break;
  }
  result_.library = SessionError();
  return Fail(Outcome::Internal,
              "the flash library reports the unknown stop result " + std::to_string(result_.stopResult));
}

}  // namespace FlashJob
