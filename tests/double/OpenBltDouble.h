// A test double of the flash library's C interface. Each test scripts what every function answers and reads
// back every call made, in order, with its arguments.
//
// Link `openblt_double` in place of the library, or `openblt_double_session` (session functions only)
// together with the real firmware module. It offers every extension of openblt_ext.h too: the last errors
// with their categories, system codes and details per module, the verify mode it was set to, the verify
// report with its strength, the trace hook and the key source (kept, never called), the awaited answer, the
// extensions' version.
//
// Every call is recorded but the pure queries of the last error (BltSessionGetLastError,
// BltFirmwareGetLastError, their ...Info forms, BltErrorCategoryName, BltExtVersion), of the loaded file's
// overlap (BltFirmwareGetOverlap) and of the awaited answer (BltSessionGetAwaitedAnswer, which hands out the
// script's `awaitedAnswer`), which a host may make any number of times. BltSessionAbandonPort may be called
// from a signal handler, also while another call of the double runs: it only notes, lock-free, how many calls
// came before it, and takes its place among the calls when they are read.
//
// The last errors: each module keeps one (a text and its structured form), which starts as the script's
// (`sessionLastError`, `sessionErrorInfo`; `firmwareLastError`, `firmwareErrorInfo`). A call answered by an
// entry of an answer list below sets it to that entry's; a call that fails by the plain rules sets it to the
// script's again; a load that succeeds clears it; any other call leaves it. With `reword` every text is
// handed out worded otherwise (Reworded), so that a test can show that nothing depends on the wording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "openblt_ext.h"

namespace Double {

struct ScriptedSegment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> data;  // its size is the segment's length
  // Fetches of this segment are numbered from 0 (the first BltFirmwareGetSegment call for its index);
  // the fetches listed here hand out a null pointer, or a length of 0, instead of the segment.
  std::set<unsigned> nullOnFetch;
  std::set<unsigned> zeroLengthOnFetch;
};

// A segment of `length` bytes at `address`, filled with a pattern that differs from block to block.
ScriptedSegment MakeSegment(std::uint32_t address, std::uint32_t length);

// A module's last error: the text and its structured form.
struct LastError {
  std::string text;
  t_blt_error_info info{BLT_ERROR_NONE, 0, 0};
};

// What one call answers: its result and the last error it leaves (empty for a success, as a rule).
struct Answer {
  std::uint32_t result = BLT_RESULT_OK;
  LastError error;
};

// What one BltSessionVerifyData answers, and the report that BltSessionGetVerifyReport hands out after it.
struct VerifyAnswer {
  std::uint32_t result = BLT_RESULT_OK;
  t_blt_verify_report report{BLT_VERIFY_EQUAL, 0, "", 0, 0, 0, 0, 0, 0, 0};
  LastError error;
};

// What one BltFirmwareLoadFromFile answers; `segments`, when set, are the firmware from then on.
struct LoadAnswer {
  std::uint32_t result = BLT_RESULT_OK;
  LastError error;
  std::optional<std::vector<ScriptedSegment>> segments;
};
// A load that succeeds (with these segments from then on, when given), and one that fails so.
LoadAnswer LoadSucceeds(std::optional<std::vector<ScriptedSegment>> segments = std::nullopt);
LoadAnswer LoadFails(LastError error);

struct Script {
  std::uint32_t startResult = BLT_RESULT_OK;
  std::uint32_t loadResult = BLT_RESULT_OK;
  std::vector<ScriptedSegment> segments;
  std::optional<std::uint32_t> segmentCount;  // answer of BltFirmwareGetSegmentCount; default segments.size()
  // What BltFirmwareGetOverlap names after a load that succeeds (after one that fails: none).
  std::optional<std::uint32_t> overlap;
  std::optional<std::size_t> refuseClearCall;  // 0-based BltSessionClearMemory call answered with an error
  std::optional<std::size_t> refuseWriteCall;  // 0-based BltSessionWriteData call answered with an error

  // BltSessionReadData fills its buffer from `memory`, which starts at `memoryAddress`; bytes outside it
  // read as 0xFF.
  std::uint32_t memoryAddress = 0;
  std::vector<std::uint8_t> memory;
  std::optional<std::size_t> refuseReadCall;  // 0-based BltSessionReadData call answered with an error

  // BltSessionVerifyData answers BLT_RESULT_OK, or an error for the call numbered here (0-based);
  // BltSessionGetVerifyReport hands out `verifyReport` (by default: BLT_VERIFY_EQUAL, nothing checked).
  std::optional<std::size_t> refuseVerifyCall;
  t_blt_verify_report verifyReport{BLT_VERIFY_EQUAL, 0, "", 0, 0, 0, 0, 0, 0, 0};
  // With this, the report of a plain verify counts the call's bytes as confirmed: by checksum where
  // `verifyReport` names one (its strength and weak bytes follow it), else read back.
  bool verifyConfirmsAll = false;

  std::uint32_t stopResult = BLT_STOP_OK;  // answer of BltSessionGetStopResult
  std::string sessionLastError;            // the session's last error at first, and of every plain failure
  t_blt_error_info sessionErrorInfo{BLT_ERROR_NONE, 0, 0};
  std::string firmwareLastError;  // the firmware module's, likewise
  t_blt_error_info firmwareErrorInfo{BLT_ERROR_NONE, 0, 0};

  // Answers by call, 0-based: where a list has an entry for a call, that entry decides the call; past its
  // end the plain rules above hold.
  std::vector<Answer> startAnswers;
  std::vector<Answer> clearAnswers;
  std::vector<Answer> writeAnswers;
  std::vector<Answer> readAnswers;
  std::vector<VerifyAnswer> verifyAnswers;
  std::vector<LoadAnswer> loadAnswers;
  // The last error that BltSessionStop leaves; absent: the script's when stopResult is not BLT_STOP_OK.
  std::optional<LastError> stopError;

  std::uint32_t verifyModeResult = BLT_RESULT_OK;  // answer of BltSessionSetVerifyMode (for a known mode)
  t_blt_awaited_answer awaitedAnswer{0, 0, 0};     // what BltSessionGetAwaitedAnswer hands out
  bool reword = false;                             // every last-error text handed out worded otherwise
};

struct Call {
  std::string function;             // e.g. "BltSessionClearMemory"
  std::vector<std::uint64_t> args;  // the numeric arguments, in order
  std::string text;  // BltFirmwareLoadFromFile: the file name; BltSessionSetKeyLibrary: the path (up to NUL)
  std::vector<std::uint8_t> data;  // BltSessionWriteData, BltSessionVerifyData: the bytes handed over

  // BltSessionInit and BltSessionStart: the settings as the library reads them at that moment, through the
  // pointers handed to BltSessionInit, and the port name read up to its NUL.
  const void* sessionSettings = nullptr;
  const void* transportSettings = nullptr;
  std::optional<t_blt_session_settings_xcp_v10> xcp;
  std::optional<t_blt_transport_settings_xcp_v10_rs232> transport;
  std::string portName;
};

// Forgets every call and installs `script`; the verify mode is strong again, trace hook and key source gone.
void Reset(Script script = {});
const std::vector<Call>& Calls();
std::vector<std::string> CallNames();
// The calls of one function, in order.
std::vector<Call> CallsOf(const std::string& function);
// BltSessionAbandonPort calls since the last Reset (at most kMaxAbandons of them are recorded as calls).
unsigned AbandonCount();
inline constexpr unsigned kMaxAbandons = 64;

// The verify mode the double was last set to (BLT_VERIFY_MODE_*).
std::uint32_t VerifyMode();
// The trace hook and the key callback as last set (null when none), and their contexts.
t_blt_trace_fn TraceHook();
t_blt_key_fn KeyCallback();

// `text` as the double hands it out with `reword` set: other words, the same meaning to nobody.
std::string Reworded(const std::string& text);

}  // namespace Double
