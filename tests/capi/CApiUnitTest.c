/* The C interface over the component and the flash library's scripted double: every result code and what the
 * handle tells after it, the callbacks, the log sink, and handles created and destroyed with and without a
 * session. Compiled as C. */
#include <setjmp.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <cmocka.h> /* after the headers it needs */

#include <stdio.h>
#include <string.h>

#include "CTestSupport.h"
#include "DoubleControl.h"
#include "nativeflasher_c.h"

/* Collects what the log sink delivers. It is shared by all tests: SetUp empties it and registers
   it, and several table tests empty it again for each case, so that a search cannot find an entry
   left by an earlier step. */
static LogRecorder g_log;

/* The script SetUp installs for each test: one segment of 1000 bytes, with nothing refused.
   refuseWriteCall counts from 0, so a script that left it out would refuse the first write; the -1
   must be given in every script whose writes are to succeed. */
static const DoubleScript kOneSegment = {.segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = -1};

/* Runs before each test. The double keeps its script and its list of calls between tests, so it is
   reset here; without that a count such as DoubleCallCount("BltSessionInit") would include the
   calls of the test before. */
static int SetUp(void** state) {
  (void)state;
  DoubleReset(&kOneSegment);
  memset(&g_log, 0, sizeof g_log);
  nf_set_log_sink(RecordLogEntry, &g_log);
  return 0;
}

/* The handles a test made, so that one whose assertion failed does not leave its session to the next test. */
#define kMaxHandles 16
/* A NULL slot is free. The array has static storage, so it starts out all NULL, and a handle stays
   in it from Create until Destroy. */
static nf_flasher* g_handles[kMaxHandles];

/* Makes a handle and notes it in the first free slot. A failed nf_create is returned as NULL and
   not noted. With all 16 slots taken the handle is still returned, but TearDown would not know of
   it, so a test that needs more at once must raise kMaxHandles. */
static nf_flasher* Create(void) {
  nf_flasher* flasher = nf_create();
  for (size_t i = 0; flasher != NULL && i < kMaxHandles; ++i) {
    if (g_handles[i] == NULL) {
      g_handles[i] = flasher;
      break;
    }
  }
  return flasher;
}

/* Forgets the handle before destroying it, so that TearDown does not destroy it a second time.
   NULL skips the search and goes on to nf_destroy, which the tests rely on being a no-op. A handle
   made with Create must be released here and not with nf_destroy directly. */
static void Destroy(nf_flasher* flasher) {
  for (size_t i = 0; flasher != NULL && i < kMaxHandles; ++i) {
    if (g_handles[i] == flasher) {
      g_handles[i] = NULL;
    }
  }
  nf_destroy(flasher);
}

/* Runs after a failed test too: a failing cmocka assertion jumps out of the test, past its own
   Destroy calls. Only one handle may hold a session at a time, so a handle left open would make
   the next Connected() fail. The sink is removed last, after the destroying, which may still log. */
static int TearDown(void** state) {
  (void)state;
  for (size_t i = 0; i < kMaxHandles; ++i) {
    Destroy(g_handles[i]);
  }
  nf_set_log_sink(NULL, NULL);
  return 0;
}

/* Gives the text as the UTF-16 units the interface takes and returns their number, which the
   callers pass on as the length. */
static size_t Text(const char* utf8, uint16_t* out) {
  return Utf16FromUtf8(utf8, out, 256);
}

/* Returns a handle that holds a session. The script in force must let the start succeed, since a
   refused start fails the calling test here. The handle is noted by Create before the first
   assertion, so TearDown still finds it if the connect fails. */
static nf_flasher* Connected(void) {
  uint16_t port[256];
  const size_t length = Text("/dev/ttyDOUBLE", port);
  nf_flasher* flasher = Create();
  assert_non_null(flasher);
  assert_int_equal(nf_initialize_bootloader(flasher, port, length, NULL, NULL, NULL, NULL), NF_TRUE);
  return flasher;
}

/* What OnProgress saw, and how it is to behave. Starting from {0} it only records: it stops
   nothing and calls nothing back. */
typedef struct ProgressLog {
  size_t count;
  int32_t values[512];
  int stopAtCall;      /* the 1-based call that answers non-zero; 0: never */
  nf_flasher* reenter; /* when set, each call tries nf_close_bootloader on it and keeps the result */
  int reenterResult;
} ProgressLog;

/* Records the percentage and answers whether to stop. The count goes up before it is compared, so
   stopAtCall 5 makes the fifth call answer 1. It compares for equality, so a call after the stop
   would answer 0 and push the count to 6, which the test would notice. */
static int OnProgress(void* context, int32_t percent) {
  ProgressLog* log = context;
  if (log->count < 512) {
    log->values[log->count] = percent;
  }
  /* Counted even when the array is full, so that count is the number of calls and a flood of
     reports is not hidden by the 512 stored values. */
  ++log->count;
  if (log->reenter != NULL) {
    /* Overwritten at each call, so the result of the last attempt is what remains. */
    log->reenterResult = nf_close_bootloader(log->reenter);
  }
  return log->stopAtCall != 0 && (int)log->count == log->stopAtCall;
}

/* Keeps how many messages came and the text of the last one only. */
typedef struct MessageLog {
  size_t count;
  char last[256];
} MessageLog;

/* Copies by the given length and does not look for a terminator in the text. The loop stops one
   short of the buffer, so at most 255 characters are kept and there is room for the terminator.
   The context is dereferenced at once, so a test that passes NULL for it claims that no message
   will come. */
static void OnMessage(void* context, const uint16_t* text, size_t length) {
  MessageLog* log = context;
  ++log->count;
  size_t i = 0;
  for (; i < length && i + 1 < sizeof log->last; ++i) {
    log->last[i] = (char)text[i]; /* the component's messages are ASCII */
  }
  log->last[i] = '\0';
}

/* nf_version() answers from the library that was linked, NF_VERSION from the header this test was
   compiled with. They differ when the two come from different builds of the interface. */
static void version_is_the_headers(void** state) {
  (void)state;
  assert_int_equal(nf_version(), NF_VERSION);
}

/* Creating a handle must not touch the flash library: the double's list of calls stays empty and
   nothing is logged, even across the destroy. */
static void create_and_destroy_without_session_calls_nothing(void** state) {
  (void)state;
  nf_flasher* flasher = Create();
  assert_non_null(flasher);
  Destroy(flasher);
  /* Called directly to pin down that NULL is accepted. Destroy and TearDown depend on it for empty
     slots. */
  nf_destroy(NULL);
  assert_string_equal(DoubleCallNames(), "");
  assert_int_equal(g_log.count, 0);
}

static void destroy_with_session_closes_it(void** state) {
  (void)state;
  nf_flasher* flasher = Connected();
  Destroy(flasher);
  /* The whole list is compared, so an extra call or a changed order fails as well. The stop result
     is read last, after both terminates. The firmware is terminated although this session never
     loaded one. */
  assert_string_equal(
      DoubleCallNames(),
      "BltSessionInit,BltSessionStart,BltSessionStop,BltSessionTerminate,BltFirmwareTerminate,"
      "BltSessionGetStopResult");
  /* FindLog answers the index of an entry, or a negative number when there is none, so index 0
     counts as found. */
  assert_true(FindLog(&g_log, "Stopping active OpenBLT session...") >= 0);
  assert_true(FindLog(&g_log, "Session stopped and native resources released.") >= 0);
  /* The session is gone with the handle: another handle may open one. */
  nf_flasher* next = Connected();
  Destroy(next);
}

/* The port name goes from UTF-8 to UTF-16 for the call and must reach the library as the same
   UTF-8. The Ü is one UTF-16 unit but two UTF-8 bytes, so a conversion that merely narrowed each
   unit would be caught here, where an ASCII name would pass. */
static void initialize_connects_with_the_port_as_utf8(void** state) {
  (void)state;
  uint16_t port[256];
  const size_t length = Text("/dev/ttyÜ1", port);
  nf_flasher* flasher = Create();
  /* Both message callbacks get a NULL context, which OnMessage would dereference. The test thus
     relies on a successful connect sending no message through either. */
  assert_int_equal(nf_initialize_bootloader(flasher, port, length, OnMessage, NULL, OnMessage, NULL),
                   NF_TRUE);
  assert_string_equal(DoublePortName(), "/dev/ttyÜ1");
  assert_string_equal(nf_last_error_message(flasher), "");
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  /* Closing again without a session also succeeds, so a host may close without keeping track. */
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  Destroy(flasher);
}

static void refused_start_is_false_with_the_components_message(void** state) {
  (void)state;
  const DoubleScript refused = {
      .startResult = 1, .segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = -1};
  /* Replaces the script SetUp installed. It must come before nf_initialize_bootloader, which is
     where the start is refused. */
  DoubleReset(&refused);
  uint16_t port[256];
  const size_t length = Text("/dev/ttyDOUBLE", port);
  nf_flasher* flasher = Create();
  /* A failure reported by the component is NF_FALSE. The NF_ERROR_ codes are for cases the
     interface tells apart, such as bad arguments or misuse. */
  assert_int_equal(nf_initialize_bootloader(flasher, port, length, NULL, NULL, NULL, NULL), NF_FALSE);
  const char* expected =
      "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.";
  assert_string_equal(nf_last_error_message(flasher), expected);
  size_t units = 0;
  const uint16_t* utf16 = nf_last_error_message_utf16(flasher, &units);
  /* The same message in UTF-16, with its length in units. The next check shows that the length
     leaves out the terminator, which is there all the same. */
  assert_true(Utf16Equals(utf16, units, expected));
  assert_int_equal(utf16[units], 0);
  Destroy(flasher);
  /* Nothing to close: the failed start was terminated by the component. */
  assert_int_equal(DoubleCallCount("BltSessionStop"), 0);
}

/* Two different refusals: the handle already has a session of its own, or some other handle has
   the only one. Each has its own message, and the session that is open is not disturbed. */
static void second_initialize_is_false_with_the_warning(void** state) {
  (void)state;
  nf_flasher* flasher = Connected();
  uint16_t port[256];
  const size_t length = Text("/dev/ttyDOUBLE", port);
  assert_int_equal(nf_initialize_bootloader(flasher, port, length, NULL, NULL, NULL, NULL), NF_FALSE);
  assert_string_equal(nf_last_error_message(flasher),
                      "Session initialization aborted: A session is already active.");
  /* The refusal was decided before the library was called, so there is no reason from it to pass
     on. */
  assert_string_equal(nf_last_library_error(flasher), "");
  nf_flasher* other = Create();
  assert_int_equal(nf_initialize_bootloader(other, port, length, NULL, NULL, NULL, NULL), NF_FALSE);
  assert_string_equal(nf_last_error_message(other),
                      "Session initialization aborted: another NativeFlasher holds the OpenBLT session.");
  Destroy(other);
  Destroy(flasher);
}

/* An nf_initialize_bootloader refusal names the library's reason only when the component asked the library:
 * the refusals decided before BltSessionStart must not hand on the reason of an earlier call (the double
 * answers BltSessionGetLastError with the scripted text whoever asks). */
typedef enum Refusal { kStartRefused, kAlreadyConnected, kOtherHandleHolds, kPortNameTooLong } Refusal;

/* One way to have nf_initialize_bootloader refused. The libraryError is "" where
   nf_last_library_error must stay empty. */
typedef struct RefusalCase {
  const char* name;
  Refusal refusal;
  const char* message;
  const char* libraryError;
} RefusalCase;

/* The double's last error in every case of the table. Only the refused start may show it; in the
   other cases its appearance would mean that a stale reason had been passed on. */
static const char kEarlierReason[] = "/dev/ttyEARLIER: No such file or directory";

static const RefusalCase kRefusalCases[] = {
    {"start refused", kStartRefused,
     "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.", kEarlierReason},
    {"already connected", kAlreadyConnected, "Session initialization aborted: A session is already active.",
     ""},
    {"another handle holds the session", kOtherHandleHolds,
     "Session initialization aborted: another NativeFlasher holds the OpenBLT session.", ""},
    {"port name of 256 bytes", kPortNameTooLong,
     "Session initialization aborted: the port name does not fit in 255 bytes.", ""},
};

/* Each case first sets up who holds the session, then scripts the double to have a reason ready,
   and then checks whether the refused call passes that reason on. */
static void initialize_refusals_name_the_librarys_reason_only_when_it_was_asked(void** state) {
  (void)state;
  for (size_t i = 0; i < sizeof kRefusalCases / sizeof kRefusalCases[0]; ++i) {
    const RefusalCase* c = &kRefusalCases[i];
    print_message("case %s\n", c->name);
    /* The holder has to connect under a script whose start succeeds. The script with the stale
       reason, and for one case the refused start, is installed only after that; the session itself
       is held by the component and outlives the second reset. */
    DoubleReset(&kOneSegment);
    nf_flasher* holder =
        c->refusal == kAlreadyConnected || c->refusal == kOtherHandleHolds ? Connected() : NULL;
    DoubleScript script = kOneSegment;
    script.startResult = c->refusal == kStartRefused ? 1 : 0;
    script.sessionLastError = kEarlierReason;
    DoubleReset(&script);

    uint16_t port[300];
    size_t length = Text("/dev/ttyDOUBLE", port);
    if (c->refusal == kPortNameTooLong) {
      /* 256 units of one byte each in UTF-8, one more than the 255 bytes that fit. The buffer has
         300 units, so the limit that is hit is the component's and not the test's. */
      for (length = 0; length < 256; ++length) {
        port[length] = 'p';
      }
    }
    /* To be already connected, the same handle must ask twice; in the other cases a fresh handle
       asks. */
    nf_flasher* flasher = c->refusal == kAlreadyConnected ? holder : Create();
    assert_int_equal(nf_initialize_bootloader(flasher, port, length, NULL, NULL, NULL, NULL), NF_FALSE);
    assert_string_equal(nf_last_error_message(flasher), c->message);
    assert_string_equal(nf_last_library_error(flasher), c->libraryError);
    /* When the holder itself asked, both variables name one handle, which must be destroyed only
       once. In the cases without a holder, the Destroy below gets NULL. */
    if (flasher != holder) {
      Destroy(flasher);
    }
    Destroy(holder);
  }
}

/* The component's three argument errors, each reached through the port name and through the firmware path. */
typedef struct ArgumentCase {
  const char* name;
  const char* text; /* NULL: an absent text */
  int result;
  const char* message;
} ArgumentCase;

/* The second and third texts differ only in their last byte, and that byte decides which error is
   answered. The size error is thus reached with a few characters and needs no string longer than
   INT_MAX. */
static const ArgumentCase kArgumentCases[] = {
    {"absent", NULL, NF_ERROR_ARGUMENT_NULL, "NULLPTR is not supported for this conversion."},
    {"unconvertible", "port\xEF\xBF\xBF", NF_ERROR_ARGUMENT,
     "Conversion from WideChar to MultiByte failed.  Please check the content of the string and/or locale "
     "settings."},
    {"too large", "port\xEF\xBF\xBE", NF_ERROR_ARGUMENT_OUT_OF_RANGE, "Size of string exceeds INT_MAX."},
};

/* Each bad text is given once as the port name on a fresh handle and once as the firmware path on
   a connected one. Both must give the same code and the same message. */
static void argument_errors_have_their_codes_and_messages(void** state) {
  (void)state;
  for (size_t i = 0; i < sizeof kArgumentCases / sizeof kArgumentCases[0]; ++i) {
    const ArgumentCase* c = &kArgumentCases[i];
    uint16_t text[256];
    /* An absent text is a NULL pointer with length 0. The buffer is left unfilled then and is not
       handed over. */
    const size_t length = c->text == NULL ? 0 : Text(c->text, text);
    const uint16_t* units = c->text == NULL ? NULL : text;
    print_message("case %s\n", c->name);

    nf_flasher* flasher = Create();
    assert_int_equal(nf_initialize_bootloader(flasher, units, length, NULL, NULL, NULL, NULL), c->result);
    assert_string_equal(nf_last_error_message(flasher), c->message);
    /* The argument is refused before the library is touched. The count is 0 in the later cases
       only because the end of the loop resets the double; the Connected() below calls
       BltSessionInit. */
    assert_int_equal(DoubleCallCount("BltSessionInit"), 0);
    Destroy(flasher);

    /* Connected first, so that the refusal is about the path and not about a missing session. */
    flasher = Connected();
    assert_int_equal(nf_flash_firmware(flasher, units, length, NULL, NULL, NULL, NULL, NF_FLASH_SKIP_VERIFY),
                     c->result);
    assert_string_equal(nf_last_error_message(flasher), c->message);
    assert_int_equal(DoubleCallCount("BltFirmwareLoadFromFile"), 0);
    Destroy(flasher);
    DoubleReset(&kOneSegment);
  }
}

/* Follows a whole flash through both callbacks, in exact order and number. The two short segments
   make it visible that erasing goes over all segments before any programming begins. */
static void flash_reports_progress_and_the_completion_message(void** state) {
  (void)state;
  /* Blocks are at most 256 bytes, so each segment of 300 takes one full block and one of 44. */
  const DoubleScript twoSegments = {.segmentLength = 300, .segmentCount = 2, .refuseWriteCall = -1};
  DoubleReset(&twoSegments);
  nf_flasher* flasher = Connected();
  uint16_t path[256];
  const size_t length = Text("demo.srec", path);
  ProgressLog progress = {0};
  MessageLog message = {0};
  assert_int_equal(nf_flash_firmware(flasher, path, length, OnProgress, &progress, OnMessage, &message,
                                     NF_FLASH_SKIP_VERIFY),
                   NF_TRUE);
  assert_string_equal(DoubleFileName(), "demo.srec");
  /* 0; one erase block per segment (25, 50); two write blocks per segment; 100 once more at the end. */
  const int32_t expected[] = {0, 25, 50, 71, 75, 96, 100, 100};
  /* The count is checked before the memory is compared, so the comparison stays within what was
     recorded. */
  assert_int_equal(progress.count, sizeof expected / sizeof expected[0]);
  assert_memory_equal(progress.values, expected, sizeof expected);
  assert_int_equal(message.count, 1);
  assert_string_equal(message.last, "Programming complete.");
  assert_string_equal(nf_last_error_message(flasher), "");
  Destroy(flasher);
}

/* A stop is a result of its own, neither success nor an ordinary failure. With 4096 bytes there
   are 16 blocks, so plenty would remain to be written if the answer were ignored. */
static void progress_callback_returning_non_zero_stops_at_the_next_block(void** state) {
  (void)state;
  const DoubleScript big = {.segmentLength = 4096, .segmentCount = 1, .refuseWriteCall = -1};
  DoubleReset(&big);
  nf_flasher* flasher = Connected();
  uint16_t path[256];
  const size_t length = Text("demo.srec", path);
  ProgressLog progress = {0};
  progress.stopAtCall = 5; /* 0, the erase block, then the third write block */
  MessageLog message = {0};
  assert_int_equal(nf_flash_firmware(flasher, path, length, OnProgress, &progress, OnMessage, &message, 0),
                   NF_ERROR_STOPPED);
  assert_int_equal(progress.count, 5);
  /* The fifth report follows the third write, and no fourth write comes after it. By then 768 of
     4096 bytes are written: 50 + 50 * 768 / 4096 = 59.375, which is the 59% in the message below. */
  assert_int_equal(DoubleCallCount("BltSessionWriteData"), 3);
  assert_int_equal(message.count, 0);
  assert_string_equal(nf_last_error_message(flasher),
                      "Flash stopped by the host's progress callback at 59%; nothing is undone.");
  /* The session stays open, as after a host callback that throws: close it. */
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  assert_int_equal(DoubleCallCount("BltSessionStop"), 1);
  Destroy(flasher);
}

/* A script that makes the flash fail, whether the handle is connected first, and the message
   expected for it. */
typedef struct FailureCase {
  const char* name;
  DoubleScript script;
  int connect;
  const char* message;
} FailureCase;

/* The refused write is call 2 counted from 0, so the address in its message is 0x08004000 + 2 *
   256 = 0x08004200, in decimal 134234624. It is the address of the block and not of the segment.
   The case without segments gives no segmentCount, which leaves it 0. */
static const FailureCase kFailureCases[] = {
    {"no session",
     {.segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = -1},
     0,
     "Flash aborted. OpenBLT session is not initialized."},
    {"file refused",
     {.loadResult = 1, .segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = -1},
     1,
     "BltFirmwareLoadFromFile() failed. File may be missing or corrupt."},
    {"no segments",
     {.segmentLength = 1000, .refuseWriteCall = -1},
     1,
     "Firmware file is empty or contains zero valid segments."},
    {"write refused",
     {.segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = 2},
     1,
     "BltSessionWriteData() failed at base address: 134234624"},
};

/* All of these are NF_FALSE, so only the message tells them apart. The double is reset for each
   case, since SetUp ran once for the whole table. */
static void component_failures_are_false_with_its_message(void** state) {
  (void)state;
  for (size_t i = 0; i < sizeof kFailureCases / sizeof kFailureCases[0]; ++i) {
    const FailureCase* c = &kFailureCases[i];
    print_message("case %s\n", c->name);
    DoubleReset(&c->script);
    nf_flasher* flasher = c->connect ? Connected() : Create();
    uint16_t path[256];
    const size_t length = Text("demo.srec", path);
    assert_int_equal(nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, 0), NF_FALSE);
    assert_string_equal(nf_last_error_message(flasher), c->message);
    Destroy(flasher);
  }
}

/* Flashes the demo file without callbacks. The result is handed back and not asserted, because
   several tests expect this flash to fail. */
static int FlashDemo(nf_flasher* flasher, uint32_t flags) {
  uint16_t path[256];
  const size_t length = Text("demo.srec", path);
  return nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, flags);
}

/* Fetches the verify report. A report exists even when no verify ran; its outcome then says so. */
static nf_verify_report Report(const nf_flasher* flasher) {
  nf_verify_report report;
  /* Filled with a pattern first: a field the interface forgot to write would show up as nonsense
     and not pass for a 0. */
  memset(&report, 0xA5, sizeof report);
  assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
  return report;
}

/* The double gives the same report for each of the two segments, so the sums must be double its
   numbers: 600 by checksum and 400 read back per segment make 1200 and 800, together the 2000
   bytes checked. */
static void verify_checks_every_segment_after_programming_and_sums_the_librarys_reports(void** state) {
  (void)state;
  DoubleScript script = {.segmentLength = 1000, .segmentCount = 2, .refuseWriteCall = -1};
  /* Set by position: the outcome, the checksum's type and name, the bytes confirmed by checksum
     and those read back, then the address, expected and read byte of a difference. 600 + 400 must
     equal the segment's 1000, or the component would not accept the answer as equal. */
  const t_blt_verify_report part = {BLT_VERIFY_EQUAL, 0x09, "CRC_32", 600, 400, 0, 0, 0, 0, 0};
  script.verifyReport = part;
  DoubleReset(&script);
  nf_flasher* flasher = Connected();
  assert_int_equal(FlashDemo(flasher, NF_FLASH_VERIFY), NF_TRUE);
  assert_string_equal(nf_last_error_message(flasher), "");

  /* After the last block, the verify mode (strong) set, then one verify per segment with that segment's bytes
   * of the checked image, each followed by its report. */
  const char* names = DoubleCallNames();
  const char* tail =
      "BltSessionWriteData,BltSessionSetVerifyMode,BltSessionVerifyData,BltSessionGetVerifyReport,"
      "BltSessionVerifyData,BltSessionGetVerifyReport";
  /* Compares only the end of the list of calls, so that the test does not depend on how many erase
     and write calls came before. */
  assert_string_equal(names + strlen(names) - strlen(tail), tail);
  uint32_t address = 0;
  uint32_t length = 0;
  assert_true(DoubleVerifyCall(0, &address, &length));
  assert_int_equal(address, 0x08004000u);
  assert_int_equal(length, 1000);
  assert_true(DoubleVerifyDataMatches(0));
  assert_true(DoubleVerifyCall(1, &address, &length));
  /* The double places its segments 0x10000 apart, starting at 0x08004000. */
  assert_int_equal(address, 0x08014000u);
  assert_int_equal(length, 1000);
  assert_true(DoubleVerifyDataMatches(1));

  const nf_verify_report report = Report(flasher);
  assert_int_equal(report.outcome, NF_VERIFY_EQUAL);
  assert_int_equal(report.segmentCount, 2);
  assert_int_equal(report.bytesChecked, 2000);
  assert_int_equal(report.bytesByChecksum, 1200);
  assert_int_equal(report.bytesReadBack, 800);
  assert_int_equal(report.bytesSkipped, 0);
  assert_int_equal(report.checksumType, 0x09);
  assert_string_equal(report.checksumName, "CRC_32");
  const int complete = FindLog(&g_log, "Verify complete: ");
  assert_true(complete >= 0);
  assert_string_equal(
      g_log.records[complete].message,
      "Verify complete: 2000 bytes equal the firmware (1200 by CRC_32, 800 read back), 0 skipped.");
  assert_string_equal(g_log.records[complete].operation, "VerifyFirmware");
  Destroy(flasher);
}

/* Flashes three ways on one handle: with a verify, without one, and then a verify on its own. The
   second step must clear the report of the first, or the handle would claim that the new firmware
   had been verified. */
static void skip_verify_flashes_without_verify_and_forgets_the_last_report(void** state) {
  (void)state;
  DoubleScript script = {.segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = -1};
  const t_blt_verify_report part = {BLT_VERIFY_EQUAL, 0, "", 0, 1000, 0, 0, 0, 0, 0};
  script.verifyReport = part;
  DoubleReset(&script);
  nf_flasher* flasher = Connected();
  assert_int_equal(FlashDemo(flasher, NF_FLASH_VERIFY), NF_TRUE);
  assert_int_equal(Report(flasher).outcome, NF_VERIFY_EQUAL);
  assert_int_equal(Report(flasher).bytesReadBack, 1000);
  assert_string_equal(Report(flasher).checksumName, "");

  assert_int_equal(FlashDemo(flasher, NF_FLASH_SKIP_VERIFY), NF_TRUE);
  /* Still the one call of the first flash: the second made none. */
  assert_int_equal(DoubleCallCount("BltSessionVerifyData"), 1);
  const nf_verify_report report = Report(flasher);
  assert_int_equal(report.outcome, NF_VERIFY_NOT_RUN);
  assert_int_equal(report.bytesChecked, 0);

  /* Verify on its own afterwards checks the firmware that the second flash loaded. */
  assert_int_equal(nf_verify_firmware(flasher, NULL, 0), NF_TRUE);
  assert_int_equal(DoubleCallCount("BltSessionVerifyData"), 2);
  assert_int_equal(Report(flasher).outcome, NF_VERIFY_EQUAL);
  Destroy(flasher);
}

/* Skipped ranges cut the one segment of 1000 bytes at 0x08004000 into the parts that verify hands over. */
typedef struct SkipCase {
  const char* name;
  /* May be unsorted, touch or overlap; verify has to merge them before it cuts. */
  nf_range skips[3];
  size_t skipCount;
  size_t partCount;
  /* For "middle", 0x08004190 lies 400 bytes into the segment and 200 are skipped. That leaves 400
     bytes from the start and 400 from offset 600, which is 0x08004258. */
  nf_range parts[2];
  uint32_t partLength; /* every part's length: what the double reports as read back for each */
  /* Bytes of the segment left out, each counted once even where ranges overlap. It is compared
     only for the cases that succeed. */
  uint64_t skipped;
  int result;
} SkipCase;

/* In "unsorted", the second range runs from before the segment to 0x08004064, offset 100, and the
   first covers offsets 500 to 600; 400 bytes remain between them and 400 after. In "overlapping",
   offset 750 plus 256 would pass the end, so only 250 are skipped. A range may end exactly at the
   top of the 32-bit space, as 0xFFFFFF00 with 0x100 does, but 0x101 goes one byte too far and is
   refused. */
static const SkipCase kSkipCases[] = {
    {"none", {{0, 0}}, 0, 1, {{0x08004000u, 1000}}, 1000, 0, NF_TRUE},
    {"middle", {{0x08004190u, 200}}, 1, 2, {{0x08004000u, 400}, {0x08004258u, 400}}, 400, 200, NF_TRUE},
    {"unsorted, one from before the segment",
     {{0x080041F4u, 100}, {0x08003F00u, 0x164}},
     2,
     2,
     {{0x08004064u, 400}, {0x08004258u, 400}},
     400,
     200,
     NF_TRUE},
    {"touching",
     {{0x08004190u, 100}, {0x080041F4u, 100}},
     2,
     2,
     {{0x08004000u, 400}, {0x08004258u, 400}},
     400,
     200,
     NF_TRUE},
    {"overlapping, past the end",
     {{0x080042EEu, 0x100}, {0x080042EEu, 0x10}},
     2,
     1,
     {{0x08004000u, 750}},
     750,
     250,
     NF_TRUE},
    {"empty and elsewhere",
     {{0x08004100u, 0}, {0xFFFFFF00u, 0x100}},
     2,
     1,
     {{0x08004000u, 1000}},
     1000,
     0,
     NF_TRUE},
    /* A verify of nothing is no verify: refused, and nothing asked of the ECU. */
    {"the whole segment", {{0x08004000u, 1000}}, 1, 0, {{0, 0}}, 0, 1000, NF_ERROR_ARGUMENT},
    {"past the top", {{0xFFFFFF00u, 0x101}}, 1, 0, {{0, 0}}, 0, 0, NF_ERROR_ARGUMENT},
};

/* Flashes without a verify to get the firmware loaded, then verifies on its own with the ranges,
   so that each BltSessionVerifyData call counted comes from the call under test. */
static void verify_leaves_out_the_skipped_ranges(void** state) {
  (void)state;
  for (size_t i = 0; i < sizeof kSkipCases / sizeof kSkipCases[0]; ++i) {
    const SkipCase* c = &kSkipCases[i];
    print_message("case %s\n", c->name);
    DoubleScript script = {.segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = -1};
    /* The double gives one fixed report for every part, so the parts of one case must all have the
       same length; otherwise a part would be reported with a wrong number of bytes and be
       rejected. */
    const t_blt_verify_report part = {BLT_VERIFY_EQUAL, 0, "", 0, c->partLength, 0, 0, 0, 0, 0};
    script.verifyReport = part;
    DoubleReset(&script);
    nf_flasher* flasher = Connected();
    assert_int_equal(FlashDemo(flasher, NF_FLASH_SKIP_VERIFY), NF_TRUE);
    assert_int_equal(nf_verify_firmware(flasher, c->skips, c->skipCount), c->result);
    assert_int_equal(DoubleCallCount("BltSessionVerifyData"), c->partCount);
    for (size_t p = 0; p < c->partCount; ++p) {
      uint32_t address = 0;
      uint32_t length = 0;
      assert_true(DoubleVerifyCall(p, &address, &length));
      assert_int_equal(address, c->parts[p].address);
      assert_int_equal(length, c->parts[p].length);
      /* Also checks the bytes handed over: after a cut, a part must start at the matching offset
         in the image and not at its beginning. */
      assert_true(DoubleVerifyDataMatches(p));
    }
    const nf_verify_report report = Report(flasher);
    if (c->result == NF_TRUE) {
      assert_int_equal(report.outcome, NF_VERIFY_EQUAL);
      assert_int_equal(report.bytesChecked, 1000 - c->skipped);
      assert_int_equal(report.bytesSkipped, c->skipped);
    } else {
      /* A refused verify leaves a report of its own, with nothing checked, and not the one from
         before. */
      assert_int_equal(report.outcome, NF_VERIFY_FAILED);
      assert_int_equal(report.bytesChecked, 0);
    }
    Destroy(flasher);
  }
}

/* What the library answers to the one verify of a segment of 1000 bytes at 0x08004000, and what the interface
 * makes of it. */
typedef struct VerifyCase {
  const char* name;
  int refused; /* BltSessionVerifyData answers an error */
  t_blt_verify_report part;
  const char* libraryError;
  int result;
  int32_t outcome;
  const char* message;
} VerifyCase;

/* The 291 bytes read back in "differs" are the offset of the difference, 0x08004123 - 0x08004000 =
   0x123. In the last three cases the return value and the report disagree, or only 999 of 1000
   bytes are confirmed. Those must come out as NF_ERROR_INTERNAL with a failed verify and never as
   equal. */
static const VerifyCase kVerifyCases[] = {
    {"differs",
     1,
     {BLT_VERIFY_DIFFERS, 0, "", 0, 291, 0x08004123u, 0x5A, 0x5B, 0, 0},
     "verify at 0x08004123: expected 0x5A, read 0x5B",
     NF_ERROR_VERIFY_MISMATCH,
     NF_VERIFY_DIFFERS,
     "Verify of segment 0 failed at 0x08004123: expected 0x5A, read 0x5B"},
    {"impossible",
     1,
     {BLT_VERIFY_IMPOSSIBLE, 0, "", 0, 0, 0, 0, 0, 0, 0},
     "the ECU cannot be verified: it answers UPLOAD with ERR_PGM_ACTIVE",
     NF_ERROR_UNVERIFIABLE,
     NF_VERIFY_IMPOSSIBLE,
     "Verify of segment 0 at 0x08004000 failed: the ECU cannot be verified: it answers UPLOAD with "
     "ERR_PGM_ACTIVE"},
    {"failed",
     1,
     {BLT_VERIFY_FAILED, 0x09, "CRC_32", 512, 0, 0, 0, 0, 0, 0},
     "UPLOAD at 0x08004200: no answer within 50 ms",
     NF_FALSE,
     NF_VERIFY_FAILED,
     "Verify of segment 0 at 0x08004000 failed: UPLOAD at 0x08004200: no answer within 50 ms"},
    {"refused, yet reported equal",
     1,
     {BLT_VERIFY_EQUAL, 0, "", 0, 1000, 0, 0, 0, 0, 0},
     NULL,
     NF_ERROR_INTERNAL,
     NF_VERIFY_FAILED,
     "Verify of segment 0 at 0x08004000: the flash library answered a failure with outcome 0"},
    {"equal without every byte",
     0,
     {BLT_VERIFY_EQUAL, 0x09, "CRC_32", 999, 0, 0, 0, 0, 0, 0},
     NULL,
     NF_ERROR_INTERNAL,
     NF_VERIFY_FAILED,
     "Verify of segment 0 at 0x08004000: the flash library answered equal and confirmed 999 of 1000 bytes"},
    {"equal with a difference reported",
     0,
     {BLT_VERIFY_DIFFERS, 0, "", 0, 1000, 0x08004010u, 1, 2, 0, 0},
     NULL,
     NF_ERROR_INTERNAL,
     NF_VERIFY_FAILED,
     "Verify of segment 0 at 0x08004000: the flash library answered equal with outcome 1"},
};

static void verify_outcomes_have_their_results_reports_and_messages(void** state) {
  (void)state;
  for (size_t i = 0; i < sizeof kVerifyCases / sizeof kVerifyCases[0]; ++i) {
    const VerifyCase* c = &kVerifyCases[i];
    print_message("case %s\n", c->name);
    DoubleScript script = {.segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = -1};
    /* Counted from 1, unlike refuseWriteCall: 1 refuses the first verify and 0 refuses none. */
    script.refuseVerifyCall = c->refused ? 1 : 0;
    script.verifyReport = c->part;
    script.sessionLastError = c->libraryError;
    DoubleReset(&script);
    memset(&g_log, 0, sizeof g_log);
    nf_flasher* flasher = Connected();
    assert_int_equal(FlashDemo(flasher, NF_FLASH_VERIFY), c->result);
    assert_string_equal(nf_last_error_message(flasher), c->message);
    /* The library's own words are expected only when the library refused and had words to give.
       For an answer the interface itself rejects there is no reason to pass on. */
    assert_string_equal(nf_last_library_error(flasher), c->refused && c->libraryError ? c->libraryError : "");
    const int logged = FindLog(&g_log, c->message);
    assert_true(logged >= 0);
    assert_int_equal(g_log.records[logged].level, NF_LOG_ERROR);
    assert_string_equal(g_log.records[logged].operation, "VerifyFirmware");

    const nf_verify_report report = Report(flasher);
    assert_int_equal(report.outcome, c->outcome);
    /* The byte counts come through even when the verify fails, so a host can tell how far it got. */
    assert_int_equal(report.bytesByChecksum, c->part.checksummedBytes);
    assert_int_equal(report.bytesReadBack, c->part.readBackBytes);
    assert_int_equal(report.bytesChecked, c->part.checksummedBytes + c->part.readBackBytes);
    assert_string_equal(report.checksumName, c->part.checksumName);
    if (c->outcome == NF_VERIFY_DIFFERS) {
      assert_int_equal(report.differenceAddress, c->part.mismatchAddress);
      assert_int_equal(report.expected, c->part.expected);
      assert_int_equal(report.read, c->part.read);
    }
    Destroy(flasher);
  }
}

/* With the first of three segments failing, the other two must not be asked for. */
static void verify_stops_at_the_first_segment_that_fails(void** state) {
  (void)state;
  DoubleScript script = {.segmentLength = 1000, .segmentCount = 3, .refuseWriteCall = -1};
  script.refuseVerifyCall = 1;
  const t_blt_verify_report part = {BLT_VERIFY_FAILED, 0, "", 0, 0, 0, 0, 0, 0, 0};
  script.verifyReport = part;
  script.sessionLastError = "PROGRAM (end of programming): error 0x32 ERR_VERIFY";
  DoubleReset(&script);
  nf_flasher* flasher = Connected();
  assert_int_equal(FlashDemo(flasher, NF_FLASH_VERIFY), NF_FALSE);
  assert_int_equal(DoubleCallCount("BltSessionVerifyData"), 1);
  assert_string_equal(nf_last_error_message(flasher),
                      "Verify of segment 0 at 0x08004000 failed: PROGRAM (end of programming): error 0x32 "
                      "ERR_VERIFY");
  /* The segments of the firmware, not those that were verified: 3, though a single call was made. */
  assert_int_equal(Report(flasher).segmentCount, 3);
  Destroy(flasher);
}

/* Checks the two preconditions one after the other. A fresh handle has neither a session nor
   firmware, and the message names the session, so that is tested first. */
static void verify_needs_a_session_and_a_loaded_firmware(void** state) {
  (void)state;
  nf_flasher* flasher = Create();
  assert_int_equal(nf_verify_firmware(flasher, NULL, 0), NF_FALSE);
  assert_string_equal(nf_last_error_message(flasher),
                      "Verify aborted: the handle has no session (nf_initialize_bootloader opens one).");
  assert_int_equal(Report(flasher).outcome, NF_VERIFY_FAILED);
  Destroy(flasher);

  const DoubleScript empty = {.segmentLength = 1000, .refuseWriteCall = -1};
  DoubleReset(&empty);
  /* Connected but never flashed, so the session is there and only the firmware is missing. */
  flasher = Connected();
  assert_int_equal(nf_verify_firmware(flasher, NULL, 0), NF_FALSE);
  assert_string_equal(nf_last_error_message(flasher),
                      "Verify aborted: no firmware is loaded (nf_flash_firmware loads it).");
  assert_int_equal(Report(flasher).outcome, NF_VERIFY_FAILED);
  assert_int_equal(DoubleCallCount("BltSessionVerifyData"), 0);
  Destroy(flasher);
}

/* What the library's stop met, and what nf_close_bootloader makes of it. */
typedef struct StopCase {
  const char* name;
  uint32_t stopResult;
  const char* libraryError;
  int result;
  int level; /* the log entry's; -1: none */
  const char* message;
} StopCase;

/* A refused end of programming is an error, because the image may be incomplete; a refused reset
   is only a warning. A reason is appended after a colon, and the case without one shows that no
   colon is left dangling. An unknown value such as 7 must not pass for success. */
static const StopCase kStopCases[] = {
    {"nothing wrong", BLT_STOP_OK, NULL, NF_TRUE, -1, ""},
    {"end of programming refused", BLT_STOP_END_REFUSED,
     "PROGRAM (end of programming): error 0x32 ERR_VERIFY", NF_ERROR_END_REFUSED, NF_LOG_ERROR,
     "Session closed, but the ECU refused the end of programming; the image may be incomplete: PROGRAM (end "
     "of "
     "programming): error 0x32 ERR_VERIFY"},
    {"reset refused", BLT_STOP_RESET_REFUSED, "PROGRAM_RESET: error 0x31 ERR_GENERIC", NF_WARNING,
     NF_LOG_WARNING,
     "Session closed, but the ECU answered the reset with an error: PROGRAM_RESET: error 0x31 "
     "ERR_GENERIC"},
    {"reset refused, no reason", BLT_STOP_RESET_REFUSED, NULL, NF_WARNING, NF_LOG_WARNING,
     "Session closed, but the ECU answered the reset with an error"},
    {"unknown", 7, NULL, NF_ERROR_INTERNAL, NF_LOG_ERROR,
     "Session closed, but the flash library reports the unknown stop result 7"},
};

/* Whatever the ECU answered, the session is closed afterwards. The result code, the message, the
   library's reason and the log entry must all tell the same story. */
static void close_answers_what_the_ecu_said_to_the_end_of_the_session(void** state) {
  (void)state;
  for (size_t i = 0; i < sizeof kStopCases / sizeof kStopCases[0]; ++i) {
    const StopCase* c = &kStopCases[i];
    print_message("case %s\n", c->name);
    DoubleScript script = {.segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = -1};
    script.stopResult = c->stopResult;
    script.sessionLastError = c->libraryError;
    DoubleReset(&script);
    nf_flasher* flasher = Connected();
    assert_int_equal(FlashDemo(flasher, NF_FLASH_SKIP_VERIFY), NF_TRUE);
    /* Emptied after the flash, so that only entries made by the close are searched. */
    memset(&g_log, 0, sizeof g_log);
    assert_int_equal(nf_close_bootloader(flasher), c->result);
    assert_string_equal(nf_last_error_message(flasher), c->message);
    assert_string_equal(nf_last_library_error(flasher),
                        c->result != NF_TRUE && c->libraryError ? c->libraryError : "");
    /* The session is closed whatever the ECU said: the stop result is read after it. */
    const char* names = DoubleCallNames();
    const char* tail = "BltSessionStop,BltSessionTerminate,BltFirmwareTerminate,BltSessionGetStopResult";
    assert_string_equal(names + strlen(names) - strlen(tail), tail);
    /* The first case has no message to look for. It checks below that no entry with the common
       beginning of the others was written. */
    const int logged = c->level < 0 ? -1 : FindLog(&g_log, c->message);
    if (c->level >= 0) {
      assert_true(logged >= 0);
      assert_int_equal(g_log.records[logged].level, c->level);
      assert_string_equal(g_log.records[logged].operation, "CloseBootloader");
    } else {
      assert_true(FindLog(&g_log, "Session closed, but") < 0);
    }
    /* A second close has no session: nothing to answer for. */
    assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
    /* The second close did not read the stop result again; it would still be the scripted refusal. */
    assert_int_equal(DoubleCallCount("BltSessionGetStopResult"), 1);
    Destroy(flasher);
  }
}

/* Destroy hands no result back to the test, so the log is where the refused end of programming
   shows when the host destroys the handle without closing it. */
static void destroy_logs_a_refused_end_of_programming(void** state) {
  (void)state;
  DoubleScript script = {.segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = -1};
  script.stopResult = BLT_STOP_END_REFUSED;
  DoubleReset(&script);
  nf_flasher* flasher = Connected();
  Destroy(flasher);
  const int logged = FindLog(&g_log, "Session closed, but the ECU refused the end of programming");
  assert_true(logged >= 0);
  assert_int_equal(g_log.records[logged].level, NF_LOG_ERROR);

  /* A handle that never held a session reads no stop result: an earlier session's is not its own. */
  flasher = Create();
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  Destroy(flasher);
  assert_int_equal(DoubleCallCount("BltSessionGetStopResult"), 1);
}

/* Fetches the record of the last job or call. As in Report, the pattern exposes fields that were
   not written. */
static nf_job_result JobResult(const nf_flasher* flasher) {
  nf_job_result result;
  memset(&result, 0xA5, sizeof result);
  /* Must be set after the fill and before the call: the interface refuses a record whose size is
     too small for it. */
  result.size = sizeof result;
  assert_int_equal(nf_get_job_result(flasher, &result), NF_TRUE);
  return result;
}

/* A failure the library gave a reason for: the component's entry, then the C interface's own "reason: ..."
 * right after it, and the record names the category. */
typedef struct ReasonCase {
  /* The category has to come from the library's error info and not from the text, so each script
     gives both. */
  const char* name;
  DoubleScript script;
  int connect;           /* flash after a start; 0: only the start */
  const char* component; /* the entry the reason follows */
  const char* operation;
  const char* reason;
  uint32_t category;
  int outcome;
} ReasonCase;

static const ReasonCase kReasonCases[] = {
    {"missing port",
     {.startResult = 1,
      .segmentLength = 1000,
      .segmentCount = 1,
      .refuseWriteCall = -1,
      .sessionLastError = "/dev/ttyUSB9: No such file or directory",
      .sessionErrorInfo = {BLT_ERROR_PORT_NOT_FOUND, 2, 0}},
     0,
     "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.",
     "InitializeBootloader",
     "/dev/ttyUSB9: No such file or directory",
     NF_CATEGORY_PORT_NOT_FOUND,
     NF_OUTCOME_CANNOT_CONNECT},
    {"malformed file",
     {.loadResult = 1,
      .segmentLength = 1000,
      .segmentCount = 1,
      .refuseWriteCall = -1,
      .firmwareLastError = "demo.srec: line 2: checksum 0xC3, expected 0x8A",
      .firmwareErrorInfo = {BLT_ERROR_FILE_MALFORMED, 0, 2}},
     1,
     "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.",
     "FlashFirmware",
     "demo.srec: line 2: checksum 0xC3, expected 0x8A",
     NF_CATEGORY_FILE_MALFORMED,
     NF_OUTCOME_FILE_REFUSED},
    {"write refused",
     {.segmentLength = 1000,
      .segmentCount = 1,
      .refuseWriteCall = 1,
      .sessionLastError = "PROGRAM_MAX at 0x08004100: error 0x31 ERR_GENERIC",
      .sessionErrorInfo = {BLT_ERROR_ERROR_ANSWER, 0, 0x31}},
     1,
     "BltSessionWriteData() failed at base address: 134234368",
     "FlashFirmware",
     "PROGRAM_MAX at 0x08004100: error 0x31 ERR_GENERIC",
     NF_CATEGORY_ERROR_ANSWER,
     NF_OUTCOME_PROGRAMMING_FAILED},
};

static void failures_name_the_librarys_reason_in_an_entry_of_their_own(void** state) {
  (void)state;
  for (size_t i = 0; i < sizeof kReasonCases / sizeof kReasonCases[0]; ++i) {
    const ReasonCase* c = &kReasonCases[i];
    print_message("case %s\n", c->name);
    DoubleReset(&c->script);
    memset(&g_log, 0, sizeof g_log);
    uint16_t port[256];
    const size_t portLength = Text("/dev/ttyDOUBLE", port);
    nf_flasher* flasher = Create();
    /* Calls the start itself, because Connected() would fail the test in the case where the start
       is refused. */
    int result = nf_initialize_bootloader(flasher, port, portLength, NULL, NULL, NULL, NULL);
    if (c->connect) {
      assert_int_equal(result, NF_TRUE);
      result = FlashDemo(flasher, NF_FLASH_SKIP_VERIFY);
    }
    assert_int_equal(result, NF_FALSE);
    assert_string_equal(nf_last_library_error(flasher), c->reason);
    const int component = FindLog(&g_log, c->component);
    assert_true(component >= 0);
    /* Makes sure that there is an entry after the component's before it is looked at. */
    assert_true((size_t)component + 1 < g_log.count);
    const LogRecord* reason = &g_log.records[component + 1];
    char expected[512];
    snprintf(expected, sizeof expected, "reason: %s", c->reason);
    assert_string_equal(reason->message, expected);
    assert_int_equal(reason->level, NF_LOG_ERROR);
    assert_string_equal(reason->sourceFile, "nativeflasher_c");
    assert_string_equal(reason->operation, c->operation);
    assert_true(reason->utf16Matches);

    const nf_job_result record = JobResult(flasher);
    assert_int_equal(record.outcome, c->outcome);
    assert_int_equal(record.category, c->category);
    /* The record's name for the category must be the one nf_category_name gives, so that hosts may
       use either. */
    assert_string_equal(record.categoryName, nf_category_name(c->category));
    assert_string_equal(record.reason, c->reason);
    assert_string_equal(record.message, nf_last_error_message(flasher));
    Destroy(flasher);
  }
  /* A success brings no reason entry, and its record says nothing failed. */
  DoubleReset(&kOneSegment);
  memset(&g_log, 0, sizeof g_log);
  nf_flasher* flasher = Connected();
  assert_int_equal(FlashDemo(flasher, NF_FLASH_SKIP_VERIFY), NF_TRUE);
  assert_true(FindLog(&g_log, "reason: ") < 0);
  const nf_job_result record = JobResult(flasher);
  assert_int_equal(record.outcome, NF_OUTCOME_FLASHED);
  assert_int_equal(record.category, NF_CATEGORY_NONE);
  assert_string_equal(record.reason, "");
  Destroy(flasher);
}

/* Room for 1024 events makes this large, so the tests keep it in static storage. A static object
   keeps its contents between uses, so each test clears it before using it. */
typedef struct ProgressExLog {
  size_t count;
  nf_progress events[1024];
  int stopAtTries; /* answer non-zero to the connecting event with this many tries; 0: never */
} ProgressExLog;

/* Checks the size in each event, keeps a copy, and answers whether to stop. Only connecting events
   can stop it, so a stopAtTries left set would not break off a later phase that reports the same
   number of tries. */
static int OnProgressEx(void* context, const nf_progress* progress) {
  ProgressExLog* log = context;
  assert_int_equal(progress->size, sizeof(nf_progress));
  if (log->count < 1024) {
    log->events[log->count] = *progress;
  }
  ++log->count;
  return log->stopAtTries != 0 && progress->phase == NF_PHASE_CONNECTING &&
         progress->tries == (uint32_t)log->stopAtTries;
}

/* Follows one flash with a verify by reading back. The overall fraction must never go down, not
   even from one phase to the next, and the verify must report its own bytes. */
static void extended_progress_goes_through_verify_with_its_bytes(void** state) {
  (void)state;
  /* 20000 bytes read back in chunks of at most 8 KiB. */
  DoubleScript script = {
      .segmentLength = 20000, .segmentCount = 1, .refuseWriteCall = -1, .verifyConfirmsAll = 1};
  DoubleReset(&script);
  nf_flasher* flasher = Connected();
  uint16_t path[256];
  const size_t length = Text("demo.srec", path);
  static ProgressExLog progress;
  memset(&progress, 0, sizeof progress);
  assert_int_equal(nf_flash_firmware_ex(flasher, path, length, OnProgressEx, &progress, NULL, NULL,
                                        NF_FLASH_VERIFY_READBACK),
                   NF_TRUE);
  assert_int_equal(DoubleVerifyMode(), BLT_VERIFY_MODE_READBACK);
  uint64_t verified[8];
  size_t verifies = 0;
  double overall = 0;
  /* One bit per phase seen, at the position of the phase's number, so that a missing phase shows
     in one comparison at the end. */
  int phases = 0;
  for (size_t i = 0; i < progress.count; ++i) {
    const nf_progress* event = &progress.events[i];
    assert_true(event->overall >= overall);
    overall = event->overall;
    if (event->phase == NF_PHASE_VERIFYING) {
      /* The percentage covers only erasing and programming. During a verify it is -1, and a host
         has to use the overall fraction or the bytes. */
      assert_int_equal(event->percent, -1);
      assert_int_equal(event->bytesTotal, 20000);
      /* The first eight values are kept but all are counted, so too many reports show up in the
         count and do not overrun the array. */
      if (verifies < 8) {
        verified[verifies] = event->bytesDone;
      }
      ++verifies;
    } else if (event->phase == NF_PHASE_ERASING || event->phase == NF_PHASE_PROGRAMMING) {
      assert_true(event->percent >= 0 && event->percent <= 100);
      phases |= 1 << event->phase;
    }
  }
  assert_int_equal(phases, (1 << NF_PHASE_ERASING) | (1 << NF_PHASE_PROGRAMMING));
  /* 0 first, then after each chunk: 0x08004000 is 8 KiB aligned, so 8192, 16384, 20000. */
  assert_int_equal(verifies, 4);
  const uint64_t expected[] = {0, 8192, 16384, 20000};
  assert_memory_equal(verified, expected, sizeof expected);
  assert_true(overall >= 0.99);
  const nf_job_result record = JobResult(flasher);
  assert_int_equal(record.verified, 1);
  assert_int_equal(record.verifyMode, NF_VERIFY_MODE_READBACK);
  assert_int_equal(record.strength, NF_STRENGTH_STRONG);
  assert_int_equal(record.verify.bytesReadBack, 20000);
  Destroy(flasher);
}

/* Three runs on almost the same script: the wait succeeds, the host stops it, or the failure is
   one for which waiting is pointless. */
static void start_waits_as_the_policy_says_and_the_host_may_stop_it(void** state) {
  (void)state;
  uint16_t port[256];
  const size_t length = Text("/dev/null", port); /* a node that is there */
  /* The first two starts fail with no answer, which may pass, and the third succeeds. The wait of
     60000 ms is only the limit; the call returns as soon as a start succeeds. */
  DoubleScript script = {.segmentLength = 1000,
                         .segmentCount = 1,
                         .refuseWriteCall = -1,
                         .sessionLastError = "no answer to CONNECT",
                         .sessionErrorInfo = {BLT_ERROR_NO_ANSWER, 0, 0},
                         .startFailures = 2};
  DoubleReset(&script);
  static ProgressExLog progress;
  memset(&progress, 0, sizeof progress);
  nf_flasher* flasher = Create();
  assert_int_equal(nf_start_bootloader(flasher, port, length, 60000, OnProgressEx, &progress), NF_TRUE);
  assert_int_equal(DoubleCallCount("BltSessionStart"), 3);
  assert_int_equal(JobResult(flasher).tries, 3);
  /* Only a lower bound, since how often a wait reports depends on the time it takes. The first
     event comes before any try, and the last one after the two that failed. */
  assert_true(progress.count >= 3);
  assert_int_equal(progress.events[0].phase, NF_PHASE_CONNECTING);
  assert_int_equal(progress.events[0].tries, 0);
  assert_true(progress.events[0].millisecondsLeft > 0);
  assert_int_equal(progress.events[progress.count - 1].tries, 2);
  Destroy(flasher);

  /* Stopped by the host between tries. */
  DoubleReset(&script);
  memset(&progress, 0, sizeof progress);
  /* The event with one try behind it gets a non-zero answer, so the second start must not happen. */
  progress.stopAtTries = 1;
  flasher = Create();
  assert_int_equal(nf_start_bootloader(flasher, port, length, 60000, OnProgressEx, &progress),
                   NF_ERROR_STOPPED);
  assert_int_equal(DoubleCallCount("BltSessionStart"), 1);
  assert_int_equal(JobResult(flasher).outcome, NF_OUTCOME_STOPPED);
  Destroy(flasher);

  /* A failure that cannot pass ends the wait at once. */
  script.sessionLastError = "/dev/null: not a terminal";
  /* Only the reason and its category change. startFailures is still 2, so if the category were
     ignored the wait would go on and a later start would succeed. */
  script.sessionErrorInfo.category = BLT_ERROR_NOT_SERIAL_PORT;
  DoubleReset(&script);
  flasher = Create();
  assert_int_equal(nf_start_bootloader(flasher, port, length, 60000, NULL, NULL), NF_FALSE);
  assert_int_equal(DoubleCallCount("BltSessionStart"), 1);
  const nf_job_result record = JobResult(flasher);
  assert_int_equal(record.category, NF_CATEGORY_NOT_SERIAL_PORT);
  /* It ended because of the kind of failure and not because the time ran out. */
  assert_int_equal(record.timedOut, 0);
  Destroy(flasher);
}

/* The same weak checksum is judged under different modes, chosen once by a flag of the flash and
   once by an argument of the verify. */
static void verify_modes_are_flags_and_arguments(void** state) {
  (void)state;
  DoubleScript script = {
      .segmentLength = 1000, .segmentCount = 1, .refuseWriteCall = -1, .verifyConfirmsAll = 1};
  const t_blt_verify_report weak = {BLT_VERIFY_EQUAL,         0x01, "ADD_11", 0, 0, 0, 0, 0,
                                    BLT_VERIFY_STRENGTH_WEAK, 0};
  script.verifyReport = weak;
  /* Strong by default: an additive sum alone does not do. */
  DoubleReset(&script);
  nf_flasher* flasher = Connected();
  /* The library answered equal, and the verify is still not accepted: the strong mode takes a weak
     checksum as not verifiable. */
  assert_int_equal(FlashDemo(flasher, NF_FLASH_VERIFY), NF_ERROR_UNVERIFIABLE);
  assert_int_equal(DoubleVerifyMode(), BLT_VERIFY_MODE_STRONG);
  assert_string_equal(
      nf_last_error_message(flasher),
      "Verify of segment 0 at 0x08004000 failed: checked by ADD_11 checksum only: errors that "
      "cancel are not caught");
  assert_int_equal(Report(flasher).outcome, NF_VERIFY_IMPOSSIBLE);
  /* Mode checksum takes it, and says it was weak. */
  assert_int_equal(nf_verify_firmware_ex(flasher, NF_VERIFY_MODE_CHECKSUM, NULL, 0, NULL, NULL), NF_TRUE);
  assert_int_equal(DoubleVerifyMode(), BLT_VERIFY_MODE_CHECKSUM);
  nf_job_result record = JobResult(flasher);
  assert_int_equal(record.strength, NF_STRENGTH_WEAK);
  assert_int_equal(record.weakBytes, 1000);
  assert_true(
      FindLog(&g_log,
              "Verify complete: 1000 bytes equal the firmware (1000 by ADD_11 (weak), 0 read back)") >= 0);
  assert_int_equal(FlashDemo(flasher, NF_FLASH_VERIFY_CHECKSUM), NF_TRUE);
  /* Asking for a verify and for no verify at once is misuse, although the same mode is valid in a
     job's options. */
  assert_int_equal(nf_verify_firmware_ex(flasher, NF_VERIFY_MODE_NONE, NULL, 0, NULL, NULL), NF_ERROR_MISUSE);
  Destroy(flasher);
}

/* One call that connects, flashes, verifies and closes. The handle is used for several jobs in a
   row, so each must fill the record anew and leave no session behind. */
static void run_job_does_it_all_and_fills_its_record(void** state) {
  (void)state;
  uint16_t port[256];
  const size_t portLength = Text("/dev/ttyDOUBLE", port);
  uint16_t path[256];
  const size_t pathLength = Text("demo.srec", path);
  DoubleScript script = {
      .segmentLength = 1000, .segmentCount = 2, .refuseWriteCall = -1, .verifyConfirmsAll = 1};
  const t_blt_verify_report crc = {BLT_VERIFY_EQUAL,           0x09, "CRC_32", 0, 0, 0, 0, 0,
                                   BLT_VERIFY_STRENGTH_STRONG, 0};
  script.verifyReport = crc;
  DoubleReset(&script);
  nf_flasher* flasher = Create();
  nf_job_result result;
  memset(&result, 0, sizeof result);
  result.size = sizeof result;
  static ProgressExLog progress;
  memset(&progress, 0, sizeof progress);
  assert_int_equal(
      nf_run_job(flasher, port, portLength, path, pathLength, NULL, OnProgressEx, &progress, &result),
      NF_TRUE);
  assert_int_equal(result.outcome, NF_OUTCOME_FLASHED);
  assert_int_equal(result.segments, 2);
  assert_int_equal(result.bytes, 2000);
  assert_int_equal(result.tries, 1);
  assert_int_equal(result.verified, 1);
  assert_int_equal(result.strength, NF_STRENGTH_STRONG);
  assert_string_equal(result.verify.checksumName, "CRC_32");
  assert_int_equal(result.verify.outcome, NF_VERIFY_EQUAL);
  assert_string_equal(result.message, "");
  assert_int_equal(DoubleCallCount("BltSessionStop"), 1);
  assert_int_equal(progress.events[progress.count - 1].phase, NF_PHASE_CLOSING);

  /* Skip ranges that leave nothing: refused before any session. */
  DoubleReset(&script);
  /* Covers the addresses from 0 up to 0xFFFFFFFE and so both segments. The range itself is valid;
     it is refused because nothing would be left to verify. */
  const nf_range everything = {0, 0xFFFFFFFFu};
  nf_job_options options = {.size = sizeof options,
                            .verifyMode = NF_VERIFY_MODE_STRONG,
                            .waitMilliseconds = -1,
                            .verifySkips = &everything,
                            .verifySkipCount = 1};
  assert_int_equal(nf_run_job(flasher, port, portLength, path, pathLength, &options, NULL, NULL, &result),
                   NF_ERROR_ARGUMENT);
  assert_int_equal(result.outcome, NF_OUTCOME_INVALID_ARGUMENT);
  assert_string_equal(result.message, "Job refused: the skip ranges leave no byte of the image to verify.");
  assert_int_equal(DoubleCallCount("BltSessionInit"), 0);

  /* A difference: found, the session closed all the same. */
  script.refuseVerifyCall = 1;
  const t_blt_verify_report differs = {BLT_VERIFY_DIFFERS, 0x09, "CRC_32", 0, 0,
                                       0x08004010u,        0x11, 0x10,     1, 0};
  script.verifyReport = differs;
  script.verifyConfirmsAll = 0;
  script.sessionLastError = "verify at 0x08004010: expected 0x11, read 0x10";
  DoubleReset(&script);
  assert_int_equal(nf_run_job(flasher, port, portLength, path, pathLength, NULL, NULL, NULL, &result),
                   NF_ERROR_VERIFY_MISMATCH);
  assert_int_equal(result.outcome, NF_OUTCOME_VERIFY_DIFFERS);
  /* The phase tells where the job ended, so a host can tell a failed verify from a failed flash. */
  assert_int_equal(result.phase, NF_PHASE_VERIFYING);
  assert_int_equal(result.verify.outcome, NF_VERIFY_DIFFERS);
  assert_int_equal(result.verify.differenceAddress, 0x08004010u);
  assert_string_equal(result.reason, "verify at 0x08004010: expected 0x11, read 0x10");
  /* The job closes its session after a failure too. A host has no session to close afterwards. */
  assert_int_equal(DoubleCallCount("BltSessionStop"), 1);
  Destroy(flasher);

  /* A handle that holds a session is not for a whole job. */
  DoubleReset(&kOneSegment);
  /* The job opens and closes a session of its own, so a handle that already has one is refused. */
  flasher = Connected();
  assert_int_equal(nf_run_job(flasher, port, portLength, path, pathLength, NULL, NULL, NULL, &result),
                   NF_ERROR_MISUSE);
  /* A size of 4 cannot hold the record; it is refused and not filled in part. */
  nf_job_result small = {.size = 4};
  assert_int_equal(nf_get_job_result(flasher, &small), NF_ERROR_MISUSE);
  Destroy(flasher);
}

/* The job's kinds: a verify only (equal, different, not in mode none), a flash only if changed (left out when
 * the ECU holds the image, flashed when it does not), an unknown kind refused, and a record of an older
 * header (without the kind) taken as a flash. */
static void run_job_takes_its_kind(void** state) {
  (void)state;
  uint16_t port[64];
  const size_t portLength = Text("/dev/ttyDOUBLE", port);
  uint16_t path[64];
  const size_t pathLength = Text("demo.srec", path);
  DoubleScript script = {
      .segmentLength = 1000, .segmentCount = 2, .refuseWriteCall = -1, .verifyConfirmsAll = 1};
  const t_blt_verify_report crc = {BLT_VERIFY_EQUAL,           0x09, "CRC_32", 0, 0, 0, 0, 0,
                                   BLT_VERIFY_STRENGTH_STRONG, 0};
  script.verifyReport = crc;
  nf_flasher* flasher = Create();
  nf_job_result result;
  memset(&result, 0, sizeof result);
  result.size = sizeof result;
  nf_job_options options = {
      .size = sizeof options, .verifyMode = NF_VERIFY_MODE_STRONG, .waitMilliseconds = -1};

  options.kind = NF_JOB_VERIFY_ONLY;
  DoubleReset(&script);
  assert_int_equal(nf_run_job(flasher, port, portLength, path, pathLength, &options, NULL, NULL, &result),
                   NF_TRUE);
  assert_int_equal(result.outcome, NF_OUTCOME_EQUAL);
  assert_int_equal(result.verify.outcome, NF_VERIFY_EQUAL);
  assert_int_equal(DoubleCallCount("BltSessionWriteData"), 0);
  assert_int_equal(DoubleCallCount("BltSessionStop"), 1);

  /* A job that only verifies, in a mode that does not verify, would do nothing. It is refused
     before the session is opened. */
  options.verifyMode = NF_VERIFY_MODE_NONE;
  DoubleReset(&script);
  assert_int_equal(nf_run_job(flasher, port, portLength, path, pathLength, &options, NULL, NULL, &result),
                   NF_ERROR_ARGUMENT);
  assert_int_equal(result.outcome, NF_OUTCOME_INVALID_ARGUMENT);
  assert_int_equal(DoubleCallCount("BltSessionInit"), 0);
  options.verifyMode = NF_VERIFY_MODE_STRONG;

  /* The comparison before the flash uses a mode of its own, and its events carry the precheck
     mark, which tells them from the verify after programming. */
  options.kind = NF_JOB_IF_CHANGED;
  DoubleReset(&script);
  static ProgressExLog progress;
  memset(&progress, 0, sizeof progress);
  assert_int_equal(
      nf_run_job(flasher, port, portLength, path, pathLength, &options, OnProgressEx, &progress, &result),
      NF_TRUE);
  assert_int_equal(result.outcome, NF_OUTCOME_ALREADY_ON_ECU);
  assert_int_equal(result.verified, 1);
  assert_int_equal(DoubleCallCount("BltSessionWriteData"), 0);
  assert_int_equal(DoubleVerifyMode(), BLT_VERIFY_MODE_PRECHECK);
  assert_int_equal(progress.events[0].phase, NF_PHASE_VERIFYING);
  assert_int_equal(progress.events[0].precheck, 1);
  assert_true(FindLog(&g_log, "The ECU holds the firmware already: nothing is erased or programmed.") >= 0);

  /* What differs: found at the first chunk, flashed and verified. */
  const t_blt_verify_report differs = {BLT_VERIFY_DIFFERS, 0x09, "CRC_32", 0, 0,
                                       0x08004010u,        0x11, 0x10,     1, 0};
  DoubleScript different = script;
  /* Only the first verify call reports the difference. The later ones use the normal report, as if
     the flash had put the image right. */
  different.firstVerifyReport = differs;
  different.sessionLastError = "verify at 0x08004010: expected 0x11, read 0x10";
  DoubleReset(&different);
  assert_int_equal(nf_run_job(flasher, port, portLength, path, pathLength, &options, NULL, NULL, &result),
                   NF_TRUE);
  assert_int_equal(result.outcome, NF_OUTCOME_FLASHED);
  assert_true(DoubleCallCount("BltSessionWriteData") > 0);
  assert_int_equal(DoubleCallCount("BltSessionVerifyData"), 3); /* one chunk compared, two verified */
  assert_true(FindLog(&g_log,
                      "The ECU does not hold the firmware: the ECU's memory differs from the image "
                      "(verify at 0x08004010: expected 0x11, read 0x10); flashing it.") >= 0);

  /* Under the same difference, a verify-only job must report it and not write. Its outcome is
     NF_OUTCOME_DIFFERENT, while a verify failing after a flash gives NF_OUTCOME_VERIFY_DIFFERS. */
  options.kind = NF_JOB_VERIFY_ONLY;
  DoubleReset(&different);
  assert_int_equal(nf_run_job(flasher, port, portLength, path, pathLength, &options, NULL, NULL, &result),
                   NF_ERROR_VERIFY_MISMATCH);
  assert_int_equal(result.outcome, NF_OUTCOME_DIFFERENT);
  assert_int_equal(result.verify.outcome, NF_VERIFY_DIFFERS);
  assert_int_equal(result.verify.differenceAddress, 0x08004010u);
  assert_int_equal(DoubleCallCount("BltSessionWriteData"), 0);

  /* Not one of the known kinds. It is left in place for the next step as well. */
  options.kind = 3;
  DoubleReset(&script);
  assert_int_equal(nf_run_job(flasher, port, portLength, path, pathLength, &options, NULL, NULL, &result),
                   NF_ERROR_MISUSE);
  assert_int_equal(DoubleCallCount("BltSessionInit"), 0);

  /* An older header's record ends before the kind: whatever lies there, it is a flash. */
  options.size = (uint32_t)offsetof(nf_job_options, kind);
  DoubleReset(&script);
  assert_int_equal(nf_run_job(flasher, port, portLength, path, pathLength, &options, NULL, NULL, &result),
                   NF_TRUE);
  assert_int_equal(result.outcome, NF_OUTCOME_FLASHED);
  assert_true(DoubleCallCount("BltSessionWriteData") > 0);

  /* A flash without a verify: its report says no verify ran, in the result and by the handle. */
  options.size = sizeof options;
  options.kind = NF_JOB_FLASH;
  options.verifyMode = NF_VERIFY_MODE_NONE;
  DoubleReset(&script);
  assert_int_equal(nf_run_job(flasher, port, portLength, path, pathLength, &options, NULL, NULL, &result),
                   NF_TRUE);
  assert_int_equal(result.outcome, NF_OUTCOME_FLASHED);
  assert_int_equal(result.verify.outcome, NF_VERIFY_NOT_RUN);
  assert_int_equal(DoubleCallCount("BltSessionVerifyData"), 0);
  nf_verify_report report;
  assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
  assert_int_equal(report.outcome, NF_VERIFY_NOT_RUN);
  Destroy(flasher);
}

/* First every call without a handle, then wrong arguments on a connected handle, then a call from
   inside a callback. None of them may reach the library or change the session. */
static void misuse_is_refused_without_effect(void** state) {
  (void)state;
  uint16_t path[256];
  const size_t length = Text("demo.srec", path);
  assert_int_equal(nf_initialize_bootloader(NULL, path, length, NULL, NULL, NULL, NULL), NF_ERROR_MISUSE);
  assert_int_equal(nf_flash_firmware(NULL, path, length, NULL, NULL, NULL, NULL, 0), NF_ERROR_MISUSE);
  assert_int_equal(nf_verify_firmware(NULL, NULL, 0), NF_ERROR_MISUSE);
  assert_int_equal(nf_close_bootloader(NULL), NF_ERROR_MISUSE);
  /* With no handle there is no place to keep an error, so both functions answer a fixed text and
     not NULL. */
  assert_string_equal(nf_last_error_message(NULL), "NULL handle");
  assert_string_equal(nf_last_library_error(NULL), "NULL handle");
  nf_verify_report report;
  assert_int_equal(nf_get_verify_report(NULL, &report), NF_ERROR_MISUSE);

  nf_flasher* flasher = Connected();
  assert_int_equal(nf_get_verify_report(flasher, NULL), NF_ERROR_MISUSE);
  /* 0x6 sets two bits that are valid on their own but exclude each other. */
  assert_int_equal(nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, 0x6u), NF_ERROR_MISUSE);
  assert_string_equal(nf_last_error_message(flasher),
                      "nf_flash_firmware: conflicting flags 0x6 (at most one of NF_FLASH_SKIP_VERIFY, "
                      "NF_FLASH_VERIFY_CHECKSUM, NF_FLASH_VERIFY_READBACK)");
  /* 0x31 has one valid bit; the message names only the unknown ones, 0x30. */
  assert_int_equal(nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, 0x31u), NF_ERROR_MISUSE);
  assert_string_equal(
      nf_last_error_message(flasher),
      "nf_flash_firmware: unknown flags 0x30 (NF_FLASH_SKIP_VERIFY, NF_FLASH_VERIFY_CHECKSUM and "
      "NF_FLASH_VERIFY_READBACK are the only ones)");
  /* Two ranges announced and none given. A count of 0 with NULL is valid, as other tests show. */
  assert_int_equal(nf_verify_firmware(flasher, NULL, 2), NF_ERROR_MISUSE);
  /* None of the refused flashes got as far as opening the firmware. */
  assert_int_equal(DoubleCallCount("BltFirmwareInit"), 0);

  /* A call on the handle from inside one of its own callbacks. */
  ProgressLog progress = {0};
  /* OnProgress will now try to close the handle that is being flashed. The attempt must be refused
     and the flash must still complete, with its session open. */
  progress.reenter = flasher;
  assert_int_equal(
      nf_flash_firmware(flasher, path, length, OnProgress, &progress, NULL, NULL, NF_FLASH_SKIP_VERIFY),
      NF_TRUE);
  assert_int_equal(progress.reenterResult, NF_ERROR_MISUSE);
  assert_int_equal(DoubleCallCount("BltSessionStop"), 0);
  Destroy(flasher);
}

/* Pins down the complete log of a session that is opened and closed: the order, texts, operations,
   source file and levels. */
static void log_sink_receives_every_entry_in_both_encodings(void** state) {
  (void)state;
  nf_flasher* flasher = Connected();
  Destroy(flasher);
  const char* expected[][3] = {
      {"Initializing OpenBLT XCP session for port: /dev/ttyDOUBLE", "InitializeBootloader",
       "NativeFlasher.cpp"},
      {"OpenBLT session started and connected successfully.", "InitializeBootloader", "NativeFlasher.cpp"},
      {"Stopping active OpenBLT session...", "CloseBootloader", "NativeFlasher.cpp"},
      {"Session stopped and native resources released.", "CloseBootloader", "NativeFlasher.cpp"},
  };
  const int levels[] = {NF_LOG_INFO, NF_LOG_INFO, NF_LOG_INFO, NF_LOG_DEBUG};
  /* Checked before the loop, which would otherwise compare records that were not filled. */
  assert_int_equal(g_log.count, 4);
  for (size_t i = 0; i < 4; ++i) {
    assert_string_equal(g_log.records[i].message, expected[i][0]);
    assert_string_equal(g_log.records[i].operation, expected[i][1]);
    assert_string_equal(g_log.records[i].sourceFile, expected[i][2]);
    assert_int_equal(g_log.records[i].level, levels[i]);
    assert_true(g_log.records[i].utf16Matches);
  }

  /* Another sink takes over; the first hears nothing more. */
  LogRecorder second;
  memset(&second, 0, sizeof second);
  /* A single sink is in force at a time. The next session must give the new one its four entries
     and leave the first at four. */
  nf_set_log_sink(RecordLogEntry, &second);
  flasher = Connected();
  Destroy(flasher);
  assert_int_equal(g_log.count, 4);
  assert_int_equal(second.count, 4);
}

/* Each test is run with SetUp before it and TearDown after it, and the group has no setup of its
   own. A new test has to be entered in this table to run. cmocka returns the number of failed
   tests, so the exit code is 0 only when all of them pass. */
int main(void) {
  const struct CMUnitTest tests[] = {
      cmocka_unit_test_setup_teardown(version_is_the_headers, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(create_and_destroy_without_session_calls_nothing, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(destroy_with_session_closes_it, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(initialize_connects_with_the_port_as_utf8, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(refused_start_is_false_with_the_components_message, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(second_initialize_is_false_with_the_warning, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(initialize_refusals_name_the_librarys_reason_only_when_it_was_asked,
                                      SetUp, TearDown),
      cmocka_unit_test_setup_teardown(argument_errors_have_their_codes_and_messages, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(flash_reports_progress_and_the_completion_message, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(progress_callback_returning_non_zero_stops_at_the_next_block, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(component_failures_are_false_with_its_message, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(
          verify_checks_every_segment_after_programming_and_sums_the_librarys_reports, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(skip_verify_flashes_without_verify_and_forgets_the_last_report, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(verify_leaves_out_the_skipped_ranges, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(verify_outcomes_have_their_results_reports_and_messages, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(verify_stops_at_the_first_segment_that_fails, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(verify_needs_a_session_and_a_loaded_firmware, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(close_answers_what_the_ecu_said_to_the_end_of_the_session, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(destroy_logs_a_refused_end_of_programming, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(failures_name_the_librarys_reason_in_an_entry_of_their_own, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(extended_progress_goes_through_verify_with_its_bytes, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(start_waits_as_the_policy_says_and_the_host_may_stop_it, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(verify_modes_are_flags_and_arguments, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(run_job_does_it_all_and_fills_its_record, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(run_job_takes_its_kind, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(misuse_is_refused_without_effect, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(log_sink_receives_every_entry_in_both_encodings, SetUp, TearDown),
  };
  return cmocka_run_group_tests_name("capi_unit", tests, NULL, NULL);
}
