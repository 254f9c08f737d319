// A test double of the flash library's C interface. Each test scripts what every function answers and reads
// back every call made, in order, with its arguments.
//
// Link `openblt_double` in place of the library, or `openblt_double_session` (session functions only)
// together with the real firmware module. It offers the extensions of openblt_ext.h too.
//
// Every call is recorded. BltSessionAbandonPort may be called from a signal handler, also while another call
// of the double runs: it only notes, lock-free, how many calls came before it, and takes its place among the
// calls when they are read.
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

struct Script {
  std::uint32_t startResult = BLT_RESULT_OK;
  std::uint32_t loadResult = BLT_RESULT_OK;
  std::vector<ScriptedSegment> segments;
  std::optional<std::uint32_t> segmentCount;  // answer of BltFirmwareGetSegmentCount; default segments.size()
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

  std::uint32_t stopResult = BLT_STOP_OK;  // answer of BltSessionGetStopResult
  std::string sessionLastError;            // answer of BltSessionGetLastError
};

struct Call {
  std::string function;             // e.g. "BltSessionClearMemory"
  std::vector<std::uint64_t> args;  // the numeric arguments, in order
  std::string text;                 // BltFirmwareLoadFromFile: the file name, read up to its NUL
  std::vector<std::uint8_t> data;   // BltSessionWriteData, BltSessionVerifyData: the bytes handed over

  // BltSessionInit and BltSessionStart: the settings as the library reads them at that moment, through the
  // pointers handed to BltSessionInit, and the port name read up to its NUL.
  const void* sessionSettings = nullptr;
  const void* transportSettings = nullptr;
  std::optional<t_blt_session_settings_xcp_v10> xcp;
  std::optional<t_blt_transport_settings_xcp_v10_rs232> transport;
  std::string portName;
};

// Forgets every call and installs `script`.
void Reset(Script script = {});
const std::vector<Call>& Calls();
std::vector<std::string> CallNames();
// The calls of one function, in order.
std::vector<Call> CallsOf(const std::string& function);
// BltSessionAbandonPort calls since the last Reset (at most kMaxAbandons of them are recorded as calls).
unsigned AbandonCount();
inline constexpr unsigned kMaxAbandons = 64;

}  // namespace Double
