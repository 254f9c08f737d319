// The verify of the XCP master (XcpMaster.h, VerifyData): the ECU's memory compared with the data by
// BUILD_CHECKSUM where the slave offers a checksum of use, by reading back otherwise, in the verify mode of
// the session (protocol.md, "Verify strength"). What it learns of the slave holds for the rest of the
// session: whether its checksums are of use (and why not), its word size, the largest block it sums.
#include <algorithm>
#include <string>

#include "Checksum.h"
#include "XcpMaster.h"
#include "XcpProtocol.h"

namespace OpenBlt::Session {
namespace {

namespace Xcp = Common::Xcp;

// The largest word of a checksum type (ADD_44).
constexpr std::uint32_t kLargestWord = 4;

}  // namespace

XcpMaster::ChecksumAnswer XcpMaster::BuildChecksum(std::uint32_t address, std::uint32_t size) {
  SetMta(address);
  cmd_[0] = Xcp::kBuildChecksum;
  cmd_[1] = 0;
  cmd_[2] = 0;
  cmd_[3] = 0;
  PutU32(&cmd_[4], size);
  const Context context{Xcp::kBuildChecksum, address};
  const Outcome outcome = Exchange(8, context, timeouts_.t4);
  ChecksumAnswer result;
  if (outcome.reply == Reply::Positive) {
    CheckLength(outcome.answer, context, Xcp::kBuildChecksumAnswerLength);
    result.type = outcome.answer[1];
    result.checksum = GetU32(&outcome.answer[4]);
    return result;
  }
  if (outcome.reply == Reply::Negative) {
    switch (outcome.error) {
      case Xcp::kErrOutOfRange:
        result.kind = ChecksumAnswer::Kind::OutOfRange;
        if (outcome.answer.size() == Xcp::kOutOfRangeWithSizeLength) {
          result.maxBlockSize = GetU32(&outcome.answer[4]);
        }
        return result;
      case Xcp::kErrCmdUnknown:
        result.kind = ChecksumAnswer::Kind::Unknown;
        return result;
      case Xcp::kErrPgmActive:
        result.kind = ChecksumAnswer::Kind::PgmActive;
        return result;
      default:
        break;
    }
  }
  FailOutcome(outcome, context, timeouts_.t4);
}

void XcpMaster::CannotVerify(VerifyReport& report, const std::string& why, std::uint8_t refusedWith) const {
  report.outcome = VerifyReport::Outcome::Impossible;
  throw SessionError("the ECU cannot be verified: " + why, ErrorInfo{BLT_ERROR_ERROR_ANSWER, 0, refusedWith});
}

std::string XcpMaster::WhilePgmActive(const char* what) const {
  // A session that programmed nothing leaves programming mode as it is: PROGRAM n = 0 may mean "done" to
  // the bootloader.
  return std::string("(no ") + what + " while programming is active" +
         (programmedAnything_ ? ")" : "; a session that programmed nothing does not end programming)");
}

void XcpMaster::ReadBackAndCompare(std::uint32_t address, std::span<const std::uint8_t> data,
                                   VerifyReport& report, const std::string& why,
                                   const Checksum::Kind* matchedBy) {
  const std::size_t packet = static_cast<std::size_t>(maxCto_) - 1;
  std::array<std::uint8_t, FrameLink::kMaxPacket> first{};
  std::array<std::uint8_t, FrameLink::kMaxPacket> second{};
  const std::uint32_t readBackBefore = report.readBackBytes;
  const auto refused = [&](const Refusal& refusal) {
    if (matchedBy != nullptr) {
      // What the sum checked is all there is: the bytes count as checked by it, weakly.
      report.readBackBytes = readBackBefore;
      CountChecksummed(*matchedBy, static_cast<std::uint32_t>(data.size()), report);
      CannotVerify(
          report,
          "checked by " + std::string(matchedBy->name) + " checksum only: errors that cancel are not caught",
          refusal.error);
    }
    if (refusal.error == Xcp::kErrPgmActive) {
      CannotVerify(report,
                   "it answers UPLOAD at " + Common::Hex32(refusal.address) + " with ERR_PGM_ACTIVE " +
                       WhilePgmActive("reading"),
                   refusal.error);
    }
    if (why.empty()) {
      CannotVerify(report, "it knows neither BUILD_CHECKSUM nor UPLOAD (both answered ERR_CMD_UNKNOWN)",
                   refusal.error);
    }
    CannotVerify(report, why + ", and it answers UPLOAD with ERR_CMD_UNKNOWN", refusal.error);
  };
  // One UPLOAD packet at a time: a difference is read once more before it counts, so that a byte garbled on
  // the line is not taken for the ECU's. Only an address that differs in both reads counts: a byte that one
  // of them finds as expected was garbled in the other.
  std::size_t offset = 0;
  while (offset < data.size()) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(offset);
    const std::size_t count = std::min(data.size() - offset, packet);
    const std::span<const std::uint8_t> expected = data.subspan(offset, count);
    if (const std::optional<Refusal> refusal = Upload(at, std::span(first.data(), count), offset == 0)) {
      refused(*refusal);
    }
    if (!std::equal(expected.begin(), expected.end(), first.begin())) {
      if (const std::optional<Refusal> refusal = Upload(at, std::span(second.data(), count), true)) {
        refused(*refusal);
      }
      std::size_t index = 0;
      while (index < count && (first[index] == expected[index] || second[index] == expected[index])) {
        ++index;
      }
      if (index < count) {
        report.outcome = VerifyReport::Outcome::Differs;
        report.mismatchAddress = at + static_cast<std::uint32_t>(index);
        report.expected = expected[index];
        report.read = second[index];
        throw SessionError("verify at " + Common::Hex32(report.mismatchAddress) + ": expected " +
                               Common::Hex8(report.expected) + ", read " + Common::Hex8(report.read),
                           ErrorInfo{BLT_ERROR_VERIFY_DIFFERS, 0, report.mismatchAddress});
      }
    }
    report.readBackBytes += static_cast<std::uint32_t>(count);
    offset += count;
  }
}

bool XcpMaster::SmallerChecksumBlock(const ChecksumAnswer& refusal, std::uint32_t block,
                                     std::uint32_t& limit) {
  const std::uint32_t unit = wordSize_ > 1 ? static_cast<std::uint32_t>(wordSize_) : 1;
  if (refusal.maxBlockSize && *refusal.maxBlockSize >= unit && *refusal.maxBlockSize < block) {
    blockLimit_ = *refusal.maxBlockSize - *refusal.maxBlockSize % unit;  // for the rest of the session
    limit = std::min(limit, blockLimit_);
    return true;
  }
  if (wordSize_ == 0 && block > kLargestWord && block % kLargestWord != 0) {
    // The word size is not known yet: a multiple of the largest word is a multiple of every one.
    limit = block - block % kLargestWord;
    return true;
  }
  if (block / 2 >= unit) {
    limit = (block / 2) - (block / 2) % unit;
    return true;
  }
  return false;
}

void XcpMaster::CountChecksummed(const Checksum::Kind& kind, std::uint32_t block, VerifyReport& report) {
  report.checksumType = kind.type;
  report.checksumName = kind.name;
  report.checksummedBytes += block;
  if (kind.additive) {
    report.weakBytes += block;
  }
}

void XcpMaster::VerifyChunk(std::uint32_t address, std::span<const std::uint8_t> data, VerifyReport& report) {
  if (verifyMode_ == VerifyMode::ReadBack) {
    ReadBackAndCompare(address, data, report, "every byte is to be read back (verify mode readback)");
    return;
  }
  std::uint32_t limit = blockLimit_;  // halvings hold for this chunk only
  bool askedAgain = false;
  std::size_t offset = 0;
  while (offset < data.size()) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(offset);
    const std::span<const std::uint8_t> rest = data.subspan(offset);
    if (!checksumUsable_) {
      ReadBackAndCompare(at, rest, report, readBackReason_);
      return;
    }
    std::uint32_t block = std::min(static_cast<std::uint32_t>(rest.size()), limit);
    if (wordSize_ > 1) {
      block -= block % static_cast<std::uint32_t>(wordSize_);
    }
    if (block == 0) {
      ReadBackAndCompare(at, rest, report,
                         "the last " + std::to_string(rest.size()) + " bytes at " + Common::Hex32(at) +
                             " are not a whole word of its checksum");
      return;
    }

    const ChecksumAnswer answer = BuildChecksum(at, block);
    switch (answer.kind) {
      case ChecksumAnswer::Kind::Unknown:
        checksumUsable_ = false;
        readBackReason_.clear();  // reading back is all there is
        continue;
      case ChecksumAnswer::Kind::PgmActive:
        CannotVerify(report,
                     "it answers BUILD_CHECKSUM at " + Common::Hex32(at) + " with ERR_PGM_ACTIVE " +
                         WhilePgmActive("checksum"),
                     Xcp::kErrPgmActive);
      case ChecksumAnswer::Kind::OutOfRange:
        if (SmallerChecksumBlock(answer, block, limit)) {
          continue;
        }
        ReadBackAndCompare(at, rest, report,
                           "it refuses BUILD_CHECKSUM over " + std::to_string(block) + " bytes at " +
                               Common::Hex32(at) + " (ERR_OUT_OF_RANGE)");
        return;
      case ChecksumAnswer::Kind::Checksum:
        break;
    }

    const Checksum::Kind* kind = Checksum::Find(answer.type);
    if (kind == nullptr) {
      checksumUsable_ = false;
      readBackReason_ = answer.type == Xcp::kChecksumUserDefined
                            ? std::string("its checksum is USER_DEFINED")
                            : "its checksum type " + Common::Hex8(answer.type) + " is unknown";
      continue;
    }
    if (block % kind->wordSize != 0) {
      wordSize_ = kind->wordSize;  // it took a block of part words: ask again in whole words
      continue;
    }
    wordSize_ = kind->wordSize;
    const std::span<const std::uint8_t> bytes = rest.first(block);
    const std::uint32_t expected = Checksum::Compute(*kind, bytes, bigEndian_);
    if (Checksum::Matches(*kind, answer.checksum, expected)) {
      askedAgain = false;
      offset += block;
      if (kind->additive && verifyMode_ != VerifyMode::Checksum) {
        // Errors that cancel pass a sum: only the bytes themselves tell.
        ReadBackAndCompare(at, bytes, report, "", kind);
      } else {
        CountChecksummed(*kind, block, report);
      }
      continue;
    }
    const std::string differs = "its " + std::string(kind->name) + " checksum of " + std::to_string(block) +
                                " bytes at " + Common::Hex32(at) + " differs (" + Common::Hex32(expected) +
                                " expected, " + Common::Hex32(answer.checksum) + " read)";
    if (verifyMode_ == VerifyMode::Precheck) {
      // Whether a flash may be left out: a sum that differs tells of a change, and a change is flashed
      // whatever it is, so neither a second answer nor the bytes are asked for.
      report.outcome = VerifyReport::Outcome::Differs;
      report.mismatchAddress = at;
      throw SessionError(differs, ErrorInfo{BLT_ERROR_VERIFY_DIFFERS, 0, at});
    }
    if (!askedAgain) {
      askedAgain = true;  // the answer may have been garbled on the line
      continue;
    }
    askedAgain = false;
    ReadBackAndCompare(at, bytes, report, differs);
    // The bytes are there, so the slave sums otherwise than the master: reading back from here on.
    checksumUsable_ = false;
    readBackReason_ =
        "its " + std::string(kind->name) + " checksums differ from the master's over equal bytes";
    offset += block;
  }
}

void XcpMaster::VerifyData(std::uint32_t address, std::span<const std::uint8_t> data, VerifyReport& report,
                           VerifyMode mode) {
  report = VerifyReport{};
  verifyMode_ = mode;
  if (programmingOpen_) {
    EndProgramming();
  }
  std::size_t offset = 0;
  while (offset < data.size()) {
    const std::size_t chunk = std::min<std::size_t>(data.size() - offset, kMaxChecksumBlock);
    VerifyChunk(address + static_cast<std::uint32_t>(offset), data.subspan(offset, chunk), report);
    offset += chunk;
  }
  report.outcome = VerifyReport::Outcome::Equal;
}

}  // namespace OpenBlt::Session
