// Job::Start: one InitializeBootloader, or tries until the wait policy's time is up. A try is made once the
// device node exists (a missing node is waited for); a try that failed for a reason that can pass
// (StartRetry.h) is followed by the next, any other reason ends the wait. The host's progress is called
// between tries and while the node is awaited, and may stop the wait there.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "AnsiString.h"
#include "DeviceNode.h"
#include "FlashJob.h"
#include "StartRetry.h"

namespace FlashJob {
namespace {

using Clock = std::chrono::steady_clock;

// The job that holds the process's one library session, as the component's own holder does: module-wide by
// design, since the session is the process's. Null while no job holds it.
std::atomic<const Job*> s_sessionJob{nullptr};

}  // namespace

// The component refuses a start before it asks the library when a session is held (by this object, or by
// another: NativeFlasher.h) or when the port's narrow name does not fit in 255 bytes: such a refusal has no
// reason of the library's, and the session module's last error is an earlier call's.
bool Job::RefusedBeforeTheLibrary(Core::HostText port) const {
  if (started_) {
    return true;
  }
  const Job* holder = s_sessionJob.load();
  if (holder != nullptr && holder != this) {
    return true;
  }
  try {
    return Native::ToAnsiString(port).size() > kPortNameLimit;
  } catch (const Core::ArgumentException&) {
    return false;  // the component throws the same
  }
}

void Job::HoldSession(bool held) {
  const Job* expected = held ? nullptr : this;
  s_sessionJob.compare_exchange_strong(expected, held ? this : nullptr);
}

bool Job::TryOnce(Core::HostText port, Clock::time_point newUntil, const Core::MessageCallback& onMessage,
                  const Core::MessageCallback& onError) {
  const bool refusedBeforeTheLibrary = RefusedBeforeTheLibrary(port);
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
  if (!report.connected && !refusedBeforeTheLibrary) {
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
    HoldSession(true);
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
    // A port that is there gets its first try even when the time is up (a zero wait).
    if (now >= deadline && (result_.start.tries > 0 || !nodeThere)) {
      result_.start.timedOut = true;
      result_.start.deviceMissing = !nodeThere && result_.start.tries == 0;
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
