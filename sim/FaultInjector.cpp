#include "FaultInjector.h"

#include <algorithm>

#include "XcpCodes.h"

namespace Sim {

FaultInjector::FaultInjector(std::vector<Fault> faults) {
  for (Fault& fault : faults) {
    states_.push_back(State{std::move(fault)});
  }
}

bool FaultInjector::HangUpAt() {
  ++frames_;
  bool hangUp = false;
  for (State& state : states_) {
    if (state.fault.kind == FaultKind::HangUp && !state.fired &&
        frames_ >= std::max<std::uint32_t>(state.fault.count, 1)) {
      state.fired = true;
      hangUp = true;
    }
  }
  return hangUp;
}

FaultInjector::Decision FaultInjector::Decide(std::uint8_t command, std::optional<XcpSlave::Target> target) {
  Decision decision;
  bool decided = false;
  const auto take = [&](Action action, std::uint8_t code = 0) {
    if (!decided) {
      decision = Decision{action, code};
      decided = true;
    }
  };
  for (State& state : states_) {
    const Fault& fault = state.fault;
    if (fault.kind == FaultKind::HangUp) {
      continue;
    }
    if (fault.kind == FaultKind::SilentConnect) {
      if (command == Xcp::kConnect) {
        take(Action::Ignore);
      }
      continue;
    }
    if (fault.command != 0 && fault.command != command) {
      continue;
    }
    if (fault.address &&
        (!target || *fault.address < target->address || *fault.address - target->address >= target->length)) {
      continue;
    }
    ++state.matches;
    if (fault.kind == FaultKind::Busy) {
      if (!state.fired && state.matches >= fault.occurrence) {
        state.fired = true;
        state.busyLeft = fault.count;
      }
      if (state.busyLeft > 0) {
        --state.busyLeft;
        take(Action::Error, Xcp::kErrCmdBusy);
      }
      continue;
    }
    if (state.fired || state.matches < fault.occurrence) {
      continue;
    }
    state.fired = true;
    switch (fault.kind) {
      case FaultKind::ErrorAtCommand:
        take(Action::Error, fault.errorCode);
        break;
      case FaultKind::SilentAtCommand:
        take(Action::Ignore);
        break;
      case FaultKind::Garble:
        take(Action::Garble);
        break;
      case FaultKind::Truncate:
        take(Action::Truncate);
        break;
      default:
        break;
    }
  }
  return decision;
}

}  // namespace Sim
