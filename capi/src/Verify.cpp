#include "Verify.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "AppLogger.h"
#include "PendingLibraryCalls.h"
#include "Utf.h"
#include "openblt_ext.h"

namespace NativeC {
namespace {

using Core::Utils::AppLogger;

constexpr std::u16string_view kOperation = u"VerifyFirmware";
constexpr std::u16string_view kSourceFile = u"Verify.cpp";

// A half-open address interval; 64 bits so that a range may end at 0x100000000.
struct Interval {
  std::uint64_t begin;
  std::uint64_t end;
};

std::vector<Interval> SortedSkips(std::span<const nf_range> skipRanges) {
  std::vector<Interval> skips;
  for (const nf_range& range : skipRanges) {
    if (range.length != 0) {
      skips.push_back({range.address, std::uint64_t{range.address} + range.length});
    }
  }
  std::sort(skips.begin(), skips.end(),
            [](const Interval& a, const Interval& b) { return a.begin < b.begin; });
  return skips;
}

// The parts of `segment` outside every skip (sorted by begin).
std::vector<Interval> Remaining(Interval segment, const std::vector<Interval>& skips) {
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
  if (at < segment.end) {
    parts.push_back({at, segment.end});
  }
  return parts;
}

std::u16string Text(const std::string& utf8) {
  return Core::ToUtf16(utf8);
}

std::string Hex(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08" PRIX32, address);
  return text;
}

// What a failed BltSessionVerifyData met, from the library's reason: a difference ("verify at 0x08004123:
// expected 0x5A, read 0x5B"), an ECU that cannot be verified, or a failure of the link.
void Classify(const std::string& reason, VerifyOutcome& outcome) {
  unsigned address = 0;
  unsigned expected = 0;
  unsigned read = 0;
  if (std::sscanf(reason.c_str(), "verify at 0x%x: expected 0x%x, read 0x%x", &address, &expected, &read) ==
      3) {
    outcome.result = NF_ERROR_VERIFY_MISMATCH;
    outcome.report.outcome = NF_VERIFY_DIFFERS;
    outcome.report.differenceAddress = address;
    outcome.report.expected = static_cast<std::uint8_t>(expected);
    outcome.report.read = static_cast<std::uint8_t>(read);
  } else if (reason.find("cannot be verified") != std::string::npos) {
    outcome.result = NF_ERROR_UNVERIFIABLE;
    outcome.report.outcome = NF_VERIFY_IMPOSSIBLE;
  } else {
    outcome.result = NF_FALSE;
    outcome.report.outcome = NF_VERIFY_FAILED;
  }
}

VerifyOutcome Failed(VerifyOutcome outcome, const std::string& message) {
  outcome.message = Text(message);
  AppLogger::Error(outcome.message, nullptr, kOperation, kSourceFile);
  return outcome;
}

}  // namespace

VerifyOutcome VerifyLoadedFirmware(std::span<const nf_range> skipRanges) {
  VerifyOutcome outcome;
  const std::uint32_t count = BltFirmwareGetSegmentCount();
  outcome.report.segmentCount = count;
  if (count == 0) {
    outcome.report.outcome = NF_VERIFY_FAILED;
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
      outcome.report.outcome = NF_VERIFY_FAILED;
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
      if (checked == kVerifyCallMissing) {
        outcome.result = NF_ERROR_UNVERIFIABLE;
        outcome.report.outcome = NF_VERIFY_IMPOSSIBLE;
        return Failed(
            outcome, "Verify is not available: this build of the flash library has no BltSessionVerifyData.");
      }
      if (checked != BLT_RESULT_OK) {
        outcome.libraryError = BltSessionGetLastError();
        Classify(outcome.libraryError, outcome);
        if (outcome.report.outcome == NF_VERIFY_DIFFERS) {
          return Failed(outcome, "Verify failed: " + outcome.libraryError);
        }
        return Failed(outcome, "Verify of segment " + std::to_string(idx) + " at " + Hex(partAddress) +
                                   " failed: " + outcome.libraryError);
      }
      outcome.report.bytesChecked += partLength;
    }
    outcome.report.bytesSkipped += len - kept;
  }

  outcome.result = NF_TRUE;
  outcome.report.outcome = NF_VERIFY_EQUAL;
  AppLogger::Info(
      Text("Verify complete: " + std::to_string(outcome.report.bytesChecked) + " bytes equal the firmware, " +
           std::to_string(outcome.report.bytesSkipped) + " skipped."),
      kOperation, kSourceFile);
  return outcome;
}

}  // namespace NativeC
