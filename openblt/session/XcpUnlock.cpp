// The seed-and-key part of the XCP master (XcpMaster.h): a programming resource that GET_STATUS reports
// protected is unlocked before PROGRAM_START by GET_SEED and UNLOCK, as protocol.md's "Seed and key" says.
// A key the ECU refuses is never followed by another: ECUs count wrong keys and may lock themselves for good,
// so the start fails at once with BLT_ERROR_KEY_REFUSED and nothing here, nor the module above, tries again.
#include <algorithm>
#include <cstring>

#include "XcpMaster.h"
#include "XcpProtocol.h"

namespace OpenBlt::Session {
namespace {

namespace Xcp = Common::Xcp;

std::string Bytes(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace

void XcpMaster::UnlockProgramming(KeySource* keys) {
  cmd_[0] = Xcp::kGetStatus;
  const std::span<const std::uint8_t> status =
      Command(1, {Xcp::kGetStatus, std::nullopt}, timeouts_.t1, Xcp::kGetStatusAnswerLength);
  const std::uint8_t protection = status[2];
  if ((protection & Xcp::kProtectionPgm) == 0) {
    return;
  }
  if (keys == nullptr) {
    throw SessionError("the ECU is locked: programming needs a key (GET_STATUS: PROTECTION " +
                           Common::Hex8(protection) +
                           "), and no key source is given: name a key library (seedKeyFile, "
                           "BltSessionSetKeyLibrary) or set a key callback (BltSessionSetKeyCallback)",
                       ErrorInfo{BLT_ERROR_ECU_LOCKED, 0, 0});
  }
  const std::vector<std::uint8_t> seed = GetSeed();
  if (seed.empty()) {
    return;  // the ECU says PGM needs no key after all; PROGRAM_START tells whether it is so
  }
  const std::vector<std::uint8_t> key = keys->KeyFor(seed);
  SendKey(key, *keys);
}

std::vector<std::uint8_t> XcpMaster::GetSeed() {
  const std::size_t perPacket = static_cast<std::size_t>(maxCto_) - Xcp::kSeedKeyHeaderLength;
  std::vector<std::uint8_t> seed;
  std::size_t total = 0;
  do {
    const bool first = seed.empty();
    cmd_[0] = Xcp::kGetSeed;
    cmd_[1] = first ? Xcp::kSeedFirstPart : Xcp::kSeedRest;
    cmd_[2] = Xcp::kResourcePgm;
    const Context context{Xcp::kGetSeed, std::nullopt, first ? "mode 0" : "mode 1"};
    const Outcome outcome = Exchange(3, context, timeouts_.t1);
    if (outcome.reply != Reply::Positive) {
      FailOutcome(outcome, context, timeouts_.t1);
    }
    CheckLength(outcome.answer, context, Xcp::kSeedKeyHeaderLength, true);
    const std::size_t toCome = outcome.answer[1];
    if (first) {
      total = toCome;
    } else if (toCome != total - seed.size()) {
      throw SessionError(Describe(context) + ": the ECU tells " + Bytes(toCome) + " of seed still to come, " +
                             std::to_string(total - seed.size()) + " expected",
                         ErrorInfo{BLT_ERROR_MALFORMED_ANSWER, 0, 0});
    }
    const std::size_t count = std::min(toCome, perPacket);
    CheckLength(outcome.answer, context, Xcp::kSeedKeyHeaderLength + count);
    const std::span<const std::uint8_t> part = outcome.answer.subspan(Xcp::kSeedKeyHeaderLength, count);
    seed.insert(seed.end(), part.begin(), part.end());
  } while (seed.size() < total);
  return seed;
}

void XcpMaster::SendKey(std::span<const std::uint8_t> key, const KeySource& keys) {
  const std::size_t perPacket = static_cast<std::size_t>(maxCto_) - Xcp::kSeedKeyHeaderLength;
  std::uint8_t protection = Xcp::kProtectionPgm;
  std::size_t sent = 0;
  while (sent < key.size()) {
    const std::size_t toSend = key.size() - sent;
    const std::size_t count = std::min(toSend, perPacket);
    cmd_[0] = Xcp::kUnlock;
    cmd_[1] = static_cast<std::uint8_t>(toSend);
    std::memcpy(&cmd_[Xcp::kSeedKeyHeaderLength], key.data() + sent, count);
    const Context context{Xcp::kUnlock, std::nullopt};
    const Outcome outcome = Exchange(Xcp::kSeedKeyHeaderLength + count, context, timeouts_.t1);
    if (outcome.reply == Reply::Negative && outcome.error == Xcp::kErrAccessLocked) {
      throw SessionError(
          "UNLOCK: the ECU refuses the key from " + keys.Name() + " (error " + Common::Hex8(outcome.error) +
              " ERR_ACCESS_LOCKED); no other key is sent, as ECUs count wrong keys and may lock "
              "themselves for good",
          ErrorInfo{BLT_ERROR_KEY_REFUSED, 0, outcome.error});
    }
    if (outcome.reply != Reply::Positive) {
      FailOutcome(outcome, context, timeouts_.t1);
    }
    CheckLength(outcome.answer, context, Xcp::kUnlockAnswerLength);
    protection = outcome.answer[1];
    sent += count;
  }
  if ((protection & Xcp::kProtectionPgm) != 0) {
    throw SessionError("UNLOCK: programming is still locked after the key from " + keys.Name() +
                           " (PROTECTION " + Common::Hex8(protection) + ")",
                       ErrorInfo{BLT_ERROR_KEY_REFUSED, 0, 0});
  }
}

}  // namespace OpenBlt::Session
