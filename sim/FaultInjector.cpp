/*
 * Keeps running counts for the configured faults and turns them into a verdict on one frame at a
 * time, or into flipped bits. Noise faults are split off at construction into random streams that
 * work on raw bytes and know nothing of frames; the others wait in states_. There the kind settles
 * which method advances a fault: HangUpAt() for HangUp, Flip() for Flip, Decide() for the rest, so
 * these calls do not disturb each other's counts. ApplyToAnswer() keeps no state and needs the
 * Decision made for the same command.
 */
#include "FaultInjector.h"

#include <algorithm>

#include "XcpProtocol.h"

namespace Sim {

namespace Xcp = Common::Xcp;

namespace {

// The two streams of a Noise fault are told apart by the second word of their seed.
constexpr std::uint32_t kToEcuStream = 1;
constexpr std::uint32_t kFromEcuStream = 2;

std::mt19937_64 Stream(std::uint32_t seed, std::uint32_t direction) {
  std::seed_seq sequence{seed, direction};
  return std::mt19937_64(sequence);
}

}  // namespace

FaultInjector::FaultInjector(std::vector<Fault> faults) {
  for (Fault& fault : faults) {
    if (fault.kind == FaultKind::Noise) {
      // A count of 0 is raised to 1 because Corrupt() divides by it.
      noise_.push_back(
          NoiseState{std::max<std::uint32_t>(fault.count, 1), fault.noiseDirection != NoiseDirection::FromEcu,
                     fault.noiseDirection != NoiseDirection::ToEcu, Stream(fault.noiseSeed, kToEcuStream),
                     Stream(fault.noiseSeed, kFromEcuStream)});
      continue;
    }
    states_.push_back(State{std::move(fault)});
  }
}

void FaultInjector::Corrupt(std::span<std::uint8_t> bytes, std::uint32_t oneIn, std::mt19937_64& stream) {
  // The engine's output is the same on every standard library (a distribution's would not be).
  for (std::uint8_t& byte : bytes) {
    // One draw per byte, and a second only on a hit, so the flips depend on the byte sequence and
    // not on how it is cut into calls.
    if (stream() % oneIn == 0) {
      byte = static_cast<std::uint8_t>(byte ^ (1u << (stream() % 8)));
    }
  }
}

void FaultInjector::NoiseToEcu(std::span<std::uint8_t> bytes) {
  for (NoiseState& noise : noise_) {
    if (noise.toEcu) {
      Corrupt(bytes, noise.oneIn, noise.toEcuStream);
    }
  }
}

void FaultInjector::NoiseFromEcu(std::span<std::uint8_t> bytes) {
  for (NoiseState& noise : noise_) {
    if (noise.fromEcu) {
      Corrupt(bytes, noise.oneIn, noise.fromEcuStream);
    }
  }
}

bool FaultInjector::Matches(const Fault& fault, std::uint8_t command,
                            std::optional<XcpSlave::Target> target) {
  if (fault.command != 0 && fault.command != command) {
    return false;
  }
  // The subtraction cannot wrap, as the comparison before it has ruled out a smaller address. A
  // target at 0x08004000 of length 0x100 covers 0x080040FF but not 0x08004100.
  return !fault.address ||
         (target && *fault.address >= target->address && *fault.address - target->address < target->length);
}

bool FaultInjector::Flip(std::uint8_t& length, std::vector<std::uint8_t>& packet,
                         std::optional<XcpSlave::Target> target) {
  if (packet.empty()) {
    return false;
  }
  // Taken before any flip, so later faults still match the command as sent when an earlier one
  // changes its code.
  const std::uint8_t command = packet[0];
  const std::size_t frameSize = packet.size() + 1;
  bool flipped = false;
  for (State& state : states_) {
    const Fault& fault = state.fault;
    if (fault.kind != FaultKind::Flip || state.fired || !Matches(fault, command, target)) {
      continue;
    }
    // Frame byte 0 is LEN, byte i the packet's byte i - 1. By default the last byte after the command code;
    // a frame without the byte does not match.
    const std::size_t index = fault.flipByte.value_or(frameSize - 1);
    // Skipped before the count below, so a frame too short for the flip does not use up an
    // occurrence.
    if (index >= frameSize || (!fault.flipByte && frameSize < 3)) {
      continue;
    }
    if (++state.matches < fault.occurrence) {
      continue;
    }
    state.fired = true;
    std::uint8_t& byte = index == 0 ? length : packet[index - 1];
    byte = static_cast<std::uint8_t>(byte ^ (1u << fault.flipBit));
    flipped = true;
  }
  return flipped;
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
  // The first call wins, but the loop goes on: later faults still count this command and can be
  // spent on it without effect.
  const auto take = [&](Action action, std::uint8_t code = 0) {
    if (!decided) {
      decision = Decision{action, code};
      decided = true;
    }
  };
  for (State& state : states_) {
    const Fault& fault = state.fault;
    if (fault.kind == FaultKind::HangUp || fault.kind == FaultKind::Flip) {
      continue;
    }
    if (fault.kind == FaultKind::SilentConnect) {
      if (command == Xcp::kConnect) {
        take(Action::Ignore);
      }
      continue;
    }
    if (!Matches(fault, command, target)) {
      continue;
    }
    ++state.matches;
    if (fault.kind == FaultKind::Busy) {
      // Here `fired` only means that the countdown has begun. With occurrence 2 and count 3, the
      // first match passes, the second to fourth are answered busy and the fifth passes.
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

void FaultInjector::ApplyToAnswer(const Decision& decision, std::vector<std::uint8_t>& frame) {
  if (decision.action == Action::Garble) {
    for (std::size_t i = 1; i < frame.size(); ++i) {
      frame[i] ^= 0x5A;  // FF/FE become A5/A4: neither a positive nor an error answer
    }
  } else if (decision.action == Action::Truncate && !frame.empty()) {
    // A 9-byte frame is cut to 1 + 8 / 2 = 5 bytes while LEN still announces 8; a one-byte packet
    // leaves LEN alone.
    frame.resize(1 + (frame.size() - 1) / 2);  // LEN and at most half of the packet
  }
}

}  // namespace Sim
