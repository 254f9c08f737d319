// What a Windows host does with the component, however it got it (linked, or loaded with LoadLibraryW): it
// logs through AppLogger, flashes, and meets exceptions across the module boundary in both directions: the
// component's argument error caught by its type in the host, and the host's own exception from a callback
// carried back through the component.
#pragma once

#include <string>

#include "INativeFlashHandler.h"

namespace ConsumerTest {

// Flashes `firmware` through `flasher` on `port` and checks what the host saw; prints what failed. Returns
// the exit code: 0 when every step went as it should.
int FlashAsHost(Core::Hardware::INativeFlashHandler& flasher, const std::string& port,
                const std::string& firmware);

}  // namespace ConsumerTest
