"""The component as a Python class with the three operations of the host interface (initialize_bootloader,
flash_firmware, close_bootloader) and verify: each returns True, or raises what failed."""

from __future__ import annotations

import os
import warnings
from types import TracebackType
from typing import Any, Callable, Optional, Sequence, Tuple, Type, Union

from . import _native
from .errors import (ArgumentError, ArgumentNullError, ArgumentOutOfRangeError, ConnectError, FirmwareFileError,
                     FlashStoppedError, InternalError, MisuseError, ProgrammingError,
                     ProgrammingIncompleteError, ResetRefusedWarning, UnverifiableError, VerifyError,
                     VerifyMismatchError)
from .report import VerifyReport

HostText = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

ARGUMENT_ERRORS = {
    _native.ERROR_ARGUMENT_NULL: ArgumentNullError,
    _native.ERROR_ARGUMENT: ArgumentError,
    _native.ERROR_ARGUMENT_OUT_OF_RANGE: ArgumentOutOfRangeError,
}


class FlashTracker:
    """Where a flash stands, from the component's callbacks: below 50 erasing, from 50 programming (erasing ends
    with 50, after its last block), its message once programming is done."""

    def __init__(self, on_phase: Optional[Callable[[str, float], Any]] = None) -> None:
        self.phase = "loading"
        self.programmed = False
        self._on_phase = on_phase
        self._last = -1

    def percent(self, value: int) -> None:
        if self.programmed or value == self._last:
            return
        self._last = value
        phase = "programming" if value >= 50 else "erasing"
        if phase == "programming" and self.phase == "erasing" and self._on_phase is not None:
            self._on_phase("erasing", 1.0)
        self.phase = phase
        if self._on_phase is not None:
            self._on_phase(phase, value / 50.0 if phase == "erasing" else (value - 50) / 50.0)

    def message(self, _text: str) -> None:
        self.programmed = True


def flash_error(handle: _native.Handle, result: int, tracker: FlashTracker) -> BaseException:
    """The exception for a flash that answered `result` (not TRUE), after the call's own pending exception."""
    message, reason = handle.last_error, handle.last_library_error
    error = ARGUMENT_ERRORS.get(result)
    if error is not None:
        return error(message, phase="loading")
    if result == _native.ERROR_MISUSE:
        return MisuseError(message, reason)
    if result == _native.ERROR_STOPPED:
        return FlashStoppedError(message, reason, phase=tracker.phase)
    report = VerifyReport._from_native(handle.verify_report())
    if result == _native.ERROR_VERIFY_MISMATCH:
        return VerifyMismatchError(message, reason, phase="verifying", report=report)
    if result == _native.ERROR_UNVERIFIABLE:
        return UnverifiableError(message, reason, phase="verifying", report=report)
    if result == _native.FALSE and tracker.phase == "loading":
        # The component loads the file before it reports erasing: no report, no file.
        return FirmwareFileError(message, reason, phase="loading")
    if result == _native.FALSE and not tracker.programmed:
        return ProgrammingError(message, reason, phase=tracker.phase)
    if tracker.programmed:
        return VerifyError(message, reason, phase="verifying", report=report)
    return InternalError(message, reason, phase=tracker.phase)


def close_error(handle: _native.Handle, result: int) -> Optional[BaseException]:
    """None after a clean close; the exception for a refused end of programming or a misuse."""
    if result in (_native.TRUE, _native.WARNING):
        return None
    if result == _native.ERROR_END_REFUSED:
        return ProgrammingIncompleteError(handle.last_error, handle.last_library_error, phase="closing")
    if result == _native.ERROR_MISUSE:
        return MisuseError(handle.last_error)
    return InternalError(handle.last_error, handle.last_library_error, phase="closing")


class NativeFlasher:
    """One handle of the flash component: the component's three operations, and verify. Each returns True, or
    raises: ConnectError, FirmwareFileError, ProgrammingError, VerifyError (VerifyMismatchError,
    UnverifiableError), ProgrammingIncompleteError, MisuseError (a flash without a session, a closed flasher), and
    the component's argument errors ArgumentNullError, ArgumentError and ArgumentOutOfRangeError (ValueErrors). An
    exception raised in a callback stops the flash at the next block and is raised again once the call returns.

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
        return VerifyReport._from_native(self._live().verify_report())

    def initialize_bootloader(self, com_port: Optional[HostText], on_message: Optional[Callable[[str], Any]] = None,
                              on_error: Optional[Callable[[str], Any]] = None) -> bool:
        """Opens the XCP session on the serial port `com_port` ("/dev/ttyUSB0", "COM3"): True, or ConnectError
        (MisuseError when this object holds a session already)."""
        native = self._live()
        result = native.initialize(com_port, on_message, on_error)
        if result == _native.TRUE:
            self._connected = True
            return True
        error = ARGUMENT_ERRORS.get(result)
        if error is not None:
            raise error(native.last_error, phase="connecting")
        if result == _native.FALSE and not self._connected:
            raise ConnectError(native.last_error, native.last_library_error, phase="connecting")
        raise MisuseError(native.last_error, native.last_library_error, phase="connecting")

    def flash_firmware(self, firmware_file_path: Optional[HostText], on_progress: Optional[Callable[[int], Any]] = None,
                       on_message: Optional[Callable[[str], Any]] = None, verify: bool = True) -> bool:
        """Erases and programs every segment of the S-record file, then (unless verify=False) has the ECU check
        every byte: True when the ECU holds the file. `on_progress` hears the percentages (erasing 0 to 50,
        programming 50 to 100), `on_message` "Programming complete."."""
        native = self._live()
        tracker = FlashTracker()

        def progress(percent: int) -> None:
            tracker.percent(percent)
            if on_progress is not None:
                on_progress(percent)

        def message(text: str) -> None:
            tracker.message(text)
            if on_message is not None:
                on_message(text)

        calls = _native.CallState(message, progress)
        result = native.flash(firmware_file_path, calls, verify)
        calls.raise_pending()
        if result == _native.TRUE:
            return True
        if result == _native.FALSE and not self._connected:
            raise MisuseError(native.last_error, phase="loading")
        raise flash_error(native, result, tracker)

    def verify_firmware(self, skip_ranges: Sequence[Tuple[int, int]] = ()) -> bool:
        """Has the ECU check the firmware of the last flash_firmware, leaving out the (address, length) ranges in
        `skip_ranges`: True when equal, else VerifyError (MisuseError without a session or firmware)."""
        native = self._live()
        result = native.verify(skip_ranges)
        if result == _native.TRUE:
            return True
        report = VerifyReport._from_native(native.verify_report())
        message, reason = native.last_error, native.last_library_error
        if result == _native.ERROR_VERIFY_MISMATCH:
            raise VerifyMismatchError(message, reason, phase="verifying", report=report)
        if result == _native.ERROR_UNVERIFIABLE:
            raise UnverifiableError(message, reason, phase="verifying", report=report)
        if (result == _native.FALSE and not self._connected) or result == _native.ERROR_MISUSE:
            raise MisuseError(message, reason, phase="verifying")
        raise VerifyError(message, reason, phase="verifying", report=report)

    def close_bootloader(self) -> bool:
        """Ends the session, if there is one, and releases the port and the loaded firmware: True. The session is
        closed in every case; ProgrammingIncompleteError is raised when the ECU refused the end of programming
        (the image may be incomplete), ResetRefusedWarning warned when it answered the reset with an error."""
        native = self._live()
        result = native.close()
        self._connected = False
        error = close_error(native, result)
        if error is not None:
            raise error
        if result == _native.WARNING:
            warnings.warn(ResetRefusedWarning(native.last_error), stacklevel=2)
        return True

    def _live(self) -> _native.Handle:
        if not self._native.is_open:
            raise MisuseError("the NativeFlasher is closed")
        return self._native


__all__ = ["NativeFlasher", "HostText"]
