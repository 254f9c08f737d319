// What an nf_flasher handle is: the component, the flash job that runs over it (flashjob/), the handle's
// last-error texts, its verify report and the record of its last call (nf_job_result).
//
// Its operations return the C interface's result codes and tell the host what happened: the message, the
// library's reason, the C interface's own log entries (a verify's start and end, a close's refusal, the
// reason after a failure). Argument errors of the component and anything unexpected leave them as
// exceptions; CApi.cpp turns those into codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "FlashJob.h"
#include "HostEvents.h"
#include "HostTypes.h"
#include "LogBridge.h"
#include "NativeFlasher.h"
#include "nativeflasher_c.h"

namespace NativeC {

class Flasher {
 public:
  Flasher();

  int Initialize(Core::HostText comPort, nf_message_fn onMessage, void* onMessageContext,
                 nf_message_fn onError, void* onErrorContext, LogCapture& capture);
  int Start(Core::HostText comPort, std::int64_t waitMilliseconds, const HostCallbacks& callbacks,
            LogCapture& capture);
  int Flash(Core::HostText firmwareFilePath, const HostCallbacks& callbacks, std::uint32_t flags,
            LogCapture& capture);
  int Verify(FlashJob::VerifyMode mode, std::span<const nf_range> skipRanges, const HostCallbacks& callbacks,
             LogCapture& capture);
  int Close(LogCapture& capture);
  int RunJob(Core::HostText comPort, Core::HostText firmwareFilePath, const nf_job_options* options,
             const HostCallbacks& callbacks, LogCapture& capture);
  // Closes the session if the handle holds one; used on destroy.
  void CloseIfConnected(LogCapture& capture);

  // One call at a time: Enter() is false while another call on this handle runs.
  bool Enter() { return !busy_.exchange(true); }
  void Leave() { busy_.store(false); }

  // The texts and the record of a call that failed outside the job (a misuse, an argument error).
  void ClearError();
  void SetError(std::string_view utf8Message, FlashJob::Outcome outcome = FlashJob::Outcome::InvalidArgument);
  // The record takes the phase the job was in: an argument error's (checking for a path, connecting for a
  // port name), so that a host knows which argument it was.
  void KeepJobPhase() noexcept { record_.phase = job_.Result().phase; }
  const std::string& ErrorUtf8() const { return errorUtf8_; }
  const std::u16string& ErrorUtf16() const { return errorUtf16_; }
  const std::string& LibraryError() const { return record_.library.reason; }
  const nf_verify_report& VerifyReport() const { return verifyReport_; }
  // Fills `result` with the record of the last call, no more than its `size`.
  void FillResult(nf_job_result& result) const;

 private:
  // What a call came to: its code and its message; the C interface's own entry logged where it has one, the
  // library's reason after it; the record kept.
  int Conclude(FlashJob::Outcome operationOutcome, int code, std::u16string message,
               std::u16string_view operation);
  // `port` names the port of a wait whose device node never appeared, the reason of that failure.
  int ConcludeStart(bool connected, std::int64_t waitMilliseconds, Core::HostText port);
  int ConcludeFlash(bool flashed, bool verify);
  int ConcludeVerify(bool equal);
  int ConcludeClose();
  int ConcludeRun();
  std::u16string VerifyFailure(const FlashJob::JobResult& result, int& code) const;
  void LogVerifyBegins() const;
  void LogVerifyComplete() const;
  void LogPrechecked(const FlashJob::PrecheckReport& precheck) const;
  std::size_t SegmentIndexOf(std::uint32_t address) const;

  Native::NativeFlasher component_;
  HostEvents events_;
  FlashJob::Job job_;
  std::atomic<bool> busy_{false};
  std::string errorUtf8_;
  std::u16string errorUtf16_;
  std::string componentUtf8_;
  FlashJob::JobResult record_;
  nf_verify_report verifyReport_{};
};

}  // namespace NativeC

// The opaque handle of the C interface.
struct nf_flasher {
  NativeC::Flasher flasher;
};
