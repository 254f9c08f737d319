// State shared by the double's session and firmware functions.
#pragma once

#include "OpenBltDouble.h"

namespace Double::Detail {

struct State {
  Script script;
  std::vector<Call> calls;
  std::vector<unsigned> fetches;  // per segment index: BltFirmwareGetSegment calls so far
  std::size_t clearCalls = 0;
  std::size_t writeCalls = 0;
  const void* sessionSettings = nullptr;
  const void* transportSettings = nullptr;
};

State& GetState();
Call& Record(std::string function, std::vector<std::uint64_t> args = {});
// Reads the settings records through the pointers last handed to BltSessionInit into `call`.
void SnapshotSettings(Call& call);

}  // namespace Double::Detail
