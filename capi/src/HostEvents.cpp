#include "HostEvents.h"

#include <utility>

#include "Utf.h"

namespace NativeC {

nf_progress ProgressRecord(const FlashJob::ProgressEvent& event) {
  nf_progress record{};
  record.size = sizeof record;
  record.phase = static_cast<int32_t>(event.phase);
  record.bytesDone = event.bytesDone;
  record.bytesTotal = event.bytesTotal;
  record.overall = event.overall;
  record.percent = event.componentPercent.value_or(-1);
  record.tries = event.connect.tries;
  record.millisecondsLeft = event.connect.left ? event.connect.left->count() : -1;
  record.deviceMissing = event.connect.deviceMissing ? 1 : 0;
  record.precheck = event.precheck ? 1 : 0;
  return record;
}

void HostEvents::Begin(const HostCallbacks& callbacks, LogCapture& capture,
                       std::function<void()> verifyBegins,
                       std::function<void(const FlashJob::PrecheckReport&)> prechecked) {
  callbacks_ = callbacks;
  capture_ = &capture;
  verifyBegins_ = std::move(verifyBegins);
  prechecked_ = std::move(prechecked);
  verifying_ = false;
  stoppedAt_.reset();
  lastPhase_.reset();
}

void HostEvents::End() {
  callbacks_ = {};
  capture_ = nullptr;
  verifyBegins_ = {};
  prechecked_ = {};
}

bool HostEvents::Progress(const FlashJob::ProgressEvent& event) {
  lastPhase_ = event.phase;
  if (event.phase == FlashJob::Phase::Verifying && !event.precheck && !verifying_) {
    verifying_ = true;
    if (verifyBegins_) {
      verifyBegins_();
    }
  }
  if (event.componentPercent && callbacks_.progress != nullptr &&
      callbacks_.progress(callbacks_.progressContext, *event.componentPercent) != 0) {
    stoppedAt_ = *event.componentPercent;
    return false;
  }
  if (callbacks_.progressEx != nullptr) {
    const nf_progress record = ProgressRecord(event);
    if (callbacks_.progressEx(callbacks_.progressExContext, &record) != 0) {
      stoppedAt_ = event.componentPercent;
      return false;
    }
  }
  return true;
}

void HostEvents::Prechecked(const FlashJob::PrecheckReport& report) {
  if (prechecked_) {
    prechecked_(report);
  }
}

void HostEvents::Message(std::u16string_view text) {
  if (callbacks_.message != nullptr) {
    callbacks_.message(callbacks_.messageContext, reinterpret_cast<const uint16_t*>(text.data()),
                       text.size());
  }
}

std::optional<std::string> HostEvents::TakeComponentProblem() {
  if (capture_ == nullptr) {
    return std::nullopt;
  }
  std::u16string problem = capture_->Take();
  if (problem.empty()) {
    return std::nullopt;
  }
  return Core::ToUtf8(problem);
}

}  // namespace NativeC
