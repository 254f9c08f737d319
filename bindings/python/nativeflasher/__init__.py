"""Python binding of the flash component's C interface (libnativeflasher_c), through ctypes alone.

    from nativeflasher import NativeFlasher
    with NativeFlasher() as flasher:                      # the session is closed on leaving the block
        if flasher.initialize_bootloader("/dev/ttyUSB0"):
            flasher.flash_firmware("app.srec", on_progress=print)

The three operations keep the component's meaning and answer True or False; flash_firmware verifies every
loaded segment after programming unless told verify=False; verify_report says how (the checksum and the bytes
it confirmed, the bytes read back). The component's argument errors are raised as ArgumentNullError,
ArgumentError and ArgumentOutOfRangeError with its messages; a verify that finds a difference, or cannot check
the ECU, raises VerifyMismatchError or UnverifiableError. Closing raises ProgrammingIncompleteError when the ECU
refused the end of programming, and warns with ResetRefusedWarning when it answered the reset with an error.
An exception raised in a callback stops the flash at the next block and is raised again once the call has
returned.

The library is found through the argument `library`, else the environment variable NATIVEFLASHER_C_LIBRARY,
else the system's search for libnativeflasher_c (nativeflasher_c.dll on Windows).
"""

import ctypes
import ctypes.util
import logging
import os
import sys
import threading
import warnings

__all__ = [
    "NativeFlasher", "FlashError", "ArgumentError", "ArgumentNullError", "ArgumentOutOfRangeError",
    "FlashStoppedError", "VerifyMismatchError", "UnverifiableError", "InternalError", "MisuseError",
    "ProgrammingIncompleteError", "ResetRefusedWarning", "VerifyReport", "forward_log_to", "restore_default_log", "load_library",
]

INTERFACE_VERSION = 1

NF_TRUE, NF_FALSE, NF_WARNING = 1, 0, 2
NF_ERROR_ARGUMENT_NULL = -1
NF_ERROR_ARGUMENT = -2
NF_ERROR_ARGUMENT_OUT_OF_RANGE = -3
NF_ERROR_STOPPED = -4
NF_ERROR_VERIFY_MISMATCH = -5
NF_ERROR_UNVERIFIABLE = -6
NF_ERROR_INTERNAL = -7
NF_ERROR_MISUSE = -8
NF_ERROR_END_REFUSED = -9
NF_FLASH_SKIP_VERIFY = 0x1

VERIFY_OUTCOMES = {0: "not run", 1: "equal", 2: "differs", 3: "impossible", 4: "failed"}
_LOG_LEVELS = {0: logging.DEBUG, 1: logging.INFO, 2: logging.WARNING, 3: logging.ERROR}


class FlashError(Exception):
    """A failure of the C interface other than the component's False: the message is the handle's."""

    def __init__(self, message, library_error=""):
        super().__init__(message)
        self.library_error = library_error


class ArgumentError(FlashError, ValueError):
    """A host text the component cannot convert."""


class ArgumentNullError(ArgumentError):
    """An absent host text (None)."""


class ArgumentOutOfRangeError(ArgumentError):
    """A host text whose narrow form would exceed INT_MAX bytes."""


class FlashStoppedError(FlashError):
    """The flash was stopped by the host (a callback that did not return normally)."""


class VerifyMismatchError(FlashError):
    """Verify found a byte in the ECU that differs from the firmware; `report` says where."""


class UnverifiableError(FlashError):
    """The ECU cannot be verified: it offers neither a checksum nor reading back."""


class InternalError(FlashError):
    """Out of memory, or something unexpected inside the library."""


class MisuseError(FlashError):
    """A call the interface refuses: a closed handle, unknown flags, a call from inside a callback."""


class ProgrammingIncompleteError(FlashError):
    """Closing: the ECU refused the end of programming, so the image may be incomplete. The session is closed."""


class ResetRefusedWarning(UserWarning):
    """Closing: the ECU answered the reset with an error (the session is closed, the image was accepted)."""


_ERRORS = {
    NF_ERROR_ARGUMENT_NULL: ArgumentNullError,
    NF_ERROR_ARGUMENT: ArgumentError,
    NF_ERROR_ARGUMENT_OUT_OF_RANGE: ArgumentOutOfRangeError,
    NF_ERROR_STOPPED: FlashStoppedError,
    NF_ERROR_VERIFY_MISMATCH: VerifyMismatchError,
    NF_ERROR_UNVERIFIABLE: UnverifiableError,
    NF_ERROR_INTERNAL: InternalError,
    NF_ERROR_MISUSE: MisuseError,
    NF_ERROR_END_REFUSED: ProgrammingIncompleteError,
}


class _Range(ctypes.Structure):
    _fields_ = [("address", ctypes.c_uint32), ("length", ctypes.c_uint32)]


class _VerifyReport(ctypes.Structure):
    _fields_ = [
        ("outcome", ctypes.c_int32), ("segmentCount", ctypes.c_uint32), ("bytesChecked", ctypes.c_uint64),
        ("bytesSkipped", ctypes.c_uint64), ("bytesByChecksum", ctypes.c_uint64), ("bytesReadBack", ctypes.c_uint64),
        ("differenceAddress", ctypes.c_uint32), ("expected", ctypes.c_uint8), ("read", ctypes.c_uint8),
        ("checksumType", ctypes.c_uint8), ("reserved", ctypes.c_uint8), ("checksumName", ctypes.c_char * 16),
    ]


class _LogEntry(ctypes.Structure):
    _fields_ = [
        ("level", ctypes.c_int32), ("hasException", ctypes.c_int32),
        ("message", ctypes.POINTER(ctypes.c_uint16)), ("messageLength", ctypes.c_size_t),
        ("operation", ctypes.POINTER(ctypes.c_uint16)), ("operationLength", ctypes.c_size_t),
        ("sourceFile", ctypes.POINTER(ctypes.c_uint16)), ("sourceFileLength", ctypes.c_size_t),
        ("messageUtf8", ctypes.c_char_p), ("operationUtf8", ctypes.c_char_p), ("sourceFileUtf8", ctypes.c_char_p),
    ]


_MessageFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint16), ctypes.c_size_t)
_ProgressFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int32)
_LogFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_LogEntry))


class VerifyReport:
    """How the last verify went: outcome ("equal", "differs", ...), how it checked (checksum_name, e.g. "CRC_32",
    or None where no byte was checked by checksum; bytes_by_checksum and bytes_read_back, which add up to
    bytes_checked), and the first difference."""

    def __init__(self, raw):
        self.outcome = VERIFY_OUTCOMES.get(raw.outcome, str(raw.outcome))
        self.segment_count = raw.segmentCount
        self.bytes_checked = raw.bytesChecked
        self.bytes_skipped = raw.bytesSkipped
        self.bytes_by_checksum = raw.bytesByChecksum
        self.bytes_read_back = raw.bytesReadBack
        self.checksum_type = raw.checksumType or None
        self.checksum_name = raw.checksumName.decode("ascii", "replace") or None
        self.difference_address = raw.differenceAddress if raw.outcome == 2 else None
        self.expected = raw.expected if raw.outcome == 2 else None
        self.read = raw.read if raw.outcome == 2 else None

    def __repr__(self):
        return "VerifyReport(%s)" % ", ".join("%s=%r" % item for item in vars(self).items())


def _from_utf16(pointer, length):
    return ctypes.string_at(pointer, length * 2).decode("utf-16-le", "surrogatepass")


def _host_text(value):
    """(pointer, length) of the UTF-16-LE form of `value`; None stays absent (NULL)."""
    if value is None:
        return None, 0
    if isinstance(value, bytes):
        value = os.fsdecode(value)
    value = os.fspath(value)
    if not isinstance(value, str):
        raise TypeError("a host text is a str, bytes or path, not %s" % type(value).__name__)
    encoded = value.encode("utf-16-le", "surrogatepass")
    count = len(encoded) // 2
    return (ctypes.c_uint16 * max(count, 1)).from_buffer_copy(encoded.ljust(2, b"\0")), count


class _Library:
    """One loaded libnativeflasher_c with its prototypes."""

    def __init__(self, path):
        self.path = path
        self.dll = ctypes.CDLL(path)
        self.log_sink = None  # the process-wide sink's trampoline, kept alive while installed
        d = self.dll
        prototypes = {
            "nf_version": (ctypes.c_int, []),
            "nf_create": (ctypes.c_void_p, []),
            "nf_destroy": (None, [ctypes.c_void_p]),
            "nf_initialize_bootloader": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, _MessageFn,
                                                        ctypes.c_void_p, _MessageFn, ctypes.c_void_p]),
            "nf_flash_firmware": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, _ProgressFn,
                                                 ctypes.c_void_p, _MessageFn, ctypes.c_void_p, ctypes.c_uint32]),
            "nf_verify_firmware": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(_Range), ctypes.c_size_t]),
            "nf_get_verify_report": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(_VerifyReport)]),
            "nf_close_bootloader": (ctypes.c_int, [ctypes.c_void_p]),
            "nf_last_error_message_utf16": (ctypes.POINTER(ctypes.c_uint16),
                                            [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)]),
            "nf_last_library_error": (ctypes.c_char_p, [ctypes.c_void_p]),
            "nf_set_log_sink": (None, [_LogFn, ctypes.c_void_p]),
        }
        for name, (restype, argtypes) in prototypes.items():
            function = getattr(d, name)
            function.restype = restype
            function.argtypes = argtypes
        version = d.nf_version()
        if version != INTERFACE_VERSION:
            raise OSError("%s has interface version %d, this binding needs %d" % (path, version, INTERFACE_VERSION))


_libraries = {}
_libraries_lock = threading.Lock()


def _default_library_path():
    path = os.environ.get("NATIVEFLASHER_C_LIBRARY")
    if path:
        return path
    found = ctypes.util.find_library("nativeflasher_c")
    if found:
        return found
    return "nativeflasher_c.dll" if sys.platform == "win32" else "libnativeflasher_c.so"


def load_library(path=None):
    """The loaded library at `path` (default: see the module's text), loaded on first use."""
    path = path or _default_library_path()
    with _libraries_lock:
        if path not in _libraries:
            _libraries[path] = _Library(path)
        return _libraries[path]


def forward_log_to(logger=None, library=None):
    """Makes the library's process-wide log sink hand every AppLogger entry to `logger` (a logging.Logger, by
    default logging.getLogger("nativeflasher")) as a record with funcName = the operation and pathname = the
    source file. restore_default_log() undoes it."""
    lib = load_library(library)
    if logger is None:
        logger = logging.getLogger("nativeflasher")

    def sink(_context, entry_pointer):
        try:
            entry = entry_pointer.contents
            message = _from_utf16(entry.message, entry.messageLength)
            operation = _from_utf16(entry.operation, entry.operationLength)
            source_file = _from_utf16(entry.sourceFile, entry.sourceFileLength)
            level = _LOG_LEVELS.get(entry.level, logging.ERROR)
            if logger.isEnabledFor(level):
                record = logger.makeRecord(logger.name, level, source_file, 0, message, (), None, func=operation)
                logger.handle(record)
        except BaseException:  # nothing may unwind into the library; the entry is lost
            pass

    trampoline = _LogFn(sink)
    lib.dll.nf_set_log_sink(trampoline, None)
    lib.log_sink = trampoline  # replaced only after the library stopped calling the old one


def restore_default_log(library=None):
    """The library's default sink again: one UTF-8 line per entry on standard error."""
    lib = load_library(library)
    lib.dll.nf_set_log_sink(_LogFn(), None)
    lib.log_sink = None


class NativeFlasher:
    """One handle of the C interface: the component's three operations, and verify.

    Use it as a context manager, or call close(): both close a session that is still open. Calls on one object
    are made one at a time; at most one object in the process holds a session."""

    def __init__(self, library=None):
        self._lib = load_library(library)
        self._kept_callbacks = ()  # the callbacks of the last initialize_bootloader, which the handle keeps
        self._handle = self._lib.dll.nf_create()
        if not self._handle:
            raise MemoryError("nf_create: out of memory")

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc_value, traceback):
        if exc_type is None:
            self.close()
        else:
            self._destroy()  # the exception in flight wins; the log says how the session ended
        return False

    def __del__(self):
        self._destroy()

    def close(self):
        """Closes the session, if there is one, as close_bootloader() does (raising or warning as it does), and
        frees the handle; the object cannot be used after it."""
        if self._handle:
            try:
                self.close_bootloader()
            finally:
                self._destroy()

    def _destroy(self):
        if getattr(self, "_handle", None):
            self._lib.dll.nf_destroy(self._handle)
            self._handle = None
            self._kept_callbacks = ()

    @property
    def last_error(self):
        """What the last call failed at; empty after a success."""
        length = ctypes.c_size_t(0)
        text = self._lib.dll.nf_last_error_message_utf16(self._live(), ctypes.byref(length))
        return _from_utf16(text, length.value)

    @property
    def last_library_error(self):
        """The flash library's reason for the last failure, where it gave one."""
        return self._lib.dll.nf_last_library_error(self._live()).decode("utf-8", "replace")

    @property
    def verify_report(self):
        raw = _VerifyReport()
        self._lib.dll.nf_get_verify_report(self._live(), ctypes.byref(raw))
        return VerifyReport(raw)

    def initialize_bootloader(self, com_port, on_message=None, on_error=None):
        """Opens the XCP session on the serial port `com_port`; True when connected."""
        port, length = _host_text(com_port)
        calls = _Calls()
        kept = (calls.message(on_message), calls.message(on_error))
        result = self._lib.dll.nf_initialize_bootloader(self._live(), port, length, kept[0], None, kept[1], None)
        self._kept_callbacks = kept
        return self._answer(result, calls)

    def flash_firmware(self, firmware_file_path, on_progress=None, on_message=None, verify=True):
        """Erases and programs every segment of the S-record file, then (unless verify=False) has the ECU check
        every byte. True when flashed (and verified), False when the component failed (see last_error)."""
        path, length = _host_text(firmware_file_path)
        calls = _Calls()
        progress = calls.progress(on_progress)
        message = calls.message(on_message)
        flags = 0 if verify else NF_FLASH_SKIP_VERIFY
        result = self._lib.dll.nf_flash_firmware(self._live(), path, length, progress, None, message, None, flags)
        return self._answer(result, calls)

    def verify_firmware(self, skip_ranges=()):
        """Has the ECU check the firmware of the last flash_firmware, leaving out the (address, length) ranges
        in `skip_ranges`. True when equal; False when verify could not run (see last_error)."""
        ranges = (_Range * max(len(skip_ranges), 1))(*[_Range(a, n) for a, n in skip_ranges])
        result = self._lib.dll.nf_verify_firmware(self._live(), ranges, len(skip_ranges))
        return self._answer(result, _Calls())

    def close_bootloader(self):
        """Ends the session, if there is one, and releases the port and the loaded firmware: True. The session is
        closed in every case; ProgrammingIncompleteError is raised when the ECU refused the end of programming
        (the image may be incomplete), ResetRefusedWarning warned when it answered the reset with an error."""
        result = self._lib.dll.nf_close_bootloader(self._live())
        if result == NF_WARNING:
            warnings.warn(ResetRefusedWarning(self.last_error), stacklevel=2)
            return True
        return self._answer(result, _Calls())

    def _live(self):
        if not self._handle:
            raise MisuseError("the NativeFlasher is closed")
        return self._handle

    def _answer(self, result, calls):
        if calls.pending is not None:
            raise calls.pending[1].with_traceback(calls.pending[2])
        if result == NF_TRUE:
            return True
        if result == NF_FALSE:
            return False
        error = _ERRORS.get(result, InternalError)(self.last_error, self.last_library_error)
        if result in (NF_ERROR_VERIFY_MISMATCH, NF_ERROR_UNVERIFIABLE):
            error.report = self.verify_report
        raise error


class _Calls:
    """The trampolines of one call. The first exception a callback raises is kept (ctypes would print and drop
    it); from then on every progress call answers "stop", and the call re-raises it once it has returned."""

    def __init__(self):
        self.pending = None
        self._trampolines = []

    def message(self, callback):
        if callback is None:
            return _MessageFn()

        def trampoline(_context, text, length):
            if self.pending is None:
                try:
                    callback(_from_utf16(text, length))
                except BaseException:
                    self.pending = sys.exc_info()

        return self._keep(_MessageFn(trampoline))

    def progress(self, callback):
        def trampoline(_context, percent):
            if self.pending is None and callback is not None:
                try:
                    callback(percent)
                except BaseException:
                    self.pending = sys.exc_info()
            return 0 if self.pending is None else 1

        # Always installed, so that an exception in on_message stops the flash at the next progress call too.
        return self._keep(_ProgressFn(trampoline))

    def _keep(self, trampoline):
        self._trampolines.append(trampoline)
        return trampoline
