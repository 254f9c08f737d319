"""The failures of the package: one FlashError base with what is known of a failure, a class per phase that can
fail, and the component's argument errors."""

from __future__ import annotations

from typing import TYPE_CHECKING, Optional

if TYPE_CHECKING:
    from .report import VerifyReport


class FlashError(Exception):
    """A failed flash or operation. str() is the component's message followed by the flash library's reason in
    parentheses: "BltSessionStart() failed. Could not establish XCP connection with the ECU bootloader.
    (/dev/ttyUSB9: No such file or directory)".

    outcome:  how the job ended: "failed".
    category: the kind of failure as a name from a fixed list ("port-not-found", "no-answer", ...), for programs to
              decide on; None in this version, whose C interface does not tell categories yet (the flash job's
              will). Until then decide by the exception's class and `phase`.
    message:  the component's message, as its log has it.
    reason:   the flash library's reason ("/dev/ttyUSB9: No such file or directory"); "" where it gave none.
    phase:    the phase that failed: "connecting", "loading", "erasing", "programming", "verifying", "closing".
    report:   the verify report, for a failure of verify; else None."""

    def __init__(self, message: str, reason: str = "", *, phase: str = "", category: Optional[str] = None,
                 report: Optional[VerifyReport] = None) -> None:
        super().__init__(message if not reason else "%s (%s)" % (message, reason))
        self.outcome = "failed"
        self.category = category
        self.message = message
        self.reason = reason
        self.phase = phase
        self.report = report


class ConnectError(FlashError):
    """The bootloader could not be reached: a missing or busy port, an ECU that did not answer (also after the wait
    for it), another session in this process. Nothing was written to the ECU."""


class FirmwareFileError(FlashError):
    """The firmware file is missing, unreadable, malformed or empty. Nothing was written to the ECU."""


class ProgrammingError(FlashError):
    """Erasing or programming failed (`phase` says which): the ECU's memory is partly erased or programmed."""


class VerifyError(FlashError):
    """Verify did not confirm the firmware: `report` says how it went (a difference, an ECU that cannot be
    verified, a verify that failed before an answer)."""


class VerifyMismatchError(VerifyError):
    """Verify found a byte in the ECU that differs from the firmware; `report.difference_address` is the first."""


class UnverifiableError(VerifyError):
    """The ECU cannot be verified: it offers neither a checksum nor reading back."""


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
    """A host text that the component cannot convert to the system's narrow text."""


class ArgumentNullError(ArgumentError):
    """An absent host text (None)."""


class ArgumentOutOfRangeError(ArgumentError):
    """A host text whose narrow form would exceed INT_MAX bytes."""


class ResetRefusedWarning(UserWarning):
    """Closing: the ECU answered the reset with an error (the session is closed, the image was accepted)."""
