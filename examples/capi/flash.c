/* Flashes and verifies an S-record file through the C interface: flash-c PORT FIRMWARE */
#include <stdio.h>
#include <string.h>

#include "nativeflasher_c.h"

/* ASCII arguments widened to UTF-16; a host with non-ASCII paths converts them properly (mbrtoc16). */
static size_t Widen(const char* text, uint16_t* out) {
  size_t n = strlen(text) < 511 ? strlen(text) : 511;
  for (size_t i = 0; i < n; ++i) {
    out[i] = (unsigned char)text[i];
  }
  return n;
}

static int Progress(void* context, int32_t percent) {
  (void)context;
  printf("progress %d%%\n", (int)percent);
  return 0; /* non-zero stops the flash */
}

int main(int argc, char** argv) {
  uint16_t port[512], firmware[512];
  if (argc != 3 || nf_version() != NF_VERSION) {
    fprintf(stderr, "usage: %s PORT FIRMWARE (interface version %d)\n", argv[0], NF_VERSION);
    return 2;
  }
  nf_flasher* flasher = nf_create();
  int result = nf_initialize_bootloader(flasher, port, Widen(argv[1], port), NULL, NULL, NULL, NULL);
  if (result == NF_TRUE) {
    result = nf_flash_firmware(flasher, firmware, Widen(argv[2], firmware), Progress, NULL, NULL, NULL,
                               NF_FLASH_VERIFY);
  }
  if (result != NF_TRUE) {
    fprintf(stderr, "failed (%d): %s (%s)\n", result, nf_last_error_message(flasher),
            nf_last_library_error(flasher));
  }
  const int closed = nf_close_bootloader(flasher); /* the ECU may still refuse the image here */
  if (closed != NF_TRUE) {
    fprintf(stderr, "close (%d): %s\n", closed, nf_last_error_message(flasher));
  }
  nf_destroy(flasher);
  return result == NF_TRUE && closed > 0 ? 0 : 1; /* NF_WARNING (2): closed, with a warning */
}
