// State shared by the double's session and firmware functions.
#pragma once

#include <atomic>

#include "OpenBltDouble.h"

namespace Double::Detail {

struct State {
  Script script;
  std::vector<Call> calls;        // every call but BltSessionAbandonPort
  std::vector<Call> merged;       // what Calls() hands out: `calls` with the abandon calls in their places
  std::vector<unsigned> fetches;  // per segment index: BltFirmwareGetSegment calls so far
  std::size_t startCalls = 0;
  std::size_t clearCalls = 0;
  std::size_t writeCalls = 0;
  std::size_t readCalls = 0;
  std::size_t verifyCalls = 0;
  std::size_t loadCalls = 0;
  bool loaded = false;  // the last load succeeded
  const void* sessionSettings = nullptr;
  const void* transportSettings = nullptr;
  LastError sessionError;        // the session module's last error
  LastError firmwareError;       // the firmware module's
  std::string sessionHandedOut;  // the texts last handed out with `reword`, kept alive
  std::string firmwareHandedOut;
  t_blt_verify_report verifyReport{};  // what BltSessionGetVerifyReport hands out
  std::uint32_t verifyMode = BLT_VERIFY_MODE_STRONG;
  t_blt_trace_fn traceHook = nullptr;
  void* traceContext = nullptr;
  t_blt_key_fn keyCallback = nullptr;
  void* keyContext = nullptr;
};

State& GetState();
// What BltSessionAbandonPort notes, apart from State (which Reset replaces) and lock-free, for signal
// handlers: how many calls were recorded, and for each abandon call how many came before it.
struct AbandonLog {
  std::atomic<std::size_t> recorded{0};
  std::atomic<unsigned> count{0};
  std::atomic<std::size_t> before[kMaxAbandons] = {};
};
AbandonLog& Abandons();
Call& Record(std::string function, std::vector<std::uint64_t> args = {});
// Reads the settings records through the pointers last handed to BltSessionInit into `call`.
void SnapshotSettings(Call& call);

// The session's last error after a call numbered `index` of a function with the answer list `answers` and
// the plain result `plain`: the answer's where the list has one, else the script's for a failure; returns
// the call's result.
std::uint32_t Answered(const std::vector<Answer>& answers, std::size_t index, std::uint32_t plain,
                       LastError& error, const LastError& scripted);
// A last error's text as handed out: reworded (into `kept`) when the script says so.
const char* HandOut(const std::string& text, std::string& kept);

}  // namespace Double::Detail
