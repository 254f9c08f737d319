// The flash component: opens an XCP 1.0 bootloader session over RS-232 through the flash library, erases and
// programs every segment of an S-record firmware file, reports progress and logs every step and failure.
//
// The library keeps one session per process, so at most one NativeFlasher may hold a session at a time: the
// object that holds it is recorded, and InitializeBootloader on any other object is refused until the holder
// calls CloseBootloader or is destroyed. Operations are to be called one at a time (not enforced). A session
// ends only through CloseBootloader: dropping a connected object gives up its claim but leaves the library's
// session open (the next InitializeBootloader replaces it).
#pragma once

#include <cstdint>

#include "HostTypes.h"
#include "INativeFlashHandler.h"
#include "nativeflasher_export.h"

namespace Native {

class NATIVEFLASHER_API NativeFlasher : public Core::Hardware::INativeFlashHandler {
 public:
  NativeFlasher() = default;
  // Gives up this object's claim on the process's session; closes nothing.
  ~NativeFlasher() override;
  // Two copies would both believe they hold the one session.
  NativeFlasher(const NativeFlasher&) = delete;
  NativeFlasher& operator=(const NativeFlasher&) = delete;

  bool InitializeBootloader(Core::HostText comPort, Core::MessageCallback onMessage,
                            Core::MessageCallback onError) override;
  bool FlashFirmware(Core::HostText firmwareFilePath, Core::ProgressCallback onProgress,
                     Core::MessageCallback onMessage) override;
  bool CloseBootloader() override;

 private:
  // Session marker: 0 while this object has no started session, 1 once connected.
  std::uintptr_t m_hDevice = 0;
  // onMessage of the latest InitializeBootloader; kept, never invoked.
  Core::MessageCallback m_onMessage;
};

}  // namespace Native
