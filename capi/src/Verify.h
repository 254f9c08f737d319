// Verify of the loaded firmware: every byte of every segment that the library's firmware module holds, but
// those inside the host's skipped ranges, checked by the ECU through BltSessionVerifyData, and how each check
// went read from BltSessionGetVerifyReport.
#pragma once

#include <span>
#include <string>

#include "nativeflasher_c.h"

namespace NativeC {

struct VerifyOutcome {
  // NF_TRUE, NF_FALSE, NF_ERROR_VERIFY_MISMATCH, NF_ERROR_UNVERIFIABLE, or NF_ERROR_INTERNAL when the library
  // answered "equal" without confirming every byte.
  int result = NF_FALSE;
  nf_verify_report report{};
  std::u16string message;    // empty for NF_TRUE
  std::string libraryError;  // BltSessionGetLastError of the failed check
};

// Checks the segments in order and stops at the first that fails. Logs its start and its outcome through
// AppLogger (operation "VerifyFirmware"). The caller has a session.
VerifyOutcome VerifyLoadedFirmware(std::span<const nf_range> skipRanges);

}  // namespace NativeC
