// The ECU side of verify in a job: the library's session, through BltSessionVerifyData with its report and
// BltSessionReadData. The library's result code and its report must agree; where they do not, the chunk is
// Internal, never Equal.
#pragma once

#include "ImageVerify.h"

namespace FlashJob {

class SessionVerifyTarget final : public VerifyTarget {
 public:
  Result Verify(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) override;
  bool Read(std::uint32_t address, std::uint32_t length, std::uint8_t* data, LibraryError& error) override;
};

}  // namespace FlashJob
