// Verify of the image: its bytes, less the skip ranges, compared with the ECU's memory chunk by chunk (so
// that progress shows and the host can stop between chunks), in the job's verify mode. A chunk counts as
// equal only when the ECU confirmed every one of its bytes; in mode strong, one confirmed by an additive
// checksum alone does not count. After a chunk that differs, the chunk is read back: when every differing
// byte lies in one aligned 32-bit word and the rest of the image is equal with that word left out, the word
// is the only difference, which is what a bootloader's own checksum in the vector table looks like (when
// several of its bytes differ) or a line error (one byte).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Image.h"
#include "JobOptions.h"
#include "JobResult.h"

namespace FlashJob {

// Chunks end at multiples of this many bytes: a chunk never splits an aligned word.
inline constexpr std::uint32_t kVerifyChunk = 8192;

struct VerifyPiece {
  std::uint32_t address = 0;
  const std::uint8_t* data = nullptr;
  std::uint32_t length = 0;
};

// The bytes of `segments` that verify compares: the segments less the skip ranges, in segment order.
std::vector<VerifyPiece> VerifyPieces(const std::vector<Segment>& segments,
                                      const std::vector<AddressRange>& skips);

// How the ECU is asked: the library's session in a job (SessionVerifyTarget), a memory in the tests.
class VerifyTarget {
 public:
  enum class Outcome {
    Equal,       // the ECU holds the data (as far as it confirmed)
    Differs,     // a difference, at `mismatchAddress`
    Impossible,  // this ECU cannot be verified
    Failed,      // the verify itself failed
    Internal,    // an answer that contradicts itself; `message` says how
  };
  struct Result {
    Outcome outcome = Outcome::Failed;
    LibraryError library;  // why it is not Equal
    std::string message;   // Internal: what contradicts what
    std::optional<std::uint32_t> mismatchAddress;
    std::uint8_t expected = 0;
    std::uint8_t read = 0;
    std::uint8_t checksumType = 0;
    std::string checksumName;  // of the checksum used, empty for none
    std::uint64_t checksummedBytes = 0;
    std::uint64_t readBackBytes = 0;
    std::uint64_t weakBytes = 0;  // of checksummedBytes, those by an additive checksum alone
  };

  virtual ~VerifyTarget() = default;
  // Compares the ECU's `length` bytes at `address` with `data`.
  virtual Result Verify(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) = 0;
  // Reads the ECU's memory; false with the library's failure when it cannot.
  virtual bool Read(std::uint32_t address, std::uint32_t length, std::uint8_t* data, LibraryError& error) = 0;
};

struct VerifyOutcome {
  enum class Kind {
    Equal,       // the ECU confirmed every compared byte, as strongly as the mode asks
    Differs,     // it does not hold them; report.differenceAddress names the first difference
    Impossible,  // the ECU cannot be verified (no command for it, refused while programming)
    Weak,        // mode strong: only an additive checksum confirmed some bytes (`message` says which)
    Failed,      // the verify itself failed (no answer, an error answer)
    Internal,    // the target contradicted itself (`message`)
    Stopped,     // the progress answered false
  };
  Kind kind = Kind::Equal;
  std::string message;
  LibraryError library;
  VerifyReport report;  // mode, bytes, checksum, difference, strength (no seconds)
};

// Called after every chunk with the bytes done and the total; false stops the verify there.
using VerifyProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// What follows a chunk that differs: read back, to tell a one-word difference from any other (Locate), or
// nothing (Stop: the comparison before a flash that follows anyway needs no more than "differs").
enum class OnDifference { Locate, Stop };

VerifyOutcome VerifyImage(VerifyTarget& target, const std::vector<VerifyPiece>& pieces, VerifyMode mode,
                          const VerifyProgress& progress, OnDifference onDifference = OnDifference::Locate);

}  // namespace FlashJob
