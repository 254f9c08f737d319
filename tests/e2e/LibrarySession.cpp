#include "LibrarySession.h"

namespace E2e {

LibrarySession::LibrarySession(const std::string& port) : port_(port) {
  transport_.portName = port_.c_str();
  BltSessionInit(BLT_SESSION_XCP_V10, &settings_, BLT_TRANSPORT_XCP_V10_RS232, &transport_);
  started_ = BltSessionStart() == BLT_RESULT_OK;
}

LibrarySession::~LibrarySession() {
  Stop();
  BltSessionTerminate();
}

void LibrarySession::Stop() {
  if (!stopped_) {
    stopped_ = true;
    BltSessionStop();
  }
}

bool LibrarySession::Program(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  const auto length = static_cast<std::uint32_t>(data.size());
  return BltSessionClearMemory(address, length) == BLT_RESULT_OK &&
         BltSessionWriteData(address, length, data.data()) == BLT_RESULT_OK;
}

LibrarySession::Verified LibrarySession::Verify(std::uint32_t address,
                                                const std::vector<std::uint8_t>& data) {
  Verified verified;
  verified.ok =
      BltSessionVerifyData(address, static_cast<std::uint32_t>(data.size()), data.data()) == BLT_RESULT_OK;
  verified.error = BltSessionGetLastError();
  BltSessionGetVerifyReport(&verified.report);
  return verified;
}

}  // namespace E2e
