"""The Python binding end to end: the real libnativeflasher_c flashes and verifies the simulated ECU (ecusim,
started per test), and its memory file is compared with the firmware. The argument errors are reached through
the same library built with a converter that refuses marked texts (NF_TEXT_LIBRARY).

Run by ctest with NATIVEFLASHER_C_LIBRARY, NF_TEXT_LIBRARY, ECUSIM and DEMO_FIRMWARE set."""

import logging
import os
import shutil
import subprocess
import tempfile
import unittest

import nativeflasher
from nativeflasher import NativeFlasher

ECUSIM = os.environ["ECUSIM"]
DEMO_FIRMWARE = os.environ["DEMO_FIRMWARE"]
TEXT_LIBRARY = os.environ["NF_TEXT_LIBRARY"]
# What verify answers while the flash library lacks BltSessionVerifyData.
VERIFY_MISSING = "Verify is not available"
# ecusim is instrumented on its own in a sanitizer build: it must not get the runtime preloaded for the library.
CHILD_ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


def read_srecords(path):
    """{address: byte} of every S1/S2/S3 data record in the file."""
    memory = {}
    with open(path) as file:
        for line in file:
            line = line.strip()
            if len(line) < 4 or line[0] != "S" or line[1] not in "123":
                continue
            raw = bytes.fromhex(line[2:])
            width = int(line[1]) + 1
            address = int.from_bytes(raw[1:1 + width], "big")
            for offset, byte in enumerate(raw[1 + width:-1]):
                memory[address + offset] = byte
    return memory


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


class SimulatorTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="nf-python-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.firmware = os.path.join(self.dir, "Firmware ü€ Ω.srec")
        shutil.copyfile(DEMO_FIRMWARE, self.firmware)
        self.memory = os.path.join(self.dir, "memory.srec")
        self.sim = subprocess.Popen(
            [ECUSIM, "--flash", "0x08000000:0x20000", "--memory-file", self.memory],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=CHILD_ENVIRONMENT)
        self.addCleanup(self.stop_simulator)
        self.port = self.sim.stdout.readline().strip()
        self.assertTrue(self.port.startswith("/dev/"), self.port)

        self.log = Recorder()
        logger = logging.getLogger("nativeflasher.test")
        logger.setLevel(logging.DEBUG)
        logger.propagate = False
        logger.addHandler(self.log)
        self.addCleanup(logger.removeHandler, self.log)
        nativeflasher.forward_log_to(logger)
        self.addCleanup(nativeflasher.restore_default_log)

    def stop_simulator(self):
        if self.sim.poll() is None:
            self.sim.kill()
        self.sim.wait()
        self.sim.stdout.close()

    def simulator_done(self):
        """ecusim writes its memory file and exits 0 once the session ends with PROGRAM_RESET."""
        self.assertEqual(self.sim.wait(timeout=10), 0)
        return read_srecords(self.memory)

    def test_flashes_and_verifies_the_demo_through_a_non_ascii_path(self):
        progress, messages = [], []
        verify_missing = None
        with NativeFlasher() as flasher:
            self.assertTrue(flasher.initialize_bootloader(self.port))
            try:
                self.assertTrue(flasher.flash_firmware(self.firmware, progress.append, messages.append))
            except nativeflasher.UnverifiableError as error:
                if VERIFY_MISSING not in str(error):
                    raise
                verify_missing = str(error)  # the checks of verify itself wait for the library
            if verify_missing is None:
                report = flasher.verify_report
                self.assertEqual((report.outcome, report.segment_count, report.bytes_checked), ("equal", 2, 20480))
                self.assertTrue(flasher.verify_firmware([(0x08010000, 0x1000)]))
                self.assertEqual(flasher.verify_report.bytes_skipped, 0x1000)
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
        if verify_missing is not None:
            self.skipTest(verify_missing)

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

    def test_failures_answer_false_with_the_components_message_and_the_librarys_reason(self):
        with NativeFlasher() as flasher:
            self.assertFalse(flasher.flash_firmware(self.firmware))
            self.assertEqual(flasher.last_error, "Flash aborted. OpenBLT session is not initialized.")
            self.assertFalse(flasher.initialize_bootloader("/dev/ttyNF-missing"))
            self.assertEqual(flasher.last_library_error, "/dev/ttyNF-missing: No such file or directory")
            self.assertTrue(flasher.initialize_bootloader(self.port))
            self.assertFalse(flasher.flash_firmware(os.path.join(self.dir, "missing.srec")))
            self.assertEqual(flasher.last_error, "BltFirmwareLoadFromFile() failed. File may be missing or corrupt.")
            self.assertIn("missing.srec", flasher.last_library_error)
            with self.assertRaises(nativeflasher.ArgumentNullError) as raised:
                flasher.flash_firmware(None)
            self.assertEqual(str(raised.exception), "NULLPTR is not supported for this conversion.")
        self.simulator_done()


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

    def test_a_closed_flasher_is_misuse(self):
        flasher = NativeFlasher()
        flasher.close()
        with self.assertRaises(nativeflasher.MisuseError):
            flasher.close_bootloader()


if __name__ == "__main__":
    unittest.main()
