// The serial port and the driver's low-latency mode, against a driver faked behind SerialDriver on a real
// pty: a refusal or a missing call is ignored and the port opens and works; the flag is set where it was
// clear and put back at close (through a fresh descriptor after a hang-up, and by an abandonment); a flag
// that was set already is left alone, and nothing else the driver holds is changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "LineRescue.h"
#include "LowLatency.h"
#include "PtyPeer.h"
#include "SerialLine.h"
#include "SerialPort.h"

namespace SessionTest {
namespace {

using OpenBlt::Session::kLowLatencyFlag;
using OpenBlt::Session::LineRescue;
using OpenBlt::Session::MakeTtyLine;
using OpenBlt::Session::SerialDriver;
using OpenBlt::Session::SerialInfo;
using OpenBlt::Session::SerialPort;
using Clock = std::chrono::steady_clock;

// Flags of the driver that have nothing to do with latency (ASYNC_SKIP_TEST, ASYNC_SPD_HI): they must come
// back as they were.
constexpr int kOtherFlags = 0x0040 | 0x0010;

// A driver that answers from `info`, records every call and fails as told.
class FakeDriver : public SerialDriver {
 public:
  struct Call {
    bool set;  // false: GetSerial
    int flags;
    bool onLine;  // on the descriptor of the port's own open (the first call's), not a fresh one
  };

  int GetSerial(int fd, SerialInfo& out) noexcept override {
    const bool onLine = OnLine(fd);
    calls.push_back({false, info.flags, onLine});
    if (getError != 0) {
      return getError;
    }
    if (lineHungUp && onLine) {
      return EIO;
    }
    out = info;
    return 0;
  }

  int SetSerial(int fd, const SerialInfo& in) noexcept override {
    const bool onLine = OnLine(fd);
    calls.push_back({true, in.flags, onLine});
    if (setError != 0) {
      return setError;
    }
    if (lineHungUp && onLine) {
      return EIO;
    }
    info = in;
    return 0;
  }

  std::vector<int> SetFlags() const {
    std::vector<int> flags;
    for (const Call& call : calls) {
      if (call.set) {
        flags.push_back(call.flags);
      }
    }
    return flags;
  }

  SerialInfo info{};
  int getError = 0;
  int setError = 0;
  bool lineHungUp = false;  // the port's own descriptor no longer takes the calls
  std::vector<Call> calls;

 private:
  bool OnLine(int fd) {
    if (!lineFd_) {
      lineFd_ = fd;
    }
    return fd == *lineFd_;
  }
  std::optional<int> lineFd_;
};

// The port carries a command to the slave and its answer back.
void ExpectWorks(SerialPort& port) {
  const std::uint8_t getStatus[] = {0x01, 0xFD};
  ASSERT_TRUE(port.Write(getStatus, sizeof getStatus, Clock::now() + std::chrono::seconds(5)));
  std::vector<std::uint8_t> answer;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while (answer.size() < 7 && Clock::now() < deadline) {
    std::uint8_t buffer[16];
    const std::size_t got = port.Read(buffer, sizeof buffer, deadline);
    answer.insert(answer.end(), buffer, buffer + got);
  }
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x06, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

constexpr int kNone = -1;

struct RequestCase {
  const char* name;
  int flagsFound;
  int getError;
  int setError;
  int setAtOpen;   // the flags that the port hands to SetSerial while it opens; kNone: no such call
  int setAtClose;  // and when it closes
  int flagsLeft;   // what the driver holds afterwards
};

constexpr int kBoth = kOtherFlags | kLowLatencyFlag;

constexpr RequestCase kRequestCases[] = {
    {"ClearFlagIsSetAndPutBack", kOtherFlags, 0, 0, kBoth, kOtherFlags, kOtherFlags},
    {"FlagSetAlreadyIsLeftAlone", kBoth, 0, 0, kNone, kNone, kBoth},
    {"NoSuchCallOnAPty", kOtherFlags, ENOTTY, 0, kNone, kNone, kOtherFlags},
    {"NoSuchFlagInTheDriver", kOtherFlags, EINVAL, 0, kNone, kNone, kOtherFlags},
    {"RefusedWithoutPermission", kOtherFlags, 0, EPERM, kBoth, kNone, kOtherFlags},
    {"RefusedAsInvalid", kOtherFlags, 0, EINVAL, kBoth, kNone, kOtherFlags},
};

// The flags of the SetSerial calls made, as a case names them.
std::vector<int> Expected(int flags) {
  return flags == kNone ? std::vector<int>{} : std::vector<int>{flags};
}

class LowLatencyRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(LowLatencyRequest, OpensTheLineAndPutsBackOnlyWhatItChanged) {
  const RequestCase& scenario = GetParam();
  const PtyPeer peer;
  FakeDriver driver;
  driver.info.flags = scenario.flagsFound;
  driver.info.close_delay = 50;
  driver.getError = scenario.getError;
  driver.setError = scenario.setError;
  {
    SerialPort port(MakeTtyLine(peer.SlavePath(), nullptr, driver), 115200);
    EXPECT_EQ(driver.SetFlags(), Expected(scenario.setAtOpen));
    ExpectWorks(port);
    driver.calls.clear();
  }
  EXPECT_EQ(driver.SetFlags(), Expected(scenario.setAtClose));
  EXPECT_EQ(driver.info.flags, scenario.flagsLeft);
  EXPECT_EQ(driver.info.close_delay, 50) << "a setting of the driver that is not ours was changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, LowLatencyRequest, ::testing::ValuesIn(kRequestCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(LowLatencyPutBack, KeepsWhatTheDriverChangedMeanwhile) {
  const PtyPeer peer;
  FakeDriver driver;
  {
    SerialPort port(MakeTtyLine(peer.SlavePath(), nullptr, driver), 115200);
    ASSERT_EQ(driver.info.flags, kLowLatencyFlag);
    driver.info.flags |= kOtherFlags;  // another program's change while the session runs
    driver.info.closing_wait = 7;
  }
  EXPECT_EQ(driver.info.flags, kOtherFlags);
  EXPECT_EQ(driver.info.closing_wait, 7);
}

TEST(LowLatencyPutBack, GoesThroughAFreshDescriptorWhenTheLineNoLongerTakesIt) {
  const PtyPeer peer;
  FakeDriver driver;
  {
    SerialPort port(MakeTtyLine(peer.SlavePath(), nullptr, driver), 115200);
    ASSERT_EQ(driver.info.flags, kLowLatencyFlag);
    driver.lineHungUp = true;
    driver.calls.clear();
  }
  EXPECT_EQ(driver.info.flags, 0);
  ASSERT_FALSE(driver.calls.empty());
  EXPECT_TRUE(driver.calls.back().set);
  EXPECT_FALSE(driver.calls.back().onLine) << "put back on the port's own, hung-up descriptor";
}

TEST(LowLatencyPutBack, AnAbandonedLineHasItsFlagClearedOnceAndOnlyThere) {
  const PtyPeer peer;
  FakeDriver driver;
  LineRescue rescue;
  {
    SerialPort port(MakeTtyLine(peer.SlavePath(), &rescue, driver), 115200);
    ASSERT_EQ(driver.info.flags, kLowLatencyFlag);
    rescue.Abandon();
    EXPECT_EQ(driver.info.flags, 0);
    driver.info.flags = kLowLatencyFlag;  // the line's next user sets it: the closing port must keep off
    driver.calls.clear();
  }
  EXPECT_TRUE(driver.calls.empty());
  EXPECT_EQ(driver.info.flags, kLowLatencyFlag);
}

TEST(LowLatencyPutBack, AnAbandonedLineWhoseFlagWasSetAlreadyKeepsIt) {
  const PtyPeer peer;
  FakeDriver driver;
  driver.info.flags = kLowLatencyFlag;
  LineRescue rescue;
  SerialPort port(MakeTtyLine(peer.SlavePath(), &rescue, driver), 115200);
  rescue.Abandon();
  EXPECT_EQ(driver.info.flags, kLowLatencyFlag);
  EXPECT_TRUE(driver.SetFlags().empty());
}

TEST(SystemSerialDriver, APtyHasNoSerialSettings) {
  const PtyPeer peer;
  const int fd = ::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  SerialInfo info{};
  EXPECT_NE(OpenBlt::Session::SystemSerialDriver().GetSerial(fd, info), 0);
  ::close(fd);
}

}  // namespace
}  // namespace SessionTest
