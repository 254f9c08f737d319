// The flash job's events for a C host: the progress to the host's callbacks (the first version's percentages
// while the component erases and programs, the extended event for every phase), a non-zero answer turned into
// a stop, FlashFirmware's message to the host's message callback, and the component's last problem from the
// log capture of the call that runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "JobEvents.h"
#include "LogBridge.h"
#include "nativeflasher_c.h"

namespace NativeC {

// The host's callbacks of one call; each may be null.
struct HostCallbacks {
  nf_progress_fn progress = nullptr;
  void* progressContext = nullptr;
  nf_progress_ex_fn progressEx = nullptr;
  void* progressExContext = nullptr;
  nf_message_fn message = nullptr;
  void* messageContext = nullptr;
};

class HostEvents final : public FlashJob::JobEvents {
 public:
  // For the call that begins: its callbacks, its log capture, and what to do when verify begins and when
  // the comparison before an if-changed flash has ended (the C interface logs them).
  void Begin(const HostCallbacks& callbacks, LogCapture& capture, std::function<void()> verifyBegins = {},
             std::function<void(const FlashJob::PrecheckReport&)> prechecked = {});
  // The call has ended: no callback of it is called any more.
  void End();

  bool Progress(const FlashJob::ProgressEvent& event) override;
  void Prechecked(const FlashJob::PrecheckReport& report) override;
  void Message(std::u16string_view text) override;
  std::optional<std::string> TakeComponentProblem() override;

  // The component's percentage that the host's first-version callback stopped at.
  std::optional<std::int32_t> StoppedAtPercent() const { return stoppedAt_; }
  // The phase of the last event, or nullopt before any.
  std::optional<FlashJob::Phase> LastPhase() const { return lastPhase_; }

 private:
  HostCallbacks callbacks_;
  LogCapture* capture_ = nullptr;
  std::function<void()> verifyBegins_;
  std::function<void(const FlashJob::PrecheckReport&)> prechecked_;
  bool verifying_ = false;
  std::optional<std::int32_t> stoppedAt_;
  std::optional<FlashJob::Phase> lastPhase_;
};

// The extended event for the job's progress event.
nf_progress ProgressRecord(const FlashJob::ProgressEvent& event);

}  // namespace NativeC
