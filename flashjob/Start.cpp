// Job::Start: one InitializeBootloader, or tries until the wait policy's time is up. A try is made once the
// device node exists (a missing node is waited for); a try that failed for a reason that can pass
// (StartRetry.h) is followed by the next, any other reason ends the wait. The host's progress is called
// between tries and while the node is awaited, and may stop the wait there.
#include <algorithm>
#include <chrono>
#include <thread>

#include "AnsiString.h"
#include "DeviceNode.h"
#include "FlashJob.h"
#include "StartRetry.h"
#include "openblt_ext.h"

namespace FlashJob {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

bool Job::TryOnce(Core::HostText port, Clock::time_point newUntil, const Core::MessageCallback& onMessage,
                  const Core::MessageCallback& onError) {
  // A success of the library's: it leaves the session's last error empty, so that a refusal the component
  // decides before it asks the library (a session held elsewhere, a port name too long) brings no earlier
  // call's reason along. Verify sets its own mode again.
  BltSessionSetVerifyMode(BLT_VERIFY_MODE_STRONG);
  events_.TakeComponentProblem();
  TryReport report;
  report.number = ++result_.start.tries;
  events_.TryBegins();
  try {
    report.connected = flasher_.InitializeBootloader(port, onMessage, onError);
  } catch (...) {
    events_.TryEnded(report);
    throw;
  }
  report.componentMessage = events_.TakeComponentProblem();
  if (!report.connected) {
    report.library = SessionError();
    report.mayPass = StartFailureMayPass(report.library, Clock::now() < newUntil);
  }
  result_.componentMessage = report.componentMessage;
  result_.library = report.library;
  lastTryMayPass_ = report.mayPass;
  events_.TryEnded(report);
  return report.connected;
}

bool Job::Start(Core::HostText port, const WaitPolicy& policy, Core::MessageCallback onMessage,
                Core::MessageCallback onError) {
  const Clock::time_point started = Clock::now();
  BeginStep(Phase::Connecting);
  result_.start = {};
  result_.start.waited = policy.wait.has_value();
  const auto connected = [&] {
    started_ = true;
    result_.outcome = Outcome::Flashed;  // as far as the start goes
    result_.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    events_.Connected();
    return true;
  };
  const auto failed = [&](Outcome outcome, std::string message = {}) {
    result_.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return Fail(outcome, std::move(message));
  };
  if (!policy.wait) {
    return TryOnce(port, Clock::time_point::min(), onMessage, onError) ? connected()
                                                                       : failed(Outcome::CannotConnect);
  }

  // The name as the library opens it, to look for its node; an unconvertible one throws as the component's
  // first try would.
  const std::string narrowPort = Native::ToAnsiString(port);
  const Clock::time_point deadline = started + *policy.wait;
  std::optional<Clock::time_point> nodeSeen;  // since when the node has been there
  for (;;) {
    const Clock::time_point now = Clock::now();
    const bool nodeThere = DeviceExists(narrowPort);
    ProgressEvent event;
    event.phase = Phase::Connecting;
    event.connect.tries = result_.start.tries;
    event.connect.left =
        std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(0));
    event.connect.deviceMissing = !nodeThere;
    if (!events_.Progress(event)) {
      return failed(Outcome::Stopped, "stopped by the host while waiting for the bootloader");
    }
    if (now >= deadline) {
      result_.start.timedOut = true;
      result_.start.deviceMissing = result_.start.tries == 0;
      return failed(Outcome::CannotConnect);
    }
    if (!nodeThere) {
      nodeSeen.reset();
      std::this_thread::sleep_for(
          std::min(policy.nodePoll, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now())));
      continue;
    }
    if (!nodeSeen) {
      nodeSeen = now;
    }
    const Clock::time_point tried = Clock::now();
    if (TryOnce(port, *nodeSeen + policy.newNode, onMessage, onError)) {
      return connected();
    }
    if (!lastTryMayPass_) {
      return failed(Outcome::CannotConnect);
    }
    if (Clock::now() - tried < policy.quickRetry) {
      std::this_thread::sleep_until(std::min(deadline, tried + policy.quickRetry));
    }
  }
}

}  // namespace FlashJob
