// The bridge between AppLogger and the C interface's log sink, and the capture of the component's error lines
// for the handle whose call is running on this thread.
//
// AppLogger has one sink per process. The C interface installs its own there once (InstallLogBridge) and
// keeps it: it hands every entry to the host's nf_log_fn, or writes the default line to standard error while
// the host has set none, and records the last Warning or Error entry for the LogCapture open on the calling
// thread.
#pragma once

#include <string>
#include <utility>

#include "nativeflasher_c.h"

namespace NativeC {

// Installs the bridge as AppLogger's sink, the first time only. Thread-safe.
void InstallLogBridge();

// Replaces the host's sink (NULL: the default line on standard error). Once it returns, no call of the
// previous sink is running on another thread.
void SetHostLogSink(nf_log_fn sink, void* context);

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

 private:
  LogCapture* outer_;
  std::u16string lastProblem_;
};

}  // namespace NativeC
