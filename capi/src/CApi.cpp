// The C entry points of nativeflasher_c.h. This is the one place where exceptions become result codes: every
// entry point runs its work through Guarded(), so that nothing thrown below (an argument error of the
// component, an allocation failure) crosses into the host's C frames.
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Flasher.h"
#include "KeySource.h"
#include "LogBridge.h"
#include "nativeflasher_c.h"
#include "openblt_ext.h"

namespace {

using NativeC::Flasher;
using NativeC::HostCallbacks;
using NativeC::LogCapture;

constexpr const char* kNullHandle = "NULL handle";
// A result record must at least have room for its size, outcome and phase.
constexpr uint32_t kResultMinimum = offsetof(nf_job_result, category);

Core::HostText HostText(const uint16_t* text, size_t length) {
  if (text == nullptr) {
    return std::nullopt;
  }
  return std::u16string_view(reinterpret_cast<const char16_t*>(text), length);
}

// Sets the handle's error text; when even that runs out of memory, the text stays empty and the code still
// tells what happened.
template <typename Message>
void SetErrorSafely(Flasher& flasher, const Message& message, FlashJob::Outcome outcome) noexcept {
  try {
    flasher.SetError(message, outcome);
  } catch (...) {
    try {
      flasher.ClearError();
    } catch (...) {  // nothing more to give up
    }
  }
}

// Runs body(flasher, capture) as one call on the handle: one call at a time, the last error reset first, and
// every exception turned into its code and message.
template <typename Body>
int Guarded(nf_flasher* handle, Body&& body) noexcept {
  if (handle == nullptr) {
    return NF_ERROR_MISUSE;
  }
  Flasher& flasher = handle->flasher;
  if (!flasher.Enter()) {
    return NF_ERROR_MISUSE;  // the running call owns the handle's texts: they are left alone
  }
  int result = NF_ERROR_INTERNAL;
  if (NativeC::InKeyCallback()) {
    // The key callback runs under the flash library's lock, which any call of the handle may wait for.
    SetErrorSafely(flasher,
                   std::string_view("called from inside the key callback, which must not call the interface"),
                   FlashJob::Outcome::InvalidArgument);
    flasher.Leave();
    return NF_ERROR_MISUSE;
  }
  try {
    flasher.ClearError();
    LogCapture capture;
    result = body(flasher, capture);
  } catch (const Core::ArgumentNullException& error) {
    SetErrorSafely(flasher, std::string_view(error.what()), FlashJob::Outcome::InvalidArgument);
    flasher.KeepJobPhase();
    result = NF_ERROR_ARGUMENT_NULL;
  } catch (const Core::ArgumentOutOfRangeException& error) {
    SetErrorSafely(flasher, std::string_view(error.what()), FlashJob::Outcome::InvalidArgument);
    flasher.KeepJobPhase();
    result = NF_ERROR_ARGUMENT_OUT_OF_RANGE;
  } catch (const Core::ArgumentException& error) {
    SetErrorSafely(flasher, std::string_view(error.what()), FlashJob::Outcome::InvalidArgument);
    flasher.KeepJobPhase();
    result = NF_ERROR_ARGUMENT;
  } catch (const std::bad_alloc&) {
    SetErrorSafely(flasher, std::string_view("internal error: out of memory"), FlashJob::Outcome::Internal);
    result = NF_ERROR_INTERNAL;
  } catch (const std::exception& error) {
    SetErrorSafely(flasher, std::string("internal error: ") + error.what(), FlashJob::Outcome::Internal);
    result = NF_ERROR_INTERNAL;
  } catch (...) {
    SetErrorSafely(flasher, std::string_view("internal error: an unknown exception"),
                   FlashJob::Outcome::Internal);
    result = NF_ERROR_INTERNAL;
  }
  flasher.Leave();
  return result;
}

HostCallbacks Progress(nf_progress_fn progress, void* context) {
  HostCallbacks callbacks;
  callbacks.progress = progress;
  callbacks.progressContext = context;
  return callbacks;
}

HostCallbacks ProgressEx(nf_progress_ex_fn progress, void* context) {
  HostCallbacks callbacks;
  callbacks.progressEx = progress;
  callbacks.progressExContext = context;
  return callbacks;
}

HostCallbacks WithMessage(HostCallbacks callbacks, nf_message_fn message, void* context) {
  callbacks.message = message;
  callbacks.messageContext = context;
  return callbacks;
}

// The calling thread's text of its last failed nf_set_key_library or nf_set_key_callback (nativeflasher_c.h:
// thread-specific).
thread_local std::string t_keySourceError;

int KeySourceFailure(const char* call, const char* what, int code) noexcept {
  try {
    t_keySourceError = std::string(call) + ": " + what;
  } catch (...) {
    t_keySourceError.clear();  // the code still tells
  }
  return code;
}

// Runs a key source call as Guarded() runs a handle's: its failure's text in t_keySourceError.
template <typename Body>
int GuardedKeySource(const char* call, Body&& body) noexcept {
  try {
    t_keySourceError.clear();
    if (NativeC::InKeyCallback()) {
      t_keySourceError = std::string(call) + ": called from inside the key callback";
      return NF_ERROR_MISUSE;
    }
    std::string reason;
    const int result = body(reason);
    if (result != NF_TRUE) {
      t_keySourceError = std::string(call) + ": " + reason;
    }
    return result;
  } catch (const Core::ArgumentOutOfRangeException& error) {
    return KeySourceFailure(call, error.what(), NF_ERROR_ARGUMENT_OUT_OF_RANGE);
  } catch (const Core::ArgumentException& error) {
    return KeySourceFailure(call, error.what(), NF_ERROR_ARGUMENT);
  } catch (const std::bad_alloc&) {
    return KeySourceFailure(call, "out of memory", NF_ERROR_INTERNAL);
  } catch (const std::exception& error) {
    return KeySourceFailure(call, error.what(), NF_ERROR_INTERNAL);
  } catch (...) {
    return KeySourceFailure(call, "an unknown exception", NF_ERROR_INTERNAL);
  }
}

std::span<const nf_range> Ranges(const nf_range* ranges, size_t count) {
  return std::span<const nf_range>(ranges, ranges == nullptr ? 0 : count);
}

}  // namespace

extern "C" {

int nf_version(void) {
  return NF_VERSION;
}

nf_flasher* nf_create(void) {
  try {
    NativeC::InstallLogBridge();
    return new nf_flasher;
  } catch (...) {
    return nullptr;
  }
}

void nf_destroy(nf_flasher* flasher) {
  if (flasher == nullptr) {
    return;
  }
  const int closed = Guarded(flasher, [](Flasher& self, LogCapture& capture) {
    self.CloseIfConnected(capture);
    return NF_TRUE;
  });
  if (closed !=
      NF_ERROR_MISUSE) {  // a handle inside a call of its own is left alive rather than freed under it
    delete flasher;
  }
}

int nf_initialize_bootloader(nf_flasher* flasher, const uint16_t* comPort, size_t comPortLength,
                             nf_message_fn onMessage, void* onMessageContext, nf_message_fn onError,
                             void* onErrorContext) {
  return Guarded(flasher, [&](Flasher& self, LogCapture& capture) {
    return self.Initialize(HostText(comPort, comPortLength), onMessage, onMessageContext, onError,
                           onErrorContext, capture);
  });
}

int nf_start_bootloader(nf_flasher* flasher, const uint16_t* comPort, size_t comPortLength,
                        int64_t waitMilliseconds, nf_progress_ex_fn onProgress, void* onProgressContext) {
  return Guarded(flasher, [&](Flasher& self, LogCapture& capture) {
    return self.Start(HostText(comPort, comPortLength), waitMilliseconds,
                      ProgressEx(onProgress, onProgressContext), capture);
  });
}

int nf_flash_firmware(nf_flasher* flasher, const uint16_t* firmwareFilePath, size_t firmwareFilePathLength,
                      nf_progress_fn onProgress, void* onProgressContext, nf_message_fn onMessage,
                      void* onMessageContext, uint32_t flags) {
  return Guarded(flasher, [&](Flasher& self, LogCapture& capture) {
    return self.Flash(HostText(firmwareFilePath, firmwareFilePathLength),
                      WithMessage(Progress(onProgress, onProgressContext), onMessage, onMessageContext),
                      flags, capture);
  });
}

int nf_flash_firmware_ex(nf_flasher* flasher, const uint16_t* firmwareFilePath, size_t firmwareFilePathLength,
                         nf_progress_ex_fn onProgress, void* onProgressContext, nf_message_fn onMessage,
                         void* onMessageContext, uint32_t flags) {
  return Guarded(flasher, [&](Flasher& self, LogCapture& capture) {
    return self.Flash(HostText(firmwareFilePath, firmwareFilePathLength),
                      WithMessage(ProgressEx(onProgress, onProgressContext), onMessage, onMessageContext),
                      flags, capture);
  });
}

int nf_verify_firmware(nf_flasher* flasher, const nf_range* skipRanges, size_t skipRangeCount) {
  return nf_verify_firmware_ex(flasher, NF_VERIFY_MODE_STRONG, skipRanges, skipRangeCount, nullptr, nullptr);
}

int nf_verify_firmware_ex(nf_flasher* flasher, uint32_t mode, const nf_range* skipRanges,
                          size_t skipRangeCount, nf_progress_ex_fn onProgress, void* onProgressContext) {
  return Guarded(flasher, [&](Flasher& self, LogCapture& capture) {
    if (skipRanges == nullptr && skipRangeCount != 0) {
      self.SetError("nf_verify_firmware: NULL skip ranges with a count of " + std::to_string(skipRangeCount));
      return NF_ERROR_MISUSE;
    }
    if (mode >= NF_VERIFY_MODE_NONE) {
      self.SetError("nf_verify_firmware_ex: verify mode " + std::to_string(mode) +
                    " is not one of NF_VERIFY_MODE_STRONG, _CHECKSUM, _READBACK");
      return NF_ERROR_MISUSE;
    }
    return self.Verify(static_cast<FlashJob::VerifyMode>(mode), Ranges(skipRanges, skipRangeCount),
                       ProgressEx(onProgress, onProgressContext), capture);
  });
}

int nf_get_verify_report(const nf_flasher* flasher, nf_verify_report* report) {
  if (flasher == nullptr || report == nullptr) {
    return NF_ERROR_MISUSE;
  }
  *report = flasher->flasher.VerifyReport();
  return NF_TRUE;
}

int nf_close_bootloader(nf_flasher* flasher) {
  return Guarded(flasher, [](Flasher& self, LogCapture& capture) { return self.Close(capture); });
}

int nf_run_job(nf_flasher* flasher, const uint16_t* comPort, size_t comPortLength,
               const uint16_t* firmwareFilePath, size_t firmwareFilePathLength, const nf_job_options* options,
               nf_progress_ex_fn onProgress, void* onProgressContext, nf_job_result* result) {
  if (result != nullptr && result->size < kResultMinimum) {
    return NF_ERROR_MISUSE;
  }
  const int code = Guarded(flasher, [&](Flasher& self, LogCapture& capture) {
    return self.RunJob(HostText(comPort, comPortLength), HostText(firmwareFilePath, firmwareFilePathLength),
                       options, ProgressEx(onProgress, onProgressContext), capture);
  });
  if (result != nullptr && flasher != nullptr && code != NF_ERROR_MISUSE) {
    flasher->flasher.FillResult(*result);
  }
  return code;
}

int nf_get_job_result(const nf_flasher* flasher, nf_job_result* result) {
  if (flasher == nullptr || result == nullptr || result->size < kResultMinimum) {
    return NF_ERROR_MISUSE;
  }
  flasher->flasher.FillResult(*result);
  return NF_TRUE;
}

const char* nf_category_name(uint32_t category) {
  return BltErrorCategoryName(category);
}

const char* nf_last_error_message(const nf_flasher* flasher) {
  return flasher == nullptr ? kNullHandle : flasher->flasher.ErrorUtf8().c_str();
}

const uint16_t* nf_last_error_message_utf16(const nf_flasher* flasher, size_t* length) {
  static constexpr char16_t kNullHandleUtf16[] = u"NULL handle";
  const char16_t* text = kNullHandleUtf16;
  size_t size = sizeof kNullHandleUtf16 / sizeof kNullHandleUtf16[0] - 1;
  if (flasher != nullptr) {
    text = flasher->flasher.ErrorUtf16().c_str();
    size = flasher->flasher.ErrorUtf16().size();
  }
  if (length != nullptr) {
    *length = size;
  }
  return reinterpret_cast<const uint16_t*>(text);
}

const char* nf_last_library_error(const nf_flasher* flasher) {
  return flasher == nullptr ? kNullHandle : flasher->flasher.LibraryError().c_str();
}

int nf_set_key_library(const uint16_t* path, size_t pathLength) {
  return GuardedKeySource("nf_set_key_library", [&](std::string& reason) {
    return NativeC::SetKeyLibrary(HostText(path, pathLength), reason);
  });
}

int nf_set_key_callback(nf_key_fn callback, void* context) {
  return GuardedKeySource("nf_set_key_callback",
                          [&](std::string&) { return NativeC::SetKeyCallback(callback, context); });
}

const char* nf_key_source_error(void) {
  return t_keySourceError.c_str();
}

void nf_set_log_sink(nf_log_fn sink, void* context) {
  try {
    NativeC::SetHostLogSink(sink, context);
  } catch (...) {
    // std::call_once or the mutex failed (system error): the sink stays as it was.
  }
}

}  // extern "C"
