// What a host asks of a flash job: a plain record, so that a new option is one more member with a default
// that keeps the job as it was.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace FlashJob {

// How the ECU's memory is compared with the image after programming (protocol.md, "Verify strength").
enum class VerifyMode {
  Strong,    // by CRC where the ECU offers one, else by reading back; an additive sum alone is not enough
  Checksum,  // any checksum the ECU offers, additive ones too (the result says the check was weak)
  ReadBack,  // every byte read back, whatever the ECU offers
  None,      // no verify: the result says "not verified"
};

// "strong", "checksum", "readback", "none".
std::string_view VerifyModeName(VerifyMode mode);
// The mode that VerifyModeName gives `name`; nullopt for any other text.
std::optional<VerifyMode> VerifyModeNamed(std::string_view name);

// `length` bytes from `address`; the job refuses a range that runs past 0xFFFFFFFF.
struct AddressRange {
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  bool operator==(const AddressRange&) const = default;
};

// How the start of the session is tried: once, or again and again until `wait` has passed. A device node
// that is not there is waited for; a try that failed for a reason that can pass (no answer yet, the line
// lost, the device gone, permission denied on a node that has just appeared) is followed by the next, any
// other reason ends the wait.
struct WaitPolicy {
  std::optional<std::chrono::milliseconds> wait;  // nullopt: one try
  // How often a missing device node is looked for (and the host's progress called meanwhile).
  std::chrono::milliseconds nodePoll{20};
  // A try that failed sooner than this (at the open) is followed after the rest of this time, so that a node
  // without permissions yet is not opened thousands of times a second.
  std::chrono::milliseconds quickRetry{100};
  // A node that appeared this recently may not have its owner and mode yet: permission denied can pass.
  std::chrono::milliseconds newNode{2000};
};

// What a whole job (Run, Execute) does with the checked image.
enum class JobKind {
  Flash,  // erase and program it, then verify it in the verify mode
  // Compare the ECU's memory with it in the verify mode, without erasing or programming (a production
  // retest, an audit): Equal or Different. The session programs nothing, so its stop sends DISCONNECT and no
  // reset: the ECU stays in its bootloader.
  VerifyOnly,
  // Compare first, strongly (protocol.md: only a strong verify decides that a flash may be left out; a
  // checksum that differs is a change at once): AlreadyOnEcu, and nothing erased or programmed, when the ECU
  // holds every byte of it but the skip ranges; else flash and verify it as Flash does, in the same session.
  IfChanged,
};

// "flash", "verify-only", "if-changed".
std::string_view JobKindName(JobKind kind);

struct JobOptions {
  JobKind kind = JobKind::Flash;
  WaitPolicy start;
  VerifyMode verify = VerifyMode::Strong;
  // Bytes that verify (and the comparison before an IfChanged flash) leaves out (a checksum the bootloader
  // writes itself); they must leave at least one byte of the image to compare.
  std::vector<AddressRange> verifySkips;
};

}  // namespace FlashJob
