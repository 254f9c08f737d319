#include "SessionVerifyTarget.h"

#include <string>

#include "HexText.h"
#include "openblt_ext.h"

namespace Cli {

VerifyTarget::Result SessionVerifyTarget::Verify(std::uint32_t address, std::uint32_t length,
                                                 const std::uint8_t* data) {
  const bool equal = BltSessionVerifyData(address, length, data) == BLT_RESULT_OK;
  Result result;
  result.reason = BltSessionGetLastError();
  t_blt_verify_report report{};
  BltSessionGetVerifyReport(&report);
  result.checksummedBytes = report.checksummedBytes;
  result.readBackBytes = report.readBackBytes;
  if (report.checksummedBytes > 0 && report.checksumName != nullptr) {
    result.checksumName = report.checksumName;
  }
  switch (report.outcome) {
    case BLT_VERIFY_EQUAL:
      result.outcome = Outcome::Equal;
      break;
    case BLT_VERIFY_DIFFERS:
      result.outcome = Outcome::Differs;
      result.mismatchAddress = report.mismatchAddress;
      break;
    case BLT_VERIFY_IMPOSSIBLE:
      result.outcome = Outcome::Impossible;
      break;
    default:
      result.outcome = Outcome::Failed;
      break;
  }
  // Equal only when result code and report agree: nothing counts as verified on a contradiction.
  if (equal != (result.outcome == Outcome::Equal)) {
    result.outcome = Outcome::Failed;
    result.reason = "the library's verify result and report disagree at " + Common::Hex32(address);
  }
  return result;
}

bool SessionVerifyTarget::Read(std::uint32_t address, std::uint32_t length, std::uint8_t* data,
                               std::string& reason) {
  if (BltSessionReadData(address, length, data) == BLT_RESULT_OK) {
    return true;
  }
  reason = BltSessionGetLastError();
  return false;
}

}  // namespace Cli
