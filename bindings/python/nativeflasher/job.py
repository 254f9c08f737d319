"""The whole flash job in one call, for scripts and test racks: the C interface's nf_run_job (check the file,
connect with the wait for the bootloader, flash, verify, close), its progress as FlashProgress, its result as
FlashResult and its failures as FlashError."""

from __future__ import annotations

import os
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence, Tuple

from . import _native
from .flasher import HostText, call_error, report_of
from .report import VerifyReport

VERIFY_MODES = tuple(_native.VERIFY_MODES)


@dataclass(frozen=True)
class FlashProgress:
    """Where a flash job stands, after every block erased or programmed, every verify chunk, and between the tries
    of the wait for the bootloader.

    phase:          "connecting", "erasing", "programming", "verifying" or "closing".
    fraction:       how far the phase is, 0 to 1: its bytes done, or while connecting with a wait the share of
                    the wait that has passed.
    bytes_done, bytes_total: the phase's bytes (erasing, programming, verifying); None in the phases without.
    connect_try:    while connecting, the start's tries so far (0 before the first); else 0.
    overall:        the whole job, 0 to 1, by the bytes of erasing, programming and verifying.
    percent:        erasing and programming: the component's own percentage (0 to 50, 50 to 100); else None.
    seconds_left:   while connecting with a wait: the wait's seconds left; else None.
    device_missing: while connecting: the port's device node is not there (yet)."""

    phase: str
    fraction: float
    bytes_done: Optional[int] = None
    bytes_total: Optional[int] = None
    connect_try: int = 0
    overall: float = 0.0
    percent: Optional[int] = None
    seconds_left: Optional[float] = None
    device_missing: bool = False

    def __str__(self) -> str:
        return "%s %d%%" % (self.phase, round(self.fraction * 100))

    @classmethod
    def _from_native(cls, raw: _native.RawProgress, wait: Optional[float]) -> "FlashProgress":
        phase = _native.PHASES[raw.phase] if 0 <= raw.phase < len(_native.PHASES) else "phase-%d" % raw.phase
        left = raw.millisecondsLeft / 1000.0 if raw.millisecondsLeft >= 0 else None
        if raw.bytesTotal:
            fraction = raw.bytesDone / raw.bytesTotal
        elif left is not None and wait:
            fraction = 1.0 - left / wait
        else:
            fraction = 0.0
        has_bytes = phase in ("erasing", "programming", "verifying")
        return cls(phase, max(0.0, min(1.0, fraction)), raw.bytesDone if has_bytes else None,
                   raw.bytesTotal if has_bytes else None, raw.tries if phase == "connecting" else 0,
                   max(0.0, min(1.0, raw.overall)), raw.percent if raw.percent >= 0 else None, left,
                   bool(raw.deviceMissing))


@dataclass(frozen=True)
class FlashResult:
    """A flash job that did not fail. outcome: "flashed", or "flashed-with-warning" when the ECU answered the reset
    with an error (`warning` says so); verify: the verify report (its strength "strong", or "weak" in mode
    "checksum" on an ECU with an additive checksum), None without verify; connect_tries: the tries it took to
    connect; elapsed: the job's seconds; segments, bytes, sha256: the image that was checked and flashed."""

    outcome: str
    port: str
    firmware: str
    verify: Optional[VerifyReport]
    warning: Optional[str]
    connect_tries: int
    elapsed: float
    segments: int = 0
    bytes: int = 0
    sha256: str = ""


def flash(port: HostText, firmware: HostText, *, wait: Optional[float] = None, verify: str = "strong",
          skip_ranges: Sequence[Tuple[int, int]] = (), progress: Optional[Callable[[FlashProgress], Any]] = None,
          library: Optional[str] = None) -> FlashResult:
    """Checks the S-record file `firmware`, connects to the bootloader on `port`, erases and programs the file,
    verifies it and closes the session, which is closed on every path. Returns a FlashResult or raises a
    FlashError with the outcome, the category, the message and the library's reason: ConnectError,
    FirmwareFileError, ProgrammingError, VerifyError (VerifyMismatchError, UnverifiableError),
    ProgrammingIncompleteError, or ArgumentError (a ValueError) for a port or path that cannot be converted and
    for skip ranges that leave no byte to verify or run past 0xFFFFFFFF. A protected ECU is unlocked with the
    key source (set_key_library, set_key_callback).

    wait:        seconds to wait for the bootloader (a missing port is awaited, a try that failed for a reason
                 that can pass is followed by the next), for an ECU being reset or powered; None: one try.
    verify:      "strong" (by CRC where the ECU offers one, else by reading back; an additive checksum alone
                 raises UnverifiableError), "checksum" (any checksum, additive ones too: the report says
                 "weak"), "readback" (every byte read back) or "none".
    skip_ranges: (address, length) ranges that verify leaves out.
    progress:    called with a FlashProgress at every step, on the calling thread. An exception it raises (and
                 Ctrl-C) stops the job at the next start try, block or verify chunk and is raised again once the
                 session is closed; so does one that the key callback raises.
    library:     a libnativeflasher_c to load instead of the package's own."""
    if verify not in VERIFY_MODES:
        raise ValueError("verify must be one of %s, not %r" % (", ".join(VERIFY_MODES), verify))
    if wait is not None and wait < 0:
        raise ValueError("wait must not be negative")
    _native.ranges(skip_ranges)  # values that do not fit in 32 bits, before anything is done

    def report(event: _native.RawProgress) -> None:
        if progress is not None:
            progress(FlashProgress._from_native(event, wait))

    handle = _native.Handle(_native.load(library))
    try:
        calls = _native.CallState(on_progress_ex=report)
        result = handle.run_job(port, firmware, verify, -1 if wait is None else round(wait * 1000), skip_ranges,
                                calls)
        _native.raise_key_pending()
        calls.raise_pending()
        if result not in (_native.TRUE, _native.WARNING):
            raise call_error(handle, result)
        record = handle.job_result()
        return FlashResult(record.outcome, os.fsdecode(port), os.fsdecode(firmware), report_of(record),
                           record.message if result == _native.WARNING else None, record.tries, record.seconds,
                           record.segments, record.bytes, record.sha256)
    finally:
        handle.destroy()


__all__ = ["flash", "FlashProgress", "FlashResult", "VERIFY_MODES"]
