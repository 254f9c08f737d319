"""The Python package end to end, as installed from its wheel into a fresh venv: the library inside the package
flashes and verifies the simulated ECU (ecusim, started per test), whose memory file is compared with the firmware.
The argument errors are reached through the same library built with a converter that refuses marked texts
(NF_TEXT_LIBRARY); the key library is the example's (NF_KEY_LIBRARY).

Run by ctest with the venv's interpreter and NF_TEXT_LIBRARY, NF_KEY_LIBRARY, ECUSIM, DEMO_FIRMWARE and
NF_PROJECT_VERSION set."""

import logging
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

import nativeflasher
from nativeflasher import FailureCategory, NativeFlasher

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from srecords import read_srecords  # noqa: E402

ECUSIM = os.environ["ECUSIM"]
DEMO_FIRMWARE = os.environ["DEMO_FIRMWARE"]
TEXT_LIBRARY = os.environ["NF_TEXT_LIBRARY"]
KEY_LIBRARY = os.environ["NF_KEY_LIBRARY"]
CONVERSION_FAILED = ("Conversion from WideChar to MultiByte failed.  Please check the content of the string and/or "
                     "locale settings.")
# ecusim is instrumented on its own in a sanitizer build: it must not get the runtime preloaded for the library.
CHILD_ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


class Recorder(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    def messages(self):
        return [record.getMessage() for record in self.records]


class Stop(Exception):
    pass


class SimulatorCase(unittest.TestCase):
    """ecusim per test, the firmware under a non-ASCII name, and the log recorded."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nf-python-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.firmware = os.path.join(self.dir, "Firmware ü€ Ω.srec")
        shutil.copyfile(DEMO_FIRMWARE, self.firmware)
        self.memory = os.path.join(self.dir, "memory.srec")
        self.sim = None
        self.addCleanup(self.stop_simulator)
        self.start_simulator()

        self.log = Recorder()
        logger = logging.getLogger("nativeflasher.test")
        logger.setLevel(logging.DEBUG)
        logger.propagate = False
        logger.addHandler(self.log)
        self.addCleanup(logger.removeHandler, self.log)
        nativeflasher.forward_log_to(logger)
        self.addCleanup(nativeflasher.restore_default_log)

    def start_simulator(self, *extra):
        """ecusim with 128 KiB of flash and the `extra` arguments, in place of the one that runs."""
        self.stop_simulator()
        self.sim = subprocess.Popen(
            [ECUSIM, "--flash", "0x08000000:0x20000", "--memory-file", self.memory, *extra],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=CHILD_ENVIRONMENT)
        self.port = self.sim.stdout.readline().strip()
        self.assertTrue(self.port.startswith("/dev/"), self.port)

    def stop_simulator(self):
        if self.sim is None:
            return
        if self.sim.poll() is None:
            self.sim.kill()
        self.sim.wait()
        self.sim.stdout.close()
        self.sim = None

    def simulator_done(self):
        """ecusim writes its memory file and exits 0 once the session ends with PROGRAM_RESET."""
        self.assertEqual(self.sim.wait(timeout=10), 0)
        return read_srecords(self.memory)

    def two_bytes(self):
        """A firmware of two bytes at 0x08004000: one PROGRAM, then the end of programming is the second."""
        path = os.path.join(self.dir, "two bytes.srec")
        with open(path, "w") as file:
            file.write("S30708004000AABB4B\n")
        return path


class FlasherTest(SimulatorCase):
    """The NativeFlasher class: the component's operations, each True or raising."""

    def test_flashes_and_verifies_the_demo_through_a_non_ascii_path(self):
        progress, messages = [], []
        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(self.port))
            self.assertTrue(flasher.flash_firmware(self.firmware, progress.append, messages.append))
            report = flasher.verify_report
            self.assertEqual((report.outcome, report.segment_count, report.bytes_checked), ("equal", 2, 20480))
            self.assertEqual((report.checksum_name, report.checksum_type), ("CRC_32", 0x09))
            self.assertEqual((report.bytes_by_checksum, report.bytes_read_back), (20480, 0))
            self.assertTrue(flasher.verify_firmware([(0x08010000, 0x1000)]))
            self.assertEqual((flasher.verify_report.bytes_checked, flasher.verify_report.bytes_skipped),
                             (16384, 0x1000))
        memory = self.simulator_done()
        firmware = read_srecords(DEMO_FIRMWARE)
        self.assertEqual(len(firmware), 20480)
        self.assertEqual({address: memory.get(address) for address in firmware}, firmware)
        self.assertEqual((progress[0], progress[-1]), (0, 100))
        self.assertEqual(messages, ["Programming complete."])
        self.assertIn("Loading firmware payload from disk: " + self.firmware, self.log.messages())
        loading = self.log.records[self.log.messages().index("Loading firmware payload from disk: " + self.firmware)]
        self.assertEqual((loading.levelno, loading.funcName, loading.filename),
                         (logging.INFO, "FlashFirmware", "NativeFlasher.cpp"))
        self.assertIn("Session stopped and native resources released.", self.log.messages())
        self.assertIn("Verify complete: 20480 bytes equal the firmware (20480 by CRC_32, 0 read back), 0 skipped.",
                      self.log.messages())

    def test_a_byte_programmed_wrong_raises_verify_mismatch_with_where_it_differs(self):
        # The 7th PROGRAM_MAX (254 bytes from 0x08004600) arrives with bit 0 of its last byte flipped.
        self.start_simulator("--fault", "flip:PROGRAM_MAX#7")
        flipped = 0x08004600 + 253
        expected = read_srecords(DEMO_FIRMWARE)[flipped]
        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(self.port))
            with self.assertRaises(nativeflasher.VerifyMismatchError) as raised:
                flasher.flash_firmware(self.firmware)
            error = raised.exception
            self.assertIsInstance(error, nativeflasher.VerifyError)
            report = error.report
            self.assertEqual((report.outcome, report.difference_address, report.expected, report.read),
                             ("differs", flipped, expected, expected ^ 1))
            self.assertEqual(error.message, "Verify of segment 0 failed at 0x%08X: expected 0x%02X, read 0x%02X"
                             % (flipped, expected, expected ^ 1))
            self.assertIn("verify at 0x%08X" % flipped, error.reason)
            self.assertEqual(str(error), "%s (%s)" % (error.message, error.reason))
            self.assertEqual((error.outcome, error.category, error.category_name, error.phase),
                             ("verify-differs", FailureCategory.VERIFY_DIFFERS, "verify-differs", "verifying"))
            self.assertEqual(error.report.strength, "strong")
        self.assertEqual(self.simulator_done()[flipped], expected ^ 1)

    def test_verify_reads_back_where_the_ecu_has_no_checksum(self):
        self.start_simulator("--checksum", "none")
        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(self.port))
            self.assertTrue(flasher.flash_firmware(self.firmware))
            report = flasher.verify_report
            self.assertEqual((report.outcome, report.checksum_name, report.checksum_type), ("equal", None, None))
            self.assertEqual((report.bytes_by_checksum, report.bytes_read_back), (0, 20480))
        self.simulator_done()

    def test_an_ecu_that_cannot_be_verified_raises_unverifiable(self):
        self.start_simulator("--refuse-reads-while-programming")
        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(self.port))
            with self.assertRaisesRegex(nativeflasher.UnverifiableError, "the ECU cannot be verified") as raised:
                flasher.flash_firmware(self.firmware)
            self.assertEqual(raised.exception.report.outcome, "impossible")
        self.simulator_done()

    def test_leaving_the_block_raises_when_the_ecu_refused_the_end_of_programming(self):
        self.start_simulator("--fault", "error:PROGRAM#2:VERIFY")
        with self.assertRaises(nativeflasher.ProgrammingIncompleteError) as raised:
            with NativeFlasher() as flasher:
                self.assertTrue(flasher.initialize_bootloader(self.port))
                self.assertTrue(flasher.flash_firmware(self.two_bytes(), verify=False))
        self.assertEqual(raised.exception.message, "Session closed, but the ECU refused the end of programming; the "
                         "image may be incomplete: PROGRAM (end of programming): error 0x32 ERR_VERIFY")
        self.assertEqual(raised.exception.reason, "PROGRAM (end of programming): error 0x32 ERR_VERIFY")
        self.assertIn(raised.exception.message, self.log.messages())
        self.simulator_done()

    def test_a_reset_answered_with_an_error_warns(self):
        self.start_simulator("--fault", "error:PROGRAM_RESET")
        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(self.port))
            self.assertTrue(flasher.flash_firmware(self.firmware))
            with self.assertWarnsRegex(nativeflasher.ResetRefusedWarning,
                                       "the ECU answered the reset with an error: PROGRAM_RESET: error 0x31"):
                self.assertTrue(flasher.close_bootloader())
            with warnings.catch_warnings():
                warnings.simplefilter("error")
                self.assertTrue(flasher.close_bootloader())  # no session: nothing to warn about

    def test_an_exception_in_the_progress_callback_stops_the_flash_and_is_raised_again(self):
        calls = []

        def on_progress(percent):
            calls.append(percent)
            if len(calls) == 5:
                raise Stop("enough at %d%%" % percent)

        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(self.port))
            with self.assertRaises(Stop):
                flasher.flash_firmware(self.firmware, on_progress)
            self.assertEqual(len(calls), 5)
            self.assertIn("stopped by the host", flasher.last_error)
        memory = self.simulator_done()
        firmware = read_srecords(DEMO_FIRMWARE)
        self.assertNotEqual({address: memory.get(address) for address in firmware}, firmware)
        self.assertNotIn("Programming phase complete. Firmware successfully written.", self.log.messages())

    def test_an_exception_in_the_message_callback_is_raised_again_and_skips_verify(self):
        def on_message(text):
            raise Stop(text)

        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(self.port))
            with self.assertRaisesRegex(Stop, "Programming complete."):
                flasher.flash_firmware(self.firmware, on_message=on_message)
            self.assertEqual(flasher.verify_report.outcome, "not run")
        self.simulator_done()

    def test_failures_raise_with_the_components_message_and_the_librarys_reason(self):
        with NativeFlasher() as flasher:
            with self.assertRaises(nativeflasher.MisuseError) as raised:
                flasher.flash_firmware(self.firmware)
            self.assertEqual(raised.exception.message, "Flash aborted. OpenBLT session is not initialized.")
            with self.assertRaises(nativeflasher.ConnectError) as raised:
                flasher.initialize_bootloader("/dev/ttyNF-missing")
            self.assertEqual(str(raised.exception), "BltSessionStart() failed. Could not establish XCP connection with "
                             "the ECU bootloader. (/dev/ttyNF-missing: No such file or directory)")
            self.assertEqual(raised.exception.reason, "/dev/ttyNF-missing: No such file or directory")
            self.assertEqual((raised.exception.category, raised.exception.outcome),
                             (FailureCategory.PORT_NOT_FOUND, "cannot-connect"))
            self.assertTrue(flasher.initialize_bootloader(self.port))
            with self.assertRaises(nativeflasher.MisuseError):
                flasher.initialize_bootloader(self.port)  # this object holds the session already
            with self.assertRaises(nativeflasher.FirmwareFileError) as raised:
                flasher.flash_firmware(os.path.join(self.dir, "missing.srec"))
            self.assertEqual(raised.exception.message, "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.")
            self.assertIn("missing.srec", raised.exception.reason)
            self.assertEqual(raised.exception.category, FailureCategory.FILE_NOT_FOUND)
            with self.assertRaises(nativeflasher.ArgumentNullError) as raised:
                flasher.flash_firmware(None)
            self.assertEqual(str(raised.exception), "NULLPTR is not supported for this conversion.")
        self.simulator_done()

    def test_entries_go_to_the_nativeflasher_logger_unless_a_sink_is_set(self):
        nativeflasher.restore_default_log()
        records = Recorder()
        logger = logging.getLogger("nativeflasher")
        logger.setLevel(logging.DEBUG)
        logger.addHandler(records)
        self.addCleanup(logger.removeHandler, records)
        with NativeFlasher() as flasher:
            with self.assertRaises(nativeflasher.ConnectError):
                flasher.initialize_bootloader("/dev/ttyNF-missing")
        self.assertIn("Initializing OpenBLT XCP session for port: /dev/ttyNF-missing", records.messages())
        entries = []
        nativeflasher.set_log_sink(entries.append)
        with NativeFlasher() as flasher:
            with self.assertRaises(nativeflasher.ConnectError):
                flasher.initialize_bootloader("/dev/ttyNF-missing")
        self.assertEqual(records.messages().count("Initializing OpenBLT XCP session for port: /dev/ttyNF-missing"), 1)
        failed = [entry for entry in entries if entry.level == "ERROR"][0]
        self.assertEqual(str(failed), "ERROR [InitializeBootloader] NativeFlasher.cpp: BltSessionStart() failed. "
                         "Could not establish XCP connection with the ECU bootloader.")


class FlashJobTest(SimulatorCase):
    """nativeflasher.flash(): the whole job in one call, the C interface's nf_run_job."""

    def test_flashes_and_verifies_with_progress_through_every_phase(self):
        reports = []
        result = nativeflasher.flash(self.port, self.firmware, wait=5, progress=reports.append)
        self.assertEqual((result.outcome, result.port, result.firmware, result.connect_tries, result.warning),
                         ("flashed", self.port, self.firmware, 1, None))
        self.assertEqual((result.segments, result.bytes, result.sha256),
                         (2, 20480, "974bac1086a1f96a3555048446de26409c410ccc4d28455ac3e89ac2cd5fef93"))
        self.assertEqual((result.verify.outcome, result.verify.strength, result.verify.mode,
                          result.verify.bytes_checked), ("equal", "strong", "strong", 20480))
        firmware = read_srecords(DEMO_FIRMWARE)
        memory = self.simulator_done()
        self.assertEqual({address: memory.get(address) for address in firmware}, firmware)
        phases = [report.phase for report in reports]
        self.assertEqual(sorted(set(phases), key=phases.index),
                         ["connecting", "erasing", "programming", "verifying", "closing"])
        self.assertEqual(phases, sorted(phases, key=phases.index))  # each phase in one run, in order
        self.assertEqual((reports[0].connect_try, reports[0].device_missing), (0, False))
        self.assertGreater(reports[0].seconds_left, 0)
        overall = [report.overall for report in reports]
        self.assertEqual(overall, sorted(overall))
        self.assertEqual(overall[-1], 1.0)
        for phase, total in (("erasing", 20480), ("programming", 20480), ("verifying", 20480)):
            steps = [report for report in reports if report.phase == phase]
            self.assertEqual([report.bytes_done for report in steps], sorted(report.bytes_done for report in steps))
            self.assertEqual({report.bytes_total for report in steps}, {total})
            if phase != "erasing":  # the last erase block is reported with programming's first percentage
                self.assertEqual((steps[-1].bytes_done, steps[-1].fraction), (total, 1.0))
        self.assertEqual({report.percent for report in reports if report.phase == "verifying"}, {None})
        self.assertEqual(reports[-1].phase, "closing")

    def test_waits_for_a_bootloader_that_starts_late(self):
        self.start_simulator("--boot-delay", "1500")
        result = nativeflasher.flash(self.port, self.firmware, wait=20)
        self.assertGreater(result.connect_tries, 1)
        self.simulator_done()

    def test_a_missing_port_raises_connect_error_with_the_systems_reason(self):
        with self.assertRaises(nativeflasher.ConnectError) as raised:
            nativeflasher.flash("/dev/ttyNF-missing", self.firmware)
        error = raised.exception
        self.assertIn("(/dev/ttyNF-missing: No such file or directory)", str(error))
        self.assertEqual((error.phase, error.outcome, error.category, error.category_name, error.reason),
                         ("connecting", "cannot-connect", FailureCategory.PORT_NOT_FOUND, "port-not-found",
                          "/dev/ttyNF-missing: No such file or directory"))
        self.assertEqual(error.component_message,
                         "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.")

    def test_a_flipped_bit_raises_verify_mismatch_with_its_address(self):
        self.start_simulator("--fault", "flip:PROGRAM_MAX#7")
        with self.assertRaises(nativeflasher.VerifyMismatchError) as raised:
            nativeflasher.flash(self.port, self.firmware)
        self.assertEqual(raised.exception.report.difference_address, 0x08004600 + 253)
        self.assertEqual(raised.exception.category, FailureCategory.VERIFY_DIFFERS)
        self.simulator_done()  # closed after the failure

    FAILURES = [
        # name, simulator arguments, error, outcome, phase, category, start of the message, part of the reason
        ("missing file", (), nativeflasher.FirmwareFileError, "file-refused", "checking",
         FailureCategory.FILE_NOT_FOUND, "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.",
         "missing.srec"),
        ("corrupt file", (), nativeflasher.FirmwareFileError, "file-refused", "checking",
         FailureCategory.FILE_MALFORMED, "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.",
         "line 1"),
        ("erase refused", ("--fault", "error:PROGRAM_CLEAR#2"), nativeflasher.ProgrammingError,
         "programming-failed", "erasing", FailureCategory.ERROR_ANSWER,
         "BltSessionClearMemory() failed at base address: ", "PROGRAM_CLEAR at 0x"),
        ("program refused", ("--fault", "error:PROGRAM_MAX#3"), nativeflasher.ProgrammingError,
         "programming-failed", "programming", FailureCategory.ERROR_ANSWER,
         "BltSessionWriteData() failed at base address: ", "error 0x31 ERR_GENERIC"),
        ("unverifiable", ("--refuse-reads-while-programming",), nativeflasher.UnverifiableError, "unverifiable",
         "verifying", FailureCategory.ERROR_ANSWER, "Verify of segment 0 at 0x08004000 failed: ",
         "the ECU cannot be verified"),
    ]

    def test_each_failure_raises_its_error_and_closes_the_session(self):
        for name, arguments, error, outcome, phase, category, message, reason in self.FAILURES:
            with self.subTest(name):
                self.start_simulator(*arguments)
                firmware = {"missing file": os.path.join(self.dir, "missing.srec"),
                            "corrupt file": self.write("corrupt.srec", "S30708004000AABB00\n")}.get(name, self.firmware)
                with self.assertRaises(error) as raised:
                    nativeflasher.flash(self.port, firmware, wait=5)
                self.assertIs(type(raised.exception), error)
                self.assertEqual((raised.exception.outcome, raised.exception.phase, raised.exception.category),
                                 (outcome, phase, category))
                self.assertTrue(raised.exception.message.startswith(message), raised.exception.message)
                self.assertIn(reason, raised.exception.reason)
                self.assertEqual(str(raised.exception), "%s (%s)" % (raised.exception.message, raised.exception.reason))
                if name.endswith("file"):
                    self.stop_simulator()  # nothing was sent to it
                else:
                    self.simulator_done()

    def test_an_exception_in_the_progress_stops_the_job_and_is_raised_after_the_close(self):
        reports = []

        def progress(report):
            reports.append(report)
            if report.phase == "programming":
                raise Stop("enough")

        with self.assertRaisesRegex(Stop, "enough"):
            nativeflasher.flash(self.port, self.firmware, progress=progress)
        self.assertEqual(reports[-1].phase, "programming")  # not called again after it raised
        firmware = read_srecords(DEMO_FIRMWARE)
        memory = self.simulator_done()
        self.assertNotEqual({address: memory.get(address) for address in firmware}, firmware)

    def test_an_exception_while_waiting_for_the_bootloader_stops_at_the_next_try(self):
        reports = []

        def progress(report):
            reports.append(report)
            if len(reports) == 3:
                raise Stop("no more waiting")

        with self.assertRaisesRegex(Stop, "no more waiting"):
            nativeflasher.flash("/dev/ttyNF-missing", self.firmware, wait=300, progress=progress)
        self.assertEqual(len(reports), 3)
        self.assertTrue(all(report.phase == "connecting" and report.device_missing for report in reports))

    def test_verify_modes_on_an_ecu_with_an_additive_checksum_and_no_upload(self):
        cases = [
            # mode, error (None: flashed), strength of the report, bytes checked by the checksum
            ("strong", nativeflasher.UnverifiableError, "weak", 8192),
            ("checksum", None, "weak", 20480),
            ("readback", nativeflasher.UnverifiableError, "none", 0),
            ("none", None, None, None),
        ]
        for mode, error, strength, checksummed in cases:
            with self.subTest(mode):
                self.start_simulator("--checksum", "ADD_11", "--no-upload")
                if error is None:
                    result = nativeflasher.flash(self.port, self.firmware, verify=mode)
                    report = result.verify
                else:
                    with self.assertRaises(error) as raised:
                        nativeflasher.flash(self.port, self.firmware, verify=mode)
                    report = raised.exception.report
                    self.assertEqual(raised.exception.outcome, "unverifiable")
                self.assertEqual(report and (report.strength, report.bytes_by_checksum), strength and
                                 (strength, checksummed))
                if mode == "strong":
                    self.assertIn("checked by ADD_11 checksum only", str(raised.exception))
                if mode == "checksum":
                    self.assertEqual((report.outcome, report.mode, report.weak_bytes), ("equal", "checksum", 20480))
                self.simulator_done()
        with self.assertRaises(ValueError):
            nativeflasher.flash(self.port, self.firmware, verify="quick")

    SKIP_RANGES = [
        # name, ranges, error, its message
        ("all of the image", [(0x08000000, 0x20000)], nativeflasher.ArgumentError,
         "Job refused: the skip ranges leave no byte of the image to verify."),
        ("past 0xFFFFFFFF", [(0xFFFFFFF0, 0x20)], nativeflasher.ArgumentError,
         "Job refused: the skip range 0xFFFFFFF0:32 runs past 0xFFFFFFFF."),
        ("a length of 2**32", [(0x08000000, 2 ** 32)], ValueError,
         "the skip range (134217728, 4294967296): its length does not fit in 32 bits"),
        ("a negative address", [(-1, 16)], ValueError, "the skip range (-1, 16): its address does not fit in 32 bits"),
    ]

    def test_skip_ranges_that_leave_nothing_or_run_past_0xffffffff_are_refused(self):
        for name, ranges, error, message in self.SKIP_RANGES:
            with self.subTest(name):
                with self.assertRaises(error) as raised:
                    nativeflasher.flash(self.port, self.firmware, skip_ranges=ranges)
                self.assertIsInstance(raised.exception, ValueError)
                self.assertEqual(str(raised.exception), message)
        # Nothing reached the ECU: the same simulator flashes next, and verify_firmware refuses the same.
        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(self.port))
            self.assertTrue(flasher.flash_firmware(self.firmware, verify=False))
            for name, ranges, error, message in self.SKIP_RANGES:
                with self.subTest("verify_firmware, " + name), self.assertRaises(error) as raised:
                    flasher.verify_firmware(ranges)
                self.assertIsInstance(raised.exception, ValueError)
            self.assertTrue(flasher.verify_firmware([(0x08004000, 0x100)], mode="readback"))
            self.assertEqual((flasher.verify_report.bytes_read_back, flasher.verify_report.bytes_skipped),
                             (20480 - 0x100, 0x100))
        self.simulator_done()

    def test_a_reset_answered_with_an_error_is_flashed_with_a_warning(self):
        self.start_simulator("--fault", "error:PROGRAM_RESET")
        result = nativeflasher.flash(self.port, self.firmware)
        self.assertEqual(result.outcome, "flashed-with-warning")
        self.assertIn("the ECU answered the reset with an error", result.warning)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as file:
            file.write(text)
        return path


def example_key(seed):
    """The simulated ECU's example algorithm (the README's "Seed and key"), written here on its own."""
    return bytes(((seed[i] ^ 0x5A) + seed[(i + 1) % len(seed)] + i) & 0xFF for i in range(len(seed)))


class KeySourceTest(SimulatorCase):
    """A protected ECU (ecusim --protect) unlocked by the process's key source: a Python callback, or a key
    library by its path."""

    def setUp(self):
        super().setUp()
        self.addCleanup(nativeflasher.set_key_library, None)
        self.addCleanup(nativeflasher.set_key_callback, None)

    def test_a_key_callback_unlocks_each_connect_with_its_own_seed(self):
        seeds = []

        def compute(seed):
            seeds.append(seed)
            return example_key(seed)

        nativeflasher.set_key_callback(compute)
        # Two ECUs whose seeds come from different generators: a fixed key could not pass both.
        self.start_simulator("--protect", "example:4:generator=1")
        self.assertTrue(nativeflasher.flash(self.port, self.firmware).verify.outcome == "equal")
        self.simulator_done()
        self.start_simulator("--protect", "example:4:generator=2")
        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(self.port))
            self.assertTrue(flasher.flash_firmware(self.firmware))
        firmware = read_srecords(DEMO_FIRMWARE)
        memory = self.simulator_done()
        self.assertEqual({address: memory.get(address) for address in firmware}, firmware)
        self.assertEqual([len(seed) for seed in seeds], [4, 4])
        self.assertNotEqual(seeds[0], seeds[1])

    def test_a_key_library_by_its_path_unlocks(self):
        nativeflasher.set_key_library(KEY_LIBRARY)
        self.start_simulator("--protect", "example:16")
        self.assertEqual(nativeflasher.flash(self.port, self.firmware).outcome, "flashed")
        self.simulator_done()

    def test_key_sources_that_cannot_serve_are_refused(self):
        with self.assertRaises(nativeflasher.ArgumentError) as raised:
            nativeflasher.set_key_library("libkey.so")
        self.assertIn("give its path", str(raised.exception))
        with self.assertRaises(nativeflasher.ArgumentError) as raised:
            nativeflasher.set_key_library("./key\0.so")
        self.assertEqual(str(raised.exception), "nf_set_key_library: " + CONVERSION_FAILED)
        nativeflasher.set_key_library("/nonexistent/libkey.so")
        self.start_simulator("--protect", "example")
        with self.assertRaises(nativeflasher.ConnectError) as raised:
            nativeflasher.flash(self.port, self.firmware)
        self.assertEqual(raised.exception.category, FailureCategory.KEY_LIBRARY)
        self.assertIn("No such file or directory", raised.exception.reason)

    def test_a_wrong_key_fails_after_one_try_with_key_refused(self):
        seeds = []
        nativeflasher.set_key_callback(lambda seed: seeds.append(seed) or bytes(len(seed)))
        self.start_simulator("--protect", "example")
        with self.assertRaises(nativeflasher.ConnectError) as raised:
            nativeflasher.flash(self.port, self.firmware, wait=5)  # a wait would try again: a refused key does not
        self.assertEqual((raised.exception.category, raised.exception.category_name),
                         (FailureCategory.KEY_REFUSED, "key-refused"))
        self.assertIn("ERR_ACCESS_LOCKED", raised.exception.reason)
        self.assertEqual(len(seeds), 1)

    def test_a_locked_ecu_without_a_key_source_is_ecu_locked(self):
        self.start_simulator("--protect", "example")
        with NativeFlasher() as flasher:
            with self.assertRaises(nativeflasher.ConnectError) as raised:
                flasher.initialize_bootloader(self.port)
        self.assertEqual(raised.exception.category, FailureCategory.ECU_LOCKED)
        self.assertIn("the ECU is locked", raised.exception.reason)

    def test_an_exception_in_the_key_callback_ends_the_start_and_is_raised_again(self):
        def compute(seed):
            raise Stop("no key for %d bytes" % len(seed))

        nativeflasher.set_key_callback(compute)
        for name, call in (("flash", lambda: nativeflasher.flash(self.port, self.firmware, wait=5)),
                           ("initialize_bootloader", lambda: NativeFlasher().initialize_bootloader(self.port))):
            with self.subTest(name):
                self.start_simulator("--protect", "example")
                with self.assertRaisesRegex(Stop, "no key for 4 bytes"):
                    call()
        # The next start is a new one: the exception is not raised again.
        nativeflasher.set_key_callback(example_key)
        self.start_simulator("--protect", "example")
        self.assertEqual(nativeflasher.flash(self.port, self.firmware).outcome, "flashed")
        self.simulator_done()


class PackageTest(unittest.TestCase):
    """What the wheel installed."""

    def test_the_package_carries_its_version_types_and_library(self):
        self.assertEqual(nativeflasher.__version__, os.environ["NF_PROJECT_VERSION"])
        folder = os.path.dirname(nativeflasher.__file__)
        self.assertTrue(os.path.isfile(os.path.join(folder, "py.typed")))
        self.assertNotIn("NATIVEFLASHER_C_LIBRARY", os.environ)
        library = nativeflasher._native.load()
        self.assertEqual(os.path.dirname(library.path), folder)


class ArgumentErrorTest(unittest.TestCase):
    """Each argument error of the component as its Python exception, with the component's message."""

    CASES = [
        ("absent", None, nativeflasher.ArgumentNullError, "NULLPTR is not supported for this conversion."),
        ("unconvertible", "port\uffff", nativeflasher.ArgumentError,
         "Conversion from WideChar to MultiByte failed.  Please check the content of the string and/or locale "
         "settings."),
        ("too large", "port\ufffe", nativeflasher.ArgumentOutOfRangeError, "Size of string exceeds INT_MAX."),
    ]

    def test_argument_errors(self):
        for name, text, error, message in self.CASES:
            with self.subTest(name), NativeFlasher(TEXT_LIBRARY) as flasher:
                with self.assertRaises(error) as raised:
                    flasher.initialize_bootloader(text)
                self.assertIs(type(raised.exception), error)
                self.assertIsInstance(raised.exception, ValueError)
                self.assertEqual(str(raised.exception), message)

    def test_flash_raises_the_argument_errors_too(self):
        for name, text, error, message in self.CASES[1:]:
            with self.subTest(name), self.assertRaises(error) as raised:
                nativeflasher.flash(text, DEMO_FIRMWARE, library=TEXT_LIBRARY)
            self.assertEqual(str(raised.exception), message)

    def test_a_nul_inside_a_port_or_path_is_the_components_conversion_error(self):
        sim = subprocess.Popen([ECUSIM, "--flash", "0x08000000:0x20000"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, env=CHILD_ENVIRONMENT)
        self.addCleanup(sim.wait)
        self.addCleanup(sim.kill)
        self.addCleanup(sim.stdout.close)
        port = sim.stdout.readline().strip()
        calls = [
            ("flash, port", lambda: nativeflasher.flash("A\0B", DEMO_FIRMWARE)),
            ("flash, path", lambda: nativeflasher.flash(port, DEMO_FIRMWARE + "\0x")),
            ("initialize_bootloader", lambda: NativeFlasher().initialize_bootloader("A\0B")),
        ]
        for name, call in calls:
            with self.subTest(name), self.assertRaises(nativeflasher.ArgumentError) as raised:
                call()
            self.assertIs(type(raised.exception), nativeflasher.ArgumentError)
            self.assertEqual(str(raised.exception), CONVERSION_FAILED)
        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(port))
            with self.assertRaises(nativeflasher.ArgumentError) as raised:
                flasher.flash_firmware("fw\0x")
            self.assertIs(type(raised.exception), nativeflasher.ArgumentError)
            self.assertEqual(str(raised.exception), CONVERSION_FAILED)

    def test_a_closed_flasher_is_misuse(self):
        flasher = NativeFlasher()
        flasher.close()
        with self.assertRaises(nativeflasher.MisuseError):
            flasher.close_bootloader()


if __name__ == "__main__":
    unittest.main()
