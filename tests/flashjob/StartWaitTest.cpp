// The start with a wait policy, over the library's double: tries again while the failure may pass, ends at
// once when it cannot, waits for a device node without trying (but tries a name that leads nowhere for
// another reason), counts the tries when the time is up, and lets the host stop between tries.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "JobFixture.h"
#include "TempDir.h"

namespace JobTest {
namespace {

using namespace std::chrono_literals;

// A failed start whose category stands both in its text and in its error info, with the system
// code left at 0. In a startAnswers list, an empty `{}` is a start that succeeds.
Double::Answer Refused(std::uint32_t category) {
  return {BLT_RESULT_ERROR_GENERIC, {"reason " + std::to_string(category), {category, 0, 0}}};
}

class StartWait : public JobFixture {
 protected:
  // The port: a file that is there, so that its node counts as present.
  StartWait() : port_(dir_.Write("ttyUSB0", "")) {}

  // Retries and node polls 1 ms apart keep the tests short. A wait of 60 s is only a ceiling for
  // starts that must end long before it; 50 ms is for those that must run out.
  FlashJob::WaitPolicy Policy(std::chrono::milliseconds wait) const {
    FlashJob::WaitPolicy policy;
    policy.wait = wait;
    policy.quickRetry = 1ms;
    policy.nodePoll = 1ms;
    return policy;
  }

  // Resets the double first, so its answers and call counts begin anew with each start. The
  // recorder is not reset here: a test that starts more than once and counts tries must clear it
  // itself.
  bool Start(Double::Script script, const FlashJob::WaitPolicy& policy, const std::string& port) {
    Double::Reset(std::move(script));
    const std::u16string name = Core::ToUtf16(port);
    job_.emplace(flasher_, recorder);
    return job_->Start(name, policy);
  }
  bool Start(Double::Script script, const FlashJob::WaitPolicy& policy) {
    return Start(std::move(script), policy, port_);
  }

  // The order of the members matters: port_ is written through dir_ while it is constructed, and
  // job_, declared last, is destroyed before the flasher it was given.
  TestSupport::TempDir dir_;
  std::string port_;
  Native::NativeFlasher flasher_;
  std::optional<FlashJob::Job> job_;
};

TEST_F(StartWait, TriesAgainWhileTheFailureMayPass) {
  Double::Script script;
  // One answer is used up by each start, in this order: three failures that may pass, then a
  // success, hence four tries.
  script.startAnswers = {
      Refused(BLT_ERROR_NO_ANSWER), Refused(BLT_ERROR_LINE_LOST), Refused(BLT_ERROR_PORT_NOT_FOUND), {}};
  ASSERT_TRUE(Start(script, Policy(60s)));
  EXPECT_EQ(job_->Result().start.tries, 4u);
  ASSERT_EQ(recorder.tries.size(), 4u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_FALSE(recorder.tries[i].connected);
    EXPECT_TRUE(recorder.tries[i].mayPass) << i;
    EXPECT_EQ(recorder.tries[i].number, i + 1);
  }
  EXPECT_TRUE(recorder.tries[3].connected);
  EXPECT_EQ(recorder.tryBegins, 4u);
  EXPECT_EQ(recorder.connected, 1u);
  // The host heard of every try between them.
  EXPECT_EQ(recorder.events.back().connect.tries, 3u);
}

TEST_F(StartWait, EndsAtOnceForAFailureThatCannotPass) {
  for (const std::uint32_t category : {BLT_ERROR_NOT_SERIAL_PORT, BLT_ERROR_PORT_IN_USE, BLT_ERROR_ECU_LOCKED,
                                       BLT_ERROR_KEY_REFUSED, BLT_ERROR_ERROR_ANSWER}) {
    Double::Script script;
    // The success in second place is bait: a wrong second try would connect and make Start return
    // true.
    script.startAnswers = {Refused(category), {}};
    recorder.tries.clear();
    EXPECT_FALSE(Start(script, Policy(60s))) << category;
    EXPECT_EQ(job_->Result().outcome, Outcome::CannotConnect);
    EXPECT_EQ(job_->Result().library.category, category);
    EXPECT_FALSE(job_->Result().start.timedOut);
    EXPECT_EQ(recorder.tries.size(), 1u) << category;
  }
}

TEST_F(StartWait, PermissionDeniedPassesOnlyOnANewNode) {
  Double::Script script;
  // The fixture has only just made the port's file, so within an hour it counts as new, the
  // refusal is retried and the second answer connects. With a newNode of 0 no node is new, and the
  // same script ends at its first refusal.
  script.startAnswers = {Refused(BLT_ERROR_PORT_PERMISSION), {}};
  FlashJob::WaitPolicy policy = Policy(60s);
  policy.newNode = std::chrono::hours(1);
  EXPECT_TRUE(Start(script, policy));
  policy.newNode = 0ms;
  EXPECT_FALSE(Start(script, policy));
  EXPECT_EQ(job_->Result().library.category, BLT_ERROR_PORT_PERMISSION);
}

TEST_F(StartWait, AMissingNodeIsAwaitedWithoutATry) {
#ifdef _WIN32
  GTEST_SKIP() << "a COM port has no node to wait for: its open tells (DeviceNodeWin32.cpp)";
#endif
  EXPECT_FALSE(Start({}, Policy(50ms), dir_.File("ttyUSB9")));
  EXPECT_EQ(job_->Result().outcome, Outcome::CannotConnect);
  EXPECT_TRUE(job_->Result().start.timedOut);
  EXPECT_TRUE(job_->Result().start.deviceMissing);
  EXPECT_EQ(job_->Result().start.tries, 0u);
  // Not even a session was set up while the node was missing.
  EXPECT_EQ(CountOf("BltSessionInit"), 0u);
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_TRUE(recorder.events.front().connect.deviceMissing);
  EXPECT_EQ(recorder.events.front().phase, Phase::Connecting);
}

// A name that stat cannot resolve for another reason than "not there" (here a loop of links) is no missing
// node: the try's open says why, and a reason that cannot pass ends the wait at once.
TEST_F(StartWait, ALinkLoopIsTriedAtOnceInsteadOfAwaited) {
#ifdef _WIN32
  GTEST_SKIP() << "a COM port has no node to wait for: its open tells (DeviceNodeWin32.cpp)";
#endif
  // A link may be made before its target exists, so each of the two can point to the other.
  std::filesystem::create_symlink(dir_.File("ttyB"), dir_.File("ttyA"));
  std::filesystem::create_symlink(dir_.File("ttyA"), dir_.File("ttyB"));
  Double::Script script;
  script.startAnswers = {{BLT_RESULT_ERROR_GENERIC,
                          {"ttyA: Too many levels of symbolic links", {BLT_ERROR_PORT_FAILED, ELOOP, 0}}}};
  EXPECT_FALSE(Start(script, Policy(60s), dir_.File("ttyA")));
  EXPECT_EQ(job_->Result().start.tries, 1u);
  EXPECT_FALSE(job_->Result().start.timedOut);
  EXPECT_FALSE(job_->Result().start.deviceMissing);
  EXPECT_EQ(job_->Result().library.systemCode, ELOOP);
}

TEST_F(StartWait, TimesOutWithTheTriesCounted) {
  Double::Script script;
  // Fails every start alike, since the number of tries that fit into 50 ms is not known
  // beforehand; the count is therefore compared with what the recorder saw.
  script.startResult = BLT_RESULT_ERROR_GENERIC;
  script.sessionLastError = "no answer to CONNECT";
  script.sessionErrorInfo = {BLT_ERROR_NO_ANSWER, 0, 0};
  EXPECT_FALSE(Start(script, Policy(50ms)));
  EXPECT_TRUE(job_->Result().start.timedOut);
  EXPECT_FALSE(job_->Result().start.deviceMissing);
  EXPECT_GE(job_->Result().start.tries, 1u);
  EXPECT_EQ(job_->Result().start.tries, recorder.tries.size());
  EXPECT_EQ(job_->Result().library.category, BLT_ERROR_NO_ANSWER);
}

TEST_F(StartWait, AZeroWaitTriesAPortThatIsThereOnce) {
  Double::Script script;
  script.startAnswers = {{}};
  EXPECT_TRUE(Start(script, Policy(0ms)));
  EXPECT_EQ(CountOf("BltSessionStart"), 1u);

  // A zero wait still counts as a wait: the one failure ends as timed out, and the success behind
  // it is never reached.
  script.startAnswers = {Refused(BLT_ERROR_NO_ANSWER), {}};
  EXPECT_FALSE(Start(script, Policy(0ms)));
  EXPECT_EQ(CountOf("BltSessionStart"), 1u);
  EXPECT_TRUE(job_->Result().start.timedOut);
  EXPECT_FALSE(job_->Result().start.deviceMissing);
  EXPECT_EQ(job_->Result().start.tries, 1u);
}

TEST_F(StartWait, TheHostStopsBetweenTries) {
  Double::Script script;
  script.startResult = BLT_RESULT_ERROR_GENERIC;
  script.sessionErrorInfo = {BLT_ERROR_NO_ANSWER, 0, 0};
  // True at the event after the second failed try, so a third start never comes. Every start fails
  // here, and only this stop ends the job before 60 s.
  recorder.stopAt = [](const ProgressEvent& event) { return event.connect.tries == 2; };
  EXPECT_FALSE(Start(script, Policy(60s)));
  EXPECT_EQ(job_->Result().outcome, Outcome::Stopped);
  EXPECT_EQ(job_->Result().phase, Phase::Connecting);
  EXPECT_EQ(CountOf("BltSessionStart"), 2u);
}

TEST_F(StartWait, WithoutAWaitOneTry) {
  Double::Script script;
  script.startAnswers = {Refused(BLT_ERROR_NO_ANSWER), {}};
  // The default policy has no wait at all, unlike a wait of 0 ms: the failure is returned
  // directly, without progress events.
  EXPECT_FALSE(Start(script, {}));
  EXPECT_EQ(CountOf("BltSessionStart"), 1u);
  EXPECT_FALSE(job_->Result().start.waited);
  EXPECT_TRUE(recorder.events.empty());
}

}  // namespace
}  // namespace JobTest
