// The bridge between AppLogger and the C interface's log sink, and the capture of the component's error lines
// for the handle whose call is running on this thread.
//
// AppLogger has one sink per process. The C interface installs its own there once (InstallLogBridge) and
// keeps it: it hands every entry to the host's nf_log_fn, or writes the default line to standard error while
// the host has set none, and records the last Warning or Error entry for the LogCapture open on the calling
// thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "AppLogger.h"

#include "nativeflasher_c.h"

namespace NativeC {

// Installs the bridge as AppLogger's sink, the first time only. Thread-safe.
void InstallLogBridge();

// Replaces the host's sink (NULL: the default line on standard error). Once it returns, no call of the
// previous sink is running on another thread.
void SetHostLogSink(nf_log_fn sink, void* context);

// The C interface's own source name for the entries it hands the host directly.
inline constexpr std::u16string_view kOwnSource = u"nativeflasher_c";

// Hands an entry of the C interface's own to the host's sink (or the default line) directly, not through
// AppLogger: a C++ host's AppLogger sink never sees it. Used for the library's reason after a failure
// ("reason: ..."), right after the component's entry. Nothing leaves it.
void LogOwn(Core::Utils::AppLogger::LogLevel level, std::u16string_view message,
            std::u16string_view operation) noexcept;

// Open for the length of one C call: the last Warning or Error entry that AppLogger receives on this thread
// meanwhile is kept here. Captures nest (a callback that calls into another handle); the inner one sees the
// entries while it is open.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The message of the last Warning or Error entry, empty when there was none.
  const std::u16string& LastProblem() const { return lastProblem_; }
  void Record(std::u16string message) { lastProblem_ = std::move(message); }
  // The last problem since the previous Take, and forgets it.
  std::u16string Take() { return std::exchange(lastProblem_, {}); }

 private:
  LogCapture* outer_;
  std::u16string lastProblem_;
};

}  // namespace NativeC
