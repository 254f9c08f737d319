// The session module's C entry points: one XCP 1.0 session over RS-232 per process.
//
// BltSessionInit keeps the pointers to the caller's settings records (they stay valid until
// BltSessionTerminate); BltSessionStart reads them: port name, baud rate, timeouts and connect mode. Every
// entry point catches whatever goes wrong below it and answers with a result code, never an exception.
//
// The last error: a failing call stores its reason, read by BltSessionGetLastError. The calls that answer
// with a result (start, clear, write, read, verify) empty it when they succeed; BltSessionInit and
// BltSessionTerminate leave an earlier reason in place, so that the reason of a failed start is still there
// after the BltSessionTerminate that a caller sends after it. BltSessionStop leaves it in place when it meets
// nothing wrong, and otherwise stores what it met (BltSessionGetStopResult says how bad that is): a refused
// end of programming, or else an error answer to the reset. A verify that found a difference stores
// "verify at 0x08004123: expected 0x5A, read 0x5B"; BltSessionGetVerifyReport has the same as numbers.
//
// BltSessionGetLastError hands out a copy per thread, made under the mutex (openblt_ext.h). Beside the text
// the module keeps its category, system code and detail (BltSessionGetLastErrorInfo), as the failure's
// SessionError carries them: a call in the wrong state or with bad arguments is BLT_ERROR_STATE, one after
// the line was lost is still that line's BLT_ERROR_LINE_LOST, an exception of no SessionError
// BLT_ERROR_INTERNAL.
//
// Process-wide, set under the mutex and kept across sessions: the verify mode (BltSessionSetVerifyMode) and
// the trace hook (BltSessionSetTraceHook), which the master of every session calls for each packet.
//
// The key source of a protected ECU: the settings' seedKeyFile, else the process-wide source that
// BltSessionSetKeyLibrary or BltSessionSetKeyCallback gave (one at a time). A key library is loaded at
// BltSessionStart, before the port is opened, so that a library that cannot serve fails the start before
// anything reaches the ECU; it stays loaded for the next start with the same path and is released at
// BltSessionTerminate. BltSessionSetKeyLibrary answers with a result and so empties the last error when it
// succeeds.
//
// BltSessionAbandonPort runs without the module's mutex (a signal handler may call it while a call holds
// it): it works on the module's LineRescue alone, and the next call under the mutex drops the abandoned
// session. BltSessionGetAwaitedAnswer too reads one lock-free word that the master writes around its waits.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "AwaitedAnswer.h"
#include "Clock.h"
#include "FrameLink.h"
#include "KeySource.h"
#include "LineRescue.h"
#include "PacketTrace.h"
#include "SerialPort.h"
#include "SessionError.h"
#include "XcpMaster.h"
#include "openblt_ext.h"

namespace OpenBlt::Session {
namespace {

// An open port with the XCP master on it, in programming mode. The trace's times count from before the open.
struct ActiveSession {
  ActiveSession(const std::string& device, std::uint32_t baudRate, const XcpTimeouts& timeouts,
                LineRescue& rescue, const PacketTrace& trace, AwaitedAnswer& awaited)
      : started(Clock::now()),
        port(device, baudRate, &rescue),
        link(port),
        master(link, device, timeouts, trace, started, awaited) {}

  Clock::time_point started;
  SerialPort port;
  FrameLink link;
  XcpMaster master;
};

// The process-wide key source: a key library's path, or a key callback; neither when both are empty.
struct KeySetting {
  std::string libraryPath;
  t_blt_key_fn callback = nullptr;
  void* context = nullptr;
};

struct Module {
  std::mutex mutex;
  const t_blt_session_settings_xcp_v10* sessionSettings = nullptr;
  const t_blt_transport_settings_xcp_v10_rs232* transportSettings = nullptr;
  std::unique_ptr<ActiveSession> active;
  std::string lostLine;  // why the line of the last session was given up, while no new one is started
  ErrorInfo lostLineInfo{BLT_ERROR_LINE_LOST, 0, 0};  // ... and its category and system code
  std::string lastError;
  ErrorInfo lastErrorInfo{BLT_ERROR_NONE, 0, 0};  // the structured form of lastError
  VerifyReport verifyReport;
  VerifyMode verifyMode = VerifyMode::Strong;  // process-wide: kept across sessions
  PacketTrace trace;                           // process-wide: the hook of BltSessionSetTraceHook
  std::uint32_t stopResult = BLT_STOP_OK;
  KeySetting keySetting;
  std::unique_ptr<KeyLibrary> keyLibrary;  // loaded at a start, released at BltSessionTerminate
};

Module& State() {
  static Module module;
  return module;
}

// The line of the started session, for BltSessionAbandonPort, which uses it without the module's mutex. It is
// the module's, but lives apart from it: constant-initialised, so a signal handler never meets its first use.
constinit LineRescue lineRescue;

// The answer the master of the started session waits for, for BltSessionGetAwaitedAnswer, which reads it
// without the module's mutex (the call that waits holds it); constant-initialised as the rescue is.
constinit AwaitedAnswer awaitedAnswer;

void SetLastError(Module& module, const char* text, ErrorInfo info) noexcept {
  module.lastErrorInfo = info;
  try {
    module.lastError = text;
  } catch (...) {
    module.lastError.clear();
  }
}

enum class OnSuccess { ClearLastError, KeepLastError };

// Runs `step` under the module's lock and turns its outcome into a result code. A lost line ends the session:
// its port is closed at once and the reason kept for the calls that follow.
template <typename Step>
std::uint32_t Run(const char* call, OnSuccess onSuccess, Step&& step) noexcept {
  Module& module = State();
  std::lock_guard lock(module.mutex);
  try {
    if (module.active && module.active->port.Abandoned()) {
      // Closing what is left of an abandoned line touches the line no more.
      module.lostLine = module.active->port.Device() + ": the port was abandoned (BltSessionAbandonPort)";
      module.lostLineInfo = ErrorInfo{BLT_ERROR_LINE_LOST, 0, 0};
      module.active.reset();
    }
    step(module);
    if (onSuccess == OnSuccess::ClearLastError) {
      module.lastError.clear();
      module.lastErrorInfo = ErrorInfo{BLT_ERROR_NONE, 0, 0};
    }
    return BLT_RESULT_OK;
  } catch (const SessionError& error) {
    if (error.LineLost() && module.active) {
      module.active.reset();
      module.lostLineInfo = error.Info();
      try {
        module.lostLine = error.what();
      } catch (...) {
        module.lostLine.clear();
      }
    }
    SetLastError(module, error.what(), error.Info());
  } catch (const std::exception& error) {
    module.lastErrorInfo = ErrorInfo{BLT_ERROR_INTERNAL, 0, 0};
    try {
      module.lastError = std::string(call) + ": internal error: " + error.what();
    } catch (...) {
      module.lastError.clear();
    }
  } catch (...) {
    SetLastError(module, "internal error in the session module", ErrorInfo{BLT_ERROR_INTERNAL, 0, 0});
  }
  return BLT_RESULT_ERROR_GENERIC;
}

ActiveSession& Started(Module& module, const char* call) {
  if (!module.active) {
    if (!module.lostLine.empty()) {
      // Still the lost line's failure, for a host that decides from the category.
      throw SessionError(std::string(call) + ": no session, the line was lost: " + module.lostLine,
                         module.lostLineInfo);
    }
    throw SessionError(std::string(call) + ": no session started");
  }
  return *module.active;
}

// Refuses a range that would pass the end of the 32-bit address space.
void CheckRange(const char* call, std::uint32_t address, std::uint32_t len) {
  if (len > 0 && address > UINT32_MAX - (len - 1)) {
    throw SessionError(std::string(call) + ": " + std::to_string(len) + " bytes at " +
                       Common::Hex32(address) + " pass the end of the address space");
  }
}

// The key library named by `path`, loaded unless the one loaded already has that path.
KeyLibrary& LoadedKeyLibrary(Module& module, const std::string& path) {
  if (!module.keyLibrary || module.keyLibrary->Path() != path) {
    module.keyLibrary.reset();
    module.keyLibrary = std::make_unique<KeyLibrary>(path);
  }
  return *module.keyLibrary;
}

void Start(Module& module) {
  if (module.sessionSettings == nullptr || module.transportSettings == nullptr) {
    throw SessionError("BltSessionStart: no session set up (BltSessionInit missing or refused)");
  }
  if (module.active) {
    throw SessionError("BltSessionStart: the session on " + module.active->port.Device() +
                       " is already started");
  }
  const t_blt_session_settings_xcp_v10& settings = *module.sessionSettings;
  const t_blt_transport_settings_xcp_v10_rs232& transport = *module.transportSettings;
  if (transport.portName == nullptr) {
    throw SessionError("BltSessionStart: no serial port named in the transport settings");
  }
  XcpTimeouts timeouts;
  timeouts.t1 = std::chrono::milliseconds(settings.timeoutT1);
  timeouts.t3 = std::chrono::milliseconds(settings.timeoutT3);
  timeouts.t4 = std::chrono::milliseconds(settings.timeoutT4);
  timeouts.t5 = std::chrono::milliseconds(settings.timeoutT5);
  timeouts.t6 = std::chrono::milliseconds(settings.timeoutT6);
  timeouts.t7 = std::chrono::milliseconds(settings.timeoutT7);

  // An empty seedKeyFile names no library, as NULL does.
  const std::string libraryPath = settings.seedKeyFile != nullptr && *settings.seedKeyFile != '\0'
                                      ? std::string(settings.seedKeyFile)
                                      : module.keySetting.libraryPath;
  KeySource* keys = nullptr;
  std::optional<KeyCallback> callback;
  if (!libraryPath.empty()) {
    keys = &LoadedKeyLibrary(module, libraryPath);
  } else {
    module.keyLibrary.reset();
    if (module.keySetting.callback != nullptr) {
      keys = &callback.emplace(module.keySetting.callback, module.keySetting.context);
    }
  }

  module.lostLine.clear();
  // Any failure below destroys the new session, which closes and restores the port.
  auto session = std::make_unique<ActiveSession>(transport.portName, transport.baudrate, timeouts, lineRescue,
                                                 module.trace, awaitedAnswer);
  session->master.Connect(settings.connectMode);
  session->master.UnlockProgramming(keys);
  session->master.StartProgramming();
  module.active = std::move(session);
}

void ReadData(Module& module, std::uint32_t address, std::uint32_t len, std::uint8_t* data) {
  ActiveSession& session = Started(module, "BltSessionReadData");
  if (len == 0) {
    return;
  }
  if (data == nullptr) {
    throw SessionError("BltSessionReadData: no room for " + std::to_string(len) + " bytes at " +
                       Common::Hex32(address));
  }
  CheckRange("BltSessionReadData", address, len);
  session.master.ReadData(address, std::span<std::uint8_t>(data, len));
}

void VerifyData(Module& module, std::uint32_t address, std::uint32_t len, const std::uint8_t* data) {
  module.verifyReport = VerifyReport{};
  ActiveSession& session = Started(module, "BltSessionVerifyData");
  if (len == 0) {
    module.verifyReport.outcome = VerifyReport::Outcome::Equal;
    return;
  }
  if (data == nullptr) {
    throw SessionError("BltSessionVerifyData: no data for " + std::to_string(len) + " bytes at " +
                       Common::Hex32(address));
  }
  CheckRange("BltSessionVerifyData", address, len);
  session.master.VerifyData(address, std::span<const std::uint8_t>(data, len), module.verifyReport,
                            module.verifyMode);
}

std::uint32_t StopCode(StopResult result) {
  switch (result) {
    case StopResult::EndRefused:
      return BLT_STOP_END_REFUSED;
    case StopResult::ResetRefused:
      return BLT_STOP_RESET_REFUSED;
    case StopResult::Ok:
      break;
  }
  return BLT_STOP_OK;
}

std::uint32_t VerifyCode(VerifyReport::Outcome outcome) {
  switch (outcome) {
    case VerifyReport::Outcome::Equal:
      return BLT_VERIFY_EQUAL;
    case VerifyReport::Outcome::Differs:
      return BLT_VERIFY_DIFFERS;
    case VerifyReport::Outcome::Impossible:
      return BLT_VERIFY_IMPOSSIBLE;
    case VerifyReport::Outcome::Failed:
      break;
  }
  return BLT_VERIFY_FAILED;
}

}  // namespace
}  // namespace OpenBlt::Session

using OpenBlt::Session::Module;
using OpenBlt::Session::OnSuccess;
using OpenBlt::Session::Run;
using OpenBlt::Session::SessionError;

extern "C" {

void BltSessionInit(uint32_t sessionType, void const* sessionSettings, uint32_t transportType,
                    void const* transportSettings) {
  Run("BltSessionInit", OnSuccess::KeepLastError, [&](Module& module) {
    // A new setup replaces the old one; a started session is closed without a word on the line.
    module.active.reset();
    module.lostLine.clear();
    module.sessionSettings = nullptr;
    module.transportSettings = nullptr;
    if (sessionType != BLT_SESSION_XCP_V10) {
      throw SessionError("BltSessionInit: unsupported session type " + std::to_string(sessionType) +
                         " (XCP 1.0 is type 0)");
    }
    if (transportType != BLT_TRANSPORT_XCP_V10_RS232) {
      throw SessionError("BltSessionInit: unsupported transport type " + std::to_string(transportType) +
                         " (RS-232 is type 0)");
    }
    if (sessionSettings == nullptr || transportSettings == nullptr) {
      throw SessionError("BltSessionInit: no session or transport settings");
    }
    module.sessionSettings = static_cast<const t_blt_session_settings_xcp_v10*>(sessionSettings);
    module.transportSettings = static_cast<const t_blt_transport_settings_xcp_v10_rs232*>(transportSettings);
  });
}

void BltSessionTerminate(void) {
  Run("BltSessionTerminate", OnSuccess::KeepLastError, [](Module& module) {
    module.active.reset();
    module.lostLine.clear();
    module.sessionSettings = nullptr;
    module.transportSettings = nullptr;
    module.keyLibrary.reset();
  });
}

uint32_t BltSessionSetKeyLibrary(char const* path) {
  return Run("BltSessionSetKeyLibrary", OnSuccess::ClearLastError, [&](Module& module) {
    const std::string text = path != nullptr ? path : "";
    if (!text.empty()) {
      if (const std::string problem = OpenBlt::Session::SharedLibrary::PathProblem(text); !problem.empty()) {
        throw SessionError("BltSessionSetKeyLibrary: key library '" + text + "': " + problem,
                           OpenBlt::Session::ErrorInfo{BLT_ERROR_KEY_LIBRARY, 0, 0});
      }
      module.keySetting.callback = nullptr;
      module.keySetting.context = nullptr;
    }
    module.keySetting.libraryPath = text;
  });
}

void BltSessionSetKeyCallback(t_blt_key_fn callback, void* context) {
  Run("BltSessionSetKeyCallback", OnSuccess::KeepLastError, [&](Module& module) {
    if (callback != nullptr) {
      module.keySetting.libraryPath.clear();
    }
    module.keySetting.callback = callback;
    module.keySetting.context = callback != nullptr ? context : nullptr;
  });
}

uint32_t BltSessionStart(void) {
  return Run("BltSessionStart", OnSuccess::ClearLastError, OpenBlt::Session::Start);
}

void BltSessionStop(void) {
  Run("BltSessionStop", OnSuccess::KeepLastError, [](Module& module) {
    module.stopResult = BLT_STOP_OK;
    if (!module.active) {
      return;
    }
    // The port closes whatever the slave answers.
    std::unique_ptr<OpenBlt::Session::ActiveSession> session = std::move(module.active);
    try {
      session->master.FinishProgramming();
    } catch (...) {
      module.stopResult = OpenBlt::Session::StopCode(session->master.LastStopResult());
      throw;
    }
  });
}

uint32_t BltSessionClearMemory(uint32_t address, uint32_t len) {
  return Run("BltSessionClearMemory", OnSuccess::ClearLastError, [&](Module& module) {
    OpenBlt::Session::ActiveSession& session = OpenBlt::Session::Started(module, "BltSessionClearMemory");
    OpenBlt::Session::CheckRange("BltSessionClearMemory", address, len);
    if (len > 0) {
      session.master.ClearMemory(address, len);
    }
  });
}

uint32_t BltSessionWriteData(uint32_t address, uint32_t len, uint8_t const* data) {
  return Run("BltSessionWriteData", OnSuccess::ClearLastError, [&](Module& module) {
    OpenBlt::Session::ActiveSession& session = OpenBlt::Session::Started(module, "BltSessionWriteData");
    if (len == 0) {
      return;
    }
    if (data == nullptr) {
      throw SessionError("BltSessionWriteData: no data for " + std::to_string(len) + " bytes at " +
                         Common::Hex32(address));
    }
    OpenBlt::Session::CheckRange("BltSessionWriteData", address, len);
    session.master.WriteData(address, std::span<const std::uint8_t>(data, len));
  });
}

uint32_t BltSessionReadData(uint32_t address, uint32_t len, uint8_t* data) {
  return Run("BltSessionReadData", OnSuccess::ClearLastError,
             [&](Module& module) { OpenBlt::Session::ReadData(module, address, len, data); });
}

uint32_t BltSessionVerifyData(uint32_t address, uint32_t len, uint8_t const* data) {
  return Run("BltSessionVerifyData", OnSuccess::ClearLastError,
             [&](Module& module) { OpenBlt::Session::VerifyData(module, address, len, data); });
}

void BltSessionGetVerifyReport(t_blt_verify_report* report) {
  if (report == nullptr) {
    return;
  }
  Module& module = OpenBlt::Session::State();
  std::lock_guard lock(module.mutex);
  const OpenBlt::Session::VerifyReport& kept = module.verifyReport;
  report->outcome = OpenBlt::Session::VerifyCode(kept.outcome);
  report->checksumType = kept.checksumType;
  report->checksumName = kept.checksumName;
  report->checksummedBytes = kept.checksummedBytes;
  report->readBackBytes = kept.readBackBytes;
  report->mismatchAddress = kept.mismatchAddress;
  report->expected = kept.expected;
  report->read = kept.read;
  report->weakBytes = kept.weakBytes;
  if (kept.weakBytes > 0) {
    report->strength = BLT_VERIFY_STRENGTH_WEAK;
  } else if (kept.checksummedBytes > 0 || kept.readBackBytes > 0) {
    report->strength = BLT_VERIFY_STRENGTH_STRONG;
  } else {
    report->strength = BLT_VERIFY_STRENGTH_NONE;
  }
}

void BltSessionSetTraceHook(t_blt_trace_fn hook, void* context) {
  Module& module = OpenBlt::Session::State();
  std::lock_guard lock(module.mutex);
  module.trace.Set(hook, context);
}

uint32_t BltSessionSetVerifyMode(uint32_t mode) {
  OpenBlt::Session::VerifyMode chosen{};
  switch (mode) {
    case BLT_VERIFY_MODE_STRONG:
      chosen = OpenBlt::Session::VerifyMode::Strong;
      break;
    case BLT_VERIFY_MODE_CHECKSUM:
      chosen = OpenBlt::Session::VerifyMode::Checksum;
      break;
    case BLT_VERIFY_MODE_READBACK:
      chosen = OpenBlt::Session::VerifyMode::ReadBack;
      break;
    case BLT_VERIFY_MODE_PRECHECK:
      chosen = OpenBlt::Session::VerifyMode::Precheck;
      break;
    default:
      return BLT_RESULT_ERROR_GENERIC;
  }
  Module& module = OpenBlt::Session::State();
  std::lock_guard lock(module.mutex);
  module.verifyMode = chosen;
  return BLT_RESULT_OK;
}

uint32_t BltSessionGetStopResult(void) {
  Module& module = OpenBlt::Session::State();
  std::lock_guard lock(module.mutex);
  return module.stopResult;
}

void BltSessionAbandonPort(void) {
  // No lock: the signal may have come while this thread holds it. The rescue is lock-free.
  OpenBlt::Session::lineRescue.Abandon();
}

void BltSessionGetAwaitedAnswer(t_blt_awaited_answer* awaited) {
  if (awaited == nullptr) {
    return;
  }
  // No lock: the call that waits holds it. The word is lock-free.
  const OpenBlt::Session::AwaitedAnswer::State state = OpenBlt::Session::awaitedAnswer.Read();
  awaited->command = state.command;
  awaited->timeoutMs = state.timeoutMs;
  awaited->waitedMs = state.waitedMs;
}

void BltSessionGetLastErrorInfo(t_blt_error_info* info) {
  if (info == nullptr) {
    return;
  }
  Module& module = OpenBlt::Session::State();
  std::lock_guard lock(module.mutex);
  // An empty text (a reason that could not be kept) is no error the caller can be told of.
  const OpenBlt::Session::ErrorInfo kept =
      module.lastError.empty() ? OpenBlt::Session::ErrorInfo{BLT_ERROR_NONE, 0, 0} : module.lastErrorInfo;
  info->category = kept.category;
  info->systemCode = kept.systemCode;
  info->detail = kept.detail;
}

char const* BltSessionGetLastError(void) {
  // The calling thread's copy (openblt_ext.h): valid until this thread asks again, whatever other threads do.
  thread_local std::string copy;
  Module& module = OpenBlt::Session::State();
  std::lock_guard lock(module.mutex);
  try {
    copy = module.lastError;
  } catch (...) {
    copy.clear();  // no memory for the copy: an empty text rather than one another thread may change
  }
  return copy.c_str();
}

}  // extern "C"
