/* Extensions of the flash library's C interface: what this implementation offers beyond openblt.h.
 *
 * Code compiled against openblt.h alone cannot call these by accident; a host that includes this header
 * needs this library (or one that offers the same extensions) at link time.
 *
 * Threads: every function of the library, plain or extended, may be called from any thread, one call at a
 * time per module; calls into one module from several threads at once are serialised by the module.
 * Texts: a last-error text stays valid until the next call into the same module, from any thread. Copy it
 * before calling the module again. */
#ifndef OPENBLT_EXT_H
#define OPENBLT_EXT_H

#include "openblt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The reason for the module's last failure as NUL-terminated text (file and line, device and errno text,
 * the XCP error); empty after a success. Never NULL. */
char const* BltFirmwareGetLastError(void);
char const* BltSessionGetLastError(void);

/* Reads `len` bytes of ECU memory at `address` into `data` (SET_MTA, then UPLOAD). */
uint32_t BltSessionReadData(uint32_t address, uint32_t len, uint8_t* data);

/* BLT_RESULT_OK when the ECU holds the `len` bytes of `data` at `address`. Ends an open programming sequence
 * first; checks by BUILD_CHECKSUM where the ECU offers it, else by reading back. On a difference the last
 * error names the first differing address: "verify at 0x08004123: expected 0x5A, read 0x5B"; an ECU that
 * cannot be verified: "the ECU cannot be verified: ...". A later BltSessionClearMemory or BltSessionWriteData
 * starts programming again. */
uint32_t BltSessionVerifyData(uint32_t address, uint32_t len, uint8_t const* data);

/* What the last BltSessionStop met. The reason is in BltSessionGetLastError. */
#define BLT_STOP_OK (0u)            /* nothing wrong */
#define BLT_STOP_END_REFUSED (1u)   /* the ECU refused the end of programming: the image may be incomplete */
#define BLT_STOP_RESET_REFUSED (2u) /* the ECU answered the reset with an error: a warning */
uint32_t BltSessionGetStopResult(void);

/* For a process that must end at once (a second Ctrl-C), callable from a signal handler: puts the line's
 * settings back and releases its exclusive use and lock with async-signal-safe calls only. The session is
 * gone afterwards. */
void BltSessionAbandonPort(void);

#ifdef __cplusplus
}
#endif

#endif /* OPENBLT_EXT_H */
