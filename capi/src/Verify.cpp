#include "Verify.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "AppLogger.h"
#include "HexText.h"
#include "Utf.h"
#include "openblt_ext.h"

namespace NativeC {
namespace {

using Core::Utils::AppLogger;

// The Python and C# bindings declare this record's layout field by field.
static_assert(sizeof(nf_verify_report) == 64 && offsetof(nf_verify_report, checksumName) == 48);

constexpr std::u16string_view kOperation = u"VerifyFirmware";
constexpr std::u16string_view kSourceFile = u"Verify.cpp";

// A half-open address interval; 64 bits so that a range may end at 0x100000000.
struct Interval {
  std::uint64_t begin;
  std::uint64_t end;
};

// Overlapping or repeated ranges stay separate entries here; Remaining copes with them, but only
// in this order.
std::vector<Interval> SortedSkips(std::span<const nf_range> skipRanges) {
  std::vector<Interval> skips;
  for (const nf_range& range : skipRanges) {
    // An empty range inside a segment would skip nothing yet still cut the segment into two parts,
    // and so into two library calls.
    if (range.length != 0) {
      // Widened before the addition: address 0xFFFFFFF0 with length 0x20 ends at 0x100000010,
      // where 32 bits would wrap to 0x10.
      skips.push_back({range.address, std::uint64_t{range.address} + range.length});
    }
  }
  std::sort(skips.begin(), skips.end(),
            [](const Interval& a, const Interval& b) { return a.begin < b.begin; });
  return skips;
}

// The parts of `segment` outside every skip (sorted by begin).
std::vector<Interval> Remaining(Interval segment, const std::vector<Interval>& skips) {
  // Segment 0x100 to 0x200 with skips 0x120 to 0x140 and 0x130 to 0x180: the first skip yields the
  // part 0x100 to 0x120 and moves `at` to 0x140, the second adds no part and moves it to 0x180,
  // and the tail is 0x180 to 0x200.
  std::vector<Interval> parts;
  std::uint64_t at = segment.begin;
  for (const Interval& skip : skips) {
    if (skip.end <= at || skip.begin >= segment.end) {
      continue;
    }
    if (skip.begin > at) {
      parts.push_back({at, skip.begin});
    }
    at = std::max(at, skip.end);
  }
  // A skip that reaches the segment's end leaves no tail; a segment skipped whole gives an empty
  // list and no library call.
  if (at < segment.end) {
    parts.push_back({at, segment.end});
  }
  return parts;
}

std::u16string Text(const std::string& utf8) {
  return Core::ToUtf16(utf8);
}

// Works on a copy of the outcome, so result, report and libraryError must be set before the call.
VerifyOutcome Failed(VerifyOutcome outcome, const std::string& message) {
  outcome.message = Text(message);
  AppLogger::Error(outcome.message, nullptr, kOperation, kSourceFile);
  return outcome;
}

// Adds what one BltSessionVerifyData checked to the handle's report. The first checksum named is kept: the
// ECU has one BUILD_CHECKSUM type, and a part checked by reading back alone names none.
void AddChecked(const t_blt_verify_report& part, nf_verify_report& report) {
  report.bytesByChecksum += part.checksummedBytes;
  report.bytesReadBack += part.readBackBytes;
  report.bytesChecked = report.bytesByChecksum + report.bytesReadBack;
  if (report.checksumType == 0 && part.checksumType != 0) {
    report.checksumType = part.checksumType;
    // snprintf cuts a name that is too long for the field and still terminates it.
    std::snprintf(report.checksumName, sizeof report.checksumName, "%s",
                  part.checksumName == nullptr ? "" : part.checksumName);
  }
}

std::string HowChecked(const nf_verify_report& report) {
  const std::string byChecksum =
      std::to_string(report.bytesByChecksum) + " by " +
      (report.checksumName[0] == '\0' ? std::string("checksum") : std::string(report.checksumName));
  return byChecksum + ", " + std::to_string(report.bytesReadBack) + " read back";
}

}  // namespace

VerifyOutcome VerifyLoadedFirmware(std::span<const nf_range> skipRanges) {
  VerifyOutcome outcome;
  nf_verify_report& report = outcome.report;
  const std::uint32_t count = BltFirmwareGetSegmentCount();
  report.segmentCount = count;
  if (count == 0) {
    report.outcome = NF_VERIFY_FAILED;
    return Failed(outcome, "Verify aborted: no firmware is loaded (nf_flash_firmware loads it).");
  }
  const std::vector<Interval> skips = SortedSkips(skipRanges);
  AppLogger::Info(Text("Verifying " + std::to_string(count) + " segment(s) against the ECU's memory..."),
                  kOperation, kSourceFile);

  for (std::uint32_t idx = 0; idx < count; ++idx) {
    std::uint32_t address = 0;
    std::uint32_t len = 0;
    const std::uint8_t* data = BltFirmwareGetSegment(idx, &address, &len);
    if (data == nullptr || len == 0) {
      report.outcome = NF_VERIFY_FAILED;
      return Failed(outcome, "Verify aborted: segment " + std::to_string(idx) +
                                 " of the loaded firmware is unavailable.");
    }
    const Interval segment{address, std::uint64_t{address} + len};
    std::uint64_t kept = 0;
    for (const Interval& part : Remaining(segment, skips)) {
      const auto partAddress = static_cast<std::uint32_t>(part.begin);
      const auto partLength = static_cast<std::uint32_t>(part.end - part.begin);
      kept += partLength;
      const std::uint32_t checked =
          BltSessionVerifyData(partAddress, partLength, data + (part.begin - segment.begin));
      t_blt_verify_report partReport{BLT_VERIFY_FAILED, 0, "", 0, 0, 0, 0, 0, 0, 0};
      BltSessionGetVerifyReport(&partReport);
      AddChecked(partReport, report);
      const std::string where =
          "Verify of segment " + std::to_string(idx) + " at " + Common::Hex32(partAddress);

      if (checked != BLT_RESULT_OK) {
        outcome.libraryError = BltSessionGetLastError();
        switch (partReport.outcome) {
          case BLT_VERIFY_DIFFERS:
            outcome.result = NF_ERROR_VERIFY_MISMATCH;
            report.outcome = NF_VERIFY_DIFFERS;
            report.differenceAddress = partReport.mismatchAddress;
            report.expected = partReport.expected;
            report.read = partReport.read;
            return Failed(outcome, "Verify of segment " + std::to_string(idx) + " failed at " +
                                       Common::Hex32(report.differenceAddress) + ": expected " +
                                       Common::Hex8(report.expected) + ", read " + Common::Hex8(report.read));
          case BLT_VERIFY_IMPOSSIBLE:
            outcome.result = NF_ERROR_UNVERIFIABLE;
            report.outcome = NF_VERIFY_IMPOSSIBLE;
            break;
          default:  // BLT_VERIFY_FAILED, or an outcome that contradicts the failure: no answer either way
            outcome.result = NF_FALSE;
            report.outcome = NF_VERIFY_FAILED;
            break;
        }
        return Failed(outcome,
                      where + " failed: " +
                          (outcome.libraryError.empty() ? std::string("the flash library gave no reason")
                                                        : outcome.libraryError));
      }
      // "Equal" counts only when the library confirmed every byte it was given.
      const std::uint64_t confirmed = std::uint64_t{partReport.checksummedBytes} + partReport.readBackBytes;
      if (partReport.outcome != BLT_VERIFY_EQUAL || confirmed != partLength) {
        outcome.result = NF_ERROR_INTERNAL;
        report.outcome = NF_VERIFY_FAILED;
        return Failed(outcome, where + ": the flash library answered equal with outcome " +
                                   std::to_string(partReport.outcome) + " and confirmed " +
                                   std::to_string(confirmed) + " of " + std::to_string(partLength) +
                                   " bytes");
      }
    }
    report.bytesSkipped += len - kept;
  }

  outcome.result = NF_TRUE;
  report.outcome = NF_VERIFY_EQUAL;
  AppLogger::Info(
      Text("Verify complete: " + std::to_string(report.bytesChecked) + " bytes equal the firmware (" +
           HowChecked(report) + "), " + std::to_string(report.bytesSkipped) + " skipped."),
      kOperation, kSourceFile);
  return outcome;
}

}  // namespace NativeC
