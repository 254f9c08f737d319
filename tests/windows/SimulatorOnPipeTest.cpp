// The simulated ECU on Windows (sim/LineEndpointWin32.cpp), serving its named pipe in this process to the
// session module's pipe line: CONNECT answered, the end of a session when the master closes, the pipe taken
// again by the next master, a second master refused while one holds it, a hang-up that loses the line and
// leaves the pipe to the next master, names of its own and names it cannot take, and a paced answer that
// never comes before the line could carry it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "EcuSimulator.h"
#include "FaultText.h"
#include "SerialPort.h"
#include "SessionError.h"

namespace {

using OpenBlt::Session::Clock;
using OpenBlt::Session::SerialPort;
using OpenBlt::Session::SessionError;
using namespace std::chrono_literals;

constexpr std::uint8_t kConnect[] = {0x02, 0xFF, 0x00};
constexpr std::uint8_t kGetStatus[] = {0x01, 0xFD};

// Sends a frame and reads until `expected` bytes have come or five seconds have passed.
std::vector<std::uint8_t> Exchange(SerialPort& port, const std::uint8_t* frame, std::size_t size,
                                   std::size_t expected) {
  EXPECT_TRUE(port.Write(frame, size, Clock::now() + 5s));
  std::vector<std::uint8_t> answer;
  const Clock::time_point deadline = Clock::now() + 5s;
  while (answer.size() < expected && Clock::now() < deadline) {
    std::uint8_t buffer[64];
    answer.insert(answer.end(), buffer, buffer + port.Read(buffer, sizeof buffer, deadline));
  }
  return answer;
}

// CONNECT's positive answer: LEN 8, then 0xFF.
bool Connects(SerialPort& port) {
  const std::vector<std::uint8_t> answer = Exchange(port, kConnect, sizeof kConnect, 9);
  return answer.size() == 9 && answer[0] == 0x08 && answer[1] == 0xFF;
}

Sim::Config WithFault(const char* text) {
  Sim::Config config;
  std::string error;
  config.faults.push_back(*Sim::ParseFault(text, error));
  return config;
}

TEST(SimulatorOnPipe, AnswersConnectAndTheSessionEndsWhenTheMasterCloses) {
  Sim::EcuSimulator ecu;
  ecu.Start();
  {
    SerialPort port(ecu.SlavePath(), 115200);
    EXPECT_TRUE(Connects(port));
  }
  EXPECT_TRUE(ecu.WaitForSessionEnd(5s)) << "the master's close ended nothing";
}

TEST(SimulatorOnPipe, EachNextMasterIsAnsweredOnTheSamePipe) {
  Sim::EcuSimulator ecu;
  ecu.Start();
  for (int master = 0; master < 3; ++master) {
    SerialPort port(ecu.SlavePath(), 115200);  // at once after the last one closed
    EXPECT_TRUE(Connects(port)) << "master " << master;
  }
}

TEST(SimulatorOnPipe, ASecondMasterIsRefusedWhileOneHoldsThePipe) {
  Sim::EcuSimulator ecu;
  ecu.Start();
  SerialPort first(ecu.SlavePath(), 115200);
  ASSERT_TRUE(Connects(first));
  try {
    SerialPort second(ecu.SlavePath(), 115200);
    FAIL() << "a second master opened the simulator's pipe";
  } catch (const SessionError& error) {
    EXPECT_EQ(std::string(error.what()).rfind(ecu.SlavePath() + ": in use by another program (", 0), 0u)
        << error.what();
  }
  EXPECT_TRUE(Connects(first)) << "the first master's line is still whole";
}

TEST(SimulatorOnPipe, AHangUpLosesTheLineAndLeavesThePipeToTheNextMaster) {
  Sim::EcuSimulator ecu(WithFault("hangup:2"));
  ecu.Start();
  {
    SerialPort port(ecu.SlavePath(), 115200);
    ASSERT_TRUE(Connects(port));
    try {
      Exchange(port, kGetStatus, sizeof kGetStatus, 1);  // the second frame: the line hangs up
      std::uint8_t byte = 0;
      port.Read(&byte, 1, Clock::now() + 5s);
      ADD_FAILURE() << "the line was still there after the hang-up";
    } catch (const SessionError& error) {
      EXPECT_TRUE(error.LineLost()) << error.what();
      EXPECT_EQ(std::string(error.what()).rfind(ecu.SlavePath() + ": the other end closed the pipe (", 0), 0u)
          << error.what();
    }
    EXPECT_TRUE(ecu.HungUp());
  }
  EXPECT_TRUE(ecu.LastError().empty()) << ecu.LastError();
  SerialPort next(ecu.SlavePath(), 115200);
  EXPECT_TRUE(Connects(next));
}

TEST(SimulatorOnPipe, NamesOfItsOwnDifferAndANameServedAlreadyIsRefused) {
  Sim::EcuSimulator first;
  first.Start();
  Sim::EcuSimulator second;
  second.Start();
  EXPECT_EQ(first.SlavePath().rfind("\\\\.\\pipe\\ecusim-", 0), 0u) << first.SlavePath();
  EXPECT_NE(first.SlavePath(), second.SlavePath());

  Sim::EcuSimulator named;
  named.Start("nf-sim-test-" + std::to_string(::GetCurrentProcessId()));
  EXPECT_EQ(named.SlavePath(), "\\\\.\\pipe\\nf-sim-test-" + std::to_string(::GetCurrentProcessId()));

  Sim::EcuSimulator same;
  try {
    same.Start(first.SlavePath());  // the whole name, prefix and all, is taken too
    FAIL() << "a second simulator served " << first.SlavePath();
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("another program serves a pipe of that name"), std::string::npos)
        << error.what();
  }
  Sim::EcuSimulator badlyNamed;
  EXPECT_THROW(badlyNamed.Start("two\\parts"), std::invalid_argument);
}

TEST(SimulatorOnPipe, APacedAnswerNeverComesBeforeTheLineCouldCarryIt) {
  Sim::Config config;
  config.baudRate = 115200;
  Sim::EcuSimulator ecu(config);
  ecu.Start();
  EXPECT_GT(ecu.InputLatency().count(), 0) << "the pipe's input latency was not measured";
  SerialPort port(ecu.SlavePath(), 115200);
  const Clock::time_point sent = Clock::now();
  ASSERT_TRUE(Connects(port));
  // Its nine bytes alone take 9 x 10 bit times at 115200 bit/s.
  EXPECT_GE(Clock::now() - sent, std::chrono::microseconds(9 * 10 * 1'000'000 / 115200));
}

}  // namespace
