// Fixture of the session tests: settings with short timeouts, the library's session set up on a peer's pty
// and torn down after every test, and helpers to read the wire as hex text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ErrorInfo.h"
#include "Ports.h"
#include "PtyPeer.h"
#include "TestData.h"
#include "openblt_ext.h"

namespace SessionTest {

// "F6 00 00 00 00 40 00 08"
std::string Hex(const Packet& packet);
std::vector<std::string> Hex(const std::vector<Packet>& packets);
// Packets that a started session has sent: CONNECT, GET_STATUS, PROGRAM_START.
std::vector<std::string> StartPackets(std::uint8_t connectMode = 0);
std::vector<std::string> Concat(std::vector<std::string> first, const std::vector<std::string>& second);

using TestSupport::Pattern;

class SessionFixture : public ::testing::Test {
 protected:
  // The process-wide settings of the module go back to their defaults for the next test.
  void TearDown() override {
    BltSessionTerminate();
    BltSessionSetVerifyMode(BLT_VERIFY_MODE_STRONG);
    BltSessionSetTraceHook(nullptr, nullptr);
  }

  void Init(const std::string& port, std::uint32_t baudRate = 115200);
  // Init and BltSessionStart; the result of the start.
  std::uint32_t Start(const std::string& port);
  static std::string LastError() { return BltSessionGetLastError(); }
  static TestSupport::ErrorInfo LastInfo() { return TestSupport::SessionErrorInfo(); }
  // Starts the session on `peer`'s pty; fails the test when the start fails.
  void StartOn(const PtyPeer& peer);
  // What `peer` received after the start sequence.
  static std::vector<std::string> AfterStart(const PtyPeer& peer);

  // T1, T3, T4, T5 250 ms; T6 100 ms; T7 250 ms: short for the tests that wait them out, long enough for a
  // loaded machine everywhere else (the peer answers at once, on a thread of its own).
  t_blt_session_settings_xcp_v10 settings_{250, 250, 250, 250, 100, 250, nullptr, 0};
  t_blt_transport_settings_xcp_v10_rs232 transport_{nullptr, 115200};
  std::string port_;
};

}  // namespace SessionTest
