// What a flash job, or one of its steps, came to: one result type for every host. Programs decide from the
// outcome and the library's failure category; the texts are for people.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "JobOptions.h"
#include "JobProgress.h"

namespace FlashJob {

// How the job ended. Successes first; hosts must expect more outcomes in later versions.
enum class Outcome {
  Flashed,             // programmed, and verified as the verify mode asks (or not verified, mode none)
  FlashedWithWarning,  // ... but the ECU answered the reset with an error (it may still be in its bootloader)
  AlreadyOnEcu,        // an if-changed job: the ECU already held the image: nothing was programmed
  Equal,               // a verify-only job: the ECU holds the image
  Different,           // a verify-only job: it does not (verify's report names the first difference)
  CannotConnect,       // the session could not be started (or the wait for it ran out)
  FileRefused,         // the file is missing, unreadable, malformed or empty: nothing was sent to the ECU
  FileChanged,         // the file changed after it was checked: the changed image was not programmed
  ProgrammingFailed,   // the component failed to erase or program
  VerifyDiffers,       // the ECU's memory differs from the image
  VerifyFailed,        // the verify itself failed (no answer, a lost line, a refused end of programming)
  Unverifiable,        // this ECU cannot be verified as the mode asks (or only by an additive checksum)
  EndRefused,          // the ECU refused the end of programming: its flash may be incomplete
  Stopped,             // the host stopped the job (its progress answered false)
  InvalidArgument,     // the host's options cannot be used (skip ranges that leave nothing to verify)
  Internal,            // the library answered what cannot be (equal without confirming every byte), or
                       // anything else unexpected
};

// "flashed", "flashed-with-warning", "already-on-ecu", "equal", "different", "cannot-connect",
// "file-refused", "file-changed", "programming-failed", "verify-differs", "verify-failed", "unverifiable",
// "end-refused", "stopped", "invalid-argument", "internal".
std::string_view OutcomeName(Outcome outcome);
// The outcomes after which the ECU holds the image: Flashed, FlashedWithWarning, AlreadyOnEcu, Equal.
bool Succeeded(Outcome outcome);

// The flash library's failure, as its module reported it (openblt_ext.h): the category (BLT_ERROR_*), the
// system's error code, one detail number (the XCP error code of an error answer, the file's line of a
// malformed record) and the reason text for people. A file the library loads without any data is the job's
// FileRefused with BLT_ERROR_FILE_NO_DATA.
struct LibraryError {
  std::uint32_t category = 0;  // BLT_ERROR_NONE
  std::int32_t systemCode = 0;
  std::uint32_t detail = 0;
  std::string reason;
  // The library's name of the category ("port-not-found", ...).
  std::string_view CategoryName() const;
  // The same failure: category, system code and detail (the texts are not compared).
  bool SameKind(const LibraryError& other) const {
    return category == other.category && systemCode == other.systemCode && detail == other.detail;
  }
};

// How strongly the checked bytes were checked: strong when every one was read back or covered by a CRC, weak
// when some were covered by an additive checksum alone (a bit set in one byte and cleared in another cancel).
enum class Strength { None, Strong, Weak };
std::string_view StrengthName(Strength strength);  // "none", "strong", "weak"

struct VerifyReport {
  VerifyMode mode = VerifyMode::Strong;
  Strength strength = Strength::None;
  std::uint64_t imageBytes = 0;     // the image's bytes
  std::uint64_t comparedBytes = 0;  // of them, those to compare: the image less the skip ranges
  std::uint64_t skippedBytes = 0;   // those inside the skip ranges
  std::uint64_t checkedBytes = 0;   // confirmed by the ECU so far (all of comparedBytes when equal)
  std::uint64_t checksummedBytes = 0;
  std::uint64_t readBackBytes = 0;
  std::uint64_t weakBytes = 0;    // of checksummedBytes, those checked by an additive checksum alone
  std::uint8_t checksumType = 0;  // the ECU's BUILD_CHECKSUM TYPE where one was used, else 0
  std::string checksumName;       // "CRC_32", "ADD_11", ...; empty where none was used
  // Where it did not end equal: the start of the chunk it stopped at.
  std::optional<std::uint32_t> stoppedAt;
  // VerifyDiffers: the first difference the library named.
  std::optional<std::uint32_t> differenceAddress;
  std::uint8_t expected = 0;  // the image's byte there
  std::uint8_t read = 0;      // the ECU's
  // VerifyDiffers: when the differing chunk read back differs in one aligned 32-bit word alone, and the rest
  // of the image is equal, that word and how many of its bytes differ (a bootloader's own checksum word
  // differs in several; a single byte looks like a line error).
  std::optional<std::uint32_t> onlyWord;
  unsigned bytesDifferingInWord = 0;
  double seconds = 0;
};

// The checked image, as the job reports it.
struct ImageSummary {
  std::size_t segments = 0;
  std::uint64_t bytes = 0;
  std::string sha256;  // of the file, 64 lowercase hexadecimal digits; empty when it could not be read
  // The lowest address at which data records of the file overlap with different data (the later record's
  // data is the image's, as the library merges them); nullopt where none do.
  std::optional<std::uint32_t> overlap;
};

// What an IfChanged job's comparison before the flash found.
struct PrecheckReport {
  bool equal = false;  // the ECU holds every compared byte, strongly confirmed: nothing was flashed
  // Not equal: why, in the job's words ("the ECU's memory differs from the image", "the ECU cannot be
  // verified", "checked by ADD_11 checksum only: errors that cancel are not caught", "the comparison
  // failed"), and the library's failure beside it.
  std::string finding;
  LibraryError library;
  VerifyReport report;
};

// The start: how many tries, and how a wait ended.
struct StartReport {
  unsigned tries = 0;
  bool waited = false;         // a wait policy was given
  bool timedOut = false;       // the wait ran out
  bool deviceMissing = false;  // ... and the device node never appeared (no try)
};

struct JobResult {
  JobKind kind = JobKind::Flash;
  Outcome outcome = Outcome::Internal;
  Phase phase = Phase::Checking;  // the phase it ended in
  // The job's own words for what happened, where the component's log says nothing of it ("the file changed
  // after it was checked", "checked by ADD_11 checksum only: errors that cancel are not caught"); empty for
  // a plain success.
  std::string message;
  // The component's last Warning or Error log message of the step that failed, as the host's log saw it.
  std::optional<std::string> componentMessage;
  LibraryError library;                    // the library's failure, where it reported one
  ImageSummary image;                      // the checked image, once there is one
  StartReport start;                       // the start
  std::optional<VerifyReport> verify;      // absent: not verified (mode none, or it ended before)
  std::optional<PrecheckReport> precheck;  // IfChanged: the comparison before the flash, once it ended
  std::uint32_t stopResult = 0;            // BLT_STOP_* of the close
  double programmingSeconds = 0;           // FlashFirmware
  double seconds = 0;                      // the whole job, or the step
};

}  // namespace FlashJob
