// The library's firmware module behind the C interface: one module per process, set up by BltFirmwareInit and
// released by BltFirmwareTerminate. No exception leaves these functions. Every call holds the module's lock;
// BltFirmwareGetLastError hands out a copy per thread (openblt_ext.h). Beside the last error's text the
// module keeps its category, system code and detail (BltFirmwareGetLastErrorInfo): the loader's for a file it
// refused, BLT_ERROR_STATE for a call in the wrong state or without a name.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "FirmwareImage.h"
#include "SRecordLoader.h"
#include "openblt_ext.h"

namespace {

using OpenBlt::Firmware::Image;

enum class ModuleState { Off, Ready, UnknownParser };

// The reason's longest text: a file name of PATH_MAX and the longest reason after it.
constexpr std::size_t kLastErrorSize = 4096 + 256;

struct FirmwareModule {
  std::mutex mutex;
  ModuleState state = ModuleState::Off;
  std::uint32_t parserType = 0;
  Image image;
  char lastError[kLastErrorSize] = "";  // fixed, so that keeping a reason never needs memory
  t_blt_error_info lastErrorInfo{BLT_ERROR_NONE, 0, 0};
};

FirmwareModule& Module() {
  static FirmwareModule module;
  return module;
}

void SetLastError(std::string_view text, t_blt_error_info info) {
  char* const target = Module().lastError;
  const std::size_t length = std::min(text.size(), sizeof Module().lastError - 1);
  std::memcpy(target, text.data(), length);
  target[length] = '\0';
  Module().lastErrorInfo = info;
}

void ClearLastError() {
  SetLastError("", t_blt_error_info{BLT_ERROR_NONE, 0, 0});
}

uint32_t Refuse(std::string_view reason, t_blt_error_info info) {
  Module().image.Clear();
  SetLastError(reason, info);
  return BLT_RESULT_ERROR_GENERIC;
}

constexpr t_blt_error_info kStateError{BLT_ERROR_STATE, 0, 0};

}  // namespace

extern "C" {

void BltFirmwareInit(uint32_t parserType) {
  FirmwareModule& module = Module();
  const std::lock_guard lock(module.mutex);
  module.image.Clear();
  module.parserType = parserType;
  if (parserType == BLT_FIRMWARE_PARSER_SRECORD) {
    module.state = ModuleState::Ready;
    ClearLastError();
  } else {
    module.state = ModuleState::UnknownParser;
    char text[64];
    std::snprintf(text, sizeof text, "unknown firmware parser type %u", static_cast<unsigned>(parserType));
    SetLastError(text, kStateError);
  }
}

void BltFirmwareTerminate(void) {
  FirmwareModule& module = Module();
  const std::lock_guard lock(module.mutex);
  module.image.Clear();
  module.state = ModuleState::Off;
}

uint32_t BltFirmwareLoadFromFile(char const* firmwareFile, uint32_t addressOffset) {
  FirmwareModule& module = Module();
  const std::lock_guard lock(module.mutex);
  module.image.Clear();
  switch (module.state) {
    case ModuleState::Off:
      return Refuse("firmware module not initialized", kStateError);
    case ModuleState::UnknownParser: {
      char text[64];
      std::snprintf(text, sizeof text, "unknown firmware parser type %u",
                    static_cast<unsigned>(module.parserType));
      return Refuse(text, kStateError);
    }
    case ModuleState::Ready:
      break;
  }
  if (firmwareFile == nullptr) {
    return Refuse("no firmware file name given", kStateError);
  }

  OpenBlt::Firmware::LoadError error;
  if (!OpenBlt::Firmware::LoadSRecordFile(firmwareFile, addressOffset, module.image, error)) {
    const t_blt_error_info info{error.category != BLT_ERROR_NONE ? error.category : BLT_ERROR_INTERNAL,
                                error.systemCode, error.detail};
    if (error.text.empty()) {
      // The reason itself could not be kept (out of memory while forming it).
      SetLastError(firmwareFile, info);
      const std::size_t used = std::strlen(module.lastError);
      std::snprintf(module.lastError + used, sizeof module.lastError - used, ": load failed");
      module.image.Clear();
      return BLT_RESULT_ERROR_GENERIC;
    }
    return Refuse(error.text, info);
  }
  ClearLastError();
  return BLT_RESULT_OK;
}

uint32_t BltFirmwareGetSegmentCount(void) {
  FirmwareModule& module = Module();
  const std::lock_guard lock(module.mutex);
  if (module.state != ModuleState::Ready) {
    return 0;
  }
  return static_cast<uint32_t>(module.image.Segments().size());
}

uint8_t* BltFirmwareGetSegment(uint32_t idx, uint32_t* address, uint32_t* len) {
  FirmwareModule& module = Module();
  const std::lock_guard lock(module.mutex);
  const auto& segments = module.image.Segments();
  if (module.state != ModuleState::Ready || idx >= segments.size()) {
    if (address != nullptr) {
      *address = 0;
    }
    if (len != nullptr) {
      *len = 0;
    }
    return nullptr;
  }
  const OpenBlt::Firmware::Segment& segment = segments[idx];
  if (address != nullptr) {
    *address = segment.address;
  }
  if (len != nullptr) {
    *len = segment.length;
  }
  return segment.data;
}

uint32_t BltFirmwareGetOverlap(uint32_t* address) {
  FirmwareModule& module = Module();
  const std::lock_guard lock(module.mutex);
  const std::optional<std::uint32_t> overlap = module.image.Overlap();
  if (address != nullptr) {
    *address = overlap.value_or(0);
  }
  return overlap ? 1 : 0;
}

void BltFirmwareGetLastErrorInfo(t_blt_error_info* info) {
  if (info == nullptr) {
    return;
  }
  FirmwareModule& module = Module();
  const std::lock_guard lock(module.mutex);
  *info = module.lastErrorInfo;
}

char const* BltFirmwareGetLastError(void) {
  // Fixed like the module's own, so that handing out a reason never needs memory.
  thread_local char copy[kLastErrorSize];
  FirmwareModule& module = Module();
  const std::lock_guard lock(module.mutex);
  std::memcpy(copy, module.lastError, sizeof copy);
  return copy;
}

}  // extern "C"
