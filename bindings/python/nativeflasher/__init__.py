"""Flashes S-record firmware into an ECU through its XCP 1.0 serial bootloader, with the NativeFlasher
component's C interface (libnativeflasher_c, carried inside this package) through ctypes.

    import nativeflasher
    result = nativeflasher.flash("/dev/ttyUSB0", "app.srec", wait=10, progress=print)

flash() runs the whole job (check the file, connect, erase, program, verify, close) and returns a FlashResult;
NativeFlasher is the component's own interface, as a context manager: initialize_bootloader(), flash_firmware(),
verify_firmware() and close_bootloader(), each returning True. Every failure raises a FlashError (ConnectError,
FirmwareFileError, ProgrammingError, VerifyError with VerifyMismatchError and UnverifiableError,
ProgrammingIncompleteError) with the outcome, the flash library's failure category (FailureCategory), the message
and the library's reason; the component's argument errors are ArgumentNullError, ArgumentError and
ArgumentOutOfRangeError (ValueErrors). A protected ECU is unlocked with the key source of set_key_library() or
set_key_callback(). The component's log goes to the `logging` logger "nativeflasher" unless set_log_sink() names
another sink.

The library is the one inside the package, unless the environment variable NATIVEFLASHER_C_LIBRARY names another
(or a call's `library` argument does)."""

from ._version import __version__
from .errors import (ArgumentError, ArgumentNullError, ArgumentOutOfRangeError, ConnectError, FailureCategory,
                     FirmwareFileError, FlashError, FlashStoppedError, InternalError, MisuseError, ProgrammingError,
                     ProgrammingIncompleteError, ResetRefusedWarning, UnverifiableError, VerifyError,
                     VerifyMismatchError)
from .flasher import NativeFlasher
from .job import FlashProgress, FlashResult, flash
from .keys import set_key_callback, set_key_library
from .log import LogEntry, forward_log_to, restore_default_log, set_log_sink
from .report import VerifyReport

__all__ = [
    "__version__", "flash", "FlashResult", "FlashProgress", "NativeFlasher", "VerifyReport", "LogEntry",
    "set_log_sink", "forward_log_to", "restore_default_log", "set_key_library", "set_key_callback",
    "FailureCategory", "FlashError", "ConnectError", "FirmwareFileError",
    "ProgrammingError", "VerifyError", "VerifyMismatchError", "UnverifiableError", "ProgrammingIncompleteError",
    "FlashStoppedError", "InternalError", "MisuseError", "ArgumentError", "ArgumentNullError",
    "ArgumentOutOfRangeError", "ResetRefusedWarning",
]
