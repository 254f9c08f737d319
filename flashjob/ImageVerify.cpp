#include "ImageVerify.h"

#include <algorithm>

namespace FlashJob {
namespace {

struct Chunk {
  std::uint32_t address = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
};

// The pieces cut where addresses pass a multiple of kVerifyChunk.
std::vector<Chunk> Chunks(const std::vector<VerifyPiece>& pieces) {
  std::vector<Chunk> chunks;
  for (const VerifyPiece& piece : pieces) {
    std::uint64_t offset = 0;
    while (offset < piece.length) {
      const std::uint64_t address = piece.address + offset;
      const std::uint64_t boundary = (address / kVerifyChunk + 1) * kVerifyChunk;
      const std::uint64_t length = std::min<std::uint64_t>(boundary - address, piece.length - offset);
      chunks.push_back(
          {static_cast<std::uint32_t>(address), piece.data + offset, static_cast<std::uint32_t>(length)});
      offset += length;
    }
  }
  return chunks;
}

struct DifferingWord {
  std::uint32_t address = 0;
  unsigned bytes = 0;  // of its bytes, those that differ
};

// The aligned word that holds every byte of `chunk` in which the ECU differs, read back; nullopt when the
// chunk cannot be read, differs nowhere on this read, or in more than one word, or not at `mismatch`.
std::optional<DifferingWord> OnlyDifferingWord(VerifyTarget& target, const Chunk& chunk,
                                               std::optional<std::uint32_t> mismatch) {
  std::vector<std::uint8_t> memory(chunk.length);
  LibraryError ignored;
  if (!target.Read(chunk.address, chunk.length, memory.data(), ignored)) {
    return std::nullopt;
  }
  std::optional<DifferingWord> word;
  for (std::uint32_t i = 0; i < chunk.length; ++i) {
    if (memory[i] == chunk.data[i]) {
      continue;
    }
    const std::uint32_t at = (chunk.address + i) & ~std::uint32_t{3};
    if (word && word->address != at) {
      return std::nullopt;
    }
    if (!word) {
      word = DifferingWord{at, 0};
    }
    ++word->bytes;
  }
  if (word && mismatch && (*mismatch & ~std::uint32_t{3}) != word->address) {
    return std::nullopt;
  }
  return word;
}

void Add(const VerifyTarget::Result& result, VerifyReport& report) {
  report.checksummedBytes += result.checksummedBytes;
  report.readBackBytes += result.readBackBytes;
  report.weakBytes += result.weakBytes;
  report.checkedBytes = report.checksummedBytes + report.readBackBytes;
  if (!result.checksumName.empty()) {
    report.checksumName = result.checksumName;
    report.checksumType = result.checksumType;
  }
}

Strength StrengthOf(const VerifyReport& report) {
  if (report.checkedBytes == 0) {
    return Strength::None;
  }
  return report.weakBytes > 0 ? Strength::Weak : Strength::Strong;
}

}  // namespace

std::vector<VerifyPiece> VerifyPieces(const std::vector<Segment>& segments,
                                      const std::vector<AddressRange>& skips) {
  std::vector<VerifyPiece> pieces;
  for (const Segment& segment : segments) {
    const std::uint64_t begin = segment.address;
    const std::uint64_t end = begin + segment.data.size();
    // The skip ranges that overlap the segment, by start.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts;
    for (const AddressRange& skip : skips) {
      const std::uint64_t skipBegin = skip.address;
      const std::uint64_t skipEnd = skipBegin + skip.length;
      if (skip.length > 0 && skipBegin < end && skipEnd > begin) {
        cuts.emplace_back(std::max(skipBegin, begin), std::min(skipEnd, end));
      }
    }
    std::sort(cuts.begin(), cuts.end());
    std::uint64_t at = begin;
    for (const auto& [cutBegin, cutEnd] : cuts) {
      if (cutBegin > at) {
        pieces.push_back({static_cast<std::uint32_t>(at), segment.data.data() + (at - begin),
                          static_cast<std::uint32_t>(cutBegin - at)});
      }
      at = std::max(at, cutEnd);
    }
    if (at < end) {
      pieces.push_back({static_cast<std::uint32_t>(at), segment.data.data() + (at - begin),
                        static_cast<std::uint32_t>(end - at)});
    }
  }
  return pieces;
}

VerifyOutcome VerifyImage(VerifyTarget& target, const std::vector<VerifyPiece>& pieces, VerifyMode mode,
                          const VerifyProgress& progress, OnDifference onDifference) {
  VerifyOutcome outcome;
  VerifyReport& report = outcome.report;
  report.mode = mode;
  for (const VerifyPiece& piece : pieces) {
    report.comparedBytes += piece.length;
  }
  const auto finish = [&](VerifyOutcome::Kind kind) {
    outcome.kind = kind;
    report.strength = StrengthOf(report);
    return outcome;
  };
  const std::vector<Chunk> chunks = Chunks(pieces);
  std::uint64_t done = 0;
  // Set once a chunk differed in one word alone: the rest decides whether that word is the only difference.
  std::optional<DifferingWord> differingWord;
  // The image differs, but that word is not known to be the only difference.
  const auto differsBeyondTheWord = [&] {
    report.onlyWord.reset();
    report.bytesDifferingInWord = 0;
    return finish(VerifyOutcome::Kind::Differs);
  };
  for (const Chunk& chunk : chunks) {
    const VerifyTarget::Result result = target.Verify(chunk.address, chunk.length, chunk.data);
    Add(result, report);
    VerifyTarget::Outcome answer = result.outcome;
    const std::uint64_t confirmed = result.checksummedBytes + result.readBackBytes;
    if (answer == VerifyTarget::Outcome::Equal && confirmed < chunk.length) {
      // "Equal" counts only for bytes the ECU confirmed: never a success for bytes nobody checked.
      outcome.message = "the flash library answered equal and confirmed " + std::to_string(confirmed) +
                        " of " + std::to_string(chunk.length) + " bytes";
      answer = VerifyTarget::Outcome::Internal;
    } else if (answer == VerifyTarget::Outcome::Internal) {
      outcome.message = result.message;
    }
    if (answer != VerifyTarget::Outcome::Equal) {
      if (differingWord) {
        return differsBeyondTheWord();  // something beyond the word differs, or cannot be told
      }
      report.stoppedAt = chunk.address;
      outcome.library = result.library;
      switch (answer) {
        case VerifyTarget::Outcome::Impossible:
          return finish(VerifyOutcome::Kind::Impossible);
        case VerifyTarget::Outcome::Failed:
          return finish(VerifyOutcome::Kind::Failed);
        case VerifyTarget::Outcome::Internal:
          return finish(VerifyOutcome::Kind::Internal);
        case VerifyTarget::Outcome::Differs:
        case VerifyTarget::Outcome::Equal:
          break;
      }
      report.differenceAddress = result.mismatchAddress;
      report.expected = result.expected;
      report.read = result.read;
      if (onDifference == OnDifference::Stop) {
        return finish(VerifyOutcome::Kind::Differs);
      }
      differingWord = OnlyDifferingWord(target, chunk, result.mismatchAddress);
      if (!differingWord) {
        return finish(VerifyOutcome::Kind::Differs);
      }
      report.onlyWord = differingWord->address;
      report.bytesDifferingInWord = differingWord->bytes;
    } else if (mode == VerifyMode::Strong && result.weakBytes > 0) {
      // The library of this build verifies strongly by itself; one that took an additive sum for enough is
      // not believed. A difference found before still stands.
      if (differingWord) {
        return differsBeyondTheWord();
      }
      report.stoppedAt = chunk.address;
      outcome.message = "checked by " +
                        (result.checksumName.empty() ? std::string("an additive") : result.checksumName) +
                        " checksum only: errors that cancel are not caught";
      return finish(VerifyOutcome::Kind::Weak);
    }
    done += chunk.length;
    if (progress && !progress(done, report.comparedBytes)) {
      if (differingWord) {
        return differsBeyondTheWord();  // a difference is known, but not that it is the only one
      }
      report.stoppedAt = chunk.address + chunk.length;
      return finish(VerifyOutcome::Kind::Stopped);
    }
  }
  return finish(differingWord ? VerifyOutcome::Kind::Differs : VerifyOutcome::Kind::Equal);
}

}  // namespace FlashJob
