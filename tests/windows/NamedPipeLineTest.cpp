// The session module's named-pipe line (NamedPipeLineWin32.cpp) through SerialPort.h, against a pipe server
// of the test's own in this process: bytes both ways, a read that runs out (never before its deadline), a
// write that cannot end by its deadline, input discarded, a server between two clients waited for, and the
// failures: no such pipe, a second client, a server that closes or disconnects, an abandonment.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LineRescue.h"
#include "NamedPipeLine.h"
#include "SerialPort.h"
#include "SessionError.h"
#include "UniqueHandle.h"
#include "Win32Error.h"

namespace {

using OpenBlt::Session::Clock;
using OpenBlt::Session::LineRescue;
using OpenBlt::Session::SerialPort;
using OpenBlt::Session::SessionError;
using Win32::UniqueHandle;
using namespace std::chrono_literals;

// A name that no other test (nor another run at the same time) serves.
std::string UniquePipeName() {
  static int count = 0;
  return "\\\\.\\pipe\\nf-pipe-line-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(++count);
}

// The server end of a pipe as a virtual machine or the simulator serves it: one instance, byte mode,
// overlapped, every call bounded by five seconds.
class PipeServer {
 public:
  explicit PipeServer(const std::string& name)
      : name_(name), event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    pipe_.Reset(::CreateNamedPipeA(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    EXPECT_TRUE(pipe_) << name << ": " << Win32::ErrorText(::GetLastError());
  }

  // Takes the client that has opened the pipe, or waits for one.
  bool Accept() {
    OVERLAPPED connect = Fresh();
    if (::ConnectNamedPipe(pipe_.Get(), &connect) || ::GetLastError() == ERROR_PIPE_CONNECTED) {
      return true;
    }
    return Finish(connect, false) >= 0;
  }
  void Disconnect() { ::DisconnectNamedPipe(pipe_.Get()); }
  void Close() { pipe_.Reset(); }

  void Send(const std::vector<std::uint8_t>& bytes) {
    OVERLAPPED write = Fresh();
    const BOOL started =
        ::WriteFile(pipe_.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &write);
    EXPECT_EQ(Finish(write, started), static_cast<long>(bytes.size()));
  }
  // Reads until `count` bytes have come, or five seconds have passed.
  std::vector<std::uint8_t> Take(std::size_t count) {
    std::vector<std::uint8_t> bytes;
    const Clock::time_point deadline = Clock::now() + 5s;
    while (bytes.size() < count && Clock::now() < deadline) {
      std::uint8_t buffer[4096];
      OVERLAPPED read = Fresh();
      const BOOL started =
          ::ReadFile(pipe_.Get(), buffer, static_cast<DWORD>(std::min(sizeof buffer, count - bytes.size())),
                     nullptr, &read);
      const long got = Finish(read, started);
      if (got < 0) {
        break;
      }
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
  }
  // True once the client's end is closed: a read then fails with a broken pipe.
  bool ClientGone() {
    std::uint8_t byte = 0;
    OVERLAPPED read = Fresh();
    const BOOL started = ::ReadFile(pipe_.Get(), &byte, 1, nullptr, &read);
    return Finish(read, started) < 0 && error_ == ERROR_BROKEN_PIPE;
  }

 private:
  OVERLAPPED Fresh() {
    ::ResetEvent(event_.Get());
    OVERLAPPED overlapped{};
    overlapped.hEvent = event_.Get();
    return overlapped;
  }
  // The bytes the I/O moved, or -1 (its error in error_). `started`: what the call that began it answered; an
  // I/O that failed at once never ends on its own (its OVERLAPPED is left pending).
  long Finish(OVERLAPPED& overlapped, BOOL started) {
    if (!started && ::GetLastError() != ERROR_IO_PENDING) {
      error_ = ::GetLastError();
      return -1;
    }
    if (::WaitForSingleObject(event_.Get(), 5000) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe_.Get(), &overlapped);
    }
    DWORD moved = 0;
    if (!::GetOverlappedResult(pipe_.Get(), &overlapped, &moved, TRUE)) {
      error_ = ::GetLastError();
      return -1;
    }
    return static_cast<long>(moved);
  }

  std::string name_;
  UniqueHandle event_;
  UniqueHandle pipe_;
  DWORD error_ = 0;
};

class OnNamedPipe : public testing::Test {
 protected:
  // Opens the port on the pipe and lets the server take it.
  std::unique_ptr<SerialPort> Open(LineRescue* rescue = nullptr) {
    auto port = std::make_unique<SerialPort>(name_, 115200, rescue);
    EXPECT_TRUE(server_.Accept());
    return port;
  }

  const std::string name_ = UniquePipeName();
  PipeServer server_{name_};
};

TEST(NamedPipeName, IsAPipeOfThisMachineInAnyCase) {
  EXPECT_TRUE(OpenBlt::Session::IsNamedPipeName("\\\\.\\pipe\\vm-com1"));
  EXPECT_TRUE(OpenBlt::Session::IsNamedPipeName("\\\\.\\PIPE\\vm-com1"));
  EXPECT_FALSE(OpenBlt::Session::IsNamedPipeName("\\\\.\\pipe\\")) << "no name after the prefix";
  EXPECT_FALSE(OpenBlt::Session::IsNamedPipeName("\\\\.\\COM3"));
  EXPECT_FALSE(OpenBlt::Session::IsNamedPipeName("COM3"));
  EXPECT_FALSE(OpenBlt::Session::IsNamedPipeName("\\\\server\\pipe\\vm-com1")) << "another machine's";
}

TEST_F(OnNamedPipe, BytesGoBothWays) {
  const auto port = Open();
  EXPECT_EQ(port->Device(), name_);
  const std::vector<std::uint8_t> connect = {0x02, 0xFF, 0x00};
  ASSERT_TRUE(port->Write(connect.data(), connect.size(), Clock::now() + 5s));
  EXPECT_EQ(server_.Take(3), connect);

  server_.Send({0x08, 0xFF, 0x10, 0xC0, 0xFF, 0x08, 0x00, 0x01, 0x01});
  std::vector<std::uint8_t> answer;
  const Clock::time_point deadline = Clock::now() + 5s;
  while (answer.size() < 9 && Clock::now() < deadline) {
    std::uint8_t buffer[64];
    answer.insert(answer.end(), buffer, buffer + port->Read(buffer, sizeof buffer, deadline));
  }
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x08, 0xFF, 0x10, 0xC0, 0xFF, 0x08, 0x00, 0x01, 0x01}));
}

TEST_F(OnNamedPipe, AReadWithNothingComingReturnsNothingAndNotBeforeItsDeadline) {
  const auto port = Open();
  std::uint8_t buffer[16];
  for (const auto wait : {0ms, 1ms, 50ms}) {
    const Clock::time_point deadline = Clock::now() + wait;
    EXPECT_EQ(port->Read(buffer, sizeof buffer, deadline), 0u);
    EXPECT_GE(Clock::now(), deadline);
  }
  // The line is still whole after the cancelled reads.
  server_.Send({0x42});
  EXPECT_EQ(port->Read(buffer, sizeof buffer, Clock::now() + 5s), 1u);
  EXPECT_EQ(buffer[0], 0x42);
}

TEST_F(OnNamedPipe, AReadThatWaitsEndsWithWhatArrives) {
  const auto port = Open();
  std::future<std::size_t> read = std::async(std::launch::async, [&] {
    std::uint8_t buffer[16];
    return port->Read(buffer, sizeof buffer, Clock::now() + 10s);
  });
  server_.Send({0x01, 0x02});
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready) << "the read waited on after the bytes came";
  const std::size_t got = read.get();
  EXPECT_GE(got, 1u);
  EXPECT_LE(got, 2u);
}

TEST_F(OnNamedPipe, AWriteThatTheServerDoesNotTakeRunsOutAtItsDeadline) {
  const auto port = Open();
  // Far more than the pipe's buffers hold, to a server that reads nothing.
  const std::vector<std::uint8_t> flood(1 << 20, 0x55);
  const Clock::time_point deadline = Clock::now() + 50ms;
  EXPECT_FALSE(port->Write(flood.data(), flood.size(), deadline));
  EXPECT_GE(Clock::now(), deadline);
}

TEST_F(OnNamedPipe, DiscardingDropsWhatTheServerSentBefore) {
  const auto port = Open();
  server_.Send({0x08, 0xFF, 0x10, 0xC0, 0xFF, 0x08, 0x00, 0x01, 0x01});  // an answer that came too late
  port->DiscardInput();
  server_.Send({0x01, 0xFF});
  std::uint8_t buffer[64];
  std::vector<std::uint8_t> answer;
  const Clock::time_point deadline = Clock::now() + 5s;
  while (answer.size() < 2 && Clock::now() < deadline) {
    answer.insert(answer.end(), buffer, buffer + port->Read(buffer, sizeof buffer, deadline));
  }
  EXPECT_EQ(answer, (std::vector<std::uint8_t>{0x01, 0xFF})) << "only what came after the discard";
}

// What the server does to the line, and what the port's next read and write then say.
struct GoneCase {
  const char* name;
  bool disconnect;  // DisconnectNamedPipe; else the server closes its end
};

class ServerGoes : public OnNamedPipe, public testing::WithParamInterface<GoneCase> {};

TEST_P(ServerGoes, TheLineIsLostAtTheNextReadAndWrite) {
  const auto port = Open();
  if (GetParam().disconnect) {
    server_.Disconnect();
  } else {
    server_.Close();
  }
  std::uint8_t buffer[16];
  const auto expectLost = [&](const std::function<void()>& use, const char* what) {
    try {
      use();
      ADD_FAILURE() << what << " went on on a pipe whose server has gone";
    } catch (const SessionError& error) {
      EXPECT_TRUE(error.LineLost()) << error.what();
      EXPECT_EQ(std::string(error.what()).rfind(name_ + ": the other end closed the pipe (", 0), 0u)
          << error.what();
      EXPECT_EQ(error.Info().category, BLT_ERROR_LINE_LOST);
    }
  };
  expectLost([&] { port->Read(buffer, sizeof buffer, Clock::now() + 5s); }, "a read");
  expectLost([&] { port->Write(buffer, 2, Clock::now() + 5s); }, "a write");
  port->DiscardInput();  // nothing to discard: quiet, as on a COM port
}

constexpr GoneCase kGoneCases[] = {{"Closes", false}, {"Disconnects", true}};
INSTANTIATE_TEST_SUITE_P(Cases, ServerGoes, testing::ValuesIn(kGoneCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(OnNamedPipe, AReadThatWaitsEndsWhenTheServerCloses) {
  const auto port = Open();
  std::future<void> read = std::async(std::launch::async, [&] {
    std::uint8_t buffer[16];
    port->Read(buffer, sizeof buffer, Clock::now() + 30s);
  });
  server_.Close();
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "the read waited on after the server closed";
  try {
    read.get();
    ADD_FAILURE() << "the read returned on a closed pipe";
  } catch (const SessionError& error) {
    EXPECT_TRUE(error.LineLost()) << error.what();
  }
}

TEST_F(OnNamedPipe, ASecondClientIsRefusedAsInUse) {
  const auto first = Open();
  try {
    SerialPort second(name_, 115200);
    FAIL() << "a second client opened the pipe";
  } catch (const SessionError& error) {
    EXPECT_EQ(std::string(error.what()),
              name_ + ": in use by another program (" + Win32::ErrorText(ERROR_PIPE_BUSY) + ")");
    EXPECT_EQ(error.Info().category, BLT_ERROR_PORT_IN_USE);
    EXPECT_EQ(error.Info().systemCode, static_cast<std::int32_t>(ERROR_PIPE_BUSY));
    EXPECT_FALSE(error.LineLost());
  }
}

TEST_F(OnNamedPipe, TheNextClientWaitsForAServerBetweenTwoClients) {
  Open().reset();  // the first client comes and goes
  // The server takes its next client only once it has seen the last one go, a while later.
  std::thread server([&] {
    EXPECT_TRUE(server_.ClientGone());
    std::this_thread::sleep_for(100ms);  // a server that is slow to take the next one
    server_.Disconnect();
    EXPECT_TRUE(server_.Accept());
  });
  std::unique_ptr<SerialPort> next;
  EXPECT_NO_THROW(next = std::make_unique<SerialPort>(name_, 115200));
  server.join();
}

TEST_F(OnNamedPipe, AnAbandonmentEndsAWaitingReadAndFreesThePipe) {
  LineRescue rescue;
  const auto port = Open(&rescue);
  std::future<void> read = std::async(std::launch::async, [&] {
    std::uint8_t buffer[16];
    port->Read(buffer, sizeof buffer, Clock::now() + 30s);
  });
  rescue.Abandon();
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready) << "the read waited on after the abandonment";
  try {
    read.get();
    ADD_FAILURE() << "the read returned after the abandonment";
  } catch (const SessionError& error) {
    EXPECT_STREQ(error.what(), (name_ + ": the port was abandoned (BltSessionAbandonPort)").c_str());
  }
  EXPECT_TRUE(port->Abandoned());
  EXPECT_TRUE(server_.ClientGone()) << "the abandonment closed the client's end";
  std::uint8_t byte = 0;
  EXPECT_THROW(port->Write(&byte, 1, Clock::now() + 1s), SessionError);
}

TEST(NamedPipeLine, APipeThatNoOneServesIsNamedWithTheSystemsText) {
  const std::string name = UniquePipeName();
  try {
    SerialPort port(name, 115200);
    FAIL() << name << " opened";
  } catch (const SessionError& error) {
    EXPECT_EQ(std::string(error.what()), name + ": " + Win32::ErrorText(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(error.Info().category, BLT_ERROR_PORT_NOT_FOUND);
    EXPECT_FALSE(error.LineLost());
  }
}

TEST(NamedPipeLine, APipeHasNoRateToRefuse) {
  const std::string name = UniquePipeName();
  PipeServer server(name);
  EXPECT_NO_THROW(SerialPort(name, 12345));
}

}  // namespace
