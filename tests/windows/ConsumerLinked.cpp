// A Windows host that links the component (its import library): consumer_linked PORT FIRMWARE. Run from the
// installed tree's bin folder, it loads the installed DLLs beside it.
#include <cstdio>

#include "ConsumerFlash.h"
#include "NativeFlasher.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT FIRMWARE\n", argv[0]);
    return 2;
  }
  Native::NativeFlasher flasher;
  return ConsumerTest::FlashAsHost(flasher, argv[1], argv[2]);
}
