/* A shim that tests/windows/shared_user_data.py preloads into wine: in a process that runs with address-space
   randomisation (its personality lacks ADDR_NO_RANDOMIZE) it occupies the page at 0x7ffe0000, where wine maps
   its shared user data, as a randomised heap now and then does; in one without randomisation it does
   nothing. */
#define _GNU_SOURCE
#include <sys/mman.h>
#include <sys/personality.h>

__attribute__((constructor)) static void OccupySharedUserData(void) {
  if ((personality(0xffffffff) & ADDR_NO_RANDOMIZE) == 0) {
    mmap((void*)0x7ffe0000, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  }
}
