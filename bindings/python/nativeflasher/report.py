"""How a verify checked the ECU's memory against the firmware."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional

from . import _native

VERIFY_OUTCOMES = {0: "not run", 1: "equal", 2: "differs", 3: "impossible", 4: "failed"}
_ADDITIVE_CHECKSUMS = range(0x01, 0x07)  # ADD_11 ... ADD_44


@dataclass(frozen=True)
class VerifyReport:
    """How a verify checked: bytes_checked = bytes_by_checksum + bytes_read_back, summed over the segments up to
    where it stopped.

    outcome:            "not run", "equal", "differs", "impossible" (the ECU cannot be verified) or "failed"
                        (the verify failed before an answer).
    strength:           "strong" (every checked byte read back or covered by a CRC), "weak" (some covered by an
                        additive checksum alone: weak_bytes of them) or "none" (nothing checked), as the flash job
                        reports it.
    mode:               the verify mode it ran in ("strong", "checksum", "readback"); None where the C interface
                        reported no mode (a report of an older call).
    checksum_name:      "CRC_32", ...; None where no byte was checked by checksum (checksum_type likewise).
    difference_address, expected, read: the first differing byte, with outcome "differs"; else None."""

    outcome: str
    strength: str
    segment_count: int
    bytes_checked: int
    bytes_skipped: int
    bytes_by_checksum: int
    bytes_read_back: int
    checksum_type: Optional[int]
    checksum_name: Optional[str]
    difference_address: Optional[int]
    expected: Optional[int]
    read: Optional[int]
    mode: Optional[str] = None
    weak_bytes: int = 0

    @classmethod
    def _from_native(cls, raw: _native.RawVerifyReport, strength: Optional[str] = None, mode: Optional[str] = None,
                     weak_bytes: int = 0) -> "VerifyReport":
        differs = raw.outcome == 2
        if strength is not None:
            pass
        elif raw.bytesChecked == 0:
            strength = "none"
        elif raw.bytesByChecksum > 0 and raw.checksumType in _ADDITIVE_CHECKSUMS:
            strength, weak_bytes = "weak", raw.bytesByChecksum
        else:
            strength = "strong"
        return cls(mode=mode, weak_bytes=weak_bytes,
            outcome=VERIFY_OUTCOMES.get(raw.outcome, str(raw.outcome)), strength=strength,
            segment_count=raw.segmentCount, bytes_checked=raw.bytesChecked, bytes_skipped=raw.bytesSkipped,
            bytes_by_checksum=raw.bytesByChecksum, bytes_read_back=raw.bytesReadBack,
            checksum_type=raw.checksumType or None, checksum_name=raw.checksumName.decode("ascii", "replace") or None,
            difference_address=raw.differenceAddress if differs else None, expected=raw.expected if differs else None,
            read=raw.read if differs else None)

    def __str__(self) -> str:
        text = "%s: %d bytes (%d by %s%s, %d read back), %d skipped" % (
            self.outcome, self.bytes_checked, self.bytes_by_checksum, self.checksum_name or "checksum",
            " (weak)" if self.strength == "weak" else "", self.bytes_read_back, self.bytes_skipped)
        if self.difference_address is not None:
            text += "; first difference at 0x%08X: expected 0x%02X, read 0x%02X" % (
                self.difference_address, self.expected, self.read)
        return text
