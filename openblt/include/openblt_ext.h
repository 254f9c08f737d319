/* Extensions of the flash library's C interface: what this implementation offers beyond openblt.h.
 *
 * Code compiled against openblt.h alone cannot call these by accident; a host that includes this header
 * needs this library (or one that offers the same extensions) at link time.
 *
 * Threads: every function of the library, plain or extended, may be called from any thread; calls into one
 * module from several threads at once are serialised by that module's lock. BltSessionAbandonPort alone
 * takes no lock: it may also be called from a signal handler.
 * Texts: the text that BltFirmwareGetLastError or BltSessionGetLastError returns is the calling thread's own
 * copy of the module's last error, made under the module's lock (as libserialport's sp_last_error_message,
 * it is thread-specific). It stays valid, and unchanged, until the same thread calls the same function
 * again or ends, whatever other threads call meanwhile. Other texts the library hands out
 * (t_blt_verify_report.checksumName) are static. Segment data from BltFirmwareGetSegment stays valid until
 * the next BltFirmwareInit, BltFirmwareLoadFromFile or BltFirmwareTerminate. */
#ifndef OPENBLT_EXT_H
#define OPENBLT_EXT_H

#include "openblt.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The reason for the module's last failure as NUL-terminated text (file and line, device and errno text,
 * the XCP error); empty after a success. Never NULL. */
OPENBLT_API char const* BltFirmwareGetLastError(void);
OPENBLT_API char const* BltSessionGetLastError(void);

/* Reads `len` bytes of ECU memory at `address` into `data` (SET_MTA, then UPLOAD packets of at most
 * MAX_CTO - 1 bytes). Needs a started session. */
OPENBLT_API uint32_t BltSessionReadData(uint32_t address, uint32_t len, uint8_t* data);

/* BLT_RESULT_OK when the ECU holds the `len` bytes of `data` at `address`. Ends an open programming sequence
 * first (PROGRAM with no data, whose error answer, e.g. ERR_VERIFY, fails the verify); checks by
 * BUILD_CHECKSUM over blocks of at most 64 KiB where the ECU offers it, else by reading back. A checksum that
 * differs is asked again, then the block is read back; a difference read back is read once more and counts
 * only if it persists. On a difference the last error names the first differing address: "verify at
 * 0x08004123: expected 0x5A, read 0x5B"; an ECU that cannot be verified (ERR_PGM_ACTIVE, or neither
 * BUILD_CHECKSUM nor UPLOAD): "the ECU cannot be verified: ..." with the reason. A later
 * BltSessionClearMemory or BltSessionWriteData starts programming again (PROGRAM_START), so that a host may
 * flash again in the same session. BltSessionGetVerifyReport says how the verify went. */
OPENBLT_API uint32_t BltSessionVerifyData(uint32_t address, uint32_t len, uint8_t const* data);

/* How the last BltSessionVerifyData went. */
#define BLT_VERIFY_EQUAL (0u)      /* the ECU holds the data */
#define BLT_VERIFY_DIFFERS (1u)    /* a difference, confirmed by a second read */
#define BLT_VERIFY_IMPOSSIBLE (2u) /* the ECU cannot be verified (ERR_PGM_ACTIVE, neither command) */
#define BLT_VERIFY_FAILED (3u)     /* the verify itself failed: no answer, a lost line, a refused command */
typedef struct t_blt_verify_report {
  uint32_t outcome;          /* BLT_VERIFY_* */
  uint8_t checksumType;      /* BUILD_CHECKSUM TYPE used for the checksummed bytes; 0 where none was */
  char const* checksumName;  /* "CRC_32", ...; "" where none was; a static text */
  uint32_t checksummedBytes; /* bytes checked by checksum */
  uint32_t readBackBytes;    /* bytes checked by reading back */
  uint32_t mismatchAddress;  /* BLT_VERIFY_DIFFERS: the first differing address */
  uint8_t expected;          /* ... the byte of `data` there */
  uint8_t read;              /* ... the byte the ECU holds there */
} t_blt_verify_report;
/* Fills `report` (ignored when NULL) with the last verify's outcome and what it checked, up to where it
 * stopped. Before any verify, and after a verify refused before it began (no session, bad arguments):
 * BLT_VERIFY_FAILED with nothing checked. */
OPENBLT_API void BltSessionGetVerifyReport(t_blt_verify_report* report);

/* What the last BltSessionStop met. The reason is in BltSessionGetLastError. Kept until the next
 * BltSessionStop; BltSessionTerminate leaves it. */
#define BLT_STOP_OK (0u) /* nothing wrong */
#define BLT_STOP_END_REFUSED                                                       \
  (1u) /* the end of programming (PROGRAM with no data) failed, now or at a verify \
          since the last PROGRAM_START: an error answer such as ERR_VERIFY, no     \
          answer, a lost line. The image may be incomplete */
#define BLT_STOP_RESET_REFUSED (2u) /* the ECU answered the reset with an error: a warning */
OPENBLT_API uint32_t BltSessionGetStopResult(void);

/* For a process that must end at once (a second Ctrl-C), callable from a signal handler, also while another
 * call of the session module is running: puts the line's settings back and releases its exclusive use and
 * lock with async-signal-safe calls only, without the module's mutex. The session is gone afterwards: the
 * call that was running fails, later calls answer as without a session ("...: the port was abandoned"), and
 * BltSessionStart may start a new one. Does nothing without a started session. */
OPENBLT_API void BltSessionAbandonPort(void);

#ifdef __cplusplus
}
#endif

#endif /* OPENBLT_EXT_H */
