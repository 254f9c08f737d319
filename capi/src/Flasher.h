// What an nf_flasher handle is: the component, the session and firmware state the C interface adds to it, and
// the handle's last-error texts and verify report.
//
// Its operations return the C interface's result codes. Argument errors of the component, a stop by the host
// (HostStop) and anything unexpected leave them as exceptions; CApi.cpp turns those into codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "HostTypes.h"
#include "LogBridge.h"
#include "NativeFlasher.h"
#include "nativeflasher_c.h"

namespace NativeC {

// Thrown through the component when the host's progress callback asks to stop.
struct HostStop {
  std::int32_t percent;
};

class Flasher {
 public:
  int Initialize(Core::HostText comPort, nf_message_fn onMessage, void* onMessageContext,
                 nf_message_fn onError, void* onErrorContext, const LogCapture& capture);
  int Flash(Core::HostText firmwareFilePath, nf_progress_fn onProgress, void* onProgressContext,
            nf_message_fn onMessage, void* onMessageContext, std::uint32_t flags, const LogCapture& capture);
  int Verify(std::span<const nf_range> skipRanges);
  int Close();
  // Closes the session if the handle holds one; used on destroy.
  void CloseIfConnected();

  // One call at a time: Enter() is false while another call on this handle runs.
  bool Enter() { return !busy_.exchange(true); }
  void Leave() { busy_.store(false); }

  void ClearError();
  void SetError(std::u16string_view message, std::string_view libraryError = {});
  void SetError(std::string_view utf8Message);
  const std::string& ErrorUtf8() const { return errorUtf8_; }
  const std::u16string& ErrorUtf16() const { return errorUtf16_; }
  const std::string& LibraryError() const { return libraryError_; }
  const nf_verify_report& VerifyReport() const { return verifyReport_; }

 private:
  Native::NativeFlasher component_;
  bool connected_ = false;  // InitializeBootloader returned true; until CloseBootloader
  std::atomic<bool> busy_{false};
  std::string errorUtf8_;
  std::u16string errorUtf16_;
  std::string libraryError_;
  nf_verify_report verifyReport_{};
};

}  // namespace NativeC

// The opaque handle of the C interface.
struct nf_flasher {
  NativeC::Flasher flasher;
};
