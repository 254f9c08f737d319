// Verify of what was flashed: the bytes of the loaded firmware, less the --verify-skip ranges, compared with
// the ECU's memory chunk by chunk (so that progress shows and Ctrl-C is heard between chunks). After a chunk
// that differs, the chunk is read back: when every differing byte lies in one aligned 32-bit word and the
// rest of the image is equal with that word left out, the word is the only difference, which is what a
// bootloader's own checksum in the vector table looks like.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "LoadedFirmware.h"
#include "Options.h"

namespace Cli {

// Chunks end at multiples of this many bytes: a chunk never splits an aligned word.
inline constexpr std::uint32_t kVerifyChunk = 8192;

struct VerifyPiece {
  std::uint32_t address = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
};

// The bytes of `segments` that verify compares: the segments less the skip ranges, in segment order.
std::vector<VerifyPiece> VerifyPieces(const std::vector<SegmentView>& segments,
                                      const std::vector<SkipRange>& skips);

// How the ECU is asked: the library's session in nativeflash, a memory in the tests.
class VerifyTarget {
 public:
  enum class Outcome { Equal, Differs, Impossible, Failed };
  struct Result {
    Outcome outcome = Outcome::Failed;
    std::string reason;                            // why it is not Equal
    std::optional<std::uint32_t> mismatchAddress;  // Differs: the first differing address
    std::string checksumName;                      // of the checksum used, empty for none
    std::uint64_t checksummedBytes = 0;
    std::uint64_t readBackBytes = 0;
  };

  virtual ~VerifyTarget() = default;
  // Compares the ECU's `length` bytes at `address` with `data`.
  virtual Result Verify(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) = 0;
  // Reads the ECU's memory; false with the reason when it cannot.
  virtual bool Read(std::uint32_t address, std::uint32_t length, std::uint8_t* data, std::string& reason) = 0;
};

struct VerifyOutcome {
  enum class Kind {
    Equal,            // the ECU holds every compared byte
    Differs,          // it does not; `reason` names the first differing address
    OnlyWordDiffers,  // it does not, in the word at `wordAddress` alone
    Impossible,       // the ECU cannot be verified (no command for it, or refused while programming)
    Failed,           // the verify itself failed (no answer, an error answer)
  };
  Kind kind = Kind::Equal;
  std::string reason;
  std::uint32_t wordAddress = 0;
  std::uint64_t comparedBytes = 0;  // the bytes of the pieces
  std::uint64_t checksummedBytes = 0;
  std::uint64_t readBackBytes = 0;
  std::string checksumName;  // the last one used
};

// Called after every chunk with the bytes done and the total; may throw to stop the verify.
using VerifyProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

VerifyOutcome VerifyImage(VerifyTarget& target, const std::vector<VerifyPiece>& pieces,
                          const VerifyProgress& progress);

}  // namespace Cli
