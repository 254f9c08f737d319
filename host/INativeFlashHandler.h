// The interface through which a host drives a flash handler.
#pragma once

#include "HostTypes.h"

namespace Core::Hardware {

class INativeFlashHandler {
 public:
  virtual ~INativeFlashHandler() = default;

  virtual bool InitializeBootloader(Core::HostText comPort, Core::MessageCallback onMessage,
                                    Core::MessageCallback onError) = 0;
  virtual bool FlashFirmware(Core::HostText firmwareFilePath, Core::ProgressCallback onProgress,
                             Core::MessageCallback onMessage) = 0;
  virtual bool CloseBootloader() = 0;
};

}  // namespace Core::Hardware
