"""The whole flash job in one call, for scripts and test racks: connect (waiting for the bootloader if asked),
flash, verify, close; progress as FlashProgress, failures as FlashError."""

from __future__ import annotations

import os
import time
from dataclasses import dataclass
from typing import Any, Callable, Optional

from . import _native
from .errors import ConnectError, MisuseError
from .flasher import ARGUMENT_ERRORS, FlashTracker, HostText, close_error, flash_error
from .report import VerifyReport

VERIFY_MODES = ("strong", "checksum", "readback", "none")
_RETRY_INTERVAL = 0.25  # seconds between two tries while waiting for the bootloader


@dataclass(frozen=True)
class FlashProgress:
    """Where a flash job stands. phase: "connecting", "loading", "erasing", "programming", "verifying" or
    "closing"; fraction: how far the phase is, 0 to 1; bytes_done and bytes_total: the phase's bytes, None where
    this version does not know them (the component reports erasing and programming as percentages; the flash job's
    interface will tell bytes); connect_try: the try that begins, while connecting (1, 2, ...), else 0."""

    phase: str
    fraction: float
    bytes_done: Optional[int] = None
    bytes_total: Optional[int] = None
    connect_try: int = 0

    def __str__(self) -> str:
        return "%s %d%%" % (self.phase, round(self.fraction * 100))


@dataclass(frozen=True)
class FlashResult:
    """A flash job that did not fail. outcome: "flashed", or "warning" when the ECU answered the reset with an
    error (`warning` says so); verify: the verify report, None without verify; connect_tries: the tries it took to
    connect; elapsed: the job's seconds."""

    outcome: str
    port: str
    firmware: str
    verify: Optional[VerifyReport]
    warning: Optional[str]
    connect_tries: int
    elapsed: float


def flash(port: HostText, firmware: HostText, *, wait: Optional[float] = None, verify: str = "strong",
          progress: Optional[Callable[[FlashProgress], Any]] = None, library: Optional[str] = None) -> FlashResult:
    """Connects to the bootloader on `port`, erases and programs the S-record file `firmware`, verifies it and
    closes the session, which is closed on every path. Returns a FlashResult or raises a FlashError: ConnectError,
    FirmwareFileError, ProgrammingError, VerifyError (VerifyMismatchError, UnverifiableError) or
    ProgrammingIncompleteError, with the component's message and the library's reason.

    wait:     seconds to wait for the bootloader (connecting is tried again every 0.25 s until it answers, for an
              ECU being reset or powered); None: one try.
    verify:   "strong" (by CRC where the ECU offers one, else by reading back) or "none"; "checksum" and
              "readback" need the flash job's interface (NotImplementedError in this version).
    progress: called with a FlashProgress at every step, on the calling thread. An exception it raises (and
              Ctrl-C) stops the job at the next block and is raised again once the session is closed.
    library:  a libnativeflasher_c to load instead of the package's own."""
    if verify not in VERIFY_MODES:
        raise ValueError("verify must be one of %s, not %r" % (", ".join(VERIFY_MODES), verify))
    if verify in ("checksum", "readback"):
        raise NotImplementedError("verify=%r needs the flash job's interface; this version verifies \"strong\" or "
                                  "\"none\"" % verify)
    if wait is not None and wait < 0:
        raise ValueError("wait must not be negative")
    started = time.monotonic()

    def report(phase: str, fraction: float, **extra: Any) -> None:
        if progress is not None:
            progress(FlashProgress(phase, max(0.0, min(1.0, fraction)), **extra))

    handle = _native.Handle(_native.load(library))
    try:
        tries = _connect(handle, port, wait, started, report)
        report("loading", 0.0)
        tracker = FlashTracker(report)

        def message(text: str) -> None:
            tracker.message(text)  # programming is done: verify begins
            if verify == "strong":
                report("verifying", 0.0)

        calls = _native.CallState(message, tracker.percent)
        result = handle.flash(firmware, calls, verify == "strong")
        calls.raise_pending()
        if result != _native.TRUE:
            raise flash_error(handle, result, tracker)
        verify_report = None
        if verify == "strong":
            verify_report = VerifyReport._from_native(handle.verify_report())
            report("verifying", 1.0, bytes_done=verify_report.bytes_checked, bytes_total=verify_report.bytes_checked)
        report("closing", 0.0)
        closed = handle.close()
        error = close_error(handle, closed)
        if error is not None:
            raise error
        report("closing", 1.0)
        warned = closed == _native.WARNING
        return FlashResult("warning" if warned else "flashed", os.fsdecode(port), os.fsdecode(firmware), verify_report,
                           handle.last_error if warned else None, tries, time.monotonic() - started)
    finally:
        handle.destroy()  # closes a session still open after a failure; its news goes to the log


def _connect(handle: _native.Handle, port: HostText, wait: Optional[float], started: float,
             report: Callable[..., None]) -> int:
    """Tries to connect until it works or the wait is over; the tries it took."""
    attempt = 0
    while True:
        attempt += 1
        report("connecting", 0.0, connect_try=attempt)
        result = handle.initialize(port)
        if result == _native.TRUE:
            return attempt
        error = ARGUMENT_ERRORS.get(result)
        if error is not None:
            raise error(handle.last_error, phase="connecting")
        if result != _native.FALSE:
            raise MisuseError(handle.last_error, handle.last_library_error, phase="connecting")
        if wait is None or time.monotonic() + _RETRY_INTERVAL > started + wait:
            raise ConnectError(handle.last_error, handle.last_library_error, phase="connecting")
        time.sleep(_RETRY_INTERVAL)
