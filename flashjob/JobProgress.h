// The one progress event of a flash job, for every host: the phase, the bytes done and in all of the phase,
// and the whole job's fraction weighted by bytes (erasing, programming and verifying each count the bytes
// they go through; the component's percentages are mapped back to bytes by ProgressModel).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace FlashJob {

enum class Phase {
  Checking,     // the file is loaded and checked (no session yet), or the loaded image compared with it
  Connecting,   // the start of the session, with its tries
  Erasing,      // the component erases
  Programming,  // the component programs
  Verifying,    // the ECU's memory is compared with the image
  Closing,      // the session ends
};

// "checking", "connecting", "erasing", "programming", "verifying", "closing".
std::string_view PhaseName(Phase phase);
// The phase that PhaseName gives `name`; nullopt for any other text.
std::optional<Phase> PhaseNamed(std::string_view name);

// Phase Connecting: where the start stands.
struct ConnectProgress {
  unsigned tries = 0;                             // tries of the start so far
  std::optional<std::chrono::milliseconds> left;  // with a wait: the time left
  bool deviceMissing = false;                     // the device node is not there (yet)
};

struct ProgressEvent {
  Phase phase = Phase::Connecting;
  std::uint64_t bytesDone = 0;  // of the phase
  std::uint64_t bytesTotal = 0;
  double overall = 0;  // 0 to 1: the job's bytes done in all of its phases
  // Erasing and programming: the component's own percentage (0 to 50 erasing, 50 to 100 programming) as
  // it reported it, one event per report; absent in the other phases. Its report of 50 after the last
  // erased block is the erase's end (all of the erase's bytes done), the first of programming comes after
  // the first programmed block.
  std::optional<std::int32_t> componentPercent;
  ConnectProgress connect;  // phase Connecting
  // Phase Verifying: the comparison before an IfChanged job's flash, not the verify after it.
  bool precheck = false;
};

}  // namespace FlashJob
