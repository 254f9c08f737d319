// The Win32 serial port (SerialPortWin32.cpp) on a COM port that wine maps onto a simulated ECU's pty: the
// Linux side (with_ecu.py) starts the simulator and names the port in NF_TEST_PORT. Opening by both forms of
// the name, a command answered in full, a read that times out (never before its deadline), the settings put
// back when the port closes, and the failures: no such port, a device that is no serial port, a rate that is
// not a standard one, a name that is not text in the thread's code page, a peer that has gone.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "SerialPort.h"
#include "SessionError.h"
#include "Win32Error.h"

namespace {

using OpenBlt::Session::Clock;
using OpenBlt::Session::SerialPort;
using OpenBlt::Session::SessionError;

std::string TestPort() {
  const char* port = std::getenv("NF_TEST_PORT");
  return port != nullptr ? port : "";
}

class OnComPort : public testing::Test {
 protected:
  void SetUp() override {
    port_ = TestPort();
    if (port_.empty()) {
      GTEST_SKIP() << "NF_TEST_PORT names no COM port: run through with_ecu.py";
    }
  }

  // Sends CONNECT and reads its answer (LEN 8 and 8 bytes) until it is whole or 5 s have passed.
  static std::vector<std::uint8_t> Connect(SerialPort& port) {
    const std::uint8_t connect[] = {0x02, 0xFF, 0x00};
    EXPECT_TRUE(port.Write(connect, sizeof connect, Clock::now() + std::chrono::seconds(5)));
    std::vector<std::uint8_t> answer;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (answer.size() < 9 && Clock::now() < deadline) {
      std::uint8_t buffer[64];
      const std::size_t got = port.Read(buffer, sizeof buffer, deadline);
      answer.insert(answer.end(), buffer, buffer + got);
    }
    return answer;
  }

  std::string port_;
};

TEST_F(OnComPort, APlainNameOpensAndACommandIsAnsweredInFull) {
  SerialPort port(port_, 115200);
  EXPECT_EQ(port.Device(), port_);
  const std::vector<std::uint8_t> answer = Connect(port);
  ASSERT_EQ(answer.size(), 9u);
  EXPECT_EQ(answer[0], 0x08);
  EXPECT_EQ(answer[1], 0xFF) << "a positive answer to CONNECT";
}

TEST_F(OnComPort, TheDeviceNamespaceFormOpensTheSamePort) {
  SerialPort port("\\\\.\\" + port_, 115200);
  EXPECT_EQ(Connect(port).size(), 9u);
}

TEST_F(OnComPort, AReadWithNothingComingReturnsNothingAndNotBeforeItsDeadline) {
  SerialPort port(port_, 115200);
  std::uint8_t buffer[16];
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(50);
  EXPECT_EQ(port.Read(buffer, sizeof buffer, deadline), 0u);
  EXPECT_GE(Clock::now(), deadline);
}

TEST_F(OnComPort, InputLeftFromAnEarlierAnswerIsDiscarded) {
  SerialPort port(port_, 115200);
  // The simulator writes its answer in one piece: once its first byte is read, the other 8 wait in the port.
  const std::uint8_t connect[] = {0x02, 0xFF, 0x00};
  ASSERT_TRUE(port.Write(connect, sizeof connect, Clock::now() + std::chrono::seconds(5)));
  std::uint8_t first = 0;
  ASSERT_EQ(port.Read(&first, 1, Clock::now() + std::chrono::seconds(5)), 1u);
  EXPECT_EQ(first, 0x08);
  port.DiscardInput();
  const std::vector<std::uint8_t> answer = Connect(port);
  ASSERT_EQ(answer.size(), 9u) << "only the second answer, none of the first";
  EXPECT_EQ(answer[0], 0x08);
  EXPECT_EQ(answer[1], 0xFF);
}

TEST_F(OnComPort, ClosingPutsTheSettingsBackAsTheyWere) {
  const std::wstring path(L"\\\\.\\" + std::wstring(port_.begin(), port_.end()));
  const auto rate = [&]() -> std::optional<DWORD> {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return std::nullopt;
    }
    DCB settings{};
    settings.DCBlength = sizeof settings;
    const bool read = GetCommState(handle, &settings);
    CloseHandle(handle);
    return read ? std::optional<DWORD>(settings.BaudRate) : std::nullopt;
  };
  {
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << Win32::ErrorText(GetLastError());
    DCB settings{};
    settings.DCBlength = sizeof settings;
    ASSERT_TRUE(GetCommState(handle, &settings));
    settings.BaudRate = 9600;
    ASSERT_TRUE(SetCommState(handle, &settings));
    CloseHandle(handle);
  }
  ASSERT_EQ(rate(), 9600u);
  {
    SerialPort port(port_, 115200);
    EXPECT_EQ(Connect(port).size(), 9u);
  }
  EXPECT_EQ(rate(), 9600u) << "the port's rate as it was found";
}

TEST_F(OnComPort, APeerThatHasGoneLosesTheLineAtTheNextWrite) {
  SerialPort port(port_, 115200);
  ASSERT_EQ(Connect(port).size(), 9u);
  // PROGRAM_RESET ends the simulator's session, and the simulator then ends: its side of the pty closes.
  const std::uint8_t reset[] = {0x01, 0xCF};
  ASSERT_TRUE(port.Write(reset, sizeof reset, Clock::now() + std::chrono::seconds(5)));
  const std::uint8_t getStatus[] = {0x01, 0xFD};
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
  bool lost = false;
  while (!lost && Clock::now() < deadline) {
    try {
      port.Write(getStatus, sizeof getStatus, Clock::now() + std::chrono::seconds(1));
      std::uint8_t buffer[64];
      port.Read(buffer, sizeof buffer, Clock::now() + std::chrono::milliseconds(100));  // silence, to a read
    } catch (const SessionError& error) {
      lost = error.LineLost();
      EXPECT_EQ(std::string(error.what()).rfind(port_ + ": ", 0), 0u) << error.what();
    }
  }
  EXPECT_TRUE(lost) << "the line was still there 10 s after the simulator's end";
}

TEST(SerialPortWin32, AMissingPortSaysSoWithTheSystemsText) {
  try {
    SerialPort port("COM251", 115200);
    FAIL() << "COM251 opened";
  } catch (const SessionError& error) {
    EXPECT_EQ(std::string(error.what()), "COM251: " + Win32::ErrorText(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(error.LineLost());
  }
}

TEST(SerialPortWin32, ADeviceThatIsNoSerialPortIsRefused) {
  try {
    SerialPort port("NUL", 115200);
    FAIL() << "NUL opened as a serial port";
  } catch (const SessionError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("NUL: not a serial port (", 0), 0u) << error.what();
  }
}

TEST(SerialPortWin32, OnlyStandardRates) {
  try {
    SerialPort port("COM251", 12345);
    FAIL() << "a rate of 12345 bit/s was taken";
  } catch (const SessionError& error) {
    EXPECT_STREQ(error.what(), "COM251: unsupported baud rate 12345 bit/s (standard rates only)");
  }
}

TEST(SerialPortWin32, ANameThatIsNoTextInTheThreadsCodePageIsRefused) {
  // In code page 932 (Japanese) 0x81 begins a two-byte character: alone at the end it is no text, and the
  // port must not be opened under what a lenient conversion would make of it.
  const LCID previous = ::GetThreadLocale();
  ASSERT_TRUE(::SetThreadLocale(0x0411));
  try {
    SerialPort port("COM\x81", 115200);
    ADD_FAILURE() << "a name with a lone lead byte was opened";
  } catch (const SessionError& error) {
    EXPECT_STREQ(error.what(), "COM\x81: the name is not text in the thread's code page");
  }
  ::SetThreadLocale(previous);
}

TEST(SerialPortWin32, ANameIsNeeded) {
  try {
    SerialPort port("", 115200);
    FAIL() << "an empty name opened";
  } catch (const SessionError& error) {
    EXPECT_STREQ(error.what(), "no serial port named in the transport settings");
  }
}

}  // namespace
