// Decides, frame by frame, which configured fault (if any) the simulated bootloader acts out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "EcuSimulator.h"
#include "XcpSlave.h"

namespace Sim {

class FaultInjector {
 public:
  explicit FaultInjector(std::vector<Fault> faults);

  enum class Action {
    None,      // handle the command normally
    Ignore,    // neither handle nor answer it
    Error,     // answer error `errorCode` without handling it
    Garble,    // handle it, then corrupt the answer
    Truncate,  // handle it, then send only part of the answer frame
  };
  struct Decision {
    Action action = Action::None;
    std::uint8_t errorCode = 0;
  };

  // Called for every frame received; true when the line is to hang up now, instead of handling the frame.
  bool HangUpAt();

  // Called for every command that the slave is going to handle (it is connected, or the command is CONNECT).
  // When several faults fire at the same command, the first one configured wins; each fires once (busy
  // answers and a silent CONNECT last as configured).
  Decision Decide(std::uint8_t command, std::optional<XcpSlave::Target> target);

 private:
  struct State {
    Fault fault;
    std::uint32_t matches = 0;
    std::uint32_t busyLeft = 0;
    bool fired = false;
  };
  std::vector<State> states_;
  std::uint64_t frames_ = 0;
};

}  // namespace Sim
