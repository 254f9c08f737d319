// The ECU side of verify in nativeflash: the library's session, through BltSessionVerifyData with its report
// and BltSessionReadData.
#pragma once

#include "ImageVerify.h"

namespace Cli {

class SessionVerifyTarget final : public VerifyTarget {
 public:
  Result Verify(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) override;
  bool Read(std::uint32_t address, std::uint32_t length, std::uint8_t* data, std::string& reason) override;
};

}  // namespace Cli
