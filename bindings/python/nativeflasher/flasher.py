"""The component as a Python class with the three operations of the host interface (initialize_bootloader,
flash_firmware, close_bootloader) and verify: each returns True, or raises what failed. And the failures of
every call as exceptions, from the C interface's record of the call (nf_get_job_result)."""

from __future__ import annotations

import os
import warnings
from types import TracebackType
from typing import Any, Callable, Dict, Optional, Sequence, Tuple, Type, Union

from . import _native
from .errors import (ArgumentError, ArgumentNullError, ArgumentOutOfRangeError, ConnectError, FirmwareFileError,
                     FlashError, FlashStoppedError, InternalError, MisuseError, ProgrammingError,
                     ProgrammingIncompleteError, ResetRefusedWarning, UnverifiableError, VerifyError,
                     VerifyMismatchError)
from .report import VerifyReport

HostText = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

ARGUMENT_ERRORS = {
    _native.ERROR_ARGUMENT_NULL: ArgumentNullError,
    _native.ERROR_ARGUMENT: ArgumentError,
    _native.ERROR_ARGUMENT_OUT_OF_RANGE: ArgumentOutOfRangeError,
}

# The exception of each failed outcome (the flash job's names); an outcome not listed is a FlashError.
OUTCOME_ERRORS: Dict[str, Type[FlashError]] = {
    "cannot-connect": ConnectError,
    "file-refused": FirmwareFileError,
    "file-changed": FirmwareFileError,
    "programming-failed": ProgrammingError,
    "verify-differs": VerifyMismatchError,
    "verify-failed": VerifyError,
    "unverifiable": UnverifiableError,
    "end-refused": ProgrammingIncompleteError,
    "stopped": FlashStoppedError,
    "invalid-argument": ArgumentError,
    "internal": InternalError,
}


def report_of(record: _native.JobRecord) -> Optional[VerifyReport]:
    """The verify report of the record, where a verify ran or failed."""
    if not record.verified and record.phase != "verifying":
        return None
    return VerifyReport._from_native(record.verify, record.strength if record.verified else None,
                                     record.verify_mode if record.verified else None, record.weak_bytes)


def call_error(handle: _native.Handle, result: int, kind: Optional[Type[FlashError]] = None) -> FlashError:
    """The exception for a call that answered `result` (not TRUE or WARNING), from the handle's record: the
    class by the result code and the outcome (or `kind`), the texts, the category and the verify report."""
    record = handle.job_result()
    error = ARGUMENT_ERRORS.get(result) or (MisuseError if result == _native.ERROR_MISUSE else None) or kind or \
        OUTCOME_ERRORS.get(record.outcome, FlashError)
    return error(record.message, record.reason, phase=record.phase, outcome=record.outcome,
                 category=record.category, category_name=record.category_name,
                 component_message=record.component_message, system_code=record.system_code,
                 detail=record.detail, report=report_of(record))


class NativeFlasher:
    """One handle of the flash component: the component's three operations, and verify. Each returns True, or
    raises: ConnectError, FirmwareFileError, ProgrammingError, VerifyError (VerifyMismatchError,
    UnverifiableError), ProgrammingIncompleteError, MisuseError (a flash without a session, a closed flasher), and
    the component's argument errors ArgumentNullError, ArgumentError and ArgumentOutOfRangeError (ValueErrors),
    each with the category and the reason of the failure. An exception raised in a callback (or the key callback)
    stops the call at the next block (or its start) and is raised again once the call returns.

    Use it as a context manager, or call close(): both close a session that is still open. Calls on one object are
    made one at a time; at most one object in the process holds a session. `library` names a libnativeflasher_c
    to load instead of the package's own."""

    def __init__(self, library: Optional[str] = None) -> None:
        self._native = _native.Handle(_native.load(library))
        self._connected = False

    def __enter__(self) -> "NativeFlasher":
        return self

    def __exit__(self, exc_type: Optional[Type[BaseException]], exc_value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        if exc_type is None:
            self.close()
        else:
            self._native.destroy()  # the exception in flight wins; the log says how the session ended

    def __del__(self) -> None:
        native = getattr(self, "_native", None)
        if native is not None:
            native.destroy()

    def close(self) -> None:
        """Closes the session, if there is one, as close_bootloader() does (raising or warning as it does), and
        frees the handle; the object cannot be used after it."""
        if self._native.is_open:
            try:
                self.close_bootloader()
            finally:
                self._native.destroy()

    @property
    def last_error(self) -> str:
        """What the last call failed at; empty after a success."""
        return self._live().last_error

    @property
    def last_library_error(self) -> str:
        """The flash library's reason for the last failure, where it gave one."""
        return self._live().last_library_error

    @property
    def verify_report(self) -> VerifyReport:
        """How the last verify went."""
        native = self._live()
        record = native.job_result()
        if record.verified:
            return VerifyReport._from_native(native.verify_report(), record.strength, record.verify_mode,
                                             record.weak_bytes)
        return VerifyReport._from_native(native.verify_report())

    def initialize_bootloader(self, com_port: Optional[HostText], on_message: Optional[Callable[[str], Any]] = None,
                              on_error: Optional[Callable[[str], Any]] = None) -> bool:
        """Opens the XCP session on the serial port `com_port` ("/dev/ttyUSB0", "COM3"), unlocking a protected
        ECU with the key source (set_key_library, set_key_callback): True, or ConnectError (MisuseError when this
        object holds a session already)."""
        native = self._live()
        result = native.initialize(com_port, on_message, on_error)
        _native.raise_key_pending()
        if result == _native.TRUE:
            self._connected = True
            return True
        if result == _native.FALSE and self._connected:
            raise call_error(native, result, MisuseError)
        raise call_error(native, result, ConnectError if result == _native.FALSE else None)

    def flash_firmware(self, firmware_file_path: Optional[HostText], on_progress: Optional[Callable[[int], Any]] = None,
                       on_message: Optional[Callable[[str], Any]] = None, verify: Union[bool, str] = True) -> bool:
        """Erases and programs every segment of the S-record file, then has the ECU check every byte: True when
        the ECU holds the file. `verify`: True or "strong" (by CRC where the ECU offers one, else by reading
        back), "checksum" (any checksum, additive ones too: weak), "readback", or False or "none" (no verify).
        `on_progress` hears the percentages (erasing 0 to 50, programming 50 to 100), `on_message` "Programming
        complete."."""
        mode = {True: "strong", False: "none"}.get(verify, verify) if isinstance(verify, bool) else verify
        if mode not in _native.FLASH_FLAGS:
            raise ValueError("verify must be True, False or one of %s, not %r" % (", ".join(_native.FLASH_FLAGS),
                                                                                 verify))
        native = self._live()
        calls = _native.CallState(on_message, on_progress)
        result = native.flash(firmware_file_path, calls, mode)
        calls.raise_pending()
        if result == _native.TRUE:
            return True
        if result == _native.FALSE and not self._connected:
            raise call_error(native, result, MisuseError)
        raise call_error(native, result)

    def verify_firmware(self, skip_ranges: Sequence[Tuple[int, int]] = (), mode: str = "strong") -> bool:
        """Has the ECU check the firmware of the last flash_firmware in `mode` ("strong", "checksum",
        "readback"), leaving out the (address, length) ranges in `skip_ranges`: True when equal, else VerifyError
        (MisuseError without a session or firmware; ArgumentError for ranges that leave no byte to check or run
        past 0xFFFFFFFF)."""
        if mode not in _native.VERIFY_MODES or mode == "none":
            raise ValueError("mode must be \"strong\", \"checksum\" or \"readback\", not %r" % (mode,))
        native = self._live()
        result = native.verify(skip_ranges, mode)
        if result == _native.TRUE:
            return True
        if result == _native.FALSE and not self._connected:
            raise call_error(native, result, MisuseError)
        raise call_error(native, result, VerifyError if result == _native.FALSE else None)

    def close_bootloader(self) -> bool:
        """Ends the session, if there is one, and releases the port and the loaded firmware: True. The session is
        closed in every case; ProgrammingIncompleteError is raised when the ECU refused the end of programming
        (the image may be incomplete), ResetRefusedWarning warned when it answered the reset with an error."""
        native = self._live()
        result = native.close()
        self._connected = False
        if result == _native.WARNING:
            warnings.warn(ResetRefusedWarning(native.last_error), stacklevel=2)
        elif result != _native.TRUE:
            raise call_error(native, result)
        return True

    def _live(self) -> _native.Handle:
        if not self._native.is_open:
            raise MisuseError("the NativeFlasher is closed")
        return self._native


__all__ = ["NativeFlasher", "HostText"]
