#include "Flasher.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "AppLogger.h"
#include "HexText.h"
#include "Utf.h"
#include "openblt_ext.h"

namespace NativeC {
namespace {

using Core::Utils::AppLogger;
using FlashJob::JobResult;
using FlashJob::Outcome;
using FlashJob::Phase;

// The Python and C# bindings declare these records' layouts field by field.
static_assert(sizeof(nf_verify_report) == 64 && offsetof(nf_verify_report, checksumName) == 48);
static_assert(sizeof(void*) != 8 ||
              (sizeof(nf_progress) == 56 && offsetof(nf_progress, millisecondsLeft) == 40 &&
               sizeof(nf_job_options) == 40 && sizeof(nf_job_result) == 280 &&
               offsetof(nf_job_result, tries) == 56 && offsetof(nf_job_result, seconds) == 160 &&
               offsetof(nf_job_result, weakBytes) == 200 && offsetof(nf_job_result, verify) == 216));
static_assert(NF_PHASE_CLOSING == static_cast<int>(Phase::Closing));
static_assert(NF_OUTCOME_INTERNAL == static_cast<int>(Outcome::Internal));
static_assert(NF_CATEGORY_INTERNAL == BLT_ERROR_INTERNAL &&
              NF_CATEGORY_FILE_MALFORMED == BLT_ERROR_FILE_MALFORMED);

constexpr std::u16string_view kInitializeOperation = u"InitializeBootloader";
constexpr std::u16string_view kFlashOperation = u"FlashFirmware";
constexpr std::u16string_view kVerifyOperation = u"VerifyFirmware";
constexpr std::u16string_view kCloseOperation = u"CloseBootloader";
constexpr std::u16string_view kSourceFile = u"Flasher.cpp";

Core::MessageCallback MessageCallback(nf_message_fn callback, void* context) {
  if (callback == nullptr) {
    return {};
  }
  return [callback, context](std::u16string_view text) {
    callback(context, reinterpret_cast<const uint16_t*>(text.data()), text.size());
  };
}

std::u16string Text(const std::string& utf8) {
  return Core::ToUtf16(utf8);
}

FlashJob::WaitPolicy WaitOf(std::int64_t waitMilliseconds) {
  FlashJob::WaitPolicy policy;
  if (waitMilliseconds >= 0) {
    policy.wait = std::chrono::milliseconds(waitMilliseconds);
  }
  return policy;
}

// What a call tells: its code, its message, the C interface's own entry for it (where the component logged
// none) and under which operation.
struct Told {
  int code = NF_TRUE;
  std::u16string message;
  std::optional<AppLogger::LogLevel> own;
  std::u16string_view operation;
};

std::string Seconds(std::int64_t milliseconds) {
  return std::to_string(milliseconds) + " ms";
}

// The handle's verify report from the job's: equal when the verify went through (a later close may still
// have failed), else as the outcome says.
void FillVerifyReport(nf_verify_report& report, const JobResult& result) {
  report = {};
  report.segmentCount = static_cast<uint32_t>(result.image.segments);
  const bool equal =
      result.verify.has_value() && (FlashJob::Succeeded(result.outcome) || result.phase == Phase::Closing);
  switch (result.outcome) {
    case Outcome::VerifyDiffers:
    case Outcome::Different:
      report.outcome = NF_VERIFY_DIFFERS;
      break;
    case Outcome::Unverifiable:
      report.outcome = NF_VERIFY_IMPOSSIBLE;
      break;
    default:
      report.outcome = equal ? NF_VERIFY_EQUAL : NF_VERIFY_FAILED;
      break;
  }
  if (!result.verify) {
    return;
  }
  const FlashJob::VerifyReport& verify = *result.verify;
  report.bytesChecked = verify.checkedBytes;
  report.bytesSkipped = verify.skippedBytes;
  report.bytesByChecksum = verify.checksummedBytes;
  report.bytesReadBack = verify.readBackBytes;
  if (report.outcome == NF_VERIFY_DIFFERS) {
    report.differenceAddress = verify.differenceAddress.value_or(0);
    report.expected = verify.expected;
    report.read = verify.read;
  }
  report.checksumType = verify.checksumType;
  std::snprintf(report.checksumName, sizeof report.checksumName, "%s", verify.checksumName.c_str());
}

}  // namespace

Flasher::Flasher() : job_(component_, events_) {}

std::size_t Flasher::SegmentIndexOf(std::uint32_t address) const {
  const FlashJob::Image* image = job_.CheckedImage();
  if (image == nullptr) {
    return 0;
  }
  for (std::size_t index = 0; index < image->segments.size(); ++index) {
    const FlashJob::Segment& segment = image->segments[index];
    if (address >= segment.address && address - segment.address < segment.data.size()) {
      return index;
    }
  }
  return 0;
}

void Flasher::LogVerifyBegins() const {
  const FlashJob::Image* image = job_.CheckedImage();
  const std::size_t count = image == nullptr ? 0 : image->segments.size();
  AppLogger::Info(Text("Verifying " + std::to_string(count) + " segment(s) against the ECU's memory..."),
                  kVerifyOperation, kSourceFile);
}

void Flasher::LogVerifyComplete() const {
  const FlashJob::VerifyReport& report = *job_.Result().verify;
  const std::string byChecksum =
      std::to_string(report.checksummedBytes) + " by " +
      (report.checksumName.empty() ? std::string("checksum") : report.checksumName) +
      (report.strength == FlashJob::Strength::Weak ? " (weak)" : "");
  AppLogger::Info(
      Text("Verify complete: " + std::to_string(report.checkedBytes) + " bytes equal the firmware (" +
           byChecksum + ", " + std::to_string(report.readBackBytes) + " read back), " +
           std::to_string(report.skippedBytes) + " skipped."),
      kVerifyOperation, kSourceFile);
}

// The verify's failure in the words the C interface has always used: "Verify of segment 0 failed at
// 0x08004123: expected 0x5A, read 0x5B", "Verify of segment 0 at 0x08004000 failed: REASON".
std::u16string Flasher::VerifyFailure(const JobResult& result, int& code) const {
  const std::string& reason = result.library.reason;
  const FlashJob::VerifyReport* report = result.verify ? &*result.verify : nullptr;
  std::string where = "Verify";
  if (report != nullptr && report->stoppedAt) {
    where = "Verify of segment " + std::to_string(SegmentIndexOf(*report->stoppedAt)) + " at " +
            Common::Hex32(*report->stoppedAt);
  }
  switch (result.outcome) {
    case Outcome::VerifyDiffers:
    case Outcome::Different: {
      code = NF_ERROR_VERIFY_MISMATCH;
      const std::uint32_t address = report != nullptr ? report->differenceAddress.value_or(0) : 0;
      return Text("Verify of segment " + std::to_string(SegmentIndexOf(address)) + " failed at " +
                  Common::Hex32(address) + ": expected " +
                  Common::Hex8(report != nullptr ? report->expected : 0) + ", read " +
                  Common::Hex8(report != nullptr ? report->read : 0));
    }
    case Outcome::Unverifiable:
      code = NF_ERROR_UNVERIFIABLE;
      return Text(where + " failed: " + (reason.empty() ? result.message : reason));
    case Outcome::Internal:
      code = NF_ERROR_INTERNAL;
      return Text(where + ": " + result.message);
    case Outcome::InvalidArgument:
      code = NF_ERROR_ARGUMENT;
      return Text("Verify aborted: " + result.message + ".");
    case Outcome::Stopped:
      code = NF_ERROR_STOPPED;
      return u"Verify stopped by the host's progress callback; nothing is undone.";
    default:
      break;
  }
  code = NF_FALSE;
  return Text(where +
              " failed: " + (reason.empty() ? std::string("the flash library gave no reason") : reason));
}

int Flasher::Conclude(Outcome operationOutcome, int code, std::u16string message,
                      std::u16string_view operation) {
  record_ = job_.Result();
  record_.outcome = operationOutcome;
  componentUtf8_ = record_.componentMessage.value_or("");
  errorUtf16_ = std::move(message);
  errorUtf8_ = Core::ToUtf8(errorUtf16_);
  if (code != NF_TRUE && !record_.library.reason.empty()) {
    // The library's reason reaches a host that has only a log sink, right after the component's entry.
    LogOwn(AppLogger::LogLevel::Error, Text("reason: " + record_.library.reason), operation);
  }
  return code;
}

int Flasher::ConcludeStart(bool connected, std::int64_t waitMilliseconds, Core::HostText port) {
  const JobResult& result = job_.Result();
  if (connected) {
    verifyReport_ = {};
    return Conclude(Outcome::Flashed, NF_TRUE, {}, kInitializeOperation);
  }
  std::u16string message = Text(result.componentMessage.value_or(""));
  int code = NF_FALSE;
  if (result.outcome == Outcome::Stopped) {
    code = NF_ERROR_STOPPED;
    message = Text("Session start stopped by the host's progress callback after " +
                   std::to_string(result.start.tries) + " tries.");
  } else if (result.start.timedOut) {
    message =
        Text(result.start.deviceMissing
                 ? "No connection within " + Seconds(waitMilliseconds) + ": the port did not appear (no try)."
                 : "No connection within " + Seconds(waitMilliseconds) + " and " +
                       std::to_string(result.start.tries) +
                       " tries; the last: " + result.componentMessage.value_or("no error was logged"));
    AppLogger::Error(message, nullptr, kInitializeOperation, kSourceFile);
  }
  const int concluded = Conclude(result.outcome, code, std::move(message), kInitializeOperation);
  if (result.start.timedOut && result.start.deviceMissing && port.has_value()) {
    // No try reached the library, so it gave no reason: the job's own knowledge of the node is the reason,
    // in the system's words, as a try would have given it.
    record_.library = {BLT_ERROR_PORT_NOT_FOUND, ENOENT, 0,
                       Core::ToUtf8(*port) + ": " + std::generic_category().message(ENOENT)};
    LogOwn(AppLogger::LogLevel::Error, Text("reason: " + record_.library.reason), kInitializeOperation);
  }
  return concluded;
}

int Flasher::ConcludeFlash(bool flashed, bool verify) {
  const JobResult& result = job_.Result();
  verifyReport_ = {};
  if (flashed) {
    if (verify && result.verify) {
      FillVerifyReport(verifyReport_, result);
      LogVerifyComplete();
    }
    return Conclude(Outcome::Flashed, NF_TRUE, {}, kFlashOperation);
  }
  if (result.phase == Phase::Verifying) {
    FillVerifyReport(verifyReport_, result);
    int code = NF_FALSE;
    std::u16string message = VerifyFailure(result, code);
    if (result.outcome != Outcome::Stopped) {
      AppLogger::Error(message, nullptr, kVerifyOperation, kSourceFile);
    }
    return Conclude(result.outcome, code, std::move(message), kVerifyOperation);
  }
  switch (result.outcome) {
    case Outcome::FileRefused:
    case Outcome::FileChanged: {
      std::u16string message = Text(result.outcome == Outcome::FileChanged
                                        ? "Flash aborted: " + result.message + "; it was not programmed."
                                        : result.message);
      AppLogger::Error(message, nullptr, kFlashOperation, kSourceFile);
      return Conclude(result.outcome, NF_FALSE, std::move(message), kFlashOperation);
    }
    case Outcome::Stopped:
      return Conclude(result.outcome, NF_ERROR_STOPPED,
                      Text("Flash stopped by the host's progress callback at " +
                           std::to_string(events_.StoppedAtPercent().value_or(0)) + "%; nothing is undone."),
                      kFlashOperation);
    case Outcome::InvalidArgument:
      return Conclude(result.outcome, NF_ERROR_ARGUMENT, Text("Flash aborted: " + result.message + "."),
                      kFlashOperation);
    default:
      break;
  }
  // The component failed and logged why.
  return Conclude(result.outcome, NF_FALSE, Text(result.componentMessage.value_or("")), kFlashOperation);
}

int Flasher::ConcludeVerify(bool equal) {
  const JobResult& result = job_.Result();
  FillVerifyReport(verifyReport_, result);
  if (equal) {
    LogVerifyComplete();
    return Conclude(Outcome::Flashed, NF_TRUE, {}, kVerifyOperation);
  }
  int code = NF_FALSE;
  std::u16string message = VerifyFailure(result, code);
  if (result.outcome != Outcome::Stopped && result.outcome != Outcome::InvalidArgument) {
    AppLogger::Error(message, nullptr, kVerifyOperation, kSourceFile);
  }
  return Conclude(result.outcome, code, std::move(message), kVerifyOperation);
}

int Flasher::ConcludeClose() {
  const JobResult& result = job_.Result();
  const std::string& reason = result.library.reason;
  const std::string because = reason.empty() ? std::string() : ": " + reason;
  switch (result.stopResult) {
    case BLT_STOP_OK:
      return Conclude(Outcome::Flashed, NF_TRUE, {}, kCloseOperation);
    case BLT_STOP_END_REFUSED: {
      std::u16string message =
          Text("Session closed, but the ECU refused the end of programming; the image may be incomplete" +
               because);
      AppLogger::Error(message, nullptr, kCloseOperation, kSourceFile);
      return Conclude(Outcome::EndRefused, NF_ERROR_END_REFUSED, std::move(message), kCloseOperation);
    }
    case BLT_STOP_RESET_REFUSED: {
      std::u16string message = Text("Session closed, but the ECU answered the reset with an error" + because);
      AppLogger::Warning(message, kCloseOperation, kSourceFile);
      return Conclude(Outcome::FlashedWithWarning, NF_WARNING, std::move(message), kCloseOperation);
    }
    default:
      break;
  }
  std::u16string message = Text("Session closed, but the flash library reports the unknown stop result " +
                                std::to_string(result.stopResult) + because);
  AppLogger::Error(message, nullptr, kCloseOperation, kSourceFile);
  return Conclude(Outcome::Internal, NF_ERROR_INTERNAL, std::move(message), kCloseOperation);
}

int Flasher::Initialize(Core::HostText comPort, nf_message_fn onMessage, void* onMessageContext,
                        nf_message_fn onError, void* onErrorContext, LogCapture& capture) {
  events_.Begin({}, capture);
  const bool connected = job_.Start(comPort, {}, MessageCallback(onMessage, onMessageContext),
                                    MessageCallback(onError, onErrorContext));
  events_.End();
  return ConcludeStart(connected, -1, comPort);
}

int Flasher::Start(Core::HostText comPort, std::int64_t waitMilliseconds, const HostCallbacks& callbacks,
                   LogCapture& capture) {
  events_.Begin(callbacks, capture);
  const bool connected = job_.Start(comPort, WaitOf(waitMilliseconds));
  events_.End();
  return ConcludeStart(connected, waitMilliseconds, comPort);
}

int Flasher::Flash(Core::HostText firmwarePath, const HostCallbacks& callbacks, std::uint32_t flags,
                   LogCapture& capture) {
  constexpr std::uint32_t kFlags = NF_FLASH_SKIP_VERIFY | NF_FLASH_VERIFY_CHECKSUM | NF_FLASH_VERIFY_READBACK;
  if ((flags & ~kFlags) != 0) {
    SetError(
        "nf_flash_firmware: unknown flags " + Common::Hex(flags & ~kFlags) +
        " (NF_FLASH_SKIP_VERIFY, NF_FLASH_VERIFY_CHECKSUM and NF_FLASH_VERIFY_READBACK are the only ones)");
    return NF_ERROR_MISUSE;
  }
  if ((flags & (flags - 1)) != 0) {
    SetError("nf_flash_firmware: conflicting flags " + Common::Hex(flags) +
             " (at most one of NF_FLASH_SKIP_VERIFY, NF_FLASH_VERIFY_CHECKSUM, NF_FLASH_VERIFY_READBACK)");
    return NF_ERROR_MISUSE;
  }
  FlashJob::VerifyMode mode = FlashJob::VerifyMode::Strong;
  if ((flags & NF_FLASH_SKIP_VERIFY) != 0) {
    mode = FlashJob::VerifyMode::None;
  } else if ((flags & NF_FLASH_VERIFY_CHECKSUM) != 0) {
    mode = FlashJob::VerifyMode::Checksum;
  } else if ((flags & NF_FLASH_VERIFY_READBACK) != 0) {
    mode = FlashJob::VerifyMode::ReadBack;
  }
  verifyReport_ = {};  // the report of an earlier load no longer describes the firmware
  events_.Begin(callbacks, capture, [this] { LogVerifyBegins(); });
  bool flashed = false;
  try {
    flashed = job_.Flash(firmwarePath, mode, {});
  } catch (...) {
    events_.End();
    throw;
  }
  events_.End();
  return ConcludeFlash(flashed, mode != FlashJob::VerifyMode::None);
}

int Flasher::Verify(FlashJob::VerifyMode mode, std::span<const nf_range> skipRanges,
                    const HostCallbacks& callbacks, LogCapture& capture) {
  verifyReport_ = {};
  if (!job_.Started()) {
    verifyReport_.outcome = NF_VERIFY_FAILED;
    SetError("Verify aborted: the handle has no session (nf_initialize_bootloader opens one).",
             Outcome::VerifyFailed);
    return NF_FALSE;
  }
  if (job_.CheckedImage() == nullptr) {
    verifyReport_.outcome = NF_VERIFY_FAILED;
    const std::string message = "Verify aborted: no firmware is loaded (nf_flash_firmware loads it).";
    AppLogger::Error(Text(message), nullptr, kVerifyOperation, kSourceFile);
    SetError(message, Outcome::VerifyFailed);
    return NF_FALSE;
  }
  std::vector<FlashJob::AddressRange> skips;
  for (const nf_range& range : skipRanges) {
    skips.push_back({range.address, range.length});
  }
  LogVerifyBegins();
  events_.Begin(callbacks, capture);
  bool equal = false;
  try {
    equal = job_.Verify(mode, skips);
  } catch (...) {
    events_.End();
    throw;
  }
  events_.End();
  return ConcludeVerify(equal);
}

int Flasher::Close(LogCapture& capture) {
  if (!job_.Started()) {
    record_ = {};
    record_.outcome = Outcome::Flashed;
    return NF_TRUE;  // the component calls nothing: an earlier stop's result is not this call's
  }
  events_.Begin({}, capture);
  job_.Close();
  events_.End();
  return ConcludeClose();
}

void Flasher::CloseIfConnected(LogCapture& capture) {
  if (job_.Started()) {
    Close(capture);
  }
}

int Flasher::RunJob(Core::HostText comPort, Core::HostText firmwarePath, const nf_job_options* options,
                    const HostCallbacks& callbacks, LogCapture& capture) {
  if (job_.Started()) {
    SetError("nf_run_job: the handle holds a session (nf_close_bootloader ends it)");
    return NF_ERROR_MISUSE;
  }
  FlashJob::JobOptions jobOptions;
  std::int64_t wait = -1;
  if (options != nullptr) {
    if (options->size < offsetof(nf_job_options, verifySkipCount) + sizeof options->verifySkipCount) {
      SetError("nf_run_job: nf_job_options of " + std::to_string(options->size) +
               " bytes lacks its first fields");
      return NF_ERROR_MISUSE;
    }
    if (options->verifyMode > NF_VERIFY_MODE_NONE) {
      SetError("nf_run_job: unknown verify mode " + std::to_string(options->verifyMode));
      return NF_ERROR_MISUSE;
    }
    if (options->verifySkips == nullptr && options->verifySkipCount != 0) {
      SetError("nf_run_job: NULL skip ranges with a count of " + std::to_string(options->verifySkipCount));
      return NF_ERROR_MISUSE;
    }
    // A record of version 2 ends before the kind: a flash.
    const bool hasKind = options->size >= offsetof(nf_job_options, kind) + sizeof options->kind;
    const std::uint32_t kind = hasKind ? options->kind : NF_JOB_FLASH;
    if (kind > NF_JOB_IF_CHANGED) {
      SetError("nf_run_job: unknown job kind " + std::to_string(kind));
      return NF_ERROR_MISUSE;
    }
    jobOptions.kind = static_cast<FlashJob::JobKind>(kind);
    jobOptions.verify = static_cast<FlashJob::VerifyMode>(options->verifyMode);
    wait = options->waitMilliseconds;
    for (std::size_t i = 0; i < options->verifySkipCount; ++i) {
      jobOptions.verifySkips.push_back({options->verifySkips[i].address, options->verifySkips[i].length});
    }
  }
  jobOptions.start = WaitOf(wait);
  verifyReport_ = {};
  events_.Begin(
      callbacks, capture, [this] { LogVerifyBegins(); },
      [this](const FlashJob::PrecheckReport& precheck) { LogPrechecked(precheck); });
  try {
    job_.Run(comPort, firmwarePath, jobOptions);
  } catch (...) {
    events_.End();
    throw;
  }
  events_.End();
  const JobResult& result = job_.Result();
  switch (result.phase) {
    case Phase::Connecting:
      return ConcludeStart(false, wait, comPort);
    case Phase::Closing:
      if (result.verify) {
        FillVerifyReport(verifyReport_, result);  // without a verify its report stays "not run"
      }
      if (result.outcome == Outcome::Flashed || result.outcome == Outcome::Equal ||
          result.outcome == Outcome::AlreadyOnEcu) {
        if (result.verify) {
          LogVerifyComplete();
        }
        return Conclude(result.outcome, NF_TRUE, {}, kCloseOperation);
      }
      return ConcludeClose();
    default:
      break;
  }
  if (result.outcome == Outcome::InvalidArgument) {
    return Conclude(result.outcome, NF_ERROR_ARGUMENT, Text("Job refused: " + result.message + "."),
                    kFlashOperation);
  }
  return ConcludeFlash(false, jobOptions.verify != FlashJob::VerifyMode::None);
}

// The comparison before an if-changed flash, for a host with only a log sink.
void Flasher::LogPrechecked(const FlashJob::PrecheckReport& precheck) const {
  const std::string reason = precheck.library.reason.empty() ? "" : " (" + precheck.library.reason + ")";
  AppLogger::Info(
      Text(precheck.equal
               ? std::string("The ECU holds the firmware already: nothing is erased or programmed.")
               : "The ECU does not hold the firmware: " + precheck.finding + reason + "; flashing it."),
      kFlashOperation, kSourceFile);
}

void Flasher::ClearError() {
  errorUtf8_.clear();
  errorUtf16_.clear();
  componentUtf8_.clear();
  record_ = {};
  record_.outcome = Outcome::Flashed;
}

void Flasher::SetError(std::string_view utf8Message, Outcome outcome) {
  errorUtf8_ = utf8Message;
  errorUtf16_ = Core::ToUtf16(utf8Message);
  componentUtf8_.clear();
  record_ = {};
  record_.outcome = outcome;
  record_.message = std::string(utf8Message);
}

void Flasher::FillResult(nf_job_result& out) const {
  nf_job_result result{};
  result.size = sizeof result;
  result.outcome = static_cast<int32_t>(record_.outcome);
  result.phase = static_cast<int32_t>(record_.phase);
  result.category = record_.library.category;
  result.systemCode = record_.library.systemCode;
  result.detail = record_.library.detail;
  result.message = errorUtf8_.c_str();
  result.componentMessage = componentUtf8_.c_str();
  result.reason = record_.library.reason.c_str();
  result.categoryName = BltErrorCategoryName(record_.library.category);
  result.tries = record_.start.tries;
  result.timedOut = record_.start.timedOut ? 1 : 0;
  result.deviceMissing = record_.start.deviceMissing ? 1 : 0;
  result.stopResult = record_.stopResult;
  result.segments = static_cast<uint32_t>(record_.image.segments);
  result.bytes = record_.image.bytes;
  std::snprintf(result.sha256, sizeof result.sha256, "%s", record_.image.sha256.c_str());
  result.seconds = record_.seconds;
  result.programmingSeconds = record_.programmingSeconds;
  if (record_.verify) {
    const FlashJob::VerifyReport& report = *record_.verify;
    result.verified = 1;
    result.verifyMode = static_cast<uint32_t>(report.mode);
    result.strength = static_cast<uint32_t>(report.strength);
    result.onlyWord = report.onlyWord.value_or(0);
    result.bytesDifferingInWord = report.bytesDifferingInWord;
    result.weakBytes = report.weakBytes;
    result.verifySeconds = report.seconds;
  }
  result.verify = verifyReport_;
  const std::size_t size = std::min<std::size_t>(out.size, sizeof result);
  result.size = static_cast<uint32_t>(size);
  std::memcpy(&out, &result, size);
}

}  // namespace NativeC
