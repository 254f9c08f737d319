#include "Flasher.h"

#include <utility>

#include "Utf.h"
#include "Verify.h"
#include "openblt_ext.h"

namespace NativeC {
namespace {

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
  const bool wasConnected = connected_;
  if (component_.InitializeBootloader(comPort, MessageCallback(onMessage, onMessageContext),
                                      MessageCallback(onError, onErrorContext))) {
    connected_ = true;
    verifyReport_ = {};
    return NF_TRUE;
  }
  // A handle that holds a session is refused before the library is asked: its last reason is not this call's.
  SetError(capture.LastProblem(), wasConnected ? "" : BltSessionGetLastError());
  return NF_FALSE;
}

int Flasher::Flash(Core::HostText firmwareFilePath, nf_progress_fn onProgress, void* onProgressContext,
                   nf_message_fn onMessage, void* onMessageContext, std::uint32_t flags,
                   const LogCapture& capture) {
  if ((flags & ~NF_FLASH_SKIP_VERIFY) != 0) {
    SetError("nf_flash_firmware: unknown flags 0x" + std::to_string(flags & ~NF_FLASH_SKIP_VERIFY) +
             " (NF_FLASH_SKIP_VERIFY is the only one)");
    return NF_ERROR_MISUSE;
  }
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
  component_.CloseBootloader();
  connected_ = false;
  return NF_TRUE;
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
