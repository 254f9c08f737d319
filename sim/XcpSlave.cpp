/*
 * Turns one XCP command packet into its answer, changing the session state and the flash on the
 * way. Handle makes the common checks in a fixed order and then dispatches; the handlers index the
 * packet relying on those checks. SET_MTA sets mta_, and successful uploads, checksums and
 * programming advance it, so consecutive blocks need no new address, while PROGRAM_CLEAR leaves it
 * in place. PROGRAM_START opens the programming mode that erasing and programming need. TargetOf
 * reads the current mta_, so it has to be asked before Handle runs the same packet.
 */
#include "XcpSlave.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include "ByteOrder.h"
#include "Checksum.h"
#include "HexText.h"
#include "XcpProtocol.h"

namespace Sim {

namespace Xcp = Common::Xcp;

namespace {

using Bytes = std::vector<std::uint8_t>;

XcpSlave::Outcome Answer(Bytes bytes) {
  XcpSlave::Outcome outcome;
  outcome.answer = std::move(bytes);
  return outcome;
}

XcpSlave::Outcome Positive() {
  return Answer({Xcp::kPositiveAnswer});
}
XcpSlave::Outcome Error(std::uint8_t code) {
  return Answer({Xcp::kErrorAnswer, code});
}

using Common::Hex32;

}  // namespace

// The lengths cover the fields that handlers read without a check of their own: packet[1] for 2,
// packet[2] for 3, the 32-bit value at offset 4 for 8. Offered falls back on this table, so a new
// command needs a case here as well as in Handle.
std::optional<std::size_t> MinimumCommandLength(std::uint8_t command) {
  switch (command) {
    case Xcp::kConnect:
    case Xcp::kUpload:
    case Xcp::kProgram:
    case Xcp::kUnlock:
      return 2;
    case Xcp::kGetSeed:
      return 3;
    case Xcp::kDisconnect:
    case Xcp::kGetStatus:
    case Xcp::kSynch:
    case Xcp::kProgramStart:
    case Xcp::kProgramReset:
    case Xcp::kProgramMax:
      return 1;
    case Xcp::kSetMta:
    case Xcp::kProgramClear:
    case Xcp::kBuildChecksum:
      return 8;
    default:
      return std::nullopt;
  }
}

// Both references are kept, so the Config and the FlashMemory must outlive the slave. The
// signature address is checked here because EndSequence writes there without looking at a result.
XcpSlave::XcpSlave(const Config& config, FlashMemory& memory)
    : config_(config), memory_(memory), lock_(config.protection) {
  if (const auto at = config_.signatureAt) {
    if (*at % 4 != 0) {
      throw std::invalid_argument("signature address " + Hex32(*at) + " is not a multiple of 4");
    }
    if (!memory_.Contains(*at, 4)) {
      throw std::invalid_argument("signature address " + Hex32(*at) +
                                  ": its word is not wholly inside flash");
    }
    if (memory_.Protected(*at, 4)) {
      throw std::invalid_argument("signature address " + Hex32(*at) + " is in the protected bootloader area");
    }
  }
}

bool XcpSlave::Offered(std::uint8_t command) const {
  switch (command) {
    case Xcp::kUpload:
      return config_.upload;
    case Xcp::kBuildChecksum:
      return config_.checksumType != ChecksumType::None;
    case Xcp::kProgramMax:
      return config_.programMax;
    default:
      return MinimumCommandLength(command).has_value();
  }
}

// A configured 0 counts as maxCto here, although ProgramStart announces it as 0.
std::size_t XcpSlave::MaxCtoPgm() const {
  const std::uint8_t value = config_.maxCtoPgm.value_or(config_.maxCto);
  return value == 0 ? config_.maxCto : value;
}

std::size_t XcpSlave::FrameLimit() const {
  return programming_ ? MaxCtoPgm() : config_.maxCto;
}

std::optional<XcpSlave::Target> XcpSlave::TargetOf(std::span<const std::uint8_t> packet) const {
  if (packet.empty()) {
    return std::nullopt;
  }
  switch (packet[0]) {
    case Xcp::kSetMta:
      if (packet.size() >= 8) {
        return Target{Get32(&packet[4], config_.bigEndian), 1};
      }
      return std::nullopt;
    case Xcp::kProgramClear:   // RANGE
    case Xcp::kBuildChecksum:  // BLOCK_SIZE
      if (packet.size() >= 8 && mta_) {
        const std::uint32_t length = Get32(&packet[4], config_.bigEndian);
        // A zero length still counts as one byte, which keeps Target's promise of at least 1.
        return Target{*mta_, length == 0 ? 1 : length};
      }
      return std::nullopt;
    case Xcp::kProgram:
    case Xcp::kUpload:
      if (packet.size() >= 2 && packet[1] > 0 && mta_) {
        return Target{*mta_, packet[1]};
      }
      return std::nullopt;
    case Xcp::kProgramMax:
      if (mta_) {
        // PROGRAM_MAX carries no count: everything after the command byte is data, so a
        // MAX_CTO_PGM of 255 means 254 bytes.
        return Target{*mta_, MaxCtoPgm() - 1};
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

XcpSlave::Outcome XcpSlave::Handle(std::span<const std::uint8_t> packet) {
  if (packet.empty()) {
    return {};
  }
  const std::uint8_t command = packet[0];
  // Without a connection the slave stays silent instead of answering an error; CONNECT alone gets
  // through.
  if (!connected_ && command != Xcp::kConnect) {
    return {};
  }
  // The size is checked before the command is looked up, so an oversized packet is answered
  // ERR_CMD_SYNTAX even when its command is unknown.
  if (packet.size() > FrameLimit()) {
    return Error(Xcp::kErrCmdSyntax);
  }
  if (!Offered(command)) {
    return Error(Xcp::kErrCmdUnknown);
  }
  if (packet.size() < MinimumCommandLength(command).value_or(1)) {
    return Error(Xcp::kErrCmdSyntax);
  }
  if ((command == Xcp::kUpload || command == Xcp::kBuildChecksum) && programming_ &&
      config_.refuseReadsWhileProgramming) {
    return Error(Xcp::kErrPgmActive);
  }
  switch (command) {
    case Xcp::kConnect:
      return Connect(packet);
    case Xcp::kDisconnect: {
      // Ends the session as PROGRAM_RESET does, without a reset: the bootloader stays where it is.
      Outcome outcome = Positive();
      outcome.disconnect = true;
      Disconnect();
      return outcome;
    }
    case Xcp::kGetStatus:
      return Answer({Xcp::kPositiveAnswer, 0x00,
                     static_cast<std::uint8_t>(lock_.Locked() ? Xcp::kProtectionPgm : 0), 0x00, 0x00, 0x00});
    case Xcp::kSynch:
      // ERR_CMD_SYNCH is the regular reply to SYNCH in XCP, not a failure.
      return Error(Xcp::kErrCmdSynch);
    case Xcp::kGetSeed:
      return Answer(lock_.GetSeed(packet, config_.maxCto).bytes);
    case Xcp::kUnlock: {
      SeedKeyLock::Answer answer = lock_.Unlock(packet, config_.maxCto);
      // The outcome's own disconnect flag stays false here, so EndsSession() does not report a
      // wrong key as an end by command.
      if (answer.disconnect) {
        Disconnect();  // a wrong key, as ECUs do
      }
      return Answer(std::move(answer.bytes));
    }
    case Xcp::kSetMta:
      return SetMta(packet);
    case Xcp::kUpload:
      return Upload(packet);
    case Xcp::kBuildChecksum:
      return BuildChecksum(packet);
    case Xcp::kProgramStart:
      return ProgramStart();
    case Xcp::kProgramClear:
      return ProgramClear(packet);
    case Xcp::kProgram: {
      if (!programming_) {
        return Error(Xcp::kErrSequence);
      }
      const std::size_t n = packet[1];
      // The common length check covers just the count byte, so the data is measured here, before
      // ProgramData reads n bytes from the packet. Surplus bytes after them are ignored.
      if (packet.size() < 2 + n) {
        return Error(Xcp::kErrCmdSyntax);
      }
      if (n == 0) {
        return EndSequence();  // every byte is already in memory
      }
      return ProgramData(&packet[2], n);
    }
    case Xcp::kProgramMax: {
      if (!programming_) {
        return Error(Xcp::kErrSequence);
      }
      const std::size_t n = MaxCtoPgm() - 1;
      if (packet.size() < 1 + n) {
        return Error(Xcp::kErrCmdSyntax);
      }
      return ProgramData(&packet[1], n);
    }
    // Accepted outside programming mode too; a connection is enough.
    case Xcp::kProgramReset: {
      Outcome outcome = Positive();
      outcome.reset = true;
      Disconnect();
      return outcome;
    }
    default:
      return Error(Xcp::kErrCmdUnknown);
  }
}

void XcpSlave::Disconnect() {
  connected_ = false;
  programming_ = false;
  mta_.reset();
}

// A CONNECT during a session restarts it: programming mode ends, the MTA is forgotten and the lock
// closes with a new seed. The sequence's flag and CRC may stay as they are, since ProgramStart
// clears them before they are used again.
XcpSlave::Outcome XcpSlave::Connect(std::span<const std::uint8_t>) {
  connected_ = true;
  programming_ = false;
  mta_.reset();
  lock_.Connect();
  Bytes answer(8);
  answer[0] = Xcp::kPositiveAnswer;
  answer[1] = config_.programmingResource ? Xcp::kResourcePgm : 0;
  answer[2] = config_.bigEndian ? Xcp::kCommModeBigEndian : 0;
  answer[3] = config_.maxCto;
  Put16(&answer[4], config_.maxCto, config_.bigEndian);
  answer[6] = 0x01;  // protocol layer version
  answer[7] = 0x01;  // transport layer version
  return Answer(std::move(answer));
}

XcpSlave::Outcome XcpSlave::SetMta(std::span<const std::uint8_t> packet) {
  // Byte 3 is the address extension; the one address space here is extension 0.
  if (packet[3] != 0) {
    return Error(Xcp::kErrOutOfRange);
  }
  mta_ = Get32(&packet[4], config_.bigEndian);
  return Positive();
}

XcpSlave::Outcome XcpSlave::Upload(std::span<const std::uint8_t> packet) {
  const std::size_t n = packet[1];
  // The positive answer code takes one byte of the answer, so with maxCto 8 at most 7 bytes can be
  // read at once.
  if (n + 1 > config_.maxCto) {
    return Error(Xcp::kErrOutOfRange);
  }
  if (!mta_) {
    return Error(Xcp::kErrSequence);
  }
  // A refused read leaves the MTA where it was; it moves on after the bytes have been read.
  if (!memory_.Contains(*mta_, static_cast<std::uint32_t>(n))) {
    return Error(Xcp::kErrOutOfRange);
  }
  Bytes answer{Xcp::kPositiveAnswer};
  const Bytes data = memory_.Read(*mta_, static_cast<std::uint32_t>(n));
  answer.insert(answer.end(), data.begin(), data.end());
  *mta_ += static_cast<std::uint32_t>(n);
  return Answer(std::move(answer));
}

XcpSlave::Outcome XcpSlave::BuildChecksum(std::span<const std::uint8_t> packet) {
  if (!mta_) {
    return Error(Xcp::kErrSequence);
  }
  const std::uint32_t block = Get32(&packet[4], config_.bigEndian);
  if (block > config_.checksumMaxBlock) {
    // The error answer carries the largest accepted block in bytes 4 to 7, from which the master
    // can choose a smaller one.
    Bytes answer{Xcp::kErrorAnswer, Xcp::kErrOutOfRange, 0x00, 0x00, 0, 0, 0, 0};
    Put32(&answer[4], config_.checksumMaxBlock, config_.bigEndian);
    return Answer(std::move(answer));
  }
  const std::optional<std::uint32_t> wordSize = ChecksumWordSize(config_.checksumType);
  // A type that sums whole words needs a block that is a multiple of the word size; types without
  // one skip that test.
  if ((wordSize && block % *wordSize != 0) || !memory_.Contains(*mta_, block)) {
    return Error(Xcp::kErrOutOfRange);
  }
  const Bytes bytes = memory_.Read(*mta_, block);
  Bytes answer{Xcp::kPositiveAnswer, static_cast<std::uint8_t>(config_.checksumType), 0x00, 0x00, 0, 0, 0, 0};
  Put32(&answer[4], ComputeChecksum(config_.checksumType, bytes, config_.bigEndian), config_.bigEndian);
  *mta_ += block;
  Outcome outcome = Answer(std::move(answer));
  // The time is only reported in the outcome; nothing waits here.
  outcome.work = config_.checksumTimePerByte * static_cast<std::int64_t>(block);
  return outcome;
}

XcpSlave::Outcome XcpSlave::ProgramStart() {
  if (!config_.programmingResource) {
    return Error(Xcp::kErrCmdUnknown);
  }
  if (lock_.Locked()) {
    return Error(Xcp::kErrAccessLocked);
  }
  programming_ = true;
  // A second PROGRAM_START also drops what the running sequence had gathered, so bytes programmed
  // before it no longer count for the signature.
  programmedInSequence_ = false;
  sequenceCrc_ = 0;
  const auto maxCtoPgm = static_cast<std::uint8_t>(config_.maxCtoPgm.value_or(config_.maxCto));
  return Answer({Xcp::kPositiveAnswer, 0x00, 0x00, maxCtoPgm, 0x00, 0x00, 0x00});
}

XcpSlave::Outcome XcpSlave::ProgramClear(std::span<const std::uint8_t> packet) {
  if (!programming_) {
    return Error(Xcp::kErrSequence);
  }
  // Mode 0 is the one erase mode handled. It is tested before the MTA, so a wrong mode is reported
  // first.
  if (packet[1] != 0) {
    return Error(Xcp::kErrCmdSyntax);
  }
  if (!mta_) {
    return Error(Xcp::kErrSequence);
  }
  const std::uint32_t range = Get32(&packet[4], config_.bigEndian);
  std::uint32_t sectors = 0;
  switch (memory_.Erase(*mta_, range, sectors)) {
    case FlashMemory::Result::Ok:
      break;
    case FlashMemory::Result::AccessDenied:
      return Error(Xcp::kErrAccessDenied);
    case FlashMemory::Result::OutOfRange:
    case FlashMemory::Result::NotErased:
      return Error(Xcp::kErrOutOfRange);
  }
  Outcome outcome = Positive();
  // Erase fills in the sector count, so the cost follows the sectors it reports and not the bytes
  // of RANGE.
  outcome.work = std::chrono::duration_cast<std::chrono::nanoseconds>(config_.eraseTimePerSector) * sectors;
  return outcome;
}

// Shared by PROGRAM and PROGRAM_MAX. The MTA and the CRC advance only after a successful write, so
// a refused block may be sent again to the same address and is not summed twice.
XcpSlave::Outcome XcpSlave::ProgramData(const std::uint8_t* data, std::size_t length) {
  if (!mta_) {
    return Error(Xcp::kErrSequence);
  }
  switch (memory_.Program(*mta_, data, static_cast<std::uint32_t>(length))) {
    case FlashMemory::Result::Ok:
      break;
    case FlashMemory::Result::OutOfRange:
      return Error(Xcp::kErrOutOfRange);
    case FlashMemory::Result::AccessDenied:
      return Error(Xcp::kErrAccessDenied);
    case FlashMemory::Result::NotErased:
      return Error(Xcp::kErrGeneric);
  }
  *mta_ += static_cast<std::uint32_t>(length);
  programmedInSequence_ = true;
  if (config_.signatureAt) {
    // Passing the previous value in continues one CRC over all blocks, in the order they were
    // programmed.
    sequenceCrc_ = Crc32({data, length}, sequenceCrc_);
  }
  Outcome outcome = Positive();
  outcome.work = config_.programTimePerByte * static_cast<std::int64_t>(length);
  return outcome;
}

XcpSlave::Outcome XcpSlave::EndSequence() {
  Outcome outcome = Positive();
  // A sequence that programmed nothing writes no mark, and neither does a repeated PROGRAM with n
  // = 0, since the flag is cleared below.
  if (config_.signatureAt && programmedInSequence_) {
    const std::uint32_t at = *config_.signatureAt;
    const Bytes there = memory_.Read(at, 4);
    // Inverting guarantees that the word changes: a CRC of 0x12345678 over the same word already
    // in flash is written as 0xEDCBA987.
    const std::uint32_t mark =
        sequenceCrc_ == Get32(there.data(), config_.bigEndian) ? ~sequenceCrc_ : sequenceCrc_;
    std::uint8_t bytes[4];
    Put32(bytes, mark, config_.bigEndian);
    memory_.Overwrite(at, bytes, 4);
    outcome.work = config_.programTimePerByte * 4;
  }
  programmedInSequence_ = false;
  sequenceCrc_ = 0;
  return outcome;
}

}  // namespace Sim
