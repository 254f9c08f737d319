#include "ImageVerify.h"

#include <algorithm>

namespace Cli {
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

// The aligned word that holds every byte of `chunk` in which the ECU differs, read back; nullopt when the
// chunk cannot be read, differs nowhere on this read, or in more than one word, or not at `mismatch`.
std::optional<std::uint32_t> OnlyDifferingWord(VerifyTarget& target, const Chunk& chunk,
                                               std::optional<std::uint32_t> mismatch) {
  std::vector<std::uint8_t> memory(chunk.length);
  std::string reason;
  if (!target.Read(chunk.address, chunk.length, memory.data(), reason)) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> word;
  for (std::uint32_t i = 0; i < chunk.length; ++i) {
    if (memory[i] == chunk.data[i]) {
      continue;
    }
    const std::uint32_t at = (chunk.address + i) & ~std::uint32_t{3};
    if (word && *word != at) {
      return std::nullopt;
    }
    word = at;
  }
  if (word && mismatch && (*mismatch & ~std::uint32_t{3}) != *word) {
    return std::nullopt;
  }
  return word;
}

}  // namespace

std::vector<VerifyPiece> VerifyPieces(const std::vector<SegmentView>& segments,
                                      const std::vector<SkipRange>& skips) {
  std::vector<VerifyPiece> pieces;
  for (const SegmentView& segment : segments) {
    const std::uint64_t begin = segment.address;
    const std::uint64_t end = begin + segment.length;
    // The skip ranges that overlap the segment, by start.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> cuts;
    for (const SkipRange& skip : skips) {
      const std::uint64_t skipBegin = skip.address;
      const std::uint64_t skipEnd = skipBegin + skip.length;
      if (skipBegin < end && skipEnd > begin) {
        cuts.emplace_back(std::max(skipBegin, begin), std::min(skipEnd, end));
      }
    }
    std::sort(cuts.begin(), cuts.end());
    std::uint64_t at = begin;
    for (const auto& [cutBegin, cutEnd] : cuts) {
      if (cutBegin > at) {
        pieces.push_back({static_cast<std::uint32_t>(at), segment.data + (at - begin),
                          static_cast<std::uint32_t>(cutBegin - at)});
      }
      at = std::max(at, cutEnd);
    }
    if (at < end) {
      pieces.push_back({static_cast<std::uint32_t>(at), segment.data + (at - begin),
                        static_cast<std::uint32_t>(end - at)});
    }
  }
  return pieces;
}

VerifyOutcome VerifyImage(VerifyTarget& target, const std::vector<VerifyPiece>& pieces,
                          const VerifyProgress& progress) {
  VerifyOutcome outcome;
  for (const VerifyPiece& piece : pieces) {
    outcome.comparedBytes += piece.length;
  }
  const std::vector<Chunk> chunks = Chunks(pieces);
  std::uint64_t done = 0;
  // Set once a chunk differed in one word alone: the rest decides whether that word is the only difference.
  std::optional<VerifyOutcome> differingWord;
  for (const Chunk& chunk : chunks) {
    const VerifyTarget::Result result = target.Verify(chunk.address, chunk.length, chunk.data);
    outcome.checksummedBytes += result.checksummedBytes;
    outcome.readBackBytes += result.readBackBytes;
    if (!result.checksumName.empty()) {
      outcome.checksumName = result.checksumName;
    }
    if (result.outcome != VerifyTarget::Outcome::Equal) {
      if (differingWord) {
        // Something beyond the word differs, or cannot be told: the word is not the only difference.
        differingWord->kind = VerifyOutcome::Kind::Differs;
        break;
      }
      outcome.reason = result.reason;
      switch (result.outcome) {
        case VerifyTarget::Outcome::Impossible:
          outcome.kind = VerifyOutcome::Kind::Impossible;
          return outcome;
        case VerifyTarget::Outcome::Failed:
          outcome.kind = VerifyOutcome::Kind::Failed;
          return outcome;
        case VerifyTarget::Outcome::Differs:
        case VerifyTarget::Outcome::Equal:
          break;
      }
      outcome.kind = VerifyOutcome::Kind::Differs;
      const std::optional<std::uint32_t> word = OnlyDifferingWord(target, chunk, result.mismatchAddress);
      if (!word) {
        return outcome;
      }
      differingWord = outcome;
      differingWord->kind = VerifyOutcome::Kind::OnlyWordDiffers;
      differingWord->wordAddress = *word;
    }
    done += chunk.length;
    if (progress) {
      progress(done, outcome.comparedBytes);
    }
  }
  if (differingWord) {
    differingWord->checksummedBytes = outcome.checksummedBytes;
    differingWord->readBackBytes = outcome.readBackBytes;
    differingWord->checksumName = outcome.checksumName;
    return *differingWord;
  }
  return outcome;
}

}  // namespace Cli
