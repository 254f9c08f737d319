// The flash job: everything a host does to reprogram an ECU through the component, once for every host
// (nativeflash, the C interface and the packages over it). Check the file through the firmware module before
// any session; start the session, once or with a wait policy; program the checked image through
// FlashFirmware (stopped at its first progress report when the library loaded anything else); verify the
// ECU's memory against the image in the chosen mode; close; read what the stop met. One result (JobResult)
// and one progress event (ProgressEvent) for all of it.
//
// The job is runnable as a whole (Run, or Check then Execute) and in the C interface's steps (Start, Flash,
// Verify, Close), by the same code. As a whole it is one of three kinds (JobOptions.h): a flash, a verify
// only, or a flash only if the ECU does not hold the image already (compared first, strongly). It never
// logs: the component logs through AppLogger as it always does, and the host tells its users from the
// result.
//
// One job per NativeFlasher; calls one at a time, on one thread. The library keeps one session per process:
// which job holds it is kept module-wide, as the component keeps which object does, so that a start refused
// for that reason is told without a reason of the library's. Exceptions: the component's argument
// exceptions (a port or path that cannot be converted) and whatever the host's events throw pass through; a
// job that runs as a whole closes its session first.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "HostTypes.h"
#include "Image.h"
#include "JobEvents.h"
#include "JobOptions.h"
#include "JobResult.h"
#include "NativeFlasher.h"

namespace FlashJob {

class Job {
 public:
  Job(Native::NativeFlasher& flasher, JobEvents& events);
  // A session the job still holds is closed.
  ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The whole job: Check, then Execute.
  const JobResult& Run(Core::HostText port, Core::HostText firmwarePath, const JobOptions& options);
  // Loads and checks the file through the firmware module and keeps its image; nothing goes to the ECU.
  // False (FileRefused, FileChanged) when it cannot be flashed.
  bool Check(Core::HostText firmwarePath);
  // Whether `options` can be used with the checked image: false (InvalidArgument) for skip ranges that run
  // past 0xFFFFFFFF or leave no byte of it to verify. Execute checks them too; a host may ask first, before
  // it sets anything up.
  bool CheckOptions(const JobOptions& options);
  // The rest of the whole job with the checked image: the options checked against it, the start, what the
  // job's kind does (the flash and the verify; the verify alone; the comparison, then the flash and the
  // verify unless the ECU holds the image already), the close on every path. Its outcome is the job's.
  const JobResult& Execute(Core::HostText port, const JobOptions& options);

  // The steps. Each is true when it went through; the result then tells how, or why not.
  // The start of the session on `port`; `onMessage` and `onError` go to the component (which keeps them).
  bool Start(Core::HostText port, const WaitPolicy& policy, Core::MessageCallback onMessage = {},
             Core::MessageCallback onError = {});
  // Check, the flash of the checked image and, unless `mode` is None, its verify.
  bool Flash(Core::HostText firmwarePath, VerifyMode mode, const std::vector<AddressRange>& skips);
  // The verify of the image flashed last, on its own.
  bool Verify(VerifyMode mode, const std::vector<AddressRange>& skips);
  // Ends the session, if the job holds one, and reads what the stop met: false when the ECU refused the end
  // of programming (EndRefused) or the library answered what it cannot; a reset answered with an error is
  // FlashedWithWarning, and true.
  bool Close();

  bool Started() const { return started_; }
  // The checked image, or null before a check succeeded.
  const Image* CheckedImage() const { return image_ ? &*image_ : nullptr; }
  // How the last step, or the job, went.
  const JobResult& Result() const { return result_; }

 private:
  // The bytes each phase goes through, for the overall fraction.
  struct Plan {
    std::uint64_t precheck = 0;  // IfChanged: the comparison before the flash
    std::uint64_t erase = 0;
    std::uint64_t program = 0;
    std::uint64_t verify = 0;
  };
  // One comparison of the image, less the skip ranges, with the ECU's memory (FlashJob.cpp).
  struct Comparison;

  void BeginStep(Phase phase);
  bool Fail(Outcome outcome, std::string message = {});
  // The component's longest port name, in narrow bytes (NativeFlasher.h: a longer one is refused).
  static constexpr std::size_t kPortNameLimit = 255;
  bool RefusedBeforeTheLibrary(Core::HostText port) const;
  // Records this job as the holder of the process's session, or no longer.
  void HoldSession(bool held);
  // One try; `newUntil`: until when a permission denied may pass (the node is new).
  bool TryOnce(Core::HostText port, std::chrono::steady_clock::time_point newUntil,
               const Core::MessageCallback& onMessage, const Core::MessageCallback& onError);
  bool CheckSkips(VerifyMode mode, const std::vector<AddressRange>& skips);
  // What the job's kind does between the start and the close; false where it failed (the outcome says how).
  bool Body(const JobOptions& options);
  bool FlashChecked();
  bool VerifyChecked(VerifyMode mode, const std::vector<AddressRange>& skips);
  // IfChanged: the comparison before the flash (result_.precheck); false where the job ends there.
  bool Precheck(const std::vector<AddressRange>& skips);
  // `locate`: a chunk that differs is read back to tell a one-word difference (ImageVerify.h).
  Comparison Compare(VerifyMode mode, std::uint32_t libraryMode, const std::vector<AddressRange>& skips,
                     bool locate);
  bool ReportProgress(Phase phase, std::uint64_t done, std::uint64_t total,
                      std::optional<std::int32_t> componentPercent);
  void ComponentProgress(std::int32_t percent);
  void PlanFlash(VerifyMode mode, const std::vector<AddressRange>& skips, JobKind kind = JobKind::Flash);

  Native::NativeFlasher& flasher_;
  JobEvents& events_;
  bool started_ = false;
  std::optional<Image> image_;
  std::u16string path_;  // of the checked image, for FlashFirmware
  JobResult result_;
  Plan plan_;
  bool lastTryMayPass_ = false;
  bool loadCompared_ = false;  // the component's first progress report of this flash has come
  bool prechecking_ = false;   // the comparison before an IfChanged flash is running
  Phase flashPhase_ = Phase::Erasing;
};

}  // namespace FlashJob
