// The library's session module driven directly, without the component, against a simulated ECU: what the
// tests of verify strength and of a session that programmed nothing need. The settings are the component's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "openblt_ext.h"

namespace E2e {

class LibrarySession {
 public:
  // BltSessionInit and BltSessionStart on `port`; Started() says whether the start succeeded.
  explicit LibrarySession(const std::string& port);
  // BltSessionStop (unless Stop() was called) and BltSessionTerminate.
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  bool Started() const { return started_; }
  void Stop();

  // BltSessionClearMemory and BltSessionWriteData of `data` at `address`: true when both succeed.
  bool Program(std::uint32_t address, const std::vector<std::uint8_t>& data);

  // BltSessionVerifyData of `data` at `address`, with the report and the reason it left.
  struct Verified {
    bool ok = false;
    t_blt_verify_report report{};
    std::string error;
  };
  Verified Verify(std::uint32_t address, const std::vector<std::uint8_t>& data);

 private:
  std::string port_;
  t_blt_session_settings_xcp_v10 settings_{1000, 2000, 10000, 1000, 50, 2000, nullptr, 0};
  t_blt_transport_settings_xcp_v10_rs232 transport_{nullptr, 115200};
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace E2e
