/* The C interface's key sources against a protected simulated ECU (ecusim --protect example): a key callback
 * of the host's, a key library by its path, a wrong key, no key source, and the calls a key callback must
 * not make. libnativeflasher_c with the real flash library, as a C host loads it. Compiled as C. */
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
  EcuSim sim;
  nf_flasher* flasher; /* destroyed by TearDown, also after a failed assertion */
} Fixture;

static Fixture g_fixture;

/* What a key callback saw and how it answers. */
typedef struct KeyCalls {
  int calls;
  uint8_t privilege;
  uint8_t seeds[2][8];
  uint8_t seedLengths[2];
  int wrong;            /* answer a key that is not the example algorithm's */
  int result;           /* returned as it is when not 0 */
  nf_flasher* other;    /* when set: calls from inside the callback, on this handle too */
  int misuseAnswers[3]; /* ... and what they answered */
} KeyCalls;

/* The simulated ECU's example algorithm (the README's "Seed and key"), written here on its own. */
static uint32_t ExampleKey(void* context, uint8_t requestedPrivilege, uint8_t seedLength, const uint8_t* seed,
                           uint8_t* keyLength, uint8_t* key) {
  KeyCalls* calls = context;
  if (calls->calls < 2 && seedLength <= sizeof calls->seeds[0]) {
    memcpy(calls->seeds[calls->calls], seed, seedLength);
    calls->seedLengths[calls->calls] = seedLength;
  }
  ++calls->calls;
  calls->privilege = requestedPrivilege;
  if (calls->other != NULL) {
    uint16_t port[8];
    const size_t length = Utf16FromUtf8("/dev/x", port, 8);
    calls->misuseAnswers[0] = nf_set_key_callback(NULL, NULL);
    calls->misuseAnswers[1] = nf_set_key_library(NULL, 0);
    calls->misuseAnswers[2] = nf_initialize_bootloader(calls->other, port, length, NULL, NULL, NULL, NULL);
  }
  if (calls->result != 0) {
    return (uint32_t)calls->result;
  }
  if (*keyLength < seedLength) {
    return 3;
  }
  for (unsigned i = 0; i < seedLength; ++i) {
    key[i] =
        (uint8_t)(((seed[i] ^ 0x5Au) + seed[(i + 1u) % seedLength] + i + (calls->wrong ? 1u : 0u)) & 0xFFu);
  }
  *keyLength = seedLength;
  return 0;
}

/* Starts ecusim protected by `protection`, with 128 KiB of flash. 0 on success. */
static int StartSimulator(const char* protection) {
  Fixture* f = &g_fixture;
  if (f->sim.pid > 0) {
    EcuSimWait(&f->sim, 0);
  }
  memset(&f->sim, 0, sizeof f->sim);
  const char* arguments[] = {
      "--flash", "0x08000000:0x20000", "--memory-file", f->memory, "--protect", protection, NULL};
  remove(f->memory);
  return EcuSimStart(&f->sim, ECUSIM, arguments);
}

static int SetUp(void** state) {
  (void)state;
  Fixture* f = &g_fixture;
  memset(f, 0, sizeof *f);
  if (MakeTempDir(f->dir, sizeof f->dir) != 0 ||
      snprintf(f->memory, sizeof f->memory, "%s/memory.srec", f->dir) >= (int)sizeof f->memory) {
    return -1;
  }
  return 0;
}

static int TearDown(void** state) {
  (void)state;
  nf_destroy(g_fixture.flasher);
  /* The key source is the process's: every test starts without one. */
  nf_set_key_callback(NULL, NULL);
  nf_set_key_library(NULL, 0);
  if (g_fixture.sim.pid > 0) {
    EcuSimWait(&g_fixture.sim, 0);
  }
  char command[600];
  snprintf(command, sizeof command, "rm -rf '%s'", g_fixture.dir);
  return system(command) == 0 ? 0 : -1;
}

static nf_flasher* NewFlasher(void) {
  nf_destroy(g_fixture.flasher);
  g_fixture.flasher = nf_create();
  assert_non_null(g_fixture.flasher);
  return g_fixture.flasher;
}

/* nf_initialize_bootloader on the simulator's port. */
static int Initialize(nf_flasher* flasher) {
  uint16_t port[256];
  const size_t length = Utf16FromUtf8(g_fixture.sim.port, port, 256);
  return nf_initialize_bootloader(flasher, port, length, NULL, NULL, NULL, NULL);
}

static nf_job_result LastResult(const nf_flasher* flasher) {
  nf_job_result result;
  memset(&result, 0, sizeof result);
  result.size = sizeof result;
  assert_int_equal(nf_get_job_result(flasher, &result), NF_TRUE);
  return result;
}

static void a_key_callback_unlocks_each_connect_with_its_own_seed(void** state) {
  (void)state;
  KeyCalls calls;
  memset(&calls, 0, sizeof calls);
  assert_int_equal(nf_set_key_callback(ExampleKey, &calls), NF_TRUE);
  assert_string_equal(nf_key_source_error(), "");
  /* Two ECUs whose seeds come from different generators: a fixed key could not pass both. */
  const char* const protections[] = {"example:4:generator=1", "example:4:generator=2"};
  for (int i = 0; i < 2; ++i) {
    assert_int_equal(StartSimulator(protections[i]), 0);
    nf_flasher* flasher = NewFlasher();
    uint16_t port[256];
    const size_t portLength = Utf16FromUtf8(g_fixture.sim.port, port, 256);
    uint16_t path[512];
    const size_t pathLength = Utf16FromUtf8(DEMO_FIRMWARE, path, 512);
    const int flashed = nf_run_job(flasher, port, portLength, path, pathLength, NULL, NULL, NULL, NULL);
    if (flashed != NF_TRUE) {
      print_error("%d: %s (%s)\n", flashed, nf_last_error_message(flasher), nf_last_library_error(flasher));
    }
    assert_int_equal(flashed, NF_TRUE);
    assert_int_equal(EcuSimWait(&g_fixture.sim, 10000), 0);
    g_fixture.sim.pid = 0;
    char why[256] = "";
    assert_true(SRecordsContained(DEMO_FIRMWARE, g_fixture.memory, why, sizeof why) ||
                (print_error("%s\n", why), 0));
  }
  assert_int_equal(calls.calls, 2);
  assert_int_equal(calls.privilege, 0x10);
  assert_int_equal(calls.seedLengths[0], 4);
  assert_int_equal(calls.seedLengths[1], 4);
  assert_memory_not_equal(calls.seeds[0], calls.seeds[1], 4);
}

static void a_key_library_by_its_path_unlocks_and_its_failures_are_told(void** state) {
  (void)state;
  uint16_t path[512];
  size_t length = Utf16FromUtf8(KEY_LIBRARY, path, 512);
  assert_int_equal(nf_set_key_library(path, length), NF_TRUE);
  assert_int_equal(StartSimulator("example"), 0);
  nf_flasher* flasher = NewFlasher();
  assert_int_equal(Initialize(flasher), NF_TRUE);
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  assert_int_equal(EcuSimWait(&g_fixture.sim, 10000), 0); /* ended by DISCONNECT */
  g_fixture.sim.pid = 0;

  /* A library that is not there fails the start, before the port is opened, with the system's reason. */
  length = Utf16FromUtf8("/nonexistent/libkey.so", path, 512);
  assert_int_equal(nf_set_key_library(path, length), NF_TRUE);
  assert_int_equal(StartSimulator("example"), 0);
  assert_int_equal(Initialize(flasher), NF_FALSE);
  nf_job_result result = LastResult(flasher);
  assert_int_equal(result.outcome, NF_OUTCOME_CANNOT_CONNECT);
  assert_int_equal(result.category, NF_CATEGORY_KEY_LIBRARY);
  assert_string_equal(result.categoryName, "key-library");
  assert_non_null(strstr(result.reason, "/nonexistent/libkey.so"));
  assert_non_null(strstr(result.reason, "No such file or directory"));

  /* Names that are not paths are refused when set, and the source stays as it was. */
  length = Utf16FromUtf8("libkey.so", path, 512);
  assert_int_equal(nf_set_key_library(path, length), NF_ERROR_ARGUMENT);
  assert_non_null(strstr(nf_key_source_error(), "nf_set_key_library: "));
  assert_non_null(strstr(nf_key_source_error(), "libkey.so"));
  assert_non_null(strstr(nf_key_source_error(), "give its path"));
  const uint16_t withNul[] = {'.', '/', 'k', 0, 'y'};
  assert_int_equal(nf_set_key_library(withNul, 5), NF_ERROR_ARGUMENT);
  assert_string_equal(nf_key_source_error(),
                      "nf_set_key_library: Conversion from WideChar to MultiByte failed.  Please check the "
                      "content of the string and/or locale settings.");
  assert_int_equal(Initialize(flasher), NF_FALSE);
  assert_non_null(strstr(LastResult(flasher).reason, "/nonexistent/libkey.so"));
}

static void a_wrong_key_fails_after_one_try_with_key_refused(void** state) {
  (void)state;
  KeyCalls calls;
  memset(&calls, 0, sizeof calls);
  calls.wrong = 1;
  assert_int_equal(nf_set_key_callback(ExampleKey, &calls), NF_TRUE);
  assert_int_equal(StartSimulator("example"), 0);
  nf_flasher* flasher = NewFlasher();
  uint16_t port[256];
  const size_t length = Utf16FromUtf8(g_fixture.sim.port, port, 256);
  /* A wait that would try again for seconds: a refused key ends it at once. */
  assert_int_equal(nf_start_bootloader(flasher, port, length, 5000, NULL, NULL), NF_FALSE);
  assert_int_equal(calls.calls, 1);
  const nf_job_result result = LastResult(flasher);
  assert_int_equal(result.tries, 1);
  assert_int_equal(result.timedOut, 0);
  assert_int_equal(result.category, NF_CATEGORY_KEY_REFUSED);
  assert_string_equal(result.categoryName, "key-refused");
  assert_non_null(strstr(result.reason, "ERR_ACCESS_LOCKED"));
}

static void a_locked_ecu_without_a_key_source_is_ecu_locked(void** state) {
  (void)state;
  assert_int_equal(StartSimulator("example"), 0);
  nf_flasher* flasher = NewFlasher();
  assert_int_equal(Initialize(flasher), NF_FALSE);
  const nf_job_result result = LastResult(flasher);
  assert_int_equal(result.category, NF_CATEGORY_ECU_LOCKED);
  assert_string_equal(result.categoryName, "ecu-locked");
  assert_non_null(strstr(nf_last_library_error(flasher), "the ECU is locked"));
}

static void a_callback_that_refuses_the_seed_fails_the_start_with_its_result(void** state) {
  (void)state;
  KeyCalls calls;
  memset(&calls, 0, sizeof calls);
  calls.result = 2; /* invalid seed length */
  assert_int_equal(nf_set_key_callback(ExampleKey, &calls), NF_TRUE);
  assert_int_equal(StartSimulator("example"), 0);
  nf_flasher* flasher = NewFlasher();
  assert_int_equal(Initialize(flasher), NF_FALSE);
  const nf_job_result result = LastResult(flasher);
  assert_int_equal(result.category, NF_CATEGORY_KEY_LIBRARY);
  assert_int_equal(result.detail, 2);
  assert_int_equal(calls.calls, 1);
}

static void calls_from_inside_the_key_callback_are_refused_and_the_start_goes_on(void** state) {
  (void)state;
  KeyCalls calls;
  memset(&calls, 0, sizeof calls);
  calls.other = nf_create();
  assert_non_null(calls.other);
  assert_int_equal(nf_set_key_callback(ExampleKey, &calls), NF_TRUE);
  assert_int_equal(StartSimulator("example"), 0);
  nf_flasher* flasher = NewFlasher();
  const int connected = Initialize(flasher);
  assert_string_equal(nf_last_error_message(calls.other),
                      "called from inside the key callback, which must not call the interface");
  nf_destroy(calls.other);
  assert_int_equal(connected, NF_TRUE);
  assert_int_equal(calls.misuseAnswers[0], NF_ERROR_MISUSE);
  assert_int_equal(calls.misuseAnswers[1], NF_ERROR_MISUSE);
  assert_int_equal(calls.misuseAnswers[2], NF_ERROR_MISUSE);
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  /* Outside the callback the calls work again: the source set inside was not changed. */
  assert_int_equal(nf_set_key_callback(NULL, NULL), NF_TRUE);
}

int main(void) {
  const struct CMUnitTest tests[] = {
      cmocka_unit_test_setup_teardown(a_key_callback_unlocks_each_connect_with_its_own_seed, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(a_key_library_by_its_path_unlocks_and_its_failures_are_told, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(a_wrong_key_fails_after_one_try_with_key_refused, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(a_locked_ecu_without_a_key_source_is_ecu_locked, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(a_callback_that_refuses_the_seed_fails_the_start_with_its_result, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(calls_from_inside_the_key_callback_are_refused_and_the_start_goes_on,
                                      SetUp, TearDown),
  };
  return cmocka_run_group_tests_name("capi_seedkey", tests, NULL, NULL);
}
