#include "SessionVerifyTarget.h"

#include <string>

#include "openblt_ext.h"

namespace FlashJob {

VerifyTarget::Result SessionVerifyTarget::Verify(std::uint32_t address, std::uint32_t length,
                                                 const std::uint8_t* data) {
  const bool equal = BltSessionVerifyData(address, length, data) == BLT_RESULT_OK;
  Result result;
  if (!equal) {
    result.library = SessionError();
  }
  t_blt_verify_report report{BLT_VERIFY_FAILED, 0, "", 0, 0, 0, 0, 0, BLT_VERIFY_STRENGTH_NONE, 0};
  BltSessionGetVerifyReport(&report);
  result.checksummedBytes = report.checksummedBytes;
  result.readBackBytes = report.readBackBytes;
  result.weakBytes = report.weakBytes;
  const bool additive = report.checksumType >= 0x01 && report.checksumType <= 0x06;  // ADD_11 ... ADD_44
  if (result.weakBytes == 0 && (report.strength == BLT_VERIFY_STRENGTH_WEAK ||
                                (report.strength == BLT_VERIFY_STRENGTH_NONE && additive))) {
    // Weak without a count, or an additive sum from a library that tells no strength: every checksummed
    // byte counts as checked by that sum alone.
    result.weakBytes = report.checksummedBytes;
  }
  if (report.checksummedBytes > 0 && report.checksumName != nullptr) {
    result.checksumName = report.checksumName;
    result.checksumType = report.checksumType;
  }
  if (equal) {
    if (report.outcome == BLT_VERIFY_EQUAL) {
      result.outcome = Outcome::Equal;
    } else {
      result.outcome = Outcome::Internal;
      result.message = "the flash library answered equal with outcome " + std::to_string(report.outcome);
    }
    return result;
  }
  switch (report.outcome) {
    case BLT_VERIFY_DIFFERS:
      result.outcome = Outcome::Differs;
      result.mismatchAddress = report.mismatchAddress;
      result.expected = report.expected;
      result.read = report.read;
      break;
    case BLT_VERIFY_IMPOSSIBLE:
      result.outcome = Outcome::Impossible;
      break;
    case BLT_VERIFY_FAILED:
      result.outcome = Outcome::Failed;
      break;
    default:  // a failure reported as equal, or an outcome the library does not have
      result.outcome = Outcome::Internal;
      result.message = "the flash library answered a failure with outcome " + std::to_string(report.outcome);
      break;
  }
  return result;
}

bool SessionVerifyTarget::Read(std::uint32_t address, std::uint32_t length, std::uint8_t* data,
                               LibraryError& error) {
  if (BltSessionReadData(address, length, data) == BLT_RESULT_OK) {
    return true;
  }
  error = SessionError();
  return false;
}

}  // namespace FlashJob
