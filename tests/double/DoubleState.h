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
  std::size_t clearCalls = 0;
  std::size_t writeCalls = 0;
  std::size_t readCalls = 0;
  std::size_t verifyCalls = 0;
  const void* sessionSettings = nullptr;
  const void* transportSettings = nullptr;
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

}  // namespace Double::Detail
