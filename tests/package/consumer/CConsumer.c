/* A C host of the installed C interface, through the project's include folder (NF_PROJECT_FOLDER_FORMS) or
 * the plain include form. Prints one line and exits 0 when the library is the one the header describes. */
#include <stdio.h>

#ifdef NF_PROJECT_FOLDER_FORMS
#include <nativeflasher/capi/nativeflasher_c.h>
#else
#include "nativeflasher_c.h"
#endif

int main(void) {
  nf_flasher* flasher = NULL;
  if (nf_version() != NF_VERSION) {
    printf("C consumer: the library has interface version %d, the header %d\n", nf_version(), NF_VERSION);
    return 1;
  }
  flasher = nf_create();
  if (flasher == NULL) {
    puts("C consumer: nf_create failed");
    return 1;
  }
  nf_destroy(flasher);
  printf("C consumer: interface version %d, a handle made and freed\n", NF_VERSION);
  return 0;
}
