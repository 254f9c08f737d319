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

/* What one test owns. Both paths lie inside dir, so deleting dir removes the files too. sim.pid
   above 0 marks a simulator that has still to be waited for. */
typedef struct Fixture {
  char dir[256];
  char memory[512];
  char firmware[512];
  EcuSim sim;
  nf_flasher* flasher; /* destroyed by TearDown, also after a failed assertion */
  LogRecorder log;
} Fixture;

/* Shared by the helpers and the tests directly, in place of cmocka's state pointer. SetUp clears
   it before each test, so nothing carries over from the one before. */
static Fixture g_fixture;

/* Starts ecusim with 128 KiB of flash and `extra` arguments (NULL-terminated, or NULL), ending the one that
 * runs. 0 on success. */
static int StartSimulator(const char* const* extra) {
  Fixture* f = &g_fixture;
  if (f->sim.pid > 0) {
    EcuSimWait(&f->sim, 0);
  }
  memset(&f->sim, 0, sizeof f->sim);
  const char* arguments[16] = {"--flash", "0x08000000:0x20000", "--memory-file", f->memory};
  size_t count = 4;
  /* The bound keeps the last slot for the closing NULL: after the 4 fixed arguments, 11 extra ones
     fit and further ones are dropped without an error. */
  for (; extra != NULL && *extra != NULL && count + 1 < sizeof arguments / sizeof arguments[0]; ++extra) {
    arguments[count++] = *extra;
  }
  arguments[count] = NULL;
  /* Without this, a check could pass on the memory file that an earlier simulator of the same test
     left behind. */
  remove(f->memory);
  return EcuSimStart(&f->sim, ECUSIM, arguments);
}

/* A non-ASCII copy of the demo firmware and a running ecusim. */
static int SetUp(void** state) {
  (void)state;
  Fixture* f = &g_fixture;
  memset(f, 0, sizeof *f);
  if (MakeTempDir(f->dir, sizeof f->dir) != 0) {
    return -1;
  }
  /* snprintf returns the length it wanted to write, so a result of at least the buffer's size
     means a cut-off path. The escapes are the UTF-8 bytes of ü, € and Ω, which take two, three and
     two bytes but one UTF-16 unit each, so a mix-up of byte and unit counts would show. */
  if (snprintf(f->memory, sizeof f->memory, "%s/memory.srec", f->dir) >= (int)sizeof f->memory ||
      snprintf(f->firmware, sizeof f->firmware, "%s/Firmware \xC3\xBC\xE2\x82\xAC \xCE\xA9.srec", f->dir) >=
          (int)sizeof f->firmware ||
      CopyFile(DEMO_FIRMWARE, f->firmware) != 0) {
    return -1;
  }
  if (StartSimulator(NULL) != 0) {
    return -1;
  }
  /* The recorder lives in the fixture, which the next SetUp clears, so TearDown has to take the
     sink away again. */
  nf_set_log_sink(RecordLogEntry, &f->log);
  return 0;
}

/* Has to cope with a test that stopped at any assertion. The flasher goes first, while the
   simulator may still run and the sink still records, so its closing messages have somewhere to
   go. */
static int TearDown(void** state) {
  (void)state;
  nf_destroy(g_fixture.flasher);
  nf_set_log_sink(NULL, NULL);
  /* Still set when the test failed early or its simulator does not end by itself, as in the close
     case whose reset is answered with an error. */
  if (g_fixture.sim.pid > 0) {
    EcuSimWait(&g_fixture.sim, 0);
  }
  char command[600];
  /* The single quotes keep the directory one shell word. */
  snprintf(command, sizeof command, "rm -rf '%s'", g_fixture.dir);
  return system(command) == 0 ? 0 : -1;
}

/* Opens a session with the running simulator and fails the test when that is not possible. Callers
   get a connected handle that the fixture also holds. */
static nf_flasher* Connect(void) {
  uint16_t port[256];
  const size_t length = Utf16FromUtf8(g_fixture.sim.port, port, 256);
  nf_flasher* flasher = nf_create();
  assert_non_null(flasher);
  /* Stored before the connection is tried: a failing assertion leaves the test at once, and
     TearDown then finds the handle here. */
  g_fixture.flasher = flasher;
  const int connected = nf_initialize_bootloader(flasher, port, length, NULL, NULL, NULL, NULL);
  if (connected != NF_TRUE) {
    print_error("%s: %s (%s)\n", g_fixture.sim.port, nf_last_error_message(flasher),
                nf_last_library_error(flasher));
  }
  assert_int_equal(connected, NF_TRUE);
  return flasher;
}

/* last is set to -1 by the tests, so that a callback that was never called differs from one that
   reported 0. A stopAtCall of 0 never stops. */
typedef struct Progress {
  int calls;
  int32_t last;
  int stopAtCall;
} Progress;

/* A nonzero return asks the library to stop. It is given on exactly the call numbered stopAtCall,
   so calls counted beyond it would show that the library went on. */
static int OnProgress(void* context, int32_t percent) {
  Progress* progress = context;
  ++progress->calls;
  progress->last = percent;
  return progress->stopAtCall != 0 && progress->calls == progress->stopAtCall;
}

/* path needs room for 512 units. The firmware path fits its 512-byte buffer, and UTF-8 text never
   takes more UTF-16 units than it has bytes. */
static size_t FirmwarePath(uint16_t* path) {
  return Utf16FromUtf8(g_fixture.firmware, path, 512);
}

/* The simulated ECU writes its memory file when the session ends with PROGRAM_RESET, then exits 0. */
static void ExpectSimulatorDone(void) {
  /* Tests call this before they read the memory file: once the process has ended, the file is
     complete. */
  assert_int_equal(EcuSimWait(&g_fixture.sim, 10000), 0);
  /* Tells StartSimulator and TearDown that no process is left to wait for. */
  g_fixture.sim.pid = 0;
}

static void DestroyFlasher(void) {
  nf_destroy(g_fixture.flasher);
  /* The cleared pointer keeps TearDown from destroying the same handle again. */
  g_fixture.flasher = NULL;
}

/* Called before the assertion on the result, which would show the two numbers but not the
   library's reason. */
static void PrintFailure(nf_flasher* flasher, int result) {
  if (result != NF_TRUE) {
    print_error("%d: %s (%s)\n", result, nf_last_error_message(flasher), nf_last_library_error(flasher));
  }
}

/* The plain good case: connect, flash with verify, close, then compare the ECU's memory with the
   firmware file. The path with ü, € and Ω has to survive the way through UTF-16 and back into the
   log. */
static void flashes_and_verifies_the_demo_through_a_non_ascii_path(void** state) {
  (void)state;
  nf_flasher* flasher = Connect();
  uint16_t path[512];
  const size_t length = FirmwarePath(path);
  Progress progress = {0, -1, 0};
  const int flashed =
      nf_flash_firmware(flasher, path, length, OnProgress, &progress, NULL, NULL, NF_FLASH_VERIFY);
  PrintFailure(flasher, flashed);
  assert_int_equal(flashed, NF_TRUE);
  assert_int_equal(progress.last, 100);
  nf_verify_report report;
  assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
  /* The demo's two segments are 16384 bytes from 0x08004000 and 4096 bytes from 0x08010000,
     together 20480. */
  assert_int_equal(report.segmentCount, 2);
  assert_int_equal(report.outcome, NF_VERIFY_EQUAL);
  assert_int_equal(report.bytesChecked, 20480);
  /* This simulator offers CRC_32, which verify accepts as proof, so no byte needs to be read back. */
  assert_int_equal(report.bytesByChecksum, 20480);
  assert_int_equal(report.bytesReadBack, 0);
  assert_int_equal(report.bytesSkipped, 0);
  /* 0x09 is the XCP type code of CRC_32; code and name have to agree. */
  assert_int_equal(report.checksumType, 0x09);
  assert_string_equal(report.checksumName, "CRC_32");
  /* Closing resets the simulated ECU, which then writes its memory file and exits. The wait below
     would fail if the session were still open. */
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  DestroyFlasher();
  ExpectSimulatorDone();

  char why[256] = "";
  /* On a difference the right-hand side prints the reason and then yields 0 through the comma
     operator, so the assertion still fails, but with an explanation. */
  assert_true(SRecordsContained(DEMO_FIRMWARE, g_fixture.memory, why, sizeof why) ||
              (print_error("%s\n", why), 0));
  char expected[600];
  snprintf(expected, sizeof expected, "Loading firmware payload from disk: %s", g_fixture.firmware);
  /* FindLog gives an index into the records, or a negative number when nothing matches, so the
     index is checked before it is used. */
  const int loading = FindLog(&g_fixture.log, expected);
  assert_true(loading >= 0);
  assert_string_equal(g_fixture.log.records[loading].operation, "FlashFirmware");
  assert_true(g_fixture.log.records[loading].utf16Matches);
  assert_true(FindLog(&g_fixture.log, "Programming phase complete. Firmware successfully written.") >= 0);
  assert_true(FindLog(&g_fixture.log,
                      "Verify complete: 20480 bytes equal the firmware (20480 by CRC_32, 0 read back), 0 "
                      "skipped.") >= 0);
}

/* Programming itself succeeds here, with one wrong bit. Verify has to find the very byte and
   report it alike in the result code, the report, the message and the log. */
static void a_byte_programmed_wrong_is_found_by_verify(void** state) {
  (void)state;
  /* The 7th PROGRAM_MAX (the 7th block of 256 bytes, its 254 bytes from 0x08004600) arrives with bit 0 of its
   * last byte flipped, and the ECU programs it so. */
  const char* const fault[] = {"--fault", "flip:PROGRAM_MAX#7", NULL};
  assert_int_equal(StartSimulator(fault), 0);
  /* The 7th block starts at 0x08004000 + 6 * 0x100 = 0x08004600, and the last of its 254 bytes is
     at offset 253, so the address is 0x080046FD. */
  const uint32_t flipped = 0x08004600u + 253u;
  uint8_t expected = 0;
  /* The right value is taken from the firmware file, so the test does not depend on what the demo
     holds at that address. */
  assert_int_equal(SRecordByte(DEMO_FIRMWARE, flipped, &expected), 0);

  nf_flasher* flasher = Connect();
  uint16_t path[512];
  const size_t length = FirmwarePath(path);
  assert_int_equal(nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, NF_FLASH_VERIFY),
                   NF_ERROR_VERIFY_MISMATCH);
  nf_verify_report report;
  assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
  assert_int_equal(report.outcome, NF_VERIFY_DIFFERS);
  assert_int_equal(report.differenceAddress, flipped);
  assert_int_equal(report.expected, expected);
  /* Flipping bit 0 is an XOR with 0x01: an expected 0x40 would be read as 0x41. */
  assert_int_equal(report.read, expected ^ 0x01);
  char message[160];
  snprintf(message, sizeof message, "Verify of segment 0 failed at 0x%08X: expected 0x%02X, read 0x%02X",
           (unsigned)flipped, (unsigned)expected, (unsigned)(expected ^ 0x01));
  assert_string_equal(nf_last_error_message(flasher), message);
  assert_non_null(strstr(nf_last_library_error(flasher), "verify at 0x"));
  assert_true(FindLog(&g_fixture.log, message) >= 0);
  /* The closing success message must not appear after a mismatch. */
  assert_true(FindLog(&g_fixture.log, "Verify complete") < 0);

  /* The difference is there to be seen in the ECU's memory. */
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  DestroyFlasher();
  ExpectSimulatorDone();
  /* Finding the flipped bit in the memory file too shows that verify reported what the flash
     holds, and not a fault of its own reading. */
  uint8_t held = 0;
  assert_int_equal(SRecordByte(g_fixture.memory, flipped, &held), 0);
  assert_int_equal(held, expected ^ 0x01);
}

/* How verify checks an ECU, by what the ECU offers. */
typedef struct HowCase {
  /* The name is more than a label: verify_checks_as_the_ecu_allows looks for "ADD_44" in it to
     choose an extra check. */
  const char* name;
  /* Passed to StartSimulator, which stops at the first NULL, so a row can hold three arguments and
     its end mark. */
  const char* arguments[4];
  uint32_t flags;
  int result;
  int32_t outcome;
  const char* checksumName;
  /* Of the demo's 20480 bytes, how many were compared by checksum and, in the next field, how many
     were read back. */
  uint64_t byChecksum;
  uint64_t readBack;
  const char* message; /* the start of the last error's message */
} HowCase;

/* With NF_FLASH_VERIFY a CRC is enough, while a missing, additive or user-defined checksum leads
   to reading back all 20480 bytes. NF_FLASH_VERIFY_CHECKSUM accepts the additive sum as well.
   Where reading back is needed but not possible, the result is NF_ERROR_UNVERIFIABLE: without
   UPLOAD after a first chunk of 8192 summed bytes, and with reads refused while programming before
   any byte was checked. */
static const HowCase kHowCases[] = {
    {"no BUILD_CHECKSUM: read back",
     {"--checksum", "none", NULL},
     NF_FLASH_VERIFY,
     NF_TRUE,
     NF_VERIFY_EQUAL,
     "",
     0,
     20480,
     ""},
    /* An additive sum misses errors that cancel: strongly, such an ECU is read back. */
    {"ADD_44: read back",
     {"--checksum", "ADD_44", NULL},
     NF_FLASH_VERIFY,
     NF_TRUE,
     NF_VERIFY_EQUAL,
     "",
     0,
     20480,
     ""},
    {"ADD_44 in mode checksum",
     {"--checksum", "ADD_44", NULL},
     NF_FLASH_VERIFY_CHECKSUM,
     NF_TRUE,
     NF_VERIFY_EQUAL,
     "ADD_44",
     20480,
     0,
     ""},
    {"ADD_44 without UPLOAD",
     {"--checksum", "ADD_44", "--no-upload", NULL},
     NF_FLASH_VERIFY,
     NF_ERROR_UNVERIFIABLE,
     NF_VERIFY_IMPOSSIBLE,
     "ADD_44",
     8192, /* the first chunk, summed: not enough */
     0,
     "Verify of segment 0 at 0x08004000 failed: "},
    {"CRC_16_CITT",
     {"--checksum", "CRC_16_CITT", NULL},
     NF_FLASH_VERIFY,
     NF_TRUE,
     NF_VERIFY_EQUAL,
     "CRC_16_CITT",
     20480,
     0,
     ""},
    {"USER_DEFINED: read back",
     {"--checksum", "USER_DEFINED", NULL},
     NF_FLASH_VERIFY,
     NF_TRUE,
     NF_VERIFY_EQUAL,
     "",
     0,
     20480,
     ""},
    {"no reads while programming",
     {"--refuse-reads-while-programming", NULL, NULL},
     NF_FLASH_VERIFY,
     NF_ERROR_UNVERIFIABLE,
     NF_VERIFY_IMPOSSIBLE,
     "",
     0,
     0,
     "Verify of segment 0 at 0x08004000 failed: the ECU cannot be verified: "},
};

static void verify_checks_as_the_ecu_allows(void** state) {
  (void)state;
  for (size_t i = 0; i < sizeof kHowCases / sizeof kHowCases[0]; ++i) {
    const HowCase* c = &kHowCases[i];
    print_message("case %s\n", c->name);
    /* Each row needs a simulator of its own, since the checksum and upload settings are fixed when
       it starts. The start also removes the memory file of the row before. */
    assert_int_equal(StartSimulator(c->arguments), 0);
    nf_flasher* flasher = Connect();
    uint16_t path[512];
    const size_t length = FirmwarePath(path);
    const int flashed = nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, c->flags);
    /* Rows that expect an error would otherwise fill the output with messages of failures that are
       meant to happen. */
    if (flashed != c->result) {
      PrintFailure(flasher, flashed);
    }
    assert_int_equal(flashed, c->result);
    /* Only the start is compared, as the rest of the message gives details. For an empty message
       the length is 0 and this check passes whatever the text is. */
    assert_true(strncmp(nf_last_error_message(flasher), c->message, strlen(c->message)) == 0);
    /* Of the rows above, these conditions leave the one for ADD_44 without UPLOAD. The row with
       refused reads shares the flags and the result, but not the name. */
    if (c->flags == NF_FLASH_VERIFY && c->result == NF_ERROR_UNVERIFIABLE &&
        strstr(c->name, "ADD_44") != NULL) {
      assert_non_null(strstr(nf_last_error_message(flasher),
                             "checked by ADD_44 checksum only: errors that cancel are not caught"));
    }
    nf_verify_report report;
    assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
    assert_int_equal(report.outcome, c->outcome);
    assert_string_equal(report.checksumName, c->checksumName);
    assert_int_equal(report.bytesByChecksum, c->byChecksum);
    assert_int_equal(report.bytesReadBack, c->readBack);
    assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
    DestroyFlasher();
    ExpectSimulatorDone();
    char why[256] = "";
    /* Holds for the unverifiable rows as well: the image was written in full, and only the proof
       could not be given. */
    assert_true(SRecordsContained(DEMO_FIRMWARE, g_fixture.memory, why, sizeof why) ||
                (print_error("%s\n", why), 0));
  }
}

/* Flashes without verify first and then verifies in the same session. nf_verify_firmware gets no
   path: it checks the firmware that the handle flashed before. */
static void verify_leaves_out_the_skipped_ranges(void** state) {
  (void)state;
  nf_flasher* flasher = Connect();
  uint16_t path[512];
  const size_t length = FirmwarePath(path);
  assert_int_equal(nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, NF_FLASH_SKIP_VERIFY),
                   NF_TRUE);
  nf_verify_report report;
  assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
  /* Skipping has to be told apart from a verify that found everything equal. */
  assert_int_equal(report.outcome, NF_VERIFY_NOT_RUN);
  /* The application's last word (its CRC) and the whole calibration segment. */
  const nf_range skips[] = {{0x08007FFC, 4}, {0x08010000, 0x1000}};
  const int verified = nf_verify_firmware(flasher, skips, 2);
  PrintFailure(flasher, verified);
  assert_int_equal(verified, NF_TRUE);
  assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
  assert_int_equal(report.outcome, NF_VERIFY_EQUAL);
  assert_int_equal(report.bytesChecked, 16380);
  assert_int_equal(report.bytesSkipped, 4100);
  /* The session was not closed before this; destroying the handle ends it, and the simulator exits
     as after a close. */
  nf_destroy(flasher);
  g_fixture.flasher = NULL;
  ExpectSimulatorDone();
}

/* What the ECU says to the end of the session, and what nf_close_bootloader answers for it. */
typedef struct CloseCase {
  const char* name;
  const char* arguments[3];
  int twoBytes; /* flash two bytes at 0x08004000 (one PROGRAM, then the end of programming) for the demo */
  uint32_t flags;
  /* Kept apart from closeResult because a refused end of programming shows up at different calls:
     with verify it already fails the flash, without verify it appears at the close. */
  int flashResult;
  int closeResult;
  int level;
  /* Compared in full with the last error message and also looked up in the log, where its entry
     must have the level above. */
  const char* message;
  const char* libraryError;
  int simulatorEnds; /* ecusim ends with the reset, unless it answered that with an error */
} CloseCase;

/* PROGRAM#2 names the second PROGRAM command. With the two-byte file the first one carries the
   data and the second is the end of programming, so the fault hits the end and not a data block.
   Verify has the end sent before it reads, which is why the last row fails in the flash and the
   row before it at the close. */
static const CloseCase kCloseCases[] = {
    {"reset answered with an error",
     {"--fault", "error:PROGRAM_RESET", NULL},
     0,
     NF_FLASH_VERIFY,
     NF_TRUE,
     NF_WARNING,
     NF_LOG_WARNING,
     "Session closed, but the ECU answered the reset with an error: PROGRAM_RESET: error 0x31 ERR_GENERIC",
     "PROGRAM_RESET: error 0x31 ERR_GENERIC",
     0},
    {"end of programming refused at the close",
     {"--fault", "error:PROGRAM#2:VERIFY", NULL},
     1,
     NF_FLASH_SKIP_VERIFY,
     NF_TRUE,
     NF_ERROR_END_REFUSED,
     NF_LOG_ERROR,
     "Session closed, but the ECU refused the end of programming; the image may be incomplete: PROGRAM (end "
     "of "
     "programming): error 0x32 ERR_VERIFY",
     "PROGRAM (end of programming): error 0x32 ERR_VERIFY",
     1},
    {"end of programming refused at verify",
     {"--fault", "error:PROGRAM#2:VERIFY", NULL},
     1,
     NF_FLASH_VERIFY,
     NF_FALSE,
     NF_ERROR_END_REFUSED,
     NF_LOG_ERROR,
     "Session closed, but the ECU refused the end of programming; the image may be incomplete: PROGRAM (end "
     "of "
     "programming): error 0x32 ERR_VERIFY",
     "PROGRAM (end of programming): error 0x32 ERR_VERIFY",
     1},
};

/* Runs each way in which the ECU can object at the end of a session. The close has to report the
   objection once and still leave the handle closed. */
static void close_answers_what_the_ecu_said_to_the_end_of_the_session(void** state) {
  (void)state;
  char twoBytes[600];
  snprintf(twoBytes, sizeof twoBytes, "%s/two bytes.srec", g_fixture.dir);
  FILE* file = fopen(twoBytes, "w");
  assert_non_null(file);
  /* An S3 record: count 07 for 4 address bytes, 2 data bytes and the checksum, then address
     08004000 and data AA BB. The bytes from the count on add up to 0x1B4, and the complement of
     0xB4 is the checksum 4B. */
  fputs("S30708004000AABB4B\n", file);
  /* The record is buffered, so a failed write may show only when the file is closed. */
  assert_int_equal(fclose(file), 0);

  for (size_t i = 0; i < sizeof kCloseCases / sizeof kCloseCases[0]; ++i) {
    const CloseCase* c = &kCloseCases[i];
    print_message("case %s\n", c->name);
    /* Also ends the simulator of a row that did not end by itself. */
    assert_int_equal(StartSimulator(c->arguments), 0);
    /* The last two rows expect the same message, so without emptying the log the last one could
       find its predecessor's entry. */
    g_fixture.log.count = 0;
    nf_flasher* flasher = Connect();
    /* Sized for the two-byte file's path, whose buffer has 600 bytes; the demo's path needs at
       most 512. */
    uint16_t path[600];
    const size_t length = c->twoBytes ? Utf16FromUtf8(twoBytes, path, 600) : FirmwarePath(path);
    const int flashed = nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, c->flags);
    if (flashed != c->flashResult) {
      PrintFailure(flasher, flashed);
    }
    assert_int_equal(flashed, c->flashResult);

    assert_int_equal(nf_close_bootloader(flasher), c->closeResult);
    assert_string_equal(nf_last_error_message(flasher), c->message);
    assert_string_equal(nf_last_library_error(flasher), c->libraryError);
    const int logged = FindLog(&g_fixture.log, c->message);
    assert_true(logged >= 0);
    assert_int_equal(g_fixture.log.records[logged].level, c->level);
    assert_string_equal(g_fixture.log.records[logged].operation, "CloseBootloader");
    /* The session is closed all the same: the handle may open the next one. */
    assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
    DestroyFlasher();
    /* After a refused reset the simulator goes on running. Waiting for it here would fail the
       test, so it is left to the next start or to TearDown. */
    if (c->simulatorEnds) {
      ExpectSimulatorDone();
    }
  }
}

/* Stops in the middle of programming, at the 10th progress call. A stop has its own result code
   and leaves the session in order, so the close succeeds as usual. */
static void progress_callback_stops_the_flash(void** state) {
  (void)state;
  nf_flasher* flasher = Connect();
  uint16_t path[512];
  const size_t length = FirmwarePath(path);
  Progress progress = {0, -1, 10};
  assert_int_equal(nf_flash_firmware(flasher, path, length, OnProgress, &progress, NULL, NULL, 0),
                   NF_ERROR_STOPPED);
  /* Exactly 10: after the callback asked to stop, it must not be called again. */
  assert_int_equal(progress.calls, 10);
  assert_true(FindLog(&g_fixture.log, "Programming phase complete.") < 0);
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  nf_destroy(flasher);
  g_fixture.flasher = NULL;
  ExpectSimulatorDone();
  char why[256] = "";
  /* The comparison has to fail here; a complete image would mean that the stop came too late to
     matter. */
  assert_false(SRecordsContained(DEMO_FIRMWARE, g_fixture.memory, why, sizeof why));
}

/* A host may drop the handle without closing. The simulator's normal exit shows that the ECU got
   its reset all the same, and the log entry that the session was ended on purpose. */
static void destroy_with_a_session_ends_it(void** state) {
  (void)state;
  nf_flasher* flasher = Connect();
  nf_destroy(flasher);
  g_fixture.flasher = NULL;
  ExpectSimulatorDone();
  assert_true(FindLog(&g_fixture.log, "Stopping active OpenBLT session...") >= 0);
}

typedef struct VerifyProgress {
  int events;    /* verifying events */
  int between;   /* ... with some but not all bytes done */
  uint64_t last; /* bytes done at the last one */
  uint64_t total;
} VerifyProgress;

/* Counts the verifying phase alone, so that progress from programming cannot satisfy the test.
   Returning 0 lets the work go on. */
static int OnProgressEx(void* context, const nf_progress* progress) {
  VerifyProgress* verify = context;
  if (progress->phase == NF_PHASE_VERIFYING) {
    ++verify->events;
    /* The condition is 0 or 1, so this counts the events strictly between the start and the end. */
    verify->between += progress->bytesDone > 0 && progress->bytesDone < progress->bytesTotal;
    verify->last = progress->bytesDone;
    verify->total = progress->bytesTotal;
  }
  return 0;
}

static void read_back_verify_reports_progress_with_its_bytes(void** state) {
  (void)state;
  /* Without BUILD_CHECKSUM verify has to fetch every byte through UPLOAD, the slow way for which a
     moving progress matters. */
  const char* noChecksum[] = {"--checksum", "none", NULL};
  assert_int_equal(StartSimulator(noChecksum), 0);
  nf_flasher* flasher = Connect();
  uint16_t path[512];
  const size_t length = FirmwarePath(path);
  VerifyProgress verify = {0, 0, 0, 0};
  const int flashed =
      nf_flash_firmware_ex(flasher, path, length, OnProgressEx, &verify, NULL, NULL, NF_FLASH_VERIFY);
  PrintFailure(flasher, flashed);
  assert_int_equal(flashed, NF_TRUE);
  /* 20480 bytes in chunks of at most 8 KiB: the bar moves while the ECU is read back. */
  assert_true(verify.events >= 4);
  assert_true(verify.between >= 2);
  assert_int_equal(verify.last, 20480);
  assert_int_equal(verify.total, 20480);
  nf_verify_report report;
  assert_int_equal(nf_get_verify_report(flasher, &report), NF_TRUE);
  assert_int_equal(report.bytesReadBack, 20480);
  assert_int_equal(nf_close_bootloader(flasher), NF_TRUE);
  DestroyFlasher();
  ExpectSimulatorDone();
}

/* One call connects, flashes, verifies and closes, so neither Connect nor nf_close_bootloader is
   used here. */
static void run_job_flashes_and_verifies_in_one_call(void** state) {
  (void)state;
  nf_flasher* flasher = nf_create();
  g_fixture.flasher = flasher;
  uint16_t port[256];
  const size_t portLength = Utf16FromUtf8(g_fixture.sim.port, port, 256);
  uint16_t path[512];
  const size_t length = FirmwarePath(path);
  nf_job_result result;
  memset(&result, 0, sizeof result);
  /* The struct carries its own size, which the caller fills in before the call; the options below
     do the same with their first field. */
  result.size = sizeof result;
  const nf_job_options options = {sizeof options, NF_VERIFY_MODE_STRONG, 5000, NULL, 0, NF_JOB_FLASH, 0};
  const int flashed = nf_run_job(flasher, port, portLength, path, length, &options, NULL, NULL, &result);
  PrintFailure(flasher, flashed);
  assert_int_equal(flashed, NF_TRUE);
  assert_int_equal(result.outcome, NF_OUTCOME_FLASHED);
  /* The last phase of a job that went through is the closing. */
  assert_int_equal(result.phase, NF_PHASE_CLOSING);
  /* These numbers and the digest below belong to the demo firmware, so a change of that file needs
     new values here. */
  assert_int_equal(result.segments, 2);
  assert_int_equal(result.bytes, 20480);
  assert_string_equal(result.sha256, "974bac1086a1f96a3555048446de26409c410ccc4d28455ac3e89ac2cd5fef93");
  assert_int_equal(result.verified, 1);
  assert_int_equal(result.verify.outcome, NF_VERIFY_EQUAL);
  assert_int_equal(result.verify.bytesChecked, 20480);
  DestroyFlasher();
  ExpectSimulatorDone();
  char why[256];
  assert_true(SRecordsContained(g_fixture.firmware, g_fixture.memory, why, sizeof why));
}

/* The job's kinds against ecusim: on an ECU that holds the demo (--memory-in) a verify only is equal and a
 * flash if changed is left out; on one that does not, the verify only is different at the first byte and the
 * flash if changed programs it. */
static int RunKind(uint32_t kind, nf_job_result* result) {
  nf_flasher* flasher = nf_create();
  g_fixture.flasher = flasher;
  uint16_t port[256];
  const size_t portLength = Utf16FromUtf8(g_fixture.sim.port, port, 256);
  uint16_t path[512];
  const size_t length = FirmwarePath(path);
  memset(result, 0, sizeof *result);
  result->size = sizeof *result;
  const nf_job_options options = {sizeof options, NF_VERIFY_MODE_STRONG, 5000, NULL, 0, kind, 0};
  const int code = nf_run_job(flasher, port, portLength, path, length, &options, NULL, NULL, result);
  DestroyFlasher();
  ExpectSimulatorDone();
  return code;
}

static void run_job_verifies_only_or_flashes_only_what_changed(void** state) {
  (void)state;
  /* Each job ends its simulator, so the preloaded one is started again for the second kind. */
  const char* const preloaded[] = {"--memory-in", DEMO_FIRMWARE, NULL};
  nf_job_result result;
  assert_int_equal(StartSimulator(preloaded), 0);
  assert_int_equal(RunKind(NF_JOB_VERIFY_ONLY, &result), NF_TRUE);
  assert_int_equal(result.outcome, NF_OUTCOME_EQUAL);
  assert_int_equal(result.verify.bytesChecked, 20480);
  assert_int_equal(StartSimulator(preloaded), 0);
  assert_int_equal(RunKind(NF_JOB_IF_CHANGED, &result), NF_TRUE);
  /* The result is still NF_TRUE: leaving out the flash is a success, and only the outcome tells it
     from one that programmed. */
  assert_int_equal(result.outcome, NF_OUTCOME_ALREADY_ON_ECU);

  /* Without --memory-in the flash does not hold the demo, so the comparison already fails at the
     first byte of the first segment. */
  assert_int_equal(StartSimulator(NULL), 0);
  assert_int_equal(RunKind(NF_JOB_VERIFY_ONLY, &result), NF_ERROR_VERIFY_MISMATCH);
  assert_int_equal(result.outcome, NF_OUTCOME_DIFFERENT);
  assert_int_equal(result.verify.differenceAddress, 0x08004000u);
  assert_int_equal(StartSimulator(NULL), 0);
  assert_int_equal(RunKind(NF_JOB_IF_CHANGED, &result), NF_TRUE);
  assert_int_equal(result.outcome, NF_OUTCOME_FLASHED);
  char why[256];
  /* Shows that the job really programmed the image and did not merely report it. */
  assert_true(SRecordsContained(g_fixture.firmware, g_fixture.memory, why, sizeof why));
}

/* Two failures, a port that does not exist and a firmware file with a broken line. In both, the
   component's general message stays as it is and the library's own reason is given separately, in
   nf_last_library_error and as the log entry that follows. */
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
  /* A host with only a log sink reads it too: an entry of its own right after the component's. */
  const int refused = FindLog(&g_fixture.log, "BltSessionStart() failed.");
  assert_true(refused >= 0);
  /* The reason has to be the very next entry, so that a host that only reads the log can put the
     two together. */
  assert_string_equal(g_fixture.log.records[refused + 1].message,
                      "reason: /dev/ttyNF-missing: No such file or directory");
  assert_string_equal(g_fixture.log.records[refused + 1].sourceFile, "nativeflasher_c");
  assert_int_equal(g_fixture.log.records[refused + 1].level, NF_LOG_ERROR);
  /* A wait whose port never appeared made no try: the reason is the node's, in the system's words. */
  assert_int_equal(nf_start_bootloader(missing, port, portLength, 100, NULL, NULL), NF_FALSE);
  assert_string_equal(nf_last_library_error(missing), "/dev/ttyNF-missing: No such file or directory");
  nf_job_result waited;
  memset(&waited, 0, sizeof waited);
  waited.size = sizeof waited;
  /* The job result can be asked for after this call as well, although no nf_run_job was made on
     the handle. */
  assert_int_equal(nf_get_job_result(missing, &waited), NF_TRUE);
  assert_int_equal(waited.category, NF_CATEGORY_PORT_NOT_FOUND);
  assert_int_equal(waited.deviceMissing, 1);
  assert_int_equal(waited.tries, 0);
  const int appeared =
      FindLog(&g_fixture.log, "No connection within 100 ms: the port did not appear (no try).");
  assert_true(appeared >= 0);
  assert_string_equal(g_fixture.log.records[appeared + 1].message,
                      "reason: /dev/ttyNF-missing: No such file or directory");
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
  /* The file is refused while loading, yet the session opened by Connect stays open; destroying
     the handle below ends it and lets the simulator exit. */
  assert_int_equal(nf_flash_firmware(flasher, path, length, NULL, NULL, NULL, NULL, 0), NF_FALSE);
  assert_string_equal(nf_last_error_message(flasher),
                      "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.");
  assert_non_null(strstr(nf_last_library_error(flasher), "corrupt.srec: line 2: checksum"));
  const int corruptEntry = FindLog(&g_fixture.log, "BltFirmwareLoadFromFile() failed.");
  assert_true(corruptEntry >= 0);
  assert_non_null(strstr(g_fixture.log.records[corruptEntry + 1].message, "corrupt.srec: line 2: checksum"));
  assert_int_equal(strncmp(g_fixture.log.records[corruptEntry + 1].message, "reason: ", 8), 0);
  nf_destroy(flasher);
  g_fixture.flasher = NULL;
  ExpectSimulatorDone();
}

/* Every test is wrapped in SetUp and TearDown and so gets its own directory and simulator; one
   that is not listed here does not run. cmocka returns the number of failed tests, so the exit
   code is 0 only when all pass. */
int main(void) {
  const struct CMUnitTest tests[] = {
      cmocka_unit_test_setup_teardown(flashes_and_verifies_the_demo_through_a_non_ascii_path, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(a_byte_programmed_wrong_is_found_by_verify, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(verify_checks_as_the_ecu_allows, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(verify_leaves_out_the_skipped_ranges, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(close_answers_what_the_ecu_said_to_the_end_of_the_session, SetUp,
                                      TearDown),
      cmocka_unit_test_setup_teardown(progress_callback_stops_the_flash, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(destroy_with_a_session_ends_it, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(library_failures_come_with_the_librarys_reason, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(read_back_verify_reports_progress_with_its_bytes, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(run_job_flashes_and_verifies_in_one_call, SetUp, TearDown),
      cmocka_unit_test_setup_teardown(run_job_verifies_only_or_flashes_only_what_changed, SetUp, TearDown),
  };
  return cmocka_run_group_tests_name("capi_e2e", tests, NULL, NULL);
}
