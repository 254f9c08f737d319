/*
 * Hands out a connection's seed in packet-sized parts, gathers the key from one or more UNLOCK
 * packets and compares it with the key computed from that seed. Connect has to run first: it draws
 * the seed and clears all progress. GetSeed then moves seedHandedOut_ along the seed, and Unlock
 * takes key bytes once that count has reached the seed's length. A wrong key discards the count,
 * so the seed has to be fetched again from mode 0.
 */
#include "SeedKeyLock.h"

#include <algorithm>

#include "XcpProtocol.h"

namespace Sim {

namespace Xcp = Common::Xcp;

namespace {

// The RESOURCE bits other than PGM: CAL/PAG, DAQ, STIM. None of them is protected here.
constexpr std::uint8_t kUnprotectedResources[] = {0x01, 0x04, 0x08};

std::mt19937 Generator(const std::optional<Protection>& protection) {
  if (protection && protection->generatorSeed) {
    return std::mt19937(*protection->generatorSeed);
  }
  std::random_device device;
  return std::mt19937(device());
}

SeedKeyLock::Answer Error(std::uint8_t code) {
  return {{Xcp::kErrorAnswer, code}, false};
}

}  // namespace

std::vector<std::uint8_t> ExampleKey(std::span<const std::uint8_t> seed) {
  const std::size_t n = seed.size();
  std::vector<std::uint8_t> key(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The index wraps, so the last byte is mixed with the first. Seed {0x01, 0x02}: 0x5B + 0x02 +
    // 0 = 0x5D, then 0x58 + 0x01 + 1 = 0x5A.
    const unsigned mixed = (seed[i] ^ 0x5Au) + seed[(i + 1) % n] + static_cast<unsigned>(i);
    key[i] = static_cast<std::uint8_t>(mixed & 0xFFu);
  }
  return key;
}

SeedKeyLock::SeedKeyLock(const std::optional<Protection>& protection)
    : protection_(protection), generator_(Generator(protection)) {}

void SeedKeyLock::Connect() {
  unlocked_ = false;
  seedHandedOut_.reset();
  keyLength_ = 0;
  key_.clear();
  seed_.clear();
  if (!protection_) {
    return;
  }
  std::uniform_int_distribution<unsigned> byte(0, 0xFF);
  // An empty seed would be answered with LENGTH 0, which tells the master that nothing is
  // protected.
  seed_.resize(std::max<std::size_t>(protection_->seedLength, 1));
  for (std::uint8_t& value : seed_) {
    value = static_cast<std::uint8_t>(byte(generator_));
  }
}

SeedKeyLock::Answer SeedKeyLock::GetSeed(std::span<const std::uint8_t> packet, std::size_t maxCto) {
  const std::uint8_t mode = packet[1];
  const std::uint8_t resource = packet[2];
  if (mode != Xcp::kSeedFirstPart && mode != Xcp::kSeedRest) {
    return Error(Xcp::kErrOutOfRange);
  }
  const bool otherResource = std::find(std::begin(kUnprotectedResources), std::end(kUnprotectedResources),
                                       resource) != std::end(kUnprotectedResources);
  if (resource != Xcp::kResourcePgm && !otherResource) {
    return Error(Xcp::kErrOutOfRange);
  }
  if (otherResource || !Locked()) {
    return {{Xcp::kPositiveAnswer, 0x00}, false};  // LENGTH 0: not protected
  }
  keyLength_ = 0;  // a key on its way starts over after the seed
  key_.clear();
  if (mode == Xcp::kSeedFirstPart) {
    seedHandedOut_ = 0;
  } else if (!seedHandedOut_ || *seedHandedOut_ == seed_.size()) {
    return Error(Xcp::kErrSequence);
  }
  // A 10-byte seed with maxCto 8: mode 0 answers LENGTH 10 and 6 bytes, mode 1 then LENGTH 4 and
  // the last 4.
  const std::size_t toCome = seed_.size() - *seedHandedOut_;
  const std::size_t count = std::min(toCome, maxCto - Xcp::kSeedKeyHeaderLength);
  Answer answer{{Xcp::kPositiveAnswer, static_cast<std::uint8_t>(toCome)}, false};
  const auto from = seed_.begin() + static_cast<std::ptrdiff_t>(*seedHandedOut_);
  answer.bytes.insert(answer.bytes.end(), from, from + static_cast<std::ptrdiff_t>(count));
  *seedHandedOut_ += count;
  return answer;
}

SeedKeyLock::Answer SeedKeyLock::Unlock(std::span<const std::uint8_t> packet, std::size_t maxCto) {
  if (!Locked() || !seedHandedOut_ || *seedHandedOut_ < seed_.size()) {
    return Error(Xcp::kErrSequence);
  }
  const std::size_t toCome = packet[1];
  const std::size_t count = std::min(toCome, maxCto - Xcp::kSeedKeyHeaderLength);
  if (toCome == 0 || packet.size() < Xcp::kSeedKeyHeaderLength + count) {
    return Error(Xcp::kErrCmdSyntax);
  }
  // The first packet fixes the total: a 12-byte key with maxCto 8 comes as LENGTH 12, then LENGTH
  // 6, with 6 bytes each.
  if (keyLength_ == 0) {
    keyLength_ = toCome;
  } else if (toCome != keyLength_ - key_.size()) {
    keyLength_ = 0;
    key_.clear();
    return Error(Xcp::kErrSequence);
  }
  const auto from = packet.begin() + static_cast<std::ptrdiff_t>(Xcp::kSeedKeyHeaderLength);
  key_.insert(key_.end(), from, from + static_cast<std::ptrdiff_t>(count));
  if (key_.size() < keyLength_) {
    return {{Xcp::kPositiveAnswer, Xcp::kProtectionPgm}, false};
  }
  const bool right = KeyIsRight();
  keyLength_ = 0;
  key_.clear();
  if (!right) {
    seedHandedOut_.reset();
    return {{Xcp::kErrorAnswer, Xcp::kErrAccessLocked}, true};
  }
  unlocked_ = true;
  return {{Xcp::kPositiveAnswer, 0x00}, false};
}

// Reads protection_ unchecked: Unlock calls this while Locked(), which implies a value. The vector
// comparison also fails a key of another length.
bool SeedKeyLock::KeyIsRight() const {
  switch (protection_->algorithm) {
    case KeyAlgorithm::Example:
      return key_ == ExampleKey(seed_);
    case KeyAlgorithm::Reject:
      break;
  }
  return false;
}

}  // namespace Sim
