#include "Flasher.h"

#include <utility>

#include "AppLogger.h"
#include "HexText.h"
#include "Utf.h"
#include "Verify.h"
#include "openblt_ext.h"

namespace NativeC {
namespace {

using Core::Utils::AppLogger;

constexpr std::u16string_view kCloseOperation = u"CloseBootloader";
constexpr std::u16string_view kSourceFile = u"Flasher.cpp";
// The one refusal of InitializeBootloader that the library decided. The others (a session held by this or
// another object, a port name that does not fit) come before any library call, when the library's last
// reason is an earlier call's.
constexpr std::u16string_view kStartFailed =
    u"BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.";

Core::MessageCallback MessageCallback(nf_message_fn callback, void* context) {
  if (callback == nullptr) {
    return {};
  }
  return [callback, context](std::u16string_view text) {
    callback(context, reinterpret_cast<const uint16_t*>(text.data()), text.size());
  };
}

Core::ProgressCallback ProgressCallback(nf_progress_fn callback, void* context) {
  if (callback == nullptr) {
    return {};
  }
  return [callback, context](std::int32_t percent) {
    if (callback(context, percent) != 0) {
      throw HostStop{percent};
    }
  };
}

}  // namespace

int Flasher::Initialize(Core::HostText comPort, nf_message_fn onMessage, void* onMessageContext,
                        nf_message_fn onError, void* onErrorContext, const LogCapture& capture) {
  if (component_.InitializeBootloader(comPort, MessageCallback(onMessage, onMessageContext),
                                      MessageCallback(onError, onErrorContext))) {
    connected_ = true;
    verifyReport_ = {};
    return NF_TRUE;
  }
  SetError(capture.LastProblem(), capture.LastProblem() == kStartFailed ? BltSessionGetLastError() : "");
  return NF_FALSE;
}

int Flasher::Flash(Core::HostText firmwareFilePath, nf_progress_fn onProgress, void* onProgressContext,
                   nf_message_fn onMessage, void* onMessageContext, std::uint32_t flags,
                   const LogCapture& capture) {
  if ((flags & ~NF_FLASH_SKIP_VERIFY) != 0) {
    SetError("nf_flash_firmware: unknown flags " + Common::Hex(flags & ~NF_FLASH_SKIP_VERIFY) +
             " (NF_FLASH_SKIP_VERIFY is the only one)");
    return NF_ERROR_MISUSE;
  }
  verifyReport_ = {};  // the report of an earlier load no longer describes the firmware
  if (!component_.FlashFirmware(firmwareFilePath, ProgressCallback(onProgress, onProgressContext),
                                MessageCallback(onMessage, onMessageContext))) {
    // A file that did not load leaves no segment: its reason is the firmware module's, any other the
    // session's.
    const char* reason =
        BltFirmwareGetSegmentCount() == 0 ? BltFirmwareGetLastError() : BltSessionGetLastError();
    SetError(capture.LastProblem(), connected_ ? reason : "");
    return NF_FALSE;
  }
  if ((flags & NF_FLASH_SKIP_VERIFY) != 0) {
    return NF_TRUE;
  }
  return Verify({});
}

int Flasher::Verify(std::span<const nf_range> skipRanges) {
  if (!connected_) {
    verifyReport_ = {};
    verifyReport_.outcome = NF_VERIFY_FAILED;
    SetError("Verify aborted: the handle has no session (nf_initialize_bootloader opens one).");
    return NF_FALSE;
  }
  VerifyOutcome outcome = VerifyLoadedFirmware(skipRanges);
  verifyReport_ = outcome.report;
  if (outcome.result != NF_TRUE) {
    SetError(outcome.message, outcome.libraryError);
  }
  return outcome.result;
}

int Flasher::Close() {
  const bool hadSession = connected_;
  component_.CloseBootloader();
  connected_ = false;
  if (!hadSession) {
    return NF_TRUE;  // the component called nothing: an earlier stop's result is not this call's
  }
  // The component's close is always true; what the ECU said to the end of the session is the library's.
  const std::uint32_t stopResult = BltSessionGetStopResult();
  if (stopResult == BLT_STOP_OK) {
    return NF_TRUE;
  }
  const std::string reason = BltSessionGetLastError();
  const std::string because = reason.empty() ? std::string() : ": " + reason;
  int result = NF_ERROR_INTERNAL;
  std::u16string message;
  if (stopResult == BLT_STOP_END_REFUSED) {
    result = NF_ERROR_END_REFUSED;
    message = Core::ToUtf16(
        "Session closed, but the ECU refused the end of programming; the image may be "
        "incomplete" +
        because);
    AppLogger::Error(message, nullptr, kCloseOperation, kSourceFile);
  } else if (stopResult == BLT_STOP_RESET_REFUSED) {
    result = NF_WARNING;
    message = Core::ToUtf16("Session closed, but the ECU answered the reset with an error" + because);
    AppLogger::Warning(message, kCloseOperation, kSourceFile);
  } else {
    message = Core::ToUtf16("Session closed, but the flash library reports the unknown stop result " +
                            std::to_string(stopResult) + because);
    AppLogger::Error(message, nullptr, kCloseOperation, kSourceFile);
  }
  SetError(message, reason);
  return result;
}

void Flasher::CloseIfConnected() {
  if (connected_) {
    Close();
  }
}

void Flasher::ClearError() {
  errorUtf8_.clear();
  errorUtf16_.clear();
  libraryError_.clear();
}

void Flasher::SetError(std::u16string_view message, std::string_view libraryError) {
  errorUtf16_ = message;
  errorUtf8_ = Core::ToUtf8(message);
  libraryError_ = libraryError;
}

void Flasher::SetError(std::string_view utf8Message) {
  errorUtf8_ = utf8Message;
  errorUtf16_ = Core::ToUtf16(utf8Message);
  libraryError_.clear();
}

}  // namespace NativeC
