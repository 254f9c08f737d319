// The seed-and-key lock of the simulated bootloader's programming resource (Config::protection): a new seed
// at every CONNECT, handed out by GET_SEED (mode 0, mode 1 for the rest), and UNLOCK checked against the key
// of the configured algorithm. Knows nothing of the rest of the slave: XcpSlave asks it whether programming
// is locked and hands it these two commands.
//
// The rules it keeps: GET_SEED for PGM while locked answers the seed, FF LENGTH seed(k), k = min(LENGTH,
// MAX_CTO - 2); for PGM while unlocked, and for CAL/PAG, DAQ or STIM (never protected here), FF 00; another
// resource byte, or a mode other than 0 and 1: ERR_OUT_OF_RANGE; mode 1 without a seed still to come:
// ERR_SEQUENCE. UNLOCK needs the whole seed handed out since the CONNECT (else ERR_SEQUENCE); its first
// packet's LENGTH is the key's length, every further one's the bytes still to come (another: ERR_SEQUENCE,
// and the key starts over); LENGTH 0, or fewer bytes than min(LENGTH, MAX_CTO - 2): ERR_CMD_SYNTAX. Until the
// last byte the answer is FF PROTECTION with PGM still set; then FF 00 for the right key, and for a wrong
// one ERR_ACCESS_LOCKED, after which the slave disconnects.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "SimConfig.h"

namespace Sim {

// The key that the example algorithm gives to `seed` (the README's "Seed and key"): as long as the seed,
// key[i] = ((seed[i] XOR 0x5A) + seed[(i + 1) mod n] + i) mod 256.
std::vector<std::uint8_t> ExampleKey(std::span<const std::uint8_t> seed);

class SeedKeyLock {
 public:
  // `protection` nullopt: nothing is ever locked.
  explicit SeedKeyLock(const std::optional<Protection>& protection);

  // A CONNECT: a new seed, programming locked again, no seed or key on its way.
  void Connect();
  bool Locked() const { return protection_.has_value() && !unlocked_; }
  // The seed of this connection (empty without protection).
  const std::vector<std::uint8_t>& Seed() const { return seed_; }

  struct Answer {
    std::vector<std::uint8_t> bytes;
    bool disconnect = false;  // a wrong key: the slave is to disconnect
  };
  // GET_SEED and UNLOCK packets of at least 3 and 2 bytes; `maxCto` bounds the bytes of one answer or packet.
  Answer GetSeed(std::span<const std::uint8_t> packet, std::size_t maxCto);
  Answer Unlock(std::span<const std::uint8_t> packet, std::size_t maxCto);

 private:
  bool KeyIsRight() const;

  std::optional<Protection> protection_;
  std::mt19937 generator_;
  std::vector<std::uint8_t> seed_;
  bool unlocked_ = false;
  std::optional<std::size_t> seedHandedOut_;  // seed bytes handed out since GET_SEED mode 0
  std::size_t keyLength_ = 0;                 // the key's length told by UNLOCK; 0 while none is on its way
  std::vector<std::uint8_t> key_;
};

}  // namespace Sim
