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
 * first (PROGRAM with no data, whose error answer, e.g. ERR_VERIFY, fails the verify): one that a
 * PROGRAM_CLEAR, PROGRAM or PROGRAM_MAX opened; a session that programmed nothing sends no PROGRAM with no
 * data, which a bootloader may take as a finished flash. Checks by BUILD_CHECKSUM over blocks of at most
 * 64 KiB where the ECU offers it, else by reading back, as the verify mode says (below). A checksum that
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
  uint32_t strength;         /* BLT_VERIFY_STRENGTH_*: how strongly the checked bytes were checked */
  uint32_t weakBytes;        /* of checksummedBytes, those checked by an additive checksum alone */
} t_blt_verify_report;
/* Strength: strong when every checked byte was read back or covered by a CRC; weak when some were covered
 * by an additive checksum (ADD_11 ... ADD_44) alone, where a bit set in one byte and cleared in another
 * cancel. */
#define BLT_VERIFY_STRENGTH_NONE (0u) /* nothing was checked */
#define BLT_VERIFY_STRENGTH_STRONG (1u)
#define BLT_VERIFY_STRENGTH_WEAK (2u)

/* The verify mode of the session module: how BltSessionVerifyData checks. Process-wide, kept across
 * sessions until set again; BLT_VERIFY_MODE_STRONG until then. */
/* Strong: by CRC where the ECU offers one; a block the ECU sums additively is read back; where it cannot be
 * read back, the verify is BLT_VERIFY_IMPOSSIBLE: "checked by ADD_11 checksum only: errors that cancel are
 * not caught". */
#define BLT_VERIFY_MODE_STRONG (0u)
#define BLT_VERIFY_MODE_CHECKSUM (1u) /* any checksum the ECU offers, additive ones too (then weak) */
#define BLT_VERIFY_MODE_READBACK (2u) /* every byte read back */
/* Precheck: whether the ECU already holds the data, so that a flash of it may be left out ("A session that
 * programmed nothing" of a host that flashes only what changed). As strong, but a checksum that differs ends
 * the verify at once as BLT_VERIFY_DIFFERS, without asking again and without reading back: a change is
 * flashed whatever it is. Such a difference names its block's start as mismatchAddress (expected and read
 * 0) and in the last error ("its CRC_32 checksum of 65536 bytes at 0x08004000 differs (...)"); a difference
 * found by reading back is confirmed and located as in strong. */
#define BLT_VERIFY_MODE_PRECHECK (3u)
/* BLT_RESULT_OK, or BLT_RESULT_ERROR_GENERIC for an unknown mode (the mode is then unchanged). The last
 * error is left as it is either way. */
OPENBLT_API uint32_t BltSessionSetVerifyMode(uint32_t mode);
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
/* A session that programmed nothing (no PROGRAM_CLEAR, PROGRAM or PROGRAM_MAX sent) stops with DISCONNECT,
 * without PROGRAM with no data and without PROGRAM_RESET, and whatever DISCONNECT brings: BLT_STOP_OK. */
OPENBLT_API uint32_t BltSessionGetStopResult(void);

/* For a process that must end at once (a second Ctrl-C), callable from a signal handler, also while another
 * call of the session module is running: puts the line's settings back and releases its exclusive use and
 * lock with async-signal-safe calls only, without the module's mutex. The session is gone afterwards: the
 * call that was running fails, later calls answer as without a session ("...: the port was abandoned"), and
 * BltSessionStart may start a new one. Does nothing without a started session. */
OPENBLT_API void BltSessionAbandonPort(void);

/* Failure categories: what kind of failure the module's last error is, beside the text. Programs decide from
 * these, people read the text; no program needs to look into the wording of a reason. The same thread and
 * lifetime rule as for the texts holds: the record is filled from the module's last error, under its lock. */
#define BLT_ERROR_NONE (0u) /* the last call succeeded (or nothing failed yet) */
/* Session module: the serial port. systemCode: errno, or on Windows GetLastError(). */
#define BLT_ERROR_PORT_NOT_FOUND (1u)     /* no such device (ENOENT, ENODEV, ENXIO; ERROR_FILE_NOT_FOUND) */
#define BLT_ERROR_PORT_IN_USE (2u)        /* in exclusive use or locked by another program */
#define BLT_ERROR_PORT_PERMISSION (3u)    /* permission denied */
#define BLT_ERROR_NOT_SERIAL_PORT (4u)    /* the name is not a serial line (ENOTTY, a FIFO, a file) */
#define BLT_ERROR_RATE_NOT_SUPPORTED (5u) /* the rate is not a standard one, or the device refuses it */
#define BLT_ERROR_PORT_FAILED (6u)        /* any other failure to open or set up the port */
#define BLT_ERROR_LINE_LOST (7u)          /* the line hung up or broke down (device gone, EIO) */
/* Session module: the ECU. detail: the XCP error code where the ECU answered with one. */
/* No answer, or an incomplete one, within the timeout (detail: the command that got none, e.g. 0xFF CONNECT,
 * 0xD1 PROGRAM_CLEAR). */
#define BLT_ERROR_NO_ANSWER (8u)
/* An error answer (detail: its code, e.g. 0x31 ERR_GENERIC); also a slave still busy after T7 (detail 0x10
 * ERR_CMD_BUSY), and an ECU that cannot be verified (detail: the code it refused with, e.g. 0x12
 * ERR_PGM_ACTIVE; BltSessionGetVerifyReport: BLT_VERIFY_IMPOSSIBLE). */
#define BLT_ERROR_ERROR_ANSWER (9u)
#define BLT_ERROR_MALFORMED_ANSWER (10u) /* an answer of the wrong length or form */
#define BLT_ERROR_NO_PROGRAMMING (11u)   /* the ECU offers no programming resource, or too small packets */
#define BLT_ERROR_ECU_LOCKED (12u)       /* programming is locked and no key source is given */
/* The key source failed: the library cannot be loaded (systemCode: GetLastError() on Windows), lacks a
 * function or PGM, or refuses the seed (detail: its return code); a callback refuses the seed or gives an
 * empty key. */
#define BLT_ERROR_KEY_LIBRARY (13u)
/* The ECU refused the key (detail 0x25 ERR_ACCESS_LOCKED; 0 where it answered the last UNLOCK but left
 * programming locked); never to be retried by itself: ECUs count wrong keys and may lock themselves for
 * good. */
#define BLT_ERROR_KEY_REFUSED (14u)
#define BLT_ERROR_STATE (15u) /* a call in the wrong state or with bad arguments (no session, ...) */
/* Firmware module. systemCode: errno or GetLastError() where the system failed. */
#define BLT_ERROR_FILE_NOT_FOUND (16u)   /* no such file */
#define BLT_ERROR_FILE_NOT_REGULAR (17u) /* a directory, a device, a FIFO */
#define BLT_ERROR_FILE_UNREADABLE (18u)  /* permission denied, or a read error */
#define BLT_ERROR_FILE_MALFORMED (19u)   /* a bad record (detail: its line number) */
#define BLT_ERROR_FILE_NO_DATA (20u)     /* no data record at all */
#define BLT_ERROR_FILE_TOO_LARGE (21u)   /* data past 0xFFFFFFFF, or more than memory holds */
/* Both modules. */
#define BLT_ERROR_INTERNAL (22u) /* out of memory, or anything unexpected */
/* Session module: BltSessionVerifyData found a difference, confirmed by a second read (detail: the first
 * differing address, as in the verify report). */
#define BLT_ERROR_VERIFY_DIFFERS (23u)

typedef struct t_blt_error_info {
  uint32_t category;  /* BLT_ERROR_* */
  int32_t systemCode; /* the system's error code (errno, GetLastError()); 0 where the system did not fail */
  /* the XCP error code of an error answer, the command that got no answer (BLT_ERROR_NO_ANSWER), the file's
   * line of a malformed record or of data past 0xFFFFFFFF, the first differing address of
   * BLT_ERROR_VERIFY_DIFFERS; else 0 */
  uint32_t detail;
} t_blt_error_info;

/* Fill `info` (ignored when NULL) with the structured form of the module's last error: BLT_ERROR_NONE with
 * zeros exactly when the matching Get*LastError text is empty. */
OPENBLT_API void BltFirmwareGetLastErrorInfo(t_blt_error_info* info);
OPENBLT_API void BltSessionGetLastErrorInfo(t_blt_error_info* info);
/* The category's name in lower case with dashes ("port-not-found", "error-answer"; "unknown" for a number
 * not listed above): a static text, for logs and machine-readable reports. */
OPENBLT_API char const* BltErrorCategoryName(uint32_t category);

/* A trace of the line: the hook is called for every XCP packet the session module sends or receives (the
 * packet without its LEN byte), with the microseconds since the BltSessionStart that opened the port. It is
 * called on the thread of the session call, under the module's lock: it must not call the session module.
 * NULL (the default) turns it off, at no cost. Process-wide; the context must stay valid until the hook is
 * replaced. */
#define BLT_TRACE_SENT (0u)
#define BLT_TRACE_RECEIVED (1u)
typedef void (*t_blt_trace_fn)(void* context, uint32_t direction, uint64_t microseconds,
                               uint8_t const* packet, uint32_t length);
OPENBLT_API void BltSessionSetTraceHook(t_blt_trace_fn hook, void* context);

/* The answer that the session module is waiting for now, for a host that must tell a person what an
 * interrupted call waits for (a Ctrl-C while the ECU is silent): the command sent, how long its answer is
 * waited for in all and how long it has been so far. Takes no lock: it may be called from any thread while a
 * session call runs, and from a signal handler. `command` is 0 while no answer is awaited. The CONNECT of a
 * start counts as one wait over all of its tries; a busy answer (ERR_CMD_BUSY) starts the wait anew for the
 * command sent again. */
typedef struct t_blt_awaited_answer {
  uint8_t command;    /* the XCP command code (0xD1 PROGRAM_CLEAR, ...), 0 for none */
  uint32_t timeoutMs; /* how long its answer is waited for */
  uint32_t waitedMs;  /* how long it has been waited for */
} t_blt_awaited_answer;
OPENBLT_API void BltSessionGetAwaitedAnswer(t_blt_awaited_answer* awaited);

/* The key source for an ECU whose programming is locked (GET_STATUS: PROTECTION bit PGM). BltSessionStart
 * then unlocks it before PROGRAM_START: GET_SEED (mode 0, then mode 1 for the rest of a seed longer than one
 * answer), the key from the source, UNLOCK (split over several packets for a long key), and the protection
 * checked after the last UNLOCK. The source is the session settings' seedKeyFile where it names a library,
 * else the process-wide source set here; without either a locked ECU fails the start (BLT_ERROR_ECU_LOCKED).
 * A key that the ECU refuses (ERR_ACCESS_LOCKED) fails the start at once with BLT_ERROR_KEY_REFUSED: no
 * other key is sent and nothing is retried, since ECUs count wrong keys and may lock themselves for good; a
 * host must not retry such a start by itself either.
 *
 * A key library offers the ASAM seed-and-key interface, with C linkage and the platform's default calling
 * convention: uint32_t XCP_GetAvailablePrivileges(uint8_t* availablePrivilege) and uint32_t
 * XCP_ComputeKeyFromSeed(uint8_t requestedPrivilege, uint8_t seedLength, uint8_t const* seed,
 * uint8_t* keyLength, uint8_t* key), with the return codes of t_blt_key_fn below. It is named by its path and
 * never searched for: on POSIX a name without a slash is refused (give ./libkey.so for one in the current
 * folder); on Windows the path is made absolute against the current folder and the DLL's own dependencies are
 * looked for in its folder and the system's only. It is loaded at BltSessionStart, before the port is opened
 * (every failure of it is BLT_ERROR_KEY_LIBRARY: it cannot be loaded, with the system's reason, and a 32-bit
 * DLL in a 64-bit program says so; a function is missing; XCP_GetAvailablePrivileges offers no PGM), kept for
 * later starts with the same path and released at BltSessionTerminate.
 *
 * The process-wide source is one at a time: a key library's path, or a key callback; setting one replaces
 * the other. BltSessionSetKeyLibrary copies `path`; NULL or an empty text sets no library (a callback set
 * before stays). It answers BLT_RESULT_OK, or BLT_RESULT_ERROR_GENERIC for a name that is not a path (on
 * POSIX a name without a slash), with the reason in BltSessionGetLastError and the source left as it was. */
OPENBLT_API uint32_t BltSessionSetKeyLibrary(char const* path);
/* A key callback, with the arguments and return codes of XCP_ComputeKeyFromSeed: `requestedPrivilege` is PGM
 * (0x10); on entry `*keyLength` is the size of `key`, on return the key's length; 0 when done, 1 privilege
 * not available, 2 invalid seed length, 3 key buffer too small. A result other than 0, and an empty key, fail
 * the start with BLT_ERROR_KEY_LIBRARY (detail: the result). It is called on the thread of BltSessionStart,
 * under the module's lock: it must not call the session module. The context must stay valid until the
 * callback is replaced. NULL sets no callback (a library path set before stays). */
typedef uint32_t (*t_blt_key_fn)(void* context, uint8_t requestedPrivilege, uint8_t seedLength,
                                 uint8_t const* seed, uint8_t* keyLength, uint8_t* key);
OPENBLT_API void BltSessionSetKeyCallback(t_blt_key_fn callback, void* context);

/* Where the file of the last successful BltFirmwareLoadFromFile has data records that overlap with different
 * data: 1, with the lowest address at which overlapping records differ in `*address`; 0 (and 0 in `*address`)
 * for a file without such records, after a failed load and before any. `address` may be NULL. Where records
 * overlap, the later one in the file wins, as an image written in file order would hold it; records that
 * overlap with the same data are no difference. A host may warn of it: two builds merged into one file, a
 * patch over an image. */
OPENBLT_API uint32_t BltFirmwareGetOverlap(uint32_t* address);

/* The version of these extensions that the library implements (BLT_EXT_VERSION of the header it was built
 * from). 3: BLT_VERIFY_MODE_PRECHECK, BltFirmwareGetOverlap, BltSessionGetAwaitedAnswer. */
#define BLT_EXT_VERSION (3u)
OPENBLT_API uint32_t BltExtVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* OPENBLT_EXT_H */
