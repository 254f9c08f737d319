/* C interface of the flash component (Native::NativeFlasher), for hosts built with other compilers and in
 * other languages: C, Python (ctypes), C# (P/Invoke). C11, no C++ types; the library is libnativeflasher_c.
 *
 * Handles. nf_create() makes an opaque nf_flasher, nf_destroy() ends it. A handle runs the component's three
 * operations with their meaning unchanged: nf_initialize_bootloader() opens the XCP session on a serial port,
 * nf_flash_firmware() erases and programs every segment of an S-record file, nf_close_bootloader() ends the
 * session and releases the port and the loaded firmware. nf_destroy() of a handle that holds a session closes
 * it first, so a host that forgets nf_close_bootloader() does not leave the port taken.
 *
 * Verify. A result of 1 from nf_flash_firmware() means more than "every block was accepted": after
 * programming, nf_flash_firmware() has the ECU check every byte of every loaded segment
 * (BltSessionVerifyData: by BUILD_CHECKSUM where the ECU offers it, else by reading back) and returns 1 only
 * when all of them are equal. A host that wants to skip verify says so (NF_FLASH_SKIP_VERIFY); it may then
 * call nf_verify_firmware(), with address ranges to leave out (memory the ECU itself changes after
 * programming, say), at any time until nf_close_bootloader(): the loaded firmware stays until then. So a host
 * that flashes through this interface is never told "true" about memory that was not checked, unless it chose
 * to skip verify. nf_get_verify_report() says how a verify checked: the checksum the ECU offered, the bytes
 * it confirmed by checksum and by reading back, or the first difference.
 *
 * Results. Every operation returns an int: NF_TRUE (1), NF_FALSE (0, the component's "false": a refused
 * session, a missing or corrupt file, an erase or program error, each logged by the component), or one of the
 * negative NF_ERROR_* codes below. After every call, nf_last_error_message() tells what failed (the argument
 * error's message, the component's error log line, the verify difference; empty after NF_TRUE) and
 * nf_last_library_error() the flash library's own reason, where it gave one ("/dev/ttyUSB9: No such file or
 * directory", "bad.srec: line 2: checksum 0xC3, expected 0x8A").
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
 * Logging. The component logs through AppLogger, a process-wide facility. For a C host its one instance lives
 * inside libnativeflasher_c (linked in statically, with the component and the flash library, none of them
 * exported): nf_set_log_sink() receives every entry it writes. A process that also links the C++ component or
 * the flash library by other means has a second, separate AppLogger and library state that this interface
 * does not see. */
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
#define NF_VERSION 1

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

/* Flags of nf_flash_firmware(). */
#define NF_FLASH_VERIFY 0u        /* verify every loaded segment after programming (the default) */
#define NF_FLASH_SKIP_VERIFY 0x1u /* do not verify: NF_TRUE then means only that every block was accepted */

/* Erases, then programs every segment of the S-record file `firmwareFilePath` over the handle's session, then
 * (unless NF_FLASH_SKIP_VERIFY) verifies them as nf_verify_firmware() with no skipped range does.
 * `onProgress` hears 0 when erasing begins, the percentage after every block and 100 once more at the end of
 * programming, `onMessage` "Programming complete." once programming is done; either may be NULL. Verify
 * reports no progress of its own; the verify report is reset to NF_VERIFY_NOT_RUN when the call begins.
 * NF_TRUE: flashed (and verified); NF_FALSE: the component refused or failed, or verify could not run;
 * NF_ERROR_VERIFY_MISMATCH, NF_ERROR_UNVERIFIABLE: programmed, but verify found a difference or cannot check
 * this ECU; NF_ERROR_INTERNAL: programmed, but the library answered verify "equal" without confirming every
 * byte (see nf_verify_firmware()); NF_ERROR_STOPPED: `onProgress` returned non-zero (the flash stopped there,
 * nothing is undone); NF_ERROR_ARGUMENT*: the path. */
NF_C_API int nf_flash_firmware(nf_flasher* flasher, const uint16_t* firmwareFilePath,
                               size_t firmwareFilePathLength, nf_progress_fn onProgress,
                               void* onProgressContext, nf_message_fn onMessage, void* onMessageContext,
                               uint32_t flags);

/* An address range: `length` bytes from `address`. */
typedef struct nf_range {
  uint32_t address;
  uint32_t length;
} nf_range;

/* Has the ECU check every byte of the firmware that the handle's last nf_flash_firmware() loaded, except
 * those inside one of the `skipRangeCount` ranges at `skipRanges` (NULL when the count is 0), segment by
 * segment through BltSessionVerifyData. Callable between nf_flash_firmware() and nf_close_bootloader(), as
 * often as the host likes; it ends an open programming sequence, and a later nf_flash_firmware() starts a new
 * one. Verify stops at the first segment that is not equal. NF_TRUE: every checked byte is equal, and the
 * library confirmed each one (by checksum or read back: nf_get_verify_report() says how many of each);
 * NF_ERROR_VERIFY_MISMATCH: the first difference is in the report and the message ("Verify of segment 0
 * failed at 0x08004123: expected 0x5A, read 0x5B"); NF_ERROR_UNVERIFIABLE: the ECU offers neither
 * BUILD_CHECKSUM nor UPLOAD in this state; NF_FALSE: no session, no firmware loaded, or the library failed (a
 * timeout, a hang-up, a refused end of programming: see nf_last_library_error()); NF_ERROR_INTERNAL: the
 * library answered "equal" without confirming every byte it was given (never "true" for such a verify). */
NF_C_API int nf_verify_firmware(nf_flasher* flasher, const nf_range* skipRanges, size_t skipRangeCount);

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
 * NF_ERROR_END_REFUSED: closed, but the ECU refused the end of programming (BltSessionGetStopResult 1);
 * NF_WARNING: closed, but the ECU answered the reset with an error (BltSessionGetStopResult 2);
 * NF_ERROR_MISUSE: a NULL handle or a call during a call. */
NF_C_API int nf_close_bootloader(nf_flasher* flasher);

/* What the handle's last call failed at, as UTF-8 (NUL-terminated) or UTF-16 (`*length` code units, also
 * NUL-terminated; `length` may be NULL); empty after NF_TRUE. Never NULL (for a NULL handle: a text that says
 * so). Valid until the next call on the handle. */
NF_C_API const char* nf_last_error_message(const nf_flasher* flasher);
NF_C_API const uint16_t* nf_last_error_message_utf16(const nf_flasher* flasher, size_t* length);
/* The flash library's reason for the handle's last failure (BltSessionGetLastError or
 * BltFirmwareGetLastError, copied when the call failed), UTF-8, NUL-terminated; empty when the library gave
 * none. Never NULL; valid until the next call on the handle. */
NF_C_API const char* nf_last_library_error(const nf_flasher* flasher);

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
