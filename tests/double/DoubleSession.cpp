// The double's session functions, those of openblt.h and the extensions of openblt_ext.h.
#include <cstring>

#include "DoubleState.h"

using Double::Detail::Answered;
using Double::Detail::GetState;
using Double::Detail::HandOut;
using Double::Detail::Record;
using Double::Detail::State;

namespace {

// Built afresh from the script at each use, as the fallback error that the session calls hand to
// Answered or store themselves.
Double::LastError ScriptedSessionError() {
  const Double::Script& script = GetState().script;
  return {script.sessionLastError, script.sessionErrorInfo};
}

}  // namespace

extern "C" {

void BltSessionInit(uint32_t sessionType, void const* sessionSettings, uint32_t transportType,
                    void const* transportSettings) {
  // Both pointers must be in State before SnapshotSettings runs, since it reads the records
  // through State and not through this function's parameters.
  GetState().sessionSettings = sessionSettings;
  GetState().transportSettings = transportSettings;
  Double::Call& call = Record("BltSessionInit", {sessionType, transportType});
  Double::Detail::SnapshotSettings(call);
}

void BltSessionTerminate(void) {
  Record("BltSessionTerminate");
}

uint32_t BltSessionStart(void) {
  Double::Call& call = Record("BltSessionStart");
  // A second snapshot, taken through the pointers kept since BltSessionInit: a host that changes
  // its settings records between init and start shows the new values in this call and the old ones
  // in the init call.
  Double::Detail::SnapshotSettings(call);
  State& state = GetState();
  return Answered(state.script.startAnswers, state.startCalls++, state.script.startResult, state.sessionError,
                  ScriptedSessionError());
}

void BltSessionStop(void) {
  Record("BltSessionStop");
  State& state = GetState();
  // `stopError` wins even when `stopResult` is BLT_STOP_OK. With neither a `stopError` nor a
  // failing result, the last error of an earlier call survives the stop.
  if (state.script.stopError) {
    state.sessionError = *state.script.stopError;
  } else if (state.script.stopResult != BLT_STOP_OK) {
    state.sessionError = ScriptedSessionError();
  }
}

uint32_t BltSessionClearMemory(uint32_t address, uint32_t len) {
  Record("BltSessionClearMemory", {address, len});
  State& state = GetState();
  const std::size_t index = state.clearCalls++;
  // An empty optional equals no index, so without `refuseClearCall` the plain result is OK. With
  // the value 1, the second clear since Reset is refused, unless `clearAnswers` has an entry for
  // it.
  const std::uint32_t plain =
      state.script.refuseClearCall == index ? BLT_RESULT_ERROR_GENERIC : BLT_RESULT_OK;
  return Answered(state.script.clearAnswers, index, plain, state.sessionError, ScriptedSessionError());
}

uint32_t BltSessionWriteData(uint32_t address, uint32_t len, uint8_t const* data) {
  Double::Call& call = Record("BltSessionWriteData", {address, len});
  // The bytes are copied, so the host may reuse its buffer at once. For a null pointer the
  // recorded data stays empty, while the length still stands in the arguments.
  if (data != nullptr) {
    call.data.assign(data, data + len);
  }
  State& state = GetState();
  const std::size_t index = state.writeCalls++;
  const std::uint32_t plain =
      state.script.refuseWriteCall == index ? BLT_RESULT_ERROR_GENERIC : BLT_RESULT_OK;
  return Answered(state.script.writeAnswers, index, plain, state.sessionError, ScriptedSessionError());
}

uint32_t BltSessionReadData(uint32_t address, uint32_t len, uint8_t* data) {
  Record("BltSessionReadData", {address, len});
  State& state = GetState();
  const std::size_t index = state.readCalls++;
  const std::uint32_t plain = state.script.refuseReadCall == index ? BLT_RESULT_ERROR_GENERIC : BLT_RESULT_OK;
  // The answer is settled before the buffer is touched: a read that fails leaves the host's bytes
  // as they were.
  const std::uint32_t result =
      Answered(state.script.readAnswers, index, plain, state.sessionError, ScriptedSessionError());
  if (result != BLT_RESULT_OK) {
    return result;
  }
  const Double::Script& script = state.script;
  for (uint32_t i = 0; data != nullptr && i < len; ++i) {
    // Widened to 64 bits so that a read at the top of the address range does not wrap: 0xFFFFFFFF
    // + 1 becomes 0x100000000, not 0.
    const std::uint64_t at = std::uint64_t{address} + i;
    // The first comparison guards the unsigned subtraction in the second. With three bytes at
    // 0x1000, address 0x0FFF fails the first test, and 0x1003 gives offset 3, which is not below
    // 3; both read as 0xFF.
    const bool inside = at >= script.memoryAddress && at - script.memoryAddress < script.memory.size();
    data[i] = inside ? script.memory[at - script.memoryAddress] : 0xFF;
  }
  return BLT_RESULT_OK;
}

uint32_t BltSessionVerifyData(uint32_t address, uint32_t len, uint8_t const* data) {
  Double::Call& call = Record("BltSessionVerifyData", {address, len});
  if (data != nullptr) {
    call.data.assign(data, data + len);
  }
  State& state = GetState();
  const std::size_t index = state.verifyCalls++;
  // Answered is not used here because an entry also brings its own report. Report and error are
  // both replaced, so a successful entry with an empty error clears the last one.
  if (index < state.script.verifyAnswers.size()) {
    const Double::VerifyAnswer& answer = state.script.verifyAnswers[index];
    state.verifyReport = answer.report;
    state.sessionError = answer.error;
    return answer.result;
  }
  // Copied from the script anew for each plain verify, so counts or reports left by an earlier
  // call do not carry over.
  state.verifyReport = state.script.verifyReport;
  if (state.script.verifyConfirmsAll) {
    t_blt_verify_report& report = state.verifyReport;
    // The null test has to come first, as the name's first character is read next. A null name and
    // an empty one both count as no checksum.
    const bool byChecksum = report.checksumName != nullptr && report.checksumName[0] != '\0';
    // For a call of 16 bytes with a named checksum of weak strength this gives 16 checksummed, 0
    // read back and 16 weak; without a name it gives 0, 16 and 0.
    report.checksummedBytes = byChecksum ? len : 0;
    report.readBackBytes = byChecksum ? 0 : len;
    report.weakBytes = report.strength == BLT_VERIFY_STRENGTH_WEAK ? report.checksummedBytes : 0;
  }
  // Comes after the report is set, so a refused verify leaves a report to fetch as well, with
  // whatever outcome the script gave it.
  if (state.script.refuseVerifyCall == index) {
    state.sessionError = ScriptedSessionError();
    return BLT_RESULT_ERROR_GENERIC;
  }
  return BLT_RESULT_OK;
}

void BltSessionGetVerifyReport(t_blt_verify_report* report) {
  Record("BltSessionGetVerifyReport");
  if (report != nullptr) {
    *report = GetState().verifyReport;
  }
}

uint32_t BltSessionSetVerifyMode(uint32_t mode) {
  Record("BltSessionSetVerifyMode", {mode});
  State& state = GetState();
  // An unknown mode is turned down before the script is asked, with an error text made here. On
  // both failing paths `verifyMode` keeps its former value.
  if (mode > BLT_VERIFY_MODE_PRECHECK) {
    state.sessionError = {"BltSessionSetVerifyMode: unknown mode " + std::to_string(mode),
                          {BLT_ERROR_STATE, 0, 0}};
    return BLT_RESULT_ERROR_GENERIC;
  }
  if (state.script.verifyModeResult != BLT_RESULT_OK) {
    state.sessionError = ScriptedSessionError();
    return state.script.verifyModeResult;
  }
  state.verifyMode = mode;  // the last error stays as it is, as the library leaves it
  return BLT_RESULT_OK;
}

uint32_t BltSessionGetStopResult(void) {
  Record("BltSessionGetStopResult");
  return GetState().script.stopResult;
}

void BltSessionAbandonPort(void) {
  // Async-signal-safe: no memory, no lock; Calls() puts it in its place.
  Double::Detail::AbandonLog& abandons = Double::Detail::Abandons();
  // The atomic increment gives each abandon call a slot of its own. It counts on past
  // kMaxAbandons, where the call still shows in AbandonCount but gets no place among the calls.
  const unsigned index = abandons.count.fetch_add(1);
  if (index < Double::kMaxAbandons) {
    // Stores how many calls were recorded so far; Calls() later puts the abandon behind that many.
    abandons.before[index].store(abandons.recorded.load());
  }
}

void BltSessionGetAwaitedAnswer(t_blt_awaited_answer* awaited) {
  if (awaited != nullptr) {
    *awaited = GetState().script.awaitedAnswer;  // a query, as the last error's: not recorded
  }
}

char const* BltSessionGetLastError(void) {
  State& state = GetState();
  return HandOut(state.sessionError.text, state.sessionHandedOut);
}

void BltSessionGetLastErrorInfo(t_blt_error_info* info) {
  if (info != nullptr) {
    *info = GetState().sessionError.info;
  }
}

void BltSessionSetTraceHook(t_blt_trace_fn hook, void* context) {
  // Pointers differ from run to run, so the record says just whether a hook was given: 1 or 0. The
  // pointer itself is read back through TraceHook().
  Record("BltSessionSetTraceHook", {hook != nullptr ? 1u : 0u});
  GetState().traceHook = hook;
  GetState().traceContext = context;
}

uint32_t BltSessionSetKeyLibrary(char const* path) {
  Double::Call& call = Record("BltSessionSetKeyLibrary", {path != nullptr ? 1u : 0u});
  if (path != nullptr) {
    call.text = path;
  }
  State& state = GetState();
  // A key library takes the place of a callback set before, so KeyCallback() returns null from
  // here on, even when `path` is null.
  state.keyCallback = nullptr;
  state.keyContext = nullptr;
  return BLT_RESULT_OK;
}

void BltSessionSetKeyCallback(t_blt_key_fn callback, void* context) {
  Record("BltSessionSetKeyCallback", {callback != nullptr ? 1u : 0u});
  GetState().keyCallback = callback;
  GetState().keyContext = context;
}

uint32_t BltExtVersion(void) {
  return BLT_EXT_VERSION;
}

char const* BltErrorCategoryName(uint32_t category) {
  // Indexed by the category's number, so the order must match the BLT_ERROR_* values: a name put
  // in the middle would shift the ones after it.
  static const char* const kNames[] = {"none",
                                       "port-not-found",
                                       "port-in-use",
                                       "port-permission",
                                       "not-serial-port",
                                       "rate-not-supported",
                                       "port-failed",
                                       "line-lost",
                                       "no-answer",
                                       "error-answer",
                                       "malformed-answer",
                                       "no-programming",
                                       "ecu-locked",
                                       "key-library",
                                       "key-refused",
                                       "state",
                                       "file-not-found",
                                       "file-not-regular",
                                       "file-unreadable",
                                       "file-malformed",
                                       "file-no-data",
                                       "file-too-large",
                                       "internal"};
  // The bound follows from the array itself: with 23 names, 22 gives "internal", and 23 or 999
  // gives "unknown".
  return category < sizeof kNames / sizeof kNames[0] ? kNames[category] : "unknown";
}

}  // extern "C"
