/* The C interface as a C host uses it: libnativeflasher_c with the real flash library, flashing the simulated
 * ECU (ecusim, started per test) and checking its memory file against the firmware. Compiled as C. */
#define _POSIX_C_SOURCE 200809L

#include <setjmp.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <cmocka.h> /* after the headers it needs */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "CTestSupport.h"
#include "nativeflasher_c.h"

typedef struct Fixture {
  char dir[256];
  char memory[512];
  char firmware[512];
  EcuSim sim;
  nf_flasher* flasher; /* destroyed by TearDown, also after a failed assertion */
  LogRecorder log;
} Fixture;

static Fixture g_fixture;

/* A non-ASCII copy of the demo firmware and a running ecusim with 128 KiB of flash. */
static int SetUp(void** state) {
  (void)state;
  Fixture* f = &g_fixture;
  memset(f, 0, sizeof *f);
  if (MakeTempDir(f->dir, sizeof f->dir) != 0) {
    return -1;
  }
  if (snprintf(f->memory, sizeof f->memory, "%s/memory.srec", f->dir) >= (int)sizeof f->memory ||
      snprintf(f->firmware, sizeof f->firmware, "%s/Firmware \xC3\xBC\xE2\x82\xAC \xCE\xA9.srec", f->dir) >=
          (int)sizeof f->firmware ||
      CopyFile(DEMO_FIRMWARE, f->firmware) != 0) {
    return -1;
  }
  const char* const arguments[] = {"--flash", "0x08000000:0x20000", "--memory-file", f->memory, NULL};
  if (EcuSimStart(&f->sim, ECUSIM, arguments) != 0) {
    return -1;
  }
  nf_set_log_sink(RecordLogEntry, &f->log);
  return 0;
}

static int TearDown(void** state) {
  (void)state;
  nf_destroy(g_fixture.flasher);
  nf_set_log_sink(NULL, NULL);
  EcuSimWait(&g_fixture.sim, 0);
  char command[600];
  snprintf(command, sizeof command, "rm -rf '%s'", g_fixture.dir);
  return system(command) == 0 ? 0 : -1;
}

static nf_flasher* Connect(void) {
  uint16_t port[256];
  const size_t length = Utf16FromUtf8(g_fixture.sim.port, port, 256);
  nf_flasher* flasher = nf_create();
  assert_non_null(flasher);
  g_fixture.flasher = flasher;
  const int connected = nf_initialize_bootloader(flasher, port, length, NULL, NULL, NULL, NULL);
  if (connected != NF_TRUE) {
    print_error("%s: %s (%s)\n", g_fixture.sim.port, nf_last_error_message(flasher),
                nf_last_library_error(flasher));
  }
  assert_int_equal(connected, NF_TRUE);
  return flasher;
}

typedef struct Progress {
  int calls;
  int32_t last;
  int stopAtCall;
} Progress;

static int OnProgress(void* context, int32_t percent) {
  Progress* progress = context;
  ++progress->calls;
  progress->last = percent;
  return progress->stopAtCall != 0 && progress->calls == progress->stopAtCall;
}

static size_t FirmwarePath(uint16_t* path) {
  return Utf16FromUtf8(g_fixture.firmware, path, 512);
}

/* True while the flash library lacks BltSessionVerifyData: the interface then answers that it cannot verify,
 * and the checks of verify itself wait for the library. */
static int VerifyMissing(nf_flasher* flasher, int result) {
  const int missing = result == NF_ERROR_UNVERIFIABLE &&
                      strstr(nf_last_error_message(flasher), "Verify is not available") != NULL;
  if (missing) {
    print_message("note: %s\n", nf_last_error_message(flasher));
  }
  return missing;
}

/* The simulated ECU writes its memory file when the session ends with PROGRAM_RESET, then exits 0. */
static void ExpectSimulatorDone(void) {
  assert_int_equal(EcuSimWait(&g_fixture.sim, 10000), 0);
}

static void flashes_and_verifies_the_demo_through_a_non_ascii_path(void** state) {
  (void)state;
  nf_flasher* flasher = Connect();
  uint16_t path[512];
  const size_t length = FirmwarePath(path);
  Progress progress = {0, -1, 0};
  const int flashed =
      nf_flash_firmware(flasher, path, length, OnProgress, &progress, NULL, NULL, NF_FLASH_VERIFY);
  const int verified = !VerifyMissing(flasher, flashed);
  if (verified && flashed != NF_TRUE) {
    print_error("%s (%s)\n", nf_last_error_message(flasher), nf_last_library_error(flasher));
  }
  assert_true(flashed == NF_TRUE || !verified);
  assert_int_equal(progress.last, 100);
  nf_verify_report report;
  assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
  assert_int_equal(report.segmentCount, 2);
  if (verified) {
    assert_int_equal(report.outcome, NF_VERIFY_EQUAL);
    assert_int_equal(report.bytesChecked, 20480);
    assert_int_equal(report.bytesSkipped, 0);
  }
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  nf_destroy(flasher);
  g_fixture.flasher = NULL;
  ExpectSimulatorDone();

  char why[256] = "";
  assert_true(SRecordsContained(DEMO_FIRMWARE, g_fixture.memory, why, sizeof why) ||
              (print_error("%s\n", why), 0));
  char expected[600];
  snprintf(expected, sizeof expected, "Loading firmware payload from disk: %s", g_fixture.firmware);
  const int loading = FindLog(&g_fixture.log, expected);
  assert_true(loading >= 0);
  assert_string_equal(g_fixture.log.records[loading].operation, "FlashFirmware");
  assert_true(g_fixture.log.records[loading].utf16Matches);
  assert_true(FindLog(&g_fixture.log, "Programming phase complete. Firmware successfully written.") >= 0);
  assert_true(!verified ||
              FindLog(&g_fixture.log, "Verify complete: 20480 bytes equal the firmware, 0 skipped.") >= 0);
}

static void verify_leaves_out_the_skipped_ranges(void** state) {
  (void)state;
  nf_flasher* flasher = Connect();
  uint16_t path[512];
  const size_t length = FirmwarePath(path);
  assert_int_equal(nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, NF_FLASH_SKIP_VERIFY),
                   NF_TRUE);
  nf_verify_report report;
  assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
  assert_int_equal(report.outcome, NF_VERIFY_NOT_RUN);
  /* The application's last word (its CRC) and the whole calibration segment. */
  const nf_range skips[] = {{0x08007FFC, 4}, {0x08010000, 0x1000}};
  const int verified = nf_verify_firmware(flasher, skips, 2);
  if (VerifyMissing(flasher, verified)) {
    skip();
  }
  assert_int_equal(verified, NF_TRUE);
  assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
  assert_int_equal(report.outcome, NF_VERIFY_EQUAL);
  assert_int_equal(report.bytesChecked, 16380);
  assert_int_equal(report.bytesSkipped, 4100);
  nf_destroy(flasher);
  g_fixture.flasher = NULL;
  ExpectSimulatorDone();
}

static void progress_callback_stops_the_flash(void** state) {
  (void)state;
  nf_flasher* flasher = Connect();
  uint16_t path[512];
  const size_t length = FirmwarePath(path);
  Progress progress = {0, -1, 10};
  assert_int_equal(nf_flash_firmware(flasher, path, length, OnProgress, &progress, NULL, NULL, 0),
                   NF_ERROR_STOPPED);
  assert_int_equal(progress.calls, 10);
  assert_true(FindLog(&g_fixture.log, "Programming phase complete.") < 0);
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  nf_destroy(flasher);
  g_fixture.flasher = NULL;
  ExpectSimulatorDone();
  char why[256] = "";
  assert_false(SRecordsContained(DEMO_FIRMWARE, g_fixture.memory, why, sizeof why));
}

static void destroy_with_a_session_ends_it(void** state) {
  (void)state;
  nf_flasher* flasher = Connect();
  nf_destroy(flasher);
  g_fixture.flasher = NULL;
  ExpectSimulatorDone();
  assert_true(FindLog(&g_fixture.log, "Stopping active OpenBLT session...") >= 0);
}

static void library_failures_come_with_the_librarys_reason(void** state) {
  (void)state;
  uint16_t port[64];
  const size_t portLength = Utf16FromUtf8("/dev/ttyNF-missing", port, 64);
  nf_flasher* missing = nf_create();
  g_fixture.flasher = missing;
  assert_int_equal(nf_initialize_bootloader(missing, port, portLength, NULL, NULL, NULL, NULL), NF_FALSE);
  assert_string_equal(
      nf_last_error_message(missing),
      "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.");
  assert_string_equal(nf_last_library_error(missing), "/dev/ttyNF-missing: No such file or directory");
  nf_destroy(missing);
  g_fixture.flasher = NULL;

  char corrupt[600];
  snprintf(corrupt, sizeof corrupt, "%s/corrupt.srec", g_fixture.dir);
  FILE* file = fopen(corrupt, "w");
  assert_non_null(file);
  fputs("S00600004844521B\nS1130000285F245F2212226A000424290008237C00\n", file);
  fclose(file);
  nf_flasher* flasher = Connect();
  uint16_t path[600];
  const size_t length = Utf16FromUtf8(corrupt, path, 600);
  assert_int_equal(nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, 0), NF_FALSE);
  assert_string_equal(nf_last_error_message(flasher),
                      "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.");
  assert_non_null(strstr(nf_last_library_error(flasher), "corrupt.srec: line 2: checksum"));
  nf_destroy(flasher);
  g_fixture.flasher = NULL;
  ExpectSimulatorDone();
}

int main(void) {
  const struct CMUnitTest tests[] = {
      cmocka_unit_test_setup_teardown(flashes_and_verifies_the_demo_through_a_non_ascii_path, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(verify_leaves_out_the_skipped_ranges, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(progress_callback_stops_the_flash, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(destroy_with_a_session_ends_it, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(library_failures_come_with_the_librarys_reason, SetUp, TearDown),
  };
  return cmocka_run_group_tests_name("capi_e2e", tests, NULL, NULL);
}
