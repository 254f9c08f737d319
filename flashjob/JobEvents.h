// What a flash job tells its host while it runs, and asks of it. All calls come on the thread that runs the
// job, synchronously. Every member has a default, so that a host overrides what it uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "JobProgress.h"
#include "JobResult.h"

namespace FlashJob {

// One try of the start, as it ended.
struct TryReport {
  unsigned number = 0;  // 1 for the first
  bool connected = false;
  std::optional<std::string> componentMessage;  // its failure as the component logged it
  LibraryError library;                         // ... and as the library reported it
  bool mayPass = false;                         // a failure that may pass: the wait goes on
};

class JobEvents {
 public:
  virtual ~JobEvents() = default;

  // After every block the component reports, every verify chunk, between start tries and while a device
  // node is awaited. False stops the job there (Outcome::Stopped); the session is closed by Run and Execute,
  // and left to the host in the steps.
  virtual bool Progress(const ProgressEvent& event) {
    static_cast<void>(event);
    return true;
  }
  // Around each try of the start: a host that shows the log of a failed try only once holds it back here.
  virtual void TryBegins() {}
  virtual void TryEnded(const TryReport& report) { static_cast<void>(report); }
  // The session is open, before anything is erased.
  virtual void Connected() {}
  // An IfChanged job's comparison before the flash has ended: equal (nothing is flashed, the session ends
  // next) or not (the flash begins next). Not called when it was stopped.
  virtual void Prechecked(const PrecheckReport& report) { static_cast<void>(report); }
  // FlashFirmware's onMessage ("Programming complete.").
  virtual void Message(std::u16string_view text) { static_cast<void>(text); }
  // The component's last Warning or Error log message since the last call, as UTF-8: the host's AppLogger
  // sink sees the entries, the job asks here after each call of the component (and before, to forget older
  // ones). None by default.
  virtual std::optional<std::string> TakeComponentProblem() { return std::nullopt; }
};

}  // namespace FlashJob
