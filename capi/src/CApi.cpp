// The C entry points of nativeflasher_c.h. This is the one place where exceptions become result codes: every
// entry point runs its work through Guarded(), so that nothing thrown below (an argument error of the
// component, a stop by the host, an allocation failure) crosses into the host's C frames.
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Flasher.h"
#include "LogBridge.h"
#include "nativeflasher_c.h"

namespace {

using NativeC::Flasher;
using NativeC::LogCapture;

constexpr const char* kNullHandle = "NULL handle";

Core::HostText HostText(const uint16_t* text, size_t length) {
  if (text == nullptr) {
    return std::nullopt;
  }
  return std::u16string_view(reinterpret_cast<const char16_t*>(text), length);
}

// Sets the handle's error text; when even that runs out of memory, the text stays empty and the code still
// tells what happened.
template <typename Message>
void SetErrorSafely(Flasher& flasher, const Message& message) noexcept {
  try {
    flasher.SetError(message);
  } catch (...) {
    flasher.ClearError();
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
  try {
    flasher.ClearError();
    const LogCapture capture;
    result = body(flasher, capture);
  } catch (const Core::ArgumentNullException& error) {
    SetErrorSafely(flasher, std::string_view(error.what()));
    result = NF_ERROR_ARGUMENT_NULL;
  } catch (const Core::ArgumentOutOfRangeException& error) {
    SetErrorSafely(flasher, std::string_view(error.what()));
    result = NF_ERROR_ARGUMENT_OUT_OF_RANGE;
  } catch (const Core::ArgumentException& error) {
    SetErrorSafely(flasher, std::string_view(error.what()));
    result = NF_ERROR_ARGUMENT;
  } catch (const NativeC::HostStop& stop) {
    SetErrorSafely(flasher, "Flash stopped by the host's progress callback at " +
                                std::to_string(stop.percent) + "%; nothing is undone.");
    result = NF_ERROR_STOPPED;
  } catch (const std::bad_alloc&) {
    SetErrorSafely(flasher, std::string_view("internal error: out of memory"));
    result = NF_ERROR_INTERNAL;
  } catch (const std::exception& error) {
    SetErrorSafely(flasher, std::string("internal error: ") + error.what());
    result = NF_ERROR_INTERNAL;
  } catch (...) {
    SetErrorSafely(flasher, std::string_view("internal error: an unknown exception"));
    result = NF_ERROR_INTERNAL;
  }
  flasher.Leave();
  return result;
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
  const int closed = Guarded(flasher, [](Flasher& self, const LogCapture&) {
    self.CloseIfConnected();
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
  return Guarded(flasher, [&](Flasher& self, const LogCapture& capture) {
    return self.Initialize(HostText(comPort, comPortLength), onMessage, onMessageContext, onError,
                           onErrorContext, capture);
  });
}

int nf_flash_firmware(nf_flasher* flasher, const uint16_t* firmwareFilePath, size_t firmwareFilePathLength,
                      nf_progress_fn onProgress, void* onProgressContext, nf_message_fn onMessage,
                      void* onMessageContext, uint32_t flags) {
  return Guarded(flasher, [&](Flasher& self, const LogCapture& capture) {
    return self.Flash(HostText(firmwareFilePath, firmwareFilePathLength), onProgress, onProgressContext,
                      onMessage, onMessageContext, flags, capture);
  });
}

int nf_verify_firmware(nf_flasher* flasher, const nf_range* skipRanges, size_t skipRangeCount) {
  return Guarded(flasher, [&](Flasher& self, const LogCapture&) {
    if (skipRanges == nullptr && skipRangeCount != 0) {
      self.SetError(std::string_view("nf_verify_firmware: NULL skip ranges with a count of " +
                                     std::to_string(skipRangeCount)));
      return NF_ERROR_MISUSE;
    }
    return self.Verify(std::span<const nf_range>(skipRanges, skipRanges == nullptr ? 0 : skipRangeCount));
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
  return Guarded(flasher, [](Flasher& self, const LogCapture&) { return self.Close(); });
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

void nf_set_log_sink(nf_log_fn sink, void* context) {
  try {
    NativeC::SetHostLogSink(sink, context);
  } catch (...) {
    // std::call_once or the mutex failed (system error): the sink stays as it was.
  }
}

}  // extern "C"
