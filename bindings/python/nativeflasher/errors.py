"""The failures of the package: one FlashError base with what is known of a failure (the job's outcome, the flash
library's failure category, the component's message and the library's reason), a class per kind of failure, and
the component's argument errors."""

from __future__ import annotations

import enum
from typing import TYPE_CHECKING, Optional

if TYPE_CHECKING:
    from .report import VerifyReport


class FailureCategory(enum.IntEnum):
    """The flash library's failure category, as the C interface names it (NF_CATEGORY_*, the same numbers):
    what kind of failure the library reported. Programs decide from it, never from the wording of a text."""

    NONE = 0
    PORT_NOT_FOUND = 1
    PORT_IN_USE = 2
    PORT_PERMISSION = 3
    NOT_SERIAL_PORT = 4
    RATE_NOT_SUPPORTED = 5
    PORT_FAILED = 6
    LINE_LOST = 7
    NO_ANSWER = 8
    ERROR_ANSWER = 9
    MALFORMED_ANSWER = 10
    NO_PROGRAMMING = 11
    ECU_LOCKED = 12
    KEY_LIBRARY = 13
    KEY_REFUSED = 14
    STATE = 15
    FILE_NOT_FOUND = 16
    FILE_NOT_REGULAR = 17
    FILE_UNREADABLE = 18
    FILE_MALFORMED = 19
    FILE_NO_DATA = 20
    FILE_TOO_LARGE = 21
    INTERNAL = 22
    VERIFY_DIFFERS = 23
    UNKNOWN = -1  # a category of a later library than this package knows

    @classmethod
    def of(cls, number: int) -> "FailureCategory":
        try:
            return cls(number)
        except ValueError:
            return cls.UNKNOWN


class FlashError(Exception):
    """A failed flash or operation. str() is the message followed by the flash library's reason in parentheses:
    "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader. (/dev/ttyUSB9: No such
    file or directory)".

    outcome:           how the job or call ended, as the flash job names it: "cannot-connect", "file-refused",
                       "file-changed", "programming-failed", "verify-differs", "verify-failed", "unverifiable",
                       "end-refused", "stopped", "invalid-argument", "internal" (later versions add others).
    category:          the flash library's failure category (FailureCategory; NONE where it reported none), for
                       programs to decide on; category_name is its name ("port-not-found", "key-refused", ...).
    message:           what failed (the C interface's nf_last_error_message()).
    component_message: the component's log message of the failure; "" where it logged none.
    reason:            the flash library's reason ("/dev/ttyUSB9: No such file or directory"); "" where it gave
                       none.
    phase:             the phase it ended in: "checking", "connecting", "erasing", "programming", "verifying",
                       "closing".
    system_code:       the system's error code of the failure (errno, GetLastError()); 0 for none.
    detail:            the XCP error code of an error answer, the file's line of a malformed record; else 0.
    report:            the verify report, for a failure of verify; else None."""

    def __init__(self, message: str, reason: str = "", *, phase: str = "", outcome: str = "",
                 category: int = 0, category_name: str = "", component_message: str = "", system_code: int = 0,
                 detail: int = 0, report: Optional[VerifyReport] = None) -> None:
        super().__init__(message if not reason else "%s (%s)" % (message, reason))
        self.outcome = outcome
        self.category = FailureCategory.of(category)
        self.category_name = category_name
        self.message = message
        self.component_message = component_message
        self.reason = reason
        self.phase = phase
        self.system_code = system_code
        self.detail = detail
        self.report = report


class ConnectError(FlashError):
    """The bootloader could not be reached: a missing or busy port, an ECU that did not answer (also after the wait
    for it), a locked ECU without a key or with a wrong one, another session in this process. Nothing was written
    to the ECU."""


class FirmwareFileError(FlashError):
    """The firmware file is missing, unreadable, malformed or empty, or changed while it was being flashed. Nothing
    of it was written to the ECU."""


class ProgrammingError(FlashError):
    """Erasing or programming failed (`phase` says which): the ECU's memory is partly erased or programmed."""


class VerifyError(FlashError):
    """Verify did not confirm the firmware: `report` says how it went (a difference, an ECU that cannot be
    verified, a verify that failed before an answer)."""


class VerifyMismatchError(VerifyError):
    """Verify found a byte in the ECU that differs from the firmware; `report.difference_address` is the first."""


class UnverifiableError(VerifyError):
    """The ECU cannot be verified as the mode asks: it offers neither a checksum nor reading back, or (mode
    "strong") only an additive checksum, whose errors can cancel ("checked by ADD_11 checksum only")."""


class ProgrammingIncompleteError(FlashError):
    """The ECU refused the end of programming (now, or at a verify since programming began): the image may be
    incomplete. The session is closed."""


class FlashStoppedError(FlashError):
    """The flash was stopped by the host."""


class InternalError(FlashError):
    """Out of memory, or something unexpected inside the library."""


class MisuseError(FlashError):
    """A call the package refuses: a closed flasher, a flash without a session, a call from inside a callback."""


class ArgumentError(FlashError, ValueError):
    """An argument the component refuses: a host text that it cannot convert to the system's narrow text (one with
    a NUL inside, say), skip ranges that leave no byte to verify or run past 0xFFFFFFFF, a key library's name that
    is not a path."""


class ArgumentNullError(ArgumentError):
    """An absent host text (None)."""


class ArgumentOutOfRangeError(ArgumentError):
    """A host text whose narrow form would exceed INT_MAX bytes."""


class ResetRefusedWarning(UserWarning):
    """Closing: the ECU answered the reset with an error (the session is closed, the image was accepted)."""
