// The XCP 1.0 slave state machine of the simulated bootloader: turns one command packet into its answer and
// the changes it makes to the flash memory model, with the seed-and-key lock of its programming
// (SeedKeyLock.h). Knows nothing of lines, timing or faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "FlashMemory.h"
#include "SeedKeyLock.h"
#include "SimConfig.h"

namespace Sim {

// The shortest packet each command of the flash subset needs (PROGRAM and PROGRAM_MAX are checked further
// where they are handled); none for a command the slave does not know.
std::optional<std::size_t> MinimumCommandLength(std::uint8_t command);

class XcpSlave {
 public:
  // Throws std::invalid_argument when config.signatureAt cannot be written (see Config).
  XcpSlave(const Config& config, FlashMemory& memory);

  struct Outcome {
    std::optional<std::vector<std::uint8_t>> answer;  // nullopt: the command is not answered
    std::chrono::nanoseconds work{0};                 // erase and program time the command costs the ECU
    bool reset = false;                               // PROGRAM_RESET was accepted
    bool disconnect = false;                          // DISCONNECT was accepted
    // The master ended the session by command (PROGRAM_RESET or DISCONNECT): the slave is disconnected.
    bool EndsSession() const { return reset || disconnect; }
  };
  Outcome Handle(std::span<const std::uint8_t> packet);

  bool Connected() const { return connected_; }
  // The seed of the connection (empty when programming is not protected).
  const std::vector<std::uint8_t>& Seed() const { return lock_.Seed(); }

  // The addresses a command works at: SET_MTA's target, or [MTA, MTA + n) for PROGRAM_CLEAR, PROGRAM,
  // PROGRAM_MAX, UPLOAD and BUILD_CHECKSUM. nullopt for other commands, or when the MTA is unknown.
  struct Target {
    std::uint32_t address;
    std::uint64_t length;  // at least 1
  };
  std::optional<Target> TargetOf(std::span<const std::uint8_t> packet) const;

 private:
  std::size_t FrameLimit() const;
  std::size_t MaxCtoPgm() const;
  Outcome Connect(std::span<const std::uint8_t> packet);
  // DISCONNECT, PROGRAM_RESET and a wrong key end the connection.
  void Disconnect();
  Outcome SetMta(std::span<const std::uint8_t> packet);
  Outcome Upload(std::span<const std::uint8_t> packet);
  Outcome BuildChecksum(std::span<const std::uint8_t> packet);
  Outcome ProgramStart();
  Outcome ProgramClear(std::span<const std::uint8_t> packet);
  Outcome ProgramData(const std::uint8_t* data, std::size_t length);
  Outcome EndSequence();
  bool Offered(std::uint8_t command) const;

  const Config& config_;
  FlashMemory& memory_;
  bool connected_ = false;
  bool programming_ = false;
  std::optional<std::uint32_t> mta_;
  SeedKeyLock lock_;
  // The programming sequence: whether bytes were programmed since PROGRAM_START or the last PROGRAM n = 0,
  // and their CRC_32 (for the signature).
  bool programmedInSequence_ = false;
  std::uint32_t sequenceCrc_ = 0;
};

}  // namespace Sim
