/* The C interface over the component and the flash library's scripted double: every result code and what the
 * handle tells after it, the callbacks, the log sink, and handles created and destroyed with and without a
 * session. Compiled as C. */
#include <setjmp.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <cmocka.h> /* after the headers it needs */

#include <string.h>

#include "CTestSupport.h"
#include "DoubleControl.h"
#include "nativeflasher_c.h"

static LogRecorder g_log;

static const DoubleScript kOneSegment = {0, 0, 1000, 1, -1};

static int SetUp(void** state) {
  (void)state;
  DoubleReset(&kOneSegment);
  memset(&g_log, 0, sizeof g_log);
  nf_set_log_sink(RecordLogEntry, &g_log);
  return 0;
}

static int TearDown(void** state) {
  (void)state;
  nf_set_log_sink(NULL, NULL);
  return 0;
}

static size_t Text(const char* utf8, uint16_t* out) {
  return Utf16FromUtf8(utf8, out, 256);
}

static nf_flasher* Connected(void) {
  uint16_t port[256];
  const size_t length = Text("/dev/ttyDOUBLE", port);
  nf_flasher* flasher = nf_create();
  assert_non_null(flasher);
  assert_int_equal(nf_initialize_bootloader(flasher, port, length, NULL, NULL, NULL, NULL), NF_TRUE);
  return flasher;
}

typedef struct ProgressLog {
  size_t count;
  int32_t values[512];
  int stopAtCall;      /* the 1-based call that answers non-zero; 0: never */
  nf_flasher* reenter; /* when set, each call tries nf_close_bootloader on it and keeps the result */
  int reenterResult;
} ProgressLog;

static int OnProgress(void* context, int32_t percent) {
  ProgressLog* log = context;
  if (log->count < 512) {
    log->values[log->count] = percent;
  }
  ++log->count;
  if (log->reenter != NULL) {
    log->reenterResult = nf_close_bootloader(log->reenter);
  }
  return log->stopAtCall != 0 && (int)log->count == log->stopAtCall;
}

typedef struct MessageLog {
  size_t count;
  char last[256];
} MessageLog;

static void OnMessage(void* context, const uint16_t* text, size_t length) {
  MessageLog* log = context;
  ++log->count;
  size_t i = 0;
  for (; i < length && i + 1 < sizeof log->last; ++i) {
    log->last[i] = (char)text[i]; /* the component's messages are ASCII */
  }
  log->last[i] = '\0';
}

static void version_is_the_headers(void** state) {
  (void)state;
  assert_int_equal(nf_version(), NF_VERSION);
}

static void create_and_destroy_without_session_calls_nothing(void** state) {
  (void)state;
  nf_flasher* flasher = nf_create();
  assert_non_null(flasher);
  nf_destroy(flasher);
  nf_destroy(NULL);
  assert_string_equal(DoubleCallNames(), "");
  assert_int_equal(g_log.count, 0);
}

static void destroy_with_session_closes_it(void** state) {
  (void)state;
  nf_flasher* flasher = Connected();
  nf_destroy(flasher);
  assert_string_equal(
      DoubleCallNames(),
      "BltSessionInit,BltSessionStart,BltSessionStop,BltSessionTerminate,BltFirmwareTerminate");
  assert_true(FindLog(&g_log, "Stopping active OpenBLT session...") >= 0);
  assert_true(FindLog(&g_log, "Session stopped and native resources released.") >= 0);
  /* The session is gone with the handle: another handle may open one. */
  nf_flasher* next = Connected();
  nf_destroy(next);
}

static void initialize_connects_with_the_port_as_utf8(void** state) {
  (void)state;
  uint16_t port[256];
  const size_t length = Text("/dev/ttyÜ1", port);
  nf_flasher* flasher = nf_create();
  assert_int_equal(nf_initialize_bootloader(flasher, port, length, OnMessage, NULL, OnMessage, NULL),
                   NF_TRUE);
  assert_string_equal(DoublePortName(), "/dev/ttyÜ1");
  assert_string_equal(nf_last_error_message(flasher), "");
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  nf_destroy(flasher);
}

static void refused_start_is_false_with_the_components_message(void** state) {
  (void)state;
  const DoubleScript refused = {1, 0, 1000, 1, -1};
  DoubleReset(&refused);
  uint16_t port[256];
  const size_t length = Text("/dev/ttyDOUBLE", port);
  nf_flasher* flasher = nf_create();
  assert_int_equal(nf_initialize_bootloader(flasher, port, length, NULL, NULL, NULL, NULL), NF_FALSE);
  const char* expected =
      "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.";
  assert_string_equal(nf_last_error_message(flasher), expected);
  size_t units = 0;
  const uint16_t* utf16 = nf_last_error_message_utf16(flasher, &units);
  assert_true(Utf16Equals(utf16, units, expected));
  assert_int_equal(utf16[units], 0);
  nf_destroy(flasher);
  /* Nothing to close: the failed start was terminated by the component. */
  assert_int_equal(DoubleCallCount("BltSessionStop"), 0);
}

static void second_initialize_is_false_with_the_warning(void** state) {
  (void)state;
  nf_flasher* flasher = Connected();
  uint16_t port[256];
  const size_t length = Text("/dev/ttyDOUBLE", port);
  assert_int_equal(nf_initialize_bootloader(flasher, port, length, NULL, NULL, NULL, NULL), NF_FALSE);
  assert_string_equal(nf_last_error_message(flasher),
                      "Session initialization aborted: A session is already active.");
  assert_string_equal(nf_last_library_error(flasher), "");
  nf_flasher* other = nf_create();
  assert_int_equal(nf_initialize_bootloader(other, port, length, NULL, NULL, NULL, NULL), NF_FALSE);
  assert_string_equal(nf_last_error_message(other),
                      "Session initialization aborted: another NativeFlasher holds the OpenBLT session.");
  nf_destroy(other);
  nf_destroy(flasher);
}

/* The component's three argument errors, each reached through the port name and through the firmware path. */
typedef struct ArgumentCase {
  const char* name;
  const char* text; /* NULL: an absent text */
  int result;
  const char* message;
} ArgumentCase;

static const ArgumentCase kArgumentCases[] = {
    {"absent", NULL, NF_ERROR_ARGUMENT_NULL, "NULLPTR is not supported for this conversion."},
    {"unconvertible", "port\xEF\xBF\xBF", NF_ERROR_ARGUMENT,
     "Conversion from WideChar to MultiByte failed.  Please check the content of the string and/or locale "
     "settings."},
    {"too large", "port\xEF\xBF\xBE", NF_ERROR_ARGUMENT_OUT_OF_RANGE, "Size of string exceeds INT_MAX."},
};

static void argument_errors_have_their_codes_and_messages(void** state) {
  (void)state;
  for (size_t i = 0; i < sizeof kArgumentCases / sizeof kArgumentCases[0]; ++i) {
    const ArgumentCase* c = &kArgumentCases[i];
    uint16_t text[256];
    const size_t length = c->text == NULL ? 0 : Text(c->text, text);
    const uint16_t* units = c->text == NULL ? NULL : text;
    print_message("case %s\n", c->name);

    nf_flasher* flasher = nf_create();
    assert_int_equal(nf_initialize_bootloader(flasher, units, length, NULL, NULL, NULL, NULL), c->result);
    assert_string_equal(nf_last_error_message(flasher), c->message);
    assert_int_equal(DoubleCallCount("BltSessionInit"), 0);
    nf_destroy(flasher);

    flasher = Connected();
    assert_int_equal(nf_flash_firmware(flasher, units, length, NULL, NULL, NULL, NULL, NF_FLASH_SKIP_VERIFY),
                     c->result);
    assert_string_equal(nf_last_error_message(flasher), c->message);
    assert_int_equal(DoubleCallCount("BltFirmwareLoadFromFile"), 0);
    nf_destroy(flasher);
    DoubleReset(&kOneSegment);
  }
}

static void flash_reports_progress_and_the_completion_message(void** state) {
  (void)state;
  const DoubleScript twoSegments = {0, 0, 300, 2, -1};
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
  assert_int_equal(progress.count, sizeof expected / sizeof expected[0]);
  assert_memory_equal(progress.values, expected, sizeof expected);
  assert_int_equal(message.count, 1);
  assert_string_equal(message.last, "Programming complete.");
  assert_string_equal(nf_last_error_message(flasher), "");
  nf_destroy(flasher);
}

static void progress_callback_returning_non_zero_stops_at_the_next_block(void** state) {
  (void)state;
  const DoubleScript big = {0, 0, 4096, 1, -1};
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
  assert_int_equal(DoubleCallCount("BltSessionWriteData"), 3);
  assert_int_equal(message.count, 0);
  assert_string_equal(nf_last_error_message(flasher),
                      "Flash stopped by the host's progress callback at 59%; nothing is undone.");
  /* The session stays open, as after a host callback that throws: close it. */
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  assert_int_equal(DoubleCallCount("BltSessionStop"), 1);
  nf_destroy(flasher);
}

typedef struct FailureCase {
  const char* name;
  DoubleScript script;
  int connect;
  const char* message;
} FailureCase;

static const FailureCase kFailureCases[] = {
    {"no session", {0, 0, 1000, 1, -1}, 0, "Flash aborted. OpenBLT session is not initialized."},
    {"file refused",
     {0, 1, 1000, 1, -1},
     1,
     "BltFirmwareLoadFromFile() failed. File may be missing or corrupt."},
    {"no segments", {0, 0, 1000, 0, -1}, 1, "Firmware file is empty or contains zero valid segments."},
    {"write refused", {0, 0, 1000, 1, 2}, 1, "BltSessionWriteData() failed at base address: 134234624"},
};

static void component_failures_are_false_with_its_message(void** state) {
  (void)state;
  for (size_t i = 0; i < sizeof kFailureCases / sizeof kFailureCases[0]; ++i) {
    const FailureCase* c = &kFailureCases[i];
    print_message("case %s\n", c->name);
    DoubleReset(&c->script);
    nf_flasher* flasher = c->connect ? Connected() : nf_create();
    uint16_t path[256];
    const size_t length = Text("demo.srec", path);
    assert_int_equal(nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, 0), NF_FALSE);
    assert_string_equal(nf_last_error_message(flasher), c->message);
    nf_destroy(flasher);
  }
}

static void misuse_is_refused_without_effect(void** state) {
  (void)state;
  uint16_t path[256];
  const size_t length = Text("demo.srec", path);
  assert_int_equal(nf_initialize_bootloader(NULL, path, length, NULL, NULL, NULL, NULL), NF_ERROR_MISUSE);
  assert_int_equal(nf_flash_firmware(NULL, path, length, NULL, NULL, NULL, NULL, 0), NF_ERROR_MISUSE);
  assert_int_equal(nf_verify_firmware(NULL, NULL, 0), NF_ERROR_MISUSE);
  assert_int_equal(nf_close_bootloader(NULL), NF_ERROR_MISUSE);
  assert_string_equal(nf_last_error_message(NULL), "NULL handle");
  assert_string_equal(nf_last_library_error(NULL), "NULL handle");
  nf_verify_report report;
  assert_int_equal(nf_get_verify_report(NULL, &report), NF_ERROR_MISUSE);

  nf_flasher* flasher = Connected();
  assert_int_equal(nf_get_verify_report(flasher, NULL), NF_ERROR_MISUSE);
  assert_int_equal(nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, 0x6u), NF_ERROR_MISUSE);
  assert_string_equal(nf_last_error_message(flasher),
                      "nf_flash_firmware: unknown flags 0x6 (NF_FLASH_SKIP_VERIFY is the only one)");
  assert_int_equal(nf_verify_firmware(flasher, NULL, 2), NF_ERROR_MISUSE);
  assert_int_equal(DoubleCallCount("BltFirmwareInit"), 0);

  /* A call on the handle from inside one of its own callbacks. */
  ProgressLog progress = {0};
  progress.reenter = flasher;
  assert_int_equal(
      nf_flash_firmware(flasher, path, length, OnProgress, &progress, NULL, NULL, NF_FLASH_SKIP_VERIFY),
      NF_TRUE);
  assert_int_equal(progress.reenterResult, NF_ERROR_MISUSE);
  assert_int_equal(DoubleCallCount("BltSessionStop"), 0);
  nf_destroy(flasher);
}

static void log_sink_receives_every_entry_in_both_encodings(void** state) {
  (void)state;
  nf_flasher* flasher = Connected();
  nf_destroy(flasher);
  const char* expected[][3] = {
      {"Initializing OpenBLT XCP session for port: /dev/ttyDOUBLE", "InitializeBootloader",
       "NativeFlasher.cpp"},
      {"OpenBLT session started and connected successfully.", "InitializeBootloader", "NativeFlasher.cpp"},
      {"Stopping active OpenBLT session...", "CloseBootloader", "NativeFlasher.cpp"},
      {"Session stopped and native resources released.", "CloseBootloader", "NativeFlasher.cpp"},
  };
  const int levels[] = {NF_LOG_INFO, NF_LOG_INFO, NF_LOG_INFO, NF_LOG_DEBUG};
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
  nf_set_log_sink(RecordLogEntry, &second);
  flasher = Connected();
  nf_destroy(flasher);
  assert_int_equal(g_log.count, 4);
  assert_int_equal(second.count, 4);
}

int main(void) {
  const struct CMUnitTest tests[] = {
      cmocka_unit_test_setup_teardown(version_is_the_headers, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(create_and_destroy_without_session_calls_nothing, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(destroy_with_session_closes_it, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(initialize_connects_with_the_port_as_utf8, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(refused_start_is_false_with_the_components_message, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(second_initialize_is_false_with_the_warning, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(argument_errors_have_their_codes_and_messages, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(flash_reports_progress_and_the_completion_message, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(progress_callback_returning_non_zero_stops_at_the_next_block, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(component_failures_are_false_with_its_message, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(misuse_is_refused_without_effect, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(log_sink_receives_every_entry_in_both_encodings, SetUp, TearDown),
  };
  return cmocka_run_group_tests_name("capi_unit", tests, NULL, NULL);
}
