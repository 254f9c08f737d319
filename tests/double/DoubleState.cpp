/*
 * Keeps the one State and AbandonLog that the double's functions share, and turns them into the
 * call list that tests read. Record appends ordinary calls to State, while abandon calls exist
 * only as counters in the log. Calls() weaves the two together on demand, and CallNames() and
 * CallsOf() read through it.
 */
#include "DoubleState.h"

#include <algorithm>
#include <utility>

namespace Double {
namespace Detail {

State& GetState() {
  static State state;
  return state;
}

AbandonLog& Abandons() {
  static AbandonLog log;
  return log;
}

Call& Record(std::string function, std::vector<std::uint64_t> args) {
  Call call;
  call.function = std::move(function);
  call.args = std::move(args);
  GetState().calls.push_back(std::move(call));
  // Stored after push_back, so an abandon that interrupts the append is placed before this call.
  // The returned reference holds only until the next Record or Reset.
  Abandons().recorded.store(GetState().calls.size());
  return GetState().calls.back();
}

void SnapshotSettings(Call& call) {
  const State& state = GetState();
  call.sessionSettings = state.sessionSettings;
  call.transportSettings = state.transportSettings;
  if (state.sessionSettings != nullptr) {
    // Copied by value, so that later changes to the caller's record do not alter the recorded
    // call.
    call.xcp = *static_cast<const t_blt_session_settings_xcp_v10*>(state.sessionSettings);
  }
  if (state.transportSettings != nullptr) {
    call.transport = *static_cast<const t_blt_transport_settings_xcp_v10_rs232*>(state.transportSettings);
    if (call.transport->portName != nullptr) {
      call.portName = call.transport->portName;
    }
  }
}

}  // namespace Detail

ScriptedSegment MakeSegment(std::uint32_t address, std::uint32_t length) {
  ScriptedSegment segment;
  segment.address = address;
  segment.data.resize(length);
  for (std::uint32_t i = 0; i < length; ++i) {
    // The low byte of i * 7 repeats every 256 bytes; i >> 8 breaks the repetition. At address
    // 0x1000, byte 0 is 0x00 and byte 256 is 0x01.
    segment.data[i] = static_cast<std::uint8_t>((i * 7u) ^ (i >> 8) ^ (address >> 4));
  }
  return segment;
}

void Reset(Script script) {
  Detail::GetState() = Detail::State{};
  Detail::AbandonLog& abandons = Detail::Abandons();
  abandons.recorded = 0;
  abandons.count = 0;
  Detail::GetState().script = std::move(script);
}

const std::vector<Call>& Calls() {
  Detail::State& state = Detail::GetState();
  const Detail::AbandonLog& abandons = Detail::Abandons();
  const unsigned count = std::min(abandons.count.load(), kMaxAbandons);
  if (state.merged.size() == state.calls.size() + count) {
    return state.merged;  // nothing new: references handed out before stay good
  }
  state.merged.clear();
  unsigned next = 0;
  // Goes one step past the last call, to place abandons noted after it. Three calls with before =
  // {1, 2} give call, abandon, call, abandon, call.
  for (std::size_t i = 0; i <= state.calls.size(); ++i) {
    while (next < count && abandons.before[next].load() <= i) {
      Call abandon;
      abandon.function = "BltSessionAbandonPort";
      state.merged.push_back(std::move(abandon));
      ++next;
    }
    if (i < state.calls.size()) {
      state.merged.push_back(state.calls[i]);
    }
  }
  return state.merged;
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const Call& call : Calls()) {
    names.push_back(call.function);
  }
  return names;
}

unsigned AbandonCount() {
  return Detail::Abandons().count.load();
}

std::vector<Call> CallsOf(const std::string& function) {
  std::vector<Call> result;
  for (const Call& call : Calls()) {
    if (call.function == function) {
      result.push_back(call);
    }
  }
  return result;
}

}  // namespace Double
