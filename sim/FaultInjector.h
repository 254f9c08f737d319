// Decides, frame by frame, which configured fault (if any) the simulated bootloader acts out, and acts out
// what it can on the bytes themselves: the bits a Flip or Noise fault flips, an answer garbled or truncated.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "Fault.h"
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

  // Noise faults: flip bits of the raw bytes of the line, to the ECU as they are read (before framing) and
  // from it as they are sent. Each byte independently has a flipped bit with probability 1/N, from a random
  // stream per fault and direction seeded by the fault's seed, so that a seed always gives the same flips
  // for the same bytes.
  void NoiseToEcu(std::span<std::uint8_t> bytes);
  void NoiseFromEcu(std::span<std::uint8_t> bytes);

  // Called for every frame that the slave is going to handle (it is connected, or the command is CONNECT),
  // before anything else looks at it: `length` is its LEN byte, `packet` the rest, `target` where the
  // command works as sent. Every Flip fault that fires here flips its bit; true when one did. Faults that
  // fire at the same frame all flip.
  bool Flip(std::uint8_t& length, std::vector<std::uint8_t>& packet, std::optional<XcpSlave::Target> target);

  // Called for every frame received; true when the line is to hang up now, instead of handling the frame.
  bool HangUpAt();

  // Called for every command that the slave is going to handle (it is connected, or the command is CONNECT).
  // When several faults fire at the same command, the first one configured wins; each fires once (busy
  // answers and a silent CONNECT last as configured).
  Decision Decide(std::uint8_t command, std::optional<XcpSlave::Target> target);

  // Acts out a Garble or Truncate decision on the answer `frame` (its LEN byte and packet): Garble corrupts
  // every byte after LEN so that the answer is neither positive nor an error, Truncate keeps LEN and at most
  // half of the packet (never all of it). Any other decision leaves the frame as it is.
  static void ApplyToAnswer(const Decision& decision, std::vector<std::uint8_t>& frame);

 private:
  struct State {
    Fault fault;
    std::uint32_t matches = 0;
    std::uint32_t busyLeft = 0;
    bool fired = false;
  };
  struct NoiseState {
    std::uint32_t oneIn;
    bool toEcu;
    bool fromEcu;
    std::mt19937_64 toEcuStream;
    std::mt19937_64 fromEcuStream;
  };
  // True when `fault` is about `command` at `target` (the command and the address match).
  static bool Matches(const Fault& fault, std::uint8_t command, std::optional<XcpSlave::Target> target);
  static void Corrupt(std::span<std::uint8_t> bytes, std::uint32_t oneIn, std::mt19937_64& stream);

  std::vector<State> states_;
  std::vector<NoiseState> noise_;
  std::uint64_t frames_ = 0;
};

}  // namespace Sim
