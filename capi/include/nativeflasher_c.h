/* C interface of the flash component (Native::NativeFlasher), for hosts built with other compilers and in
 * other languages: C, Python (ctypes), C# (P/Invoke). C11, no C++ types; the library is libnativeflasher_c.
 *
 * Handles. nf_create() makes an opaque nf_flasher, nf_destroy() ends it. A handle runs the component's three
 * operations with their meaning unchanged: nf_initialize_bootloader() opens the XCP session on a serial port,
 * nf_flash_firmware() erases and programs every segment of an S-record file, nf_close_bootloader() ends the
 * session and releases the port and the loaded firmware. nf_destroy() of a handle that holds a session closes
 * it first, so a host that forgets nf_close_bootloader() does not leave the port taken.
 *
 * The flash job. Every operation runs the flash job that nativeflash runs too (the project's flashjob/): the
 * file is loaded and checked before anything is programmed, the image programmed is the one that was checked
 * (a file changed in between is never programmed), verify compares every byte of that image with the ECU's
 * memory, and the stop's result is read at the close. nf_run_job() runs the whole job in one call (start
 * with a wait, flash, verify, close) and fills a result record (nf_job_result) for it; the Python and .NET
 * packages build their one-call flash on it. nf_get_job_result() gives the same record for the handle's last
 * call of any kind: the outcome, the phase it ended in, the flash library's failure category, system code and
 * detail, and the texts.
 *
 * Verify. A result of 1 from nf_flash_firmware() means more than "every block was accepted": after
 * programming, nf_flash_firmware() has the ECU check every byte of the image, strongly by default (by a CRC
 * where the ECU offers one, else by reading back: an additive checksum alone, where two errors can cancel, is
 * not enough), and returns 1 only when all of them are equal and confirmed. Another verify mode is a flag
 * (NF_FLASH_VERIFY_CHECKSUM, NF_FLASH_VERIFY_READBACK); a host that wants to skip verify says so
 * (NF_FLASH_SKIP_VERIFY); it may then call nf_verify_firmware() or nf_verify_firmware_ex(), with address
 * ranges to leave out (memory the ECU itself changes after programming, say), at any time until
 * nf_close_bootloader(). Ranges that leave no byte of the image to check, or run past 0xFFFFFFFF, are
 * refused (NF_ERROR_ARGUMENT): a verify of nothing is no verify. So a host that flashes through this
 * interface is never told "true" about memory that was not checked, unless it chose to skip verify.
 * nf_get_verify_report() says how a verify checked: the checksum the ECU offered, the bytes it confirmed by
 * checksum and by reading back, or the first difference; nf_job_result adds the mode and the strength.
 *
 * Progress. The callbacks of the first version (nf_progress_fn) hear the component's percentages while it
 * erases and programs, as before. The extended callback (nf_progress_ex_fn, of the calls whose names end in
 * _ex, and of nf_start_bootloader() and nf_run_job()) hears one event (nf_progress) for every phase: between
 * start tries and while a device node is awaited (phase connecting), after every block erased and
 * programmed, and after every verify chunk (at most 8 KiB), with the bytes done and in all of the phase and
 * the whole call's fraction weighted by bytes. Returning non-zero from either stops the call there
 * (NF_ERROR_STOPPED).
 *
 * Results. Every operation returns an int: NF_TRUE (1), NF_FALSE (0, the component's "false": a refused
 * session, a missing or corrupt file, an erase or program error, each logged by the component), or one of the
 * negative NF_ERROR_* codes below. After every call, nf_last_error_message() tells what failed (the argument
 * error's message, the component's error log line, the verify difference; empty after NF_TRUE),
 * nf_last_library_error() the flash library's own reason, where it gave one ("/dev/ttyUSB9: No such file or
 * directory", "bad.srec: line 2: checksum 0xC3, expected 0x8A"), and nf_get_job_result() the structured
 * record: a host decides from the outcome and the category (NF_CATEGORY_*), never from the wording of a text.
 *
 * Closing. The end of a session is where an ECU may still refuse the image: the end of programming (PROGRAM
 * with no data) makes it finish what it buffered, and it may answer with an error (ERR_VERIFY, say). The
 * component's CloseBootloader cannot say so (it is always "true"); nf_close_bootloader() does:
 * NF_ERROR_END_REFUSED when the ECU refused the end of programming, now or at a verify since programming
 * began (a failure: the image may be incomplete; flash again), NF_WARNING (2) when only the reset that starts
 * the application was answered with an error. The session is closed and the port released in every case; the
 * text is in nf_last_error_message(), the library's reason in nf_last_library_error(), and the log has it as
 * an Error or a Warning entry (operation "CloseBootloader"). A host that tests for NF_TRUE takes the warning
 * for a failure, one that tests for a negative result for a success: both see that something happened.
 * nf_destroy() cannot answer: it logs the same entries. A host that must know closes before it destroys.
 *
 * Texts. Host texts are UTF-16 code units with an explicit length in code units (not NUL-terminated); a NULL
 * pointer is an absent text, which the component refuses with NF_ERROR_ARGUMENT_NULL. They are converted to
 * the narrow text the library takes as the component does (the codeset of the calling thread's locale; UTF-8
 * in the C/POSIX locale). Texts handed to callbacks are valid only during the callback.
 *
 * Callbacks are called synchronously, on the calling thread, during the call that was given them. They must
 * return normally: no C++ exception, longjmp or other unwinding may pass through this library. A progress
 * callback returning non-zero stops the flash at the next block (NF_ERROR_STOPPED). The two callbacks of
 * nf_initialize_bootloader() are kept by the handle until the next nf_initialize_bootloader() or
 * nf_destroy(), and this version never calls them (the component reports through its log); their contexts
 * must stay valid for that long.
 *
 * Threads and sessions. The flash library keeps one session per process, so at most one handle may hold a
 * session at a time (another handle's nf_initialize_bootloader() is refused: NF_FALSE). Calls on one handle
 * are made one at a time; a call on a handle that is already inside a call (from another thread, or from one
 * of its own callbacks) returns NF_ERROR_MISUSE and does nothing. The nf_last_* texts belong to the handle
 * and stay valid until the next call on that handle.
 *
 * Seed and key. An ECU whose programming is locked is unlocked at the start of the session with a key that a
 * process-wide key source computes from the ECU's seed: a key library of the ECU maker (the ASAM seed-and-key
 * interface) named by its path, nf_set_key_library(), or a key callback of the host's, nf_set_key_callback().
 * One source at a time: setting one replaces the other. Every start from then on uses it. Without one, a
 * locked ECU fails the start (NF_CATEGORY_ECU_LOCKED); a source that fails is NF_CATEGORY_KEY_LIBRARY; a key
 * that the ECU refuses is NF_CATEGORY_KEY_REFUSED after that one key: ECUs count wrong keys and may lock
 * themselves for good, so nothing here tries again (not even nf_start_bootloader()'s wait), and a host must
 * not either.
 *
 * Logging. The component logs through AppLogger, a process-wide facility. For a C host its one instance lives
 * inside libnativeflasher_c (linked in statically, with the component and the flash library, none of them
 * exported): nf_set_log_sink() receives every entry it writes. After every failure for which the flash
 * library gave a reason, the interface itself adds an entry of its own right after the component's (level
 * NF_LOG_ERROR, source "nativeflasher_c", the call's operation, the message "reason: " and the reason), so
 * that a host with only a log sink learns why ("reason: /dev/ttyUSB9: No such file or directory"). A process
 * that also links the C++ component or the flash library by other means has a second, separate AppLogger and
 * library state that this interface does not see.
 *
 * For the packages over this interface (Python, .NET), what they can use: the result codes and
 * nf_last_error_message() for the exception's message; nf_get_job_result() after any failed call for the
 * reason (its `reason`, also nf_last_library_error()) and the category (`category`, NF_CATEGORY_*, named by
 * nf_category_name()) as properties, and the outcome (NF_OUTCOME_*) for the exception's type; the verify mode
 * as a parameter (NF_FLASH_VERIFY_* flags, the mode of nf_verify_firmware_ex()); NF_ERROR_ARGUMENT for skip
 * ranges that leave nothing to verify (ValueError, ArgumentException); NF_ERROR_UNVERIFIABLE for an ECU
 * checked by an additive checksum only in mode strong; nf_run_job() for a one-call flash with progress
 * through every phase, and its kinds (nf_job_options.kind: a verify only, a flash only if changed, with
 * their outcomes NF_OUTCOME_EQUAL, _DIFFERENT and _ALREADY_ON_ECU; nf_progress.precheck for the comparison
 * before such a flash); nf_set_key_library() and nf_set_key_callback() for a protected ECU (a callback in the
 * host's language behind one trampoline). Every record that may grow starts with its size (`size`): the host
 * sets it to sizeof of its header's record, the library reads and fills no more than that, so that a host and
 * a library of different versions agree on the fields both know. */
#ifndef NATIVEFLASHER_C_H
#define NATIVEFLASHER_C_H

#include <stddef.h>
#include <stdint.h>

#include "nativeflasher_c_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The interface version this header describes; nf_version() tells the one of the loaded library. It grows
 * with every change of a declaration or a record's layout here; a host compares the two before any call. */
#define NF_VERSION 3

/* Results. */
#define NF_TRUE 1
#define NF_FALSE 0
#define NF_WARNING 2 /* done, but with a warning in nf_last_error_message(); only nf_close_bootloader() */
#define NF_ERROR_ARGUMENT_NULL (-1) /* an absent text: "NULLPTR is not supported for this conversion." */
#define NF_ERROR_ARGUMENT (-2)      /* a text that cannot be converted to the library's narrow text */
#define NF_ERROR_ARGUMENT_OUT_OF_RANGE (-3) /* a text whose narrow form exceeds INT_MAX bytes */
#define NF_ERROR_STOPPED (-4)               /* the host's progress callback stopped the flash */
#define NF_ERROR_VERIFY_MISMATCH (-5)       /* verify: the ECU's memory differs from the firmware */
#define NF_ERROR_UNVERIFIABLE (-6) /* verify: this ECU cannot be verified (no checksum, no read-back) */
#define NF_ERROR_INTERNAL (-7)     /* out of memory, or anything unexpected inside this library */
#define NF_ERROR_MISUSE (-8)       /* a NULL handle or record, unknown flags, or a call during a call */
#define NF_ERROR_END_REFUSED (-9)  /* close: the ECU refused the end of programming (see Closing) */

typedef struct nf_flasher nf_flasher;

/* A message for the host: `length` UTF-16 code units at `text`. */
typedef void (*nf_message_fn)(void* context, const uint16_t* text, size_t length);
/* A percentage (0 to 50 erasing, 50 to 100 programming). Return 0 to go on, anything else to stop. */
typedef int (*nf_progress_fn)(void* context, int32_t percent);

/* Phases of a job (nf_progress, nf_job_result). */
#define NF_PHASE_CHECKING 0   /* the file is loaded and checked, or the loaded image compared with it */
#define NF_PHASE_CONNECTING 1 /* the start of the session, with its tries */
#define NF_PHASE_ERASING 2
#define NF_PHASE_PROGRAMMING 3
#define NF_PHASE_VERIFYING 4
#define NF_PHASE_CLOSING 5

/* One progress event of the extended callback. Valid only during the callback. */
typedef struct nf_progress {
  uint32_t size;       /* sizeof(nf_progress) of the library: fields past it are not there */
  int32_t phase;       /* NF_PHASE_* */
  uint64_t bytesDone;  /* of the phase */
  uint64_t bytesTotal; /* of the phase */
  double overall;  /* 0 to 1: the call's bytes done in all of its phases (erasing, programming, verifying) */
  int32_t percent; /* erasing, programming: the component's percentage (0 to 100); -1 in other phases */
  uint32_t tries;  /* connecting: start tries so far */
  int64_t millisecondsLeft; /* connecting with a wait: the time left; -1 without a wait */
  int32_t deviceMissing;    /* connecting: 1 while the device node is not there (yet) */
  /* verifying: 1 during the comparison before an NF_JOB_IF_CHANGED job's flash, 0 for a verify */
  int32_t precheck;
} nf_progress;

/* The extended progress callback. Return 0 to go on, anything else to stop the call there. */
typedef int (*nf_progress_ex_fn)(void* context, const nf_progress* progress);

/* The version of the loaded library's interface (NF_VERSION of the header it was built from). */
NF_C_API int nf_version(void);

/* A new handle without a session, or NULL when memory runs out. */
NF_C_API nf_flasher* nf_create(void);
/* Closes the handle's session, if it holds one (as nf_close_bootloader() does: its log lines are written),
 * and frees the handle. NULL is ignored. Not to be called during a call on the same handle. */
NF_C_API void nf_destroy(nf_flasher* flasher);

/* Opens the XCP session on the serial port `comPort` (e.g. u"/dev/ttyUSB0", u"COM3"). NF_TRUE when connected;
 * NF_FALSE when refused (this or another handle holds a session, or the ECU did not answer: see
 * nf_last_library_error()). `onMessage` and `onError` may be NULL. */
NF_C_API int nf_initialize_bootloader(nf_flasher* flasher, const uint16_t* comPort, size_t comPortLength,
                                      nf_message_fn onMessage, void* onMessageContext, nf_message_fn onError,
                                      void* onErrorContext);

/* Verify modes (nf_verify_firmware_ex(), nf_job_options). */
#define NF_VERIFY_MODE_STRONG \
  0u /* by CRC where the ECU offers one, else read back; never an additive sum alone */
#define NF_VERIFY_MODE_CHECKSUM 1u /* any checksum the ECU offers, additive ones too (weak): faster */
#define NF_VERIFY_MODE_READBACK 2u /* every byte read back: about as long as programming took */
#define NF_VERIFY_MODE_NONE 3u     /* no verify */

/* Flags of nf_flash_firmware() and nf_flash_firmware_ex(): at most one of them. */
#define NF_FLASH_VERIFY 0u /* verify every byte of the image after programming, strongly (the default) */
#define NF_FLASH_SKIP_VERIFY 0x1u /* do not verify: NF_TRUE then means only that every block was accepted */
#define NF_FLASH_VERIFY_CHECKSUM 0x2u /* verify in mode checksum: an additive sum is accepted (weak) */
#define NF_FLASH_VERIFY_READBACK 0x4u /* verify in mode readback: every byte read back */

/* Checks the S-record file `firmwareFilePath` (loaded through the flash library before anything is erased),
 * then has the component erase and program every segment of it over the handle's session, then (unless
 * NF_FLASH_SKIP_VERIFY) verifies the image as nf_verify_firmware_ex() with no skipped range does, in the mode
 * the flags name (strong by default). At the component's first progress report, after its own load of the
 * file and before any erase, the image it loaded is compared with the one checked: a file changed in between
 * is not programmed (NF_FALSE, "the file changed while it was being flashed"). `onProgress` hears 0 when
 * erasing begins, the percentage after every block and 100 once more at the end of programming,
 * `onMessage` "Programming complete." once programming is done; either may be NULL. Verify reports no
 * progress to `onProgress` (nf_flash_firmware_ex() reports it); the verify report is reset to
 * NF_VERIFY_NOT_RUN when the call begins. NF_TRUE: flashed (and verified); NF_FALSE: the file was refused or
 * changed, the component refused or failed, or verify could not run; NF_ERROR_VERIFY_MISMATCH,
 * NF_ERROR_UNVERIFIABLE: programmed, but verify found a difference or cannot check this ECU as the mode asks
 * (in mode strong also: only an additive checksum, "checked by ADD_11 checksum only: errors that cancel are
 * not caught"); NF_ERROR_INTERNAL: programmed, but the library answered verify "equal" without confirming
 * every byte (see nf_verify_firmware()); NF_ERROR_STOPPED: `onProgress` returned non-zero (the flash stopped
 * there, nothing is undone); NF_ERROR_ARGUMENT*: the path; NF_ERROR_MISUSE: unknown or conflicting flags. */
NF_C_API int nf_flash_firmware(nf_flasher* flasher, const uint16_t* firmwareFilePath,
                               size_t firmwareFilePathLength, nf_progress_fn onProgress,
                               void* onProgressContext, nf_message_fn onMessage, void* onMessageContext,
                               uint32_t flags);

/* nf_flash_firmware() with the extended progress: every block, then every verify chunk. */
NF_C_API int nf_flash_firmware_ex(nf_flasher* flasher, const uint16_t* firmwareFilePath,
                                  size_t firmwareFilePathLength, nf_progress_ex_fn onProgress,
                                  void* onProgressContext, nf_message_fn onMessage, void* onMessageContext,
                                  uint32_t flags);

/* Opens the XCP session on `comPort` as nf_initialize_bootloader() does, trying again and again for up to
 * `waitMilliseconds` (below 0: one try, as nf_initialize_bootloader()): a device node that is not there is
 * waited for, a try that failed for a reason that can pass (no answer yet, the line lost or the device gone
 * during the try, permission denied on a node that has just appeared) is followed by the next, any other
 * reason ends the wait at once. `onProgress` (may be NULL) is called between tries and while the node is
 * awaited (phase connecting, with the tries and the time left); non-zero stops the wait (NF_ERROR_STOPPED).
 * NF_TRUE: connected; NF_FALSE: refused, or the time ran out (nf_get_job_result(): tries, timedOut,
 * deviceMissing, the last try's category and reason). */
NF_C_API int nf_start_bootloader(nf_flasher* flasher, const uint16_t* comPort, size_t comPortLength,
                                 int64_t waitMilliseconds, nf_progress_ex_fn onProgress,
                                 void* onProgressContext);

/* An address range: `length` bytes from `address`. */
typedef struct nf_range {
  uint32_t address;
  uint32_t length;
} nf_range;

/* Has the ECU check every byte of the image that the handle's last nf_flash_firmware() checked and
 * programmed, except those inside one of the `skipRangeCount` ranges at `skipRanges` (NULL when the count
 * is 0), in chunks of at most 8 KiB through the flash library, strongly (NF_VERIFY_MODE_STRONG). Callable
 * between nf_flash_firmware() and nf_close_bootloader(), as often as the host likes; it ends an open
 * programming sequence, and a later nf_flash_firmware() starts a new one. Verify stops at the first chunk
 * that is not equal. NF_TRUE: every checked byte is equal, and the library confirmed each one (by checksum or
 * read back: nf_get_verify_report() says how many of each); NF_ERROR_VERIFY_MISMATCH: the first difference is
 * in the report and the message ("Verify of segment 0 failed at 0x08004123: expected 0x5A, read 0x5B");
 * NF_ERROR_UNVERIFIABLE: the ECU cannot be verified as the mode asks (neither BUILD_CHECKSUM nor UPLOAD in
 * this state; in mode strong an additive checksum alone); NF_ERROR_ARGUMENT: ranges that leave no byte of the
 * image to check, or run past 0xFFFFFFFF; NF_FALSE: no session, no firmware flashed, or the library failed (a
 * timeout, a hang-up, a refused end of programming: see nf_last_library_error()); NF_ERROR_INTERNAL: the
 * library answered "equal" without confirming every byte it was given, or contradicted itself (never "true"
 * for such a verify). */
NF_C_API int nf_verify_firmware(nf_flasher* flasher, const nf_range* skipRanges, size_t skipRangeCount);

/* nf_verify_firmware() in the verify mode `mode` (NF_VERIFY_MODE_STRONG, _CHECKSUM or _READBACK; _NONE is
 * NF_ERROR_MISUSE), with the extended progress after every chunk (`onProgress` may be NULL). */
NF_C_API int nf_verify_firmware_ex(nf_flasher* flasher, uint32_t mode, const nf_range* skipRanges,
                                   size_t skipRangeCount, nf_progress_ex_fn onProgress,
                                   void* onProgressContext);

/* How the last verify on the handle went (by nf_verify_firmware() or inside nf_flash_firmware()). */
#define NF_VERIFY_NOT_RUN 0    /* no verify since the handle's last nf_initialize_bootloader() or load */
#define NF_VERIFY_EQUAL 1      /* every checked byte is equal */
#define NF_VERIFY_DIFFERS 2    /* differenceAddress, expected, read: the first differing byte */
#define NF_VERIFY_IMPOSSIBLE 3 /* the ECU cannot be verified */
#define NF_VERIFY_FAILED 4     /* the library failed before an answer: see nf_last_library_error() */

/* How a verify checked, as the flash library reports it (BltSessionGetVerifyReport), summed over the
 * segments: up to where it stopped when it did not end equal. */
typedef struct nf_verify_report {
  int32_t outcome;            /* NF_VERIFY_* */
  uint32_t segmentCount;      /* segments of the loaded firmware */
  uint64_t bytesChecked;      /* bytes the ECU confirmed: bytesByChecksum + bytesReadBack */
  uint64_t bytesSkipped;      /* bytes of the firmware inside the skipped ranges */
  uint64_t bytesByChecksum;   /* ... confirmed by BUILD_CHECKSUM */
  uint64_t bytesReadBack;     /* ... confirmed by reading them back (UPLOAD) */
  uint32_t differenceAddress; /* NF_VERIFY_DIFFERS: the first differing address */
  uint8_t expected;           /* NF_VERIFY_DIFFERS: the firmware's byte there */
  uint8_t read;               /* NF_VERIFY_DIFFERS: the ECU's byte there */
  uint8_t checksumType;       /* the BUILD_CHECKSUM TYPE used (0x09 for CRC_32, ...); 0 where none was */
  uint8_t reserved;
  char checksumName[16]; /* its name, NUL-terminated: "CRC_32", "ADD_44", ...; "" where none was */
} nf_verify_report;

/* Copies the handle's last verify report into `report`. NF_TRUE, or NF_ERROR_MISUSE for a NULL argument. */
NF_C_API int nf_get_verify_report(const nf_flasher* flasher, nf_verify_report* report);

/* Ends the handle's session, if it has one: stops and terminates the library's session and releases the
 * loaded firmware and the port (see "Closing" above). NF_TRUE: closed, or there was no session;
 * NF_ERROR_END_REFUSED: closed, but the ECU refused the end of programming (the library's stop result 1);
 * NF_WARNING: closed, but the ECU answered the reset with an error (stop result 2);
 * NF_ERROR_MISUSE: a NULL handle or a call during a call. */
NF_C_API int nf_close_bootloader(nf_flasher* flasher);

/* What the handle's last call failed at, as UTF-8 (NUL-terminated) or UTF-16 (`*length` code units, also
 * NUL-terminated; `length` may be NULL); empty after NF_TRUE. Never NULL (for a NULL handle: a text that says
 * so). Valid until the next call on the handle. */
NF_C_API const char* nf_last_error_message(const nf_flasher* flasher);
NF_C_API const uint16_t* nf_last_error_message_utf16(const nf_flasher* flasher, size_t* length);
/* The flash library's reason for the handle's last failure (its session or firmware module's last error,
 * copied when the call failed), UTF-8, NUL-terminated; empty when the library gave none. Never NULL; valid
 * until the next call on the handle. */
NF_C_API const char* nf_last_library_error(const nf_flasher* flasher);

/* Failure categories of the flash library (its BLT_ERROR_* of openblt_ext.h, the same numbers): what kind of
 * failure the library reported, beside its reason text. */
#define NF_CATEGORY_NONE 0u /* the library reported no failure */
#define NF_CATEGORY_PORT_NOT_FOUND 1u
#define NF_CATEGORY_PORT_IN_USE 2u
#define NF_CATEGORY_PORT_PERMISSION 3u
#define NF_CATEGORY_NOT_SERIAL_PORT 4u
#define NF_CATEGORY_RATE_NOT_SUPPORTED 5u
#define NF_CATEGORY_PORT_FAILED 6u
#define NF_CATEGORY_LINE_LOST 7u
#define NF_CATEGORY_NO_ANSWER 8u
#define NF_CATEGORY_ERROR_ANSWER 9u /* detail: the XCP error code */
#define NF_CATEGORY_MALFORMED_ANSWER 10u
#define NF_CATEGORY_NO_PROGRAMMING 11u
#define NF_CATEGORY_ECU_LOCKED 12u
#define NF_CATEGORY_KEY_LIBRARY 13u
#define NF_CATEGORY_KEY_REFUSED 14u
#define NF_CATEGORY_STATE 15u
#define NF_CATEGORY_FILE_NOT_FOUND 16u
#define NF_CATEGORY_FILE_NOT_REGULAR 17u
#define NF_CATEGORY_FILE_UNREADABLE 18u
#define NF_CATEGORY_FILE_MALFORMED 19u /* detail: the file's line */
#define NF_CATEGORY_FILE_NO_DATA 20u
#define NF_CATEGORY_FILE_TOO_LARGE 21u
#define NF_CATEGORY_INTERNAL 22u
#define NF_CATEGORY_VERIFY_DIFFERS 23u /* verify found a difference (detail: its address) */

/* The category's name in lower case with dashes ("port-not-found", "error-answer"; "unknown" for a number not
 * listed): a static text. */
NF_C_API const char* nf_category_name(uint32_t category);

/* Outcomes of a job or of a call (nf_job_result). Later versions add outcomes: a host treats one it does not
 * know as a failure. */
#define NF_OUTCOME_FLASHED 0              /* programmed, verified as the mode asks (or not, mode none) */
#define NF_OUTCOME_FLASHED_WITH_WARNING 1 /* ... the ECU answered the reset with an error */
#define NF_OUTCOME_ALREADY_ON_ECU 2       /* the ECU already held the image: nothing programmed */
#define NF_OUTCOME_EQUAL 3                /* a verify-only job: the ECU holds the image */
#define NF_OUTCOME_DIFFERENT 4            /* a verify-only job: it does not */
#define NF_OUTCOME_CANNOT_CONNECT 5       /* no session (or the wait ran out) */
#define NF_OUTCOME_FILE_REFUSED 6 /* missing, unreadable, malformed or empty: nothing sent to the ECU */
#define NF_OUTCOME_FILE_CHANGED 7 /* the file changed after it was checked: it was not programmed */
#define NF_OUTCOME_PROGRAMMING_FAILED 8
#define NF_OUTCOME_VERIFY_DIFFERS 9
#define NF_OUTCOME_VERIFY_FAILED 10 /* the verify itself failed (no answer, a lost line) */
#define NF_OUTCOME_UNVERIFIABLE 11  /* cannot be verified as the mode asks (an additive sum alone, ...) */
#define NF_OUTCOME_END_REFUSED 12   /* the ECU refused the end of programming: its flash may be incomplete */
#define NF_OUTCOME_STOPPED 13       /* the host's progress callback stopped it */
#define NF_OUTCOME_INVALID_ARGUMENT 14 /* skip ranges that leave nothing to verify, ... */
#define NF_OUTCOME_INTERNAL 15         /* the library answered what cannot be, or anything unexpected */

/* Strength of a verify (nf_job_result). */
#define NF_STRENGTH_NONE 0u   /* nothing was checked */
#define NF_STRENGTH_STRONG 1u /* every checked byte read back or covered by a CRC */
#define NF_STRENGTH_WEAK 2u   /* some covered by an additive checksum alone */

/* Kinds of a job (nf_job_options.kind). */
#define NF_JOB_FLASH 0u /* erase, program and verify the file (the default) */
/* Compare the ECU's memory with the file in the verify mode, without erasing or programming (a production
 * retest, an audit): NF_OUTCOME_EQUAL (NF_TRUE) or NF_OUTCOME_DIFFERENT (NF_ERROR_VERIFY_MISMATCH, the first
 * difference in the verify report), or NF_OUTCOME_UNVERIFIABLE. The session programs nothing: it ends with
 * DISCONNECT, without the end of programming or a reset, and the ECU stays in its bootloader. Mode
 * NF_VERIFY_MODE_NONE is NF_ERROR_ARGUMENT. */
#define NF_JOB_VERIFY_ONLY 1u
/* Compare first, strongly (a CRC, or reading back; a checksum that differs is a change at once); when the ECU
 * holds every byte of the file but the skip ranges: NF_OUTCOME_ALREADY_ON_ECU (NF_TRUE), nothing erased or
 * programmed, the session ended as NF_JOB_VERIFY_ONLY ends it (the ECU stays in its bootloader); otherwise
 * the file is flashed and verified as NF_JOB_FLASH does, in the same session. */
#define NF_JOB_IF_CHANGED 2u

/* What the whole job asks (nf_run_job()). */
typedef struct nf_job_options {
  uint32_t size;               /* sizeof(nf_job_options) */
  uint32_t verifyMode;         /* NF_VERIFY_MODE_*; 0: strong */
  int64_t waitMilliseconds;    /* the start's wait, as nf_start_bootloader() takes it; below 0: one try */
  const nf_range* verifySkips; /* ranges verify leaves out; NULL when verifySkipCount is 0 */
  size_t verifySkipCount;
  uint32_t kind; /* NF_JOB_*; a record that ends before it (by its size: an older header's) is NF_JOB_FLASH */
  uint32_t reserved;
} nf_job_options;

/* How a job, or the handle's last call, went. Texts are UTF-8, NUL-terminated, never NULL, and valid until
 * the next call on the handle. */
typedef struct nf_job_result {
  uint32_t size;      /* set by the host: sizeof(nf_job_result); the library fills no more than that */
  int32_t outcome;    /* NF_OUTCOME_* */
  int32_t phase;      /* NF_PHASE_* it ended in (an argument error's: checking a path, connecting a port) */
  uint32_t category;  /* the flash library's failure category (NF_CATEGORY_*); NF_CATEGORY_NONE for none */
  int32_t systemCode; /* the system's error code of that failure (errno, GetLastError()); 0 for none */
  uint32_t detail; /* the XCP error code of an error answer, the file's line of a malformed record; else 0 */
  const char* message;          /* what failed, as nf_last_error_message() says it; "" after a success */
  const char* componentMessage; /* the component's log message of the failure; "" where it logged none */
  const char* reason;           /* the library's reason (nf_last_library_error()); "" where it gave none */
  const char* categoryName;     /* nf_category_name(category) */
  uint32_t tries;               /* the start's tries */
  int32_t timedOut;             /* 1: the start's wait ran out */
  int32_t deviceMissing;        /* 1: ... and the device node never appeared */
  uint32_t stopResult; /* what the close met: 0 nothing, 1 end of programming refused, 2 reset refused */
  uint32_t segments;   /* of the checked image */
  uint32_t reserved;
  uint64_t bytes;  /* of the checked image */
  char sha256[65]; /* of the file: 64 lowercase hexadecimal digits; "" when not read */
  char reserved2[7];
  double seconds;                /* the call */
  double programmingSeconds;     /* erasing and programming */
  int32_t verified;              /* 1 when a verify ran; `verify` and the fields below then tell how */
  uint32_t verifyMode;           /* NF_VERIFY_MODE_* */
  uint32_t strength;             /* NF_STRENGTH_* */
  uint32_t onlyWord;             /* verify differs in one aligned 32-bit word alone: its address (else 0) */
  uint32_t bytesDifferingInWord; /* ... and how many of its bytes differ: several for a bootloader's own
                                    checksum word, one for a line error */
  uint32_t reserved3;
  uint64_t weakBytes; /* checked by an additive checksum alone */
  double verifySeconds;
  nf_verify_report verify; /* as nf_get_verify_report() */
} nf_job_result;

/* The whole job on a handle without a session: the file checked (nothing goes to the ECU for a bad one, nor
 * for skip ranges that leave nothing to verify), the start on `comPort` with the options' wait, what the
 * options' kind does (NF_JOB_*: the flash of the checked image and its verify in the options' mode; the
 * verify alone; the comparison first, then the flash unless the ECU holds the image already), the close on
 * every path and its result. `options` may be NULL (a flash, strong verify, one try, no skipped range);
 * `onProgress` (may be NULL) hears every phase; `result` (may be NULL) is filled as nf_get_job_result() fills
 * it. The result code: NF_TRUE flashed, equal (verify only) or already on the ECU (if changed); NF_WARNING
 * flashed, the reset answered with an error; NF_FALSE no session, file refused or changed, programming or
 * verify failed; NF_ERROR_VERIFY_MISMATCH (also: a verify-only job found the ECU different),
 * NF_ERROR_UNVERIFIABLE, NF_ERROR_END_REFUSED, NF_ERROR_STOPPED, NF_ERROR_INTERNAL as for the single calls;
 * NF_ERROR_ARGUMENT* a text, the skip ranges, or a verify-only job in mode none; NF_ERROR_MISUSE a handle
 * that holds a session, a record of a size below its first fields, an unknown mode or kind. */
NF_C_API int nf_run_job(nf_flasher* flasher, const uint16_t* comPort, size_t comPortLength,
                        const uint16_t* firmwareFilePath, size_t firmwareFilePathLength,
                        const nf_job_options* options, nf_progress_ex_fn onProgress, void* onProgressContext,
                        nf_job_result* result);

/* Fills `result` (its `size` set by the host) with how the handle's last call went: nf_run_job(), or any
 * other (nf_initialize_bootloader(), nf_flash_firmware(), ...: then the outcome is that call's, e.g.
 * NF_OUTCOME_CANNOT_CONNECT after a refused start). NF_TRUE, or NF_ERROR_MISUSE for a NULL argument or a size
 * below the first fields. */
NF_C_API int nf_get_job_result(const nf_flasher* flasher, nf_job_result* result);

/* The key callback, with the arguments and results of a key library's XCP_ComputeKeyFromSeed:
 * `requestedPrivilege` is the resource to unlock (PGM, 0x10), `seed` its `seedLength` bytes; on entry
 * `*keyLength` is the size of `key`, on return the key's length. It returns 0 when done, 1 privilege not
 * available, 2 invalid seed length, 3 key buffer too small; any result but 0, and an empty key, fail the
 * start (NF_CATEGORY_KEY_LIBRARY, detail: the result). */
typedef uint32_t (*nf_key_fn)(void* context, uint8_t requestedPrivilege, uint8_t seedLength,
                              const uint8_t* seed, uint8_t* keyLength, uint8_t* key);

/* Makes the key library at `path` (UTF-16, `pathLength` code units, converted as a port name is) the
 * process's key source, in place of a key callback; NULL or an empty text sets no library (a callback set
 * before stays). The path is used as given, never searched for: on POSIX a name without a slash is refused
 * (give ./libkey.so for one in the current folder). The library is loaded at the next start, before the port
 * is opened: that start fails when it cannot be loaded or lacks a function (NF_CATEGORY_KEY_LIBRARY, with
 * the system's reason). NF_TRUE: set; NF_ERROR_ARGUMENT: a path that cannot be converted (a NUL inside it,
 * say) or a name that is not a path; NF_ERROR_ARGUMENT_OUT_OF_RANGE: a path whose narrow form exceeds
 * INT_MAX bytes; NF_ERROR_MISUSE: called from inside a key callback; NF_ERROR_INTERNAL: out of memory. The
 * failure's text is in nf_key_source_error(). */
NF_C_API int nf_set_key_library(const uint16_t* path, size_t pathLength);

/* Makes `callback` with `context` the process's key source, in place of a key library; NULL sets no
 * callback (a library set before stays). The callback is called on the thread of the call that starts the
 * session (nf_initialize_bootloader(), nf_start_bootloader(), nf_run_job()), during that call and under the
 * flash library's lock: it must not call this interface (a call on a handle, or of these two, from inside it
 * returns NF_ERROR_MISUSE and does nothing). Once this returns, the previous callback is no longer called;
 * `context` must stay valid until the callback is replaced. NF_TRUE; NF_ERROR_MISUSE from inside a key
 * callback; NF_ERROR_INTERNAL: out of memory (the source is left as it was). */
NF_C_API int nf_set_key_callback(nf_key_fn callback, void* context);

/* What the calling thread's last nf_set_key_library() or nf_set_key_callback() failed at, UTF-8 and
 * NUL-terminated ("nf_set_key_library: BltSessionSetKeyLibrary: key library 'libkey.so': ..."); "" after a
 * success. Thread-specific: valid until the same thread calls either of them again. Never NULL. */
NF_C_API const char* nf_key_source_error(void);

/* Log levels of AppLogger. */
#define NF_LOG_DEBUG 0
#define NF_LOG_INFO 1
#define NF_LOG_WARNING 2
#define NF_LOG_ERROR 3

/* One AppLogger entry, each text in UTF-16 (with its length in code units) and in UTF-8 (NUL-terminated).
 * Valid only during the sink's call. */
typedef struct nf_log_entry {
  int32_t level;        /* NF_LOG_* */
  int32_t hasException; /* 1 when the entry carries an exception's text (at the end of the message) */
  const uint16_t* message;
  size_t messageLength;
  const uint16_t* operation; /* the host operation in progress, e.g. u"FlashFirmware" */
  size_t operationLength;
  const uint16_t* sourceFile; /* the logging source file, e.g. u"NativeFlasher.cpp" */
  size_t sourceFileLength;
  const char* messageUtf8;
  const char* operationUtf8;
  const char* sourceFileUtf8;
} nf_log_entry;

typedef void (*nf_log_fn)(void* context, const nf_log_entry* entry);

/* Installs the process-wide log sink: every AppLogger entry, from any thread, goes to `sink` with `context`
 * (calls are made one at a time). NULL restores the default, which writes one UTF-8 line per entry to
 * standard error ("INFO [FlashFirmware] NativeFlasher.cpp: ..."). Once this returns, the previous sink is no
 * longer called, so its context may be freed (a sink that replaces itself from inside its own call is the
 * exception: that call finishes first). */
NF_C_API void nf_set_log_sink(nf_log_fn sink, void* context);

#ifdef __cplusplus
}
#endif

#endif /* NATIVEFLASHER_C_H */
