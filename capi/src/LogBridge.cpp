#include "LogBridge.h"

#include <cstdio>
#include <mutex>

#include "AppLogger.h"
#include "Utf.h"

namespace NativeC {
namespace {

using Core::Utils::AppLogger;

// The host's sink. It is process-wide by nature (AppLogger is); the mutex is held while the sink runs, so
// that SetHostLogSink returns only once no call of the old one is running, and recursive, so that a sink may
// replace itself.
struct HostSink {
  std::recursive_mutex mutex;
  nf_log_fn sink = nullptr;
  void* context = nullptr;
};

HostSink& TheHostSink() {
  static HostSink hostSink;
  return hostSink;
}

thread_local LogCapture* t_capture = nullptr;

int32_t LevelCode(AppLogger::LogLevel level) {
  switch (level) {
    case AppLogger::LogLevel::Debug:
      return NF_LOG_DEBUG;
    case AppLogger::LogLevel::Info:
      return NF_LOG_INFO;
    case AppLogger::LogLevel::Warning:
      return NF_LOG_WARNING;
    case AppLogger::LogLevel::Error:
      return NF_LOG_ERROR;
  }
  return NF_LOG_ERROR;
}

const uint16_t* Units(const std::u16string& text) {
  return reinterpret_cast<const uint16_t*>(text.c_str());
}

// Hands `entry` to the host's sink, or writes the default line while it has set none.
void Deliver(const AppLogger::LogEntry& entry) {
  HostSink& hostSink = TheHostSink();
  std::lock_guard lock(hostSink.mutex);
  if (hostSink.sink == nullptr) {
    std::string line = AppLogger::FormatLine(entry);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  const std::string message = Core::ToUtf8(entry.message);
  const std::string operation = Core::ToUtf8(entry.operation);
  const std::string sourceFile = Core::ToUtf8(entry.sourceFile);
  const nf_log_entry cEntry{LevelCode(entry.level),  entry.hasException ? 1 : 0, Units(entry.message),
                            entry.message.size(),    Units(entry.operation),     entry.operation.size(),
                            Units(entry.sourceFile), entry.sourceFile.size(),    message.c_str(),
                            operation.c_str(),       sourceFile.c_str()};
  hostSink.sink(hostSink.context, &cEntry);
}

// AppLogger's sink for the whole process. It runs inside the component's logging calls: nothing may leave it.
void Bridge(const AppLogger::LogEntry& entry) noexcept {
  try {
    if (t_capture != nullptr &&
        (entry.level == AppLogger::LogLevel::Warning || entry.level == AppLogger::LogLevel::Error)) {
      t_capture->Record(entry.message);
    }
    Deliver(entry);
  } catch (...) {
    // Out of memory while copying an entry: the entry is lost, the component's call goes on.
  }
}

}  // namespace

void InstallLogBridge() {
  static std::once_flag installed;
  std::call_once(installed, [] { AppLogger::SetSink(Bridge); });
}

void SetHostLogSink(nf_log_fn sink, void* context) {
  InstallLogBridge();
  HostSink& hostSink = TheHostSink();
  std::lock_guard lock(hostSink.mutex);
  hostSink.sink = sink;
  hostSink.context = context;
}

void LogOwn(AppLogger::LogLevel level, std::u16string_view message, std::u16string_view operation) noexcept {
  try {
    Deliver({level, std::u16string(message), false, std::u16string(operation), std::u16string(kOwnSource)});
  } catch (...) {
    // Out of memory: the entry is lost.
  }
}

LogCapture::LogCapture() : outer_(t_capture) {
  t_capture = this;
}

LogCapture::~LogCapture() {
  t_capture = outer_;
}

}  // namespace NativeC
