// The serial port as other programs and the process itself meet it: never on a standard stream, locked
// while a session runs, untouched by an open that is refused, and given up at once by BltSessionAbandonPort
// from a signal handler.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "LineSettings.h"
#include "SerialPort.h"
#include "SessionError.h"
#include "SessionFixture.h"
#include "UniqueFd.h"

namespace SessionTest {
namespace {

using Port = SessionFixture;
using Clock = std::chrono::steady_clock;

// The descriptors of this process that are open on `path`.
std::vector<int> DescriptorsOn(const std::string& path) {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return fds;
  }
  while (const dirent* entry = ::readdir(dir)) {
    char target[256];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == path) {
      fds.push_back(std::atoi(entry->d_name));
    }
  }
  ::closedir(dir);
  return fds;
}

// Whether another open file could take the lock on `path` now; nullopt when it cannot be opened (only root
// opens a tty that is held exclusively).
std::optional<bool> LockIsFree(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST_F(Port, NeverSitsOnAStandardStream) {
  PtyPeer peer;
  // With the standard streams closed, a plain open would land on descriptor 0.
  int saved[3];
  for (int fd = 0; fd < 3; ++fd) {
    saved[fd] = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
  }
  const std::uint32_t result = Start(peer.SlavePath());
  const std::vector<int> fds = DescriptorsOn(peer.SlavePath());
  bool lowFree = true;
  for (int fd = 0; fd < 3; ++fd) {
    lowFree = lowFree && ::fcntl(fd, F_GETFD) == -1;
    ::dup2(saved[fd], fd);
    ::close(saved[fd]);
  }
  ASSERT_EQ(result, BLT_RESULT_OK) << LastError();
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_GE(fds[0], 3);
  EXPECT_TRUE(lowFree) << "a descriptor below 3 was left open";
}

TEST_F(Port, IsLockedWhileTheSessionRuns) {
  PtyPeer peer;
  StartOn(peer);
  const std::optional<bool> during = LockIsFree(peer.SlavePath());
  if (!during) {
    GTEST_SKIP() << "only root opens the exclusive tty to try its lock";
  }
  EXPECT_FALSE(*during);
  BltSessionStop();
  EXPECT_EQ(LockIsFree(peer.SlavePath()), true);
}

// A pty whose master side this test holds: what the far end of the line writes, and what it has read.
class RawPty {
 public:
  RawPty() : master_(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (master_ && ::grantpt(master_.Get()) == 0 && ::unlockpt(master_.Get()) == 0) {
      char name[128];
      if (::ptsname_r(master_.Get(), name, sizeof name) == 0) {
        slave_ = name;
      }
    }
  }

  const std::string& SlavePath() const { return slave_; }
  int Master() const { return master_.Get(); }

 private:
  Common::UniqueFd master_;
  std::string slave_;
};

TEST_F(Port, RefusedOpenLeavesTheHoldersLineAlone) {
  RawPty pty;
  ASSERT_FALSE(pty.SlavePath().empty());
  // Held from before: it sees the line's input queue without taking from it.
  const Common::UniqueFd watcher(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(watcher);
  OpenBlt::Session::SerialPort holder(pty.SlavePath(), 115200);
  termios configured{};
  ASSERT_EQ(::tcgetattr(watcher.Get(), &configured), 0);

  // The far end has sent bytes that the holder has not read yet.
  const std::string sent = "answer";
  ASSERT_EQ(::write(pty.Master(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  int pending = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
  while ((::ioctl(watcher.Get(), FIONREAD, &pending) != 0 || pending < static_cast<int>(sent.size())) &&
         Clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(pending, static_cast<int>(sent.size()));

  try {
    OpenBlt::Session::SerialPort second(pty.SlavePath(), 115200);
    ADD_FAILURE() << "a second open of a held line succeeded";
  } catch (const OpenBlt::Session::SessionError& error) {
    EXPECT_EQ(std::string(error.what()),
              pty.SlavePath() + ": in exclusive use by another program (Device or resource busy)");
  }

  // Nothing flushed, nothing configured.
  std::uint8_t buffer[64];
  const std::size_t got = holder.Read(buffer, sizeof buffer, Clock::now() + std::chrono::seconds(2));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer), got), sent);
  termios after{};
  ASSERT_EQ(::tcgetattr(watcher.Get(), &after), 0);
  EXPECT_EQ(std::memcmp(&after, &configured, sizeof after), 0);
}

void AbandonOnSignal(int) {
  BltSessionAbandonPort();
}

// Installs AbandonOnSignal for SIGUSR1 while it lives.
class AbandonHandler {
 public:
  AbandonHandler() {
    struct sigaction action {};
    action.sa_handler = AbandonOnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous_);
  }
  ~AbandonHandler() { ::sigaction(SIGUSR1, &previous_, nullptr); }
  AbandonHandler(const AbandonHandler&) = delete;
  AbandonHandler& operator=(const AbandonHandler&) = delete;

 private:
  struct sigaction previous_ {};
};

TEST_F(Port, AbandonedFromASignalHandlerMidFlashIsRestoredAndFree) {
  const AbandonHandler handler;
  const pthread_t flashing = ::pthread_self();
  std::atomic<int> programMax{0};
  const SlaveModel model;
  // The third PROGRAM_MAX is not answered: the signal comes while the flash waits for that answer.
  PtyPeer peer([&](const Packet& packet, std::size_t) {
    if (packet.at(0) == 0xC9 && ++programMax == 3) {
      ::pthread_kill(flashing, SIGUSR1);
      return Silence();
    }
    return model.Respond(packet);
  });
  Common::UniqueFd watcher(::open(peer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(watcher);
  termios before{};
  ASSERT_EQ(::tcgetattr(watcher.Get(), &before), 0);
  StartOn(peer);

  const std::vector<std::uint8_t> data = Pattern(4096);
  EXPECT_NE(BltSessionWriteData(0x08004000, 4096, data.data()), BLT_RESULT_OK);
  const std::string abandoned =
      peer.SlavePath() + ": the port was abandoned (BltSessionAbandonPort) during PROGRAM_MAX at 0x080041FC";
  EXPECT_EQ(LastError(), abandoned);
  EXPECT_EQ(LastInfo(), TestSupport::ErrorInfo{BLT_ERROR_LINE_LOST});

  // The line as it was found, not exclusive, not locked, no descriptor of this process left on it.
  termios after{};
  ASSERT_EQ(::tcgetattr(watcher.Get(), &after), 0);
  ExpectSettingsAsFound(before, after);
  watcher.Reset();  // so that no descriptor of this process is left on the line
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
  EXPECT_EQ(LockIsFree(peer.SlavePath()), true);
  EXPECT_TRUE(DescriptorsOn(peer.SlavePath()).empty());

  // The session is gone: later calls are safe and send nothing; a new session starts.
  const std::size_t sent = peer.Packets().size();
  EXPECT_NE(BltSessionWriteData(0x08004000, 16, data.data()), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionWriteData: no session, the line was lost: " + abandoned);
  EXPECT_EQ(LastInfo(), TestSupport::ErrorInfo{BLT_ERROR_LINE_LOST});
  BltSessionStop();
  EXPECT_EQ(BltSessionGetStopResult(), BLT_STOP_OK);
  EXPECT_EQ(peer.Packets().size(), sent);
  ASSERT_EQ(BltSessionStart(), BLT_RESULT_OK) << LastError();
  EXPECT_EQ(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK) << LastError();
}

TEST_F(Port, AbandonedBetweenCallsLeavesNoSession) {
  PtyPeer peer;
  StartOn(peer);
  BltSessionAbandonPort();
  EXPECT_TRUE(TestSupport::PortIsFree(peer.SlavePath()));
  EXPECT_EQ(LockIsFree(peer.SlavePath()), true);
  EXPECT_NE(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK);
  EXPECT_EQ(LastError(), "BltSessionClearMemory: no session, the line was lost: " + peer.SlavePath() +
                             ": the port was abandoned (BltSessionAbandonPort)");
  EXPECT_EQ(LastInfo(), TestSupport::ErrorInfo{BLT_ERROR_LINE_LOST});
  EXPECT_TRUE(DescriptorsOn(peer.SlavePath()).empty());
  BltSessionAbandonPort();  // nothing left to abandon
  EXPECT_TRUE(AfterStart(peer).empty());
}

TEST_F(Port, AbandonWithoutASessionDoesNothing) {
  BltSessionAbandonPort();
  PtyPeer peer;
  StartOn(peer);
  EXPECT_EQ(BltSessionClearMemory(0x08004000, 0x100), BLT_RESULT_OK) << LastError();
}

}  // namespace
}  // namespace SessionTest
