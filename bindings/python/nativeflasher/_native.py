"""Every call into libnativeflasher_c goes through this module: loading the library (the one inside the package
unless told otherwise), its prototypes, one nf_flasher handle with the component's operations, the trampolines of
the callbacks, and the process-wide log sink. It answers the library's result codes as they are; the flasher
class and the flash job decide what they mean."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple

INTERFACE_VERSION = 3

TRUE, FALSE, WARNING = 1, 0, 2
ERROR_ARGUMENT_NULL = -1
ERROR_ARGUMENT = -2
ERROR_ARGUMENT_OUT_OF_RANGE = -3
ERROR_STOPPED = -4
ERROR_VERIFY_MISMATCH = -5
ERROR_UNVERIFIABLE = -6
ERROR_INTERNAL = -7
ERROR_MISUSE = -8
ERROR_END_REFUSED = -9
FLASH_SKIP_VERIFY = 0x1
FLASH_VERIFY_CHECKSUM = 0x2
FLASH_VERIFY_READBACK = 0x4
# nf_job_options.verifyMode and nf_verify_firmware_ex's mode, by the names the package takes.
VERIFY_MODES = {"strong": 0, "checksum": 1, "readback": 2, "none": 3}
FLASH_FLAGS = {"strong": 0, "checksum": FLASH_VERIFY_CHECKSUM, "readback": FLASH_VERIFY_READBACK,
               "none": FLASH_SKIP_VERIFY}
# NF_PHASE_*, NF_OUTCOME_* and NF_STRENGTH_* by number, as the flash job names them.
PHASES = ("checking", "connecting", "erasing", "programming", "verifying", "closing")
OUTCOMES = ("flashed", "flashed-with-warning", "already-on-ecu", "equal", "different", "cannot-connect",
            "file-refused", "file-changed", "programming-failed", "verify-differs", "verify-failed", "unverifiable",
            "end-refused", "stopped", "invalid-argument", "internal")
STRENGTHS = ("none", "strong", "weak")
_UINT32 = 0xFFFFFFFF

LIBRARY_VARIABLE = "NATIVEFLASHER_C_LIBRARY"
PACKAGED_NAME = "nativeflasher_c.dll" if sys.platform == "win32" else "libnativeflasher_c.so"


class RawRange(ctypes.Structure):
    _fields_ = [("address", ctypes.c_uint32), ("length", ctypes.c_uint32)]


class RawVerifyReport(ctypes.Structure):
    _fields_ = [
        ("outcome", ctypes.c_int32), ("segmentCount", ctypes.c_uint32), ("bytesChecked", ctypes.c_uint64),
        ("bytesSkipped", ctypes.c_uint64), ("bytesByChecksum", ctypes.c_uint64), ("bytesReadBack", ctypes.c_uint64),
        ("differenceAddress", ctypes.c_uint32), ("expected", ctypes.c_uint8), ("read", ctypes.c_uint8),
        ("checksumType", ctypes.c_uint8), ("reserved", ctypes.c_uint8), ("checksumName", ctypes.c_char * 16),
    ]


class RawProgress(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32), ("phase", ctypes.c_int32), ("bytesDone", ctypes.c_uint64),
        ("bytesTotal", ctypes.c_uint64), ("overall", ctypes.c_double), ("percent", ctypes.c_int32),
        ("tries", ctypes.c_uint32), ("millisecondsLeft", ctypes.c_int64), ("deviceMissing", ctypes.c_int32),
        ("reserved", ctypes.c_int32),
    ]


class RawJobOptions(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32), ("verifyMode", ctypes.c_uint32), ("waitMilliseconds", ctypes.c_int64),
        ("verifySkips", ctypes.POINTER(RawRange)), ("verifySkipCount", ctypes.c_size_t),
        ("kind", ctypes.c_uint32), ("reserved", ctypes.c_uint32),
    ]


class RawJobResult(ctypes.Structure):
    _fields_ = [
        ("size", ctypes.c_uint32), ("outcome", ctypes.c_int32), ("phase", ctypes.c_int32),
        ("category", ctypes.c_uint32), ("systemCode", ctypes.c_int32), ("detail", ctypes.c_uint32),
        ("message", ctypes.c_char_p), ("componentMessage", ctypes.c_char_p), ("reason", ctypes.c_char_p),
        ("categoryName", ctypes.c_char_p), ("tries", ctypes.c_uint32), ("timedOut", ctypes.c_int32),
        ("deviceMissing", ctypes.c_int32), ("stopResult", ctypes.c_uint32), ("segments", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32), ("bytes", ctypes.c_uint64), ("sha256", ctypes.c_char * 65),
        ("reserved2", ctypes.c_char * 7), ("seconds", ctypes.c_double), ("programmingSeconds", ctypes.c_double),
        ("verified", ctypes.c_int32), ("verifyMode", ctypes.c_uint32), ("strength", ctypes.c_uint32),
        ("onlyWord", ctypes.c_uint32), ("bytesDifferingInWord", ctypes.c_uint32), ("reserved3", ctypes.c_uint32),
        ("weakBytes", ctypes.c_uint64), ("verifySeconds", ctypes.c_double), ("verify", RawVerifyReport),
    ]


class RawLogEntry(ctypes.Structure):
    _fields_ = [
        ("level", ctypes.c_int32), ("hasException", ctypes.c_int32),
        ("message", ctypes.POINTER(ctypes.c_uint16)), ("messageLength", ctypes.c_size_t),
        ("operation", ctypes.POINTER(ctypes.c_uint16)), ("operationLength", ctypes.c_size_t),
        ("sourceFile", ctypes.POINTER(ctypes.c_uint16)), ("sourceFileLength", ctypes.c_size_t),
        ("messageUtf8", ctypes.c_char_p), ("operationUtf8", ctypes.c_char_p), ("sourceFileUtf8", ctypes.c_char_p),
    ]


MessageFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint16), ctypes.c_size_t)
ProgressFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int32)
ProgressExFn = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(RawProgress))
LogFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(RawLogEntry))
KeyFn = ctypes.CFUNCTYPE(ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint8,
                         ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_uint8), ctypes.POINTER(ctypes.c_uint8))

# (level, message, operation, source file, has exception) of one entry.
LogRecord = Tuple[int, str, str, str, bool]


def from_utf16(pointer: Any, length: int) -> str:
    if not length:
        return ""
    return ctypes.string_at(pointer, length * 2).decode("utf-16-le", "surrogatepass")


def host_text(value: Any) -> Tuple[Any, int]:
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


def ranges(skip_ranges: Sequence[Tuple[int, int]]) -> Tuple[Any, int]:
    """(array, count) of nf_range for (address, length) pairs. A value that does not fit in 32 bits is refused
    here, where it would otherwise wrap; a range that runs past 0xFFFFFFFF is the library's to refuse."""
    pairs = [tuple(pair) for pair in skip_ranges]
    for pair in pairs:
        if len(pair) != 2:
            raise ValueError("a skip range is (address, length), not %r" % (pair,))
        for name, value in zip(("address", "length"), pair):
            if not isinstance(value, int) or isinstance(value, bool):
                raise TypeError("a skip range's %s is an int, not %s" % (name, type(value).__name__))
            if not 0 <= value <= _UINT32:
                raise ValueError("the skip range (%d, %d): its %s does not fit in 32 bits" % (pair[0], pair[1], name))
    array = (RawRange * max(len(pairs), 1))(*[RawRange(address, length) for address, length in pairs])
    return array, len(pairs)


class Library:
    """One loaded libnativeflasher_c with its prototypes, its process-wide log sink and key source."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.dll = ctypes.CDLL(path)
        self._log_target: Optional[Callable[[LogRecord], None]] = None
        self._log_trampoline = LogFn(self._deliver)  # alive as long as the library
        self._key_callback: Optional[Callable[[bytes], Any]] = None
        self._key_trampoline = KeyFn(self._compute_key)  # alive as long as the library
        self._key_lock = threading.Lock()
        prototypes: Dict[str, Tuple[Any, List[Any]]] = {
            "nf_version": (ctypes.c_int, []),
            "nf_create": (ctypes.c_void_p, []),
            "nf_destroy": (None, [ctypes.c_void_p]),
            "nf_initialize_bootloader": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, MessageFn,
                                                        ctypes.c_void_p, MessageFn, ctypes.c_void_p]),
            "nf_flash_firmware": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ProgressFn,
                                                 ctypes.c_void_p, MessageFn, ctypes.c_void_p, ctypes.c_uint32]),
            "nf_verify_firmware_ex": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(RawRange),
                                                     ctypes.c_size_t, ProgressExFn, ctypes.c_void_p]),
            "nf_get_verify_report": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(RawVerifyReport)]),
            "nf_close_bootloader": (ctypes.c_int, [ctypes.c_void_p]),
            "nf_run_job": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_void_p,
                                          ctypes.c_size_t, ctypes.POINTER(RawJobOptions), ProgressExFn,
                                          ctypes.c_void_p, ctypes.POINTER(RawJobResult)]),
            "nf_get_job_result": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(RawJobResult)]),
            "nf_last_error_message_utf16": (ctypes.POINTER(ctypes.c_uint16),
                                            [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)]),
            "nf_last_library_error": (ctypes.c_char_p, [ctypes.c_void_p]),
            "nf_set_log_sink": (None, [LogFn, ctypes.c_void_p]),
            "nf_set_key_library": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_size_t]),
            "nf_set_key_callback": (ctypes.c_int, [KeyFn, ctypes.c_void_p]),
            "nf_key_source_error": (ctypes.c_char_p, []),
        }
        for name, (restype, argtypes) in prototypes.items():
            function = getattr(self.dll, name)
            function.restype = restype
            function.argtypes = argtypes
        version = self.dll.nf_version()
        if version != INTERFACE_VERSION:
            raise OSError("%s has interface version %d, this package needs %d" % (path, version, INTERFACE_VERSION))

    def set_log_target(self, target: Optional[Callable[[LogRecord], None]]) -> None:
        """Hands every log entry to `target`; None restores the library's default (standard error)."""
        if target is not None:
            self._log_target = target
            self.dll.nf_set_log_sink(self._log_trampoline, None)
        else:
            self.dll.nf_set_log_sink(LogFn(), None)  # from here on the library calls no sink of ours
            self._log_target = None

    def _deliver(self, _context: Any, entry_pointer: Any) -> None:
        target = self._log_target
        if target is None:
            return
        try:
            entry = entry_pointer.contents
            target((entry.level, from_utf16(entry.message, entry.messageLength),
                    from_utf16(entry.operation, entry.operationLength),
                    from_utf16(entry.sourceFile, entry.sourceFileLength), bool(entry.hasException)))
        except BaseException:  # nothing may unwind into the library: the entry is lost
            pass

    def set_key_library(self, path: Any) -> int:
        """nf_set_key_library; the failure's text is key_source_error."""
        with self._key_lock:
            text, length = host_text(path)
            result = int(self.dll.nf_set_key_library(text, length))
            if result == TRUE and path is not None and length:
                self._key_callback = None  # the library replaced the callback with the path
            return result

    def set_key_callback(self, callback: Optional[Callable[[bytes], Any]]) -> int:
        """nf_set_key_callback with the one trampoline of this library, or NULL."""
        with self._key_lock:
            if callback is None:
                result = int(self.dll.nf_set_key_callback(KeyFn(), None))
                if result == TRUE:
                    self._key_callback = None  # the library calls the trampoline no more
                return result
            previous, self._key_callback = self._key_callback, callback
            result = int(self.dll.nf_set_key_callback(self._key_trampoline, None))
            if result != TRUE:
                self._key_callback = previous
            return result

    @property
    def key_source_error(self) -> str:
        return self.dll.nf_key_source_error().decode("utf-8", "replace")

    def _compute_key(self, _context: Any, _privilege: int, seed_length: int, seed: Any, key_length: Any,
                     key: Any) -> int:
        """The key callback's trampoline: the host's callback computes the key from the seed. What it raises is
        kept for the calling thread (see raise_key_pending) and fails the start; nothing unwinds into the
        library."""
        callback = self._key_callback
        if callback is None or getattr(_key_pending, "error", None) is not None:
            return 1
        try:
            computed = bytes(callback(ctypes.string_at(seed, seed_length)))
        except BaseException as error:
            _key_pending.error = error
            return 1
        if len(computed) > key_length[0]:
            return 3  # the key buffer is too small: the library says so
        ctypes.memmove(key, computed, len(computed))
        key_length[0] = len(computed)
        return 0


# The exception a key callback raised on this thread, until the call that started the session raises it.
_key_pending = threading.local()


def raise_key_pending() -> None:
    error = getattr(_key_pending, "error", None)
    if error is not None:
        _key_pending.error = None
        raise error


def clear_key_pending() -> None:
    _key_pending.error = None


_libraries: Dict[str, Library] = {}
_libraries_lock = threading.Lock()
_on_load: List[Callable[[Library], None]] = []


def default_library_path() -> str:
    chosen = os.environ.get(LIBRARY_VARIABLE)
    if chosen:
        return chosen
    packaged = os.path.join(os.path.dirname(os.path.abspath(__file__)), PACKAGED_NAME)
    if os.path.exists(packaged):
        return packaged
    return ctypes.util.find_library("nativeflasher_c") or PACKAGED_NAME


def load(path: Optional[str] = None) -> Library:
    """The library at `path` (default: the environment's choice, the package's own, the system's), loaded once;
    each new one gets the package's log forwarding."""
    path = path or default_library_path()
    with _libraries_lock:
        library = _libraries.get(path)
        if library is None:
            library = _libraries[path] = Library(path)
            for hook in _on_load:
                hook(library)
        return library


def loaded() -> List[Library]:
    with _libraries_lock:
        return list(_libraries.values())


def on_load(hook: Callable[[Library], None]) -> None:
    """Calls `hook` for every library loaded from now on."""
    with _libraries_lock:
        _on_load.append(hook)


class CallState:
    """The trampolines of one call. The first exception a callback raises is kept (ctypes would print and drop it);
    from then on every progress call answers "stop", and the caller raises it again once the call has returned.
    `on_progress_ex` hears the extended events (RawProgress), `on_progress` the component's percentages."""

    def __init__(self, on_message: Optional[Callable[[str], Any]] = None,
                 on_progress: Optional[Callable[[int], Any]] = None,
                 on_progress_ex: Optional[Callable[[RawProgress], Any]] = None) -> None:
        self.pending: Optional[BaseException] = None

        def call(function: Callable[..., Any], *arguments: Any) -> int:
            if self.pending is None:
                try:
                    function(*arguments)
                except BaseException as error:
                    self.pending = error
            return 0 if self.pending is None else 1

        def message(_context: Any, text: Any, length: int) -> None:
            if on_message is not None:
                call(on_message, from_utf16(text, length))

        def progress(_context: Any, percent: int) -> int:
            return call(on_progress, percent) if on_progress is not None else 0 if self.pending is None else 1

        def progress_ex(_context: Any, event: Any) -> int:
            return call(on_progress_ex, event.contents) if on_progress_ex is not None else 0

        self.message = MessageFn(message) if on_message is not None else MessageFn()
        # Always installed, so that an exception in on_message stops the flash at the next progress call too.
        self.progress = ProgressFn(progress)
        self.progress_ex = ProgressExFn(progress_ex)

    def raise_pending(self) -> None:
        if self.pending is not None:
            error, self.pending = self.pending, None
            raise error


class JobRecord:
    """nf_job_result as Python values, read at once (its texts live until the handle's next call)."""

    def __init__(self, raw: RawJobResult) -> None:
        def text(value: Optional[bytes]) -> str:
            return value.decode("utf-8", "replace") if value else ""

        self.outcome = OUTCOMES[raw.outcome] if 0 <= raw.outcome < len(OUTCOMES) else "outcome-%d" % raw.outcome
        self.phase = PHASES[raw.phase] if 0 <= raw.phase < len(PHASES) else "phase-%d" % raw.phase
        self.category = raw.category
        self.category_name = text(raw.categoryName)
        self.system_code = raw.systemCode
        self.detail = raw.detail
        self.message = text(raw.message)
        self.component_message = text(raw.componentMessage)
        self.reason = text(raw.reason)
        self.tries = raw.tries
        self.timed_out = bool(raw.timedOut)
        self.device_missing = bool(raw.deviceMissing)
        self.stop_result = raw.stopResult
        self.segments = raw.segments
        self.bytes = raw.bytes
        self.sha256 = raw.sha256.decode("ascii", "replace")
        self.seconds = raw.seconds
        self.verified = bool(raw.verified)
        self.verify_mode = next((name for name, number in VERIFY_MODES.items() if number == raw.verifyMode), "none")
        self.strength = STRENGTHS[raw.strength] if raw.strength < len(STRENGTHS) else "none"
        self.weak_bytes = raw.weakBytes
        self.verify = RawVerifyReport.from_buffer_copy(raw.verify)


class Handle:
    """One nf_flasher handle: every native call of a flasher or a flash job."""

    def __init__(self, library: Library) -> None:
        self.library = library
        self._dll = library.dll
        self._kept: Tuple[Any, ...] = ()  # the callbacks of the last initialize, which the handle keeps
        self._handle = self._dll.nf_create()
        if not self._handle:
            raise MemoryError("nf_create: out of memory")

    @property
    def is_open(self) -> bool:
        return bool(self._handle)

    def destroy(self) -> None:
        """Closes a session the handle still holds (its log lines are written) and frees the handle."""
        if self._handle:
            self._dll.nf_destroy(self._handle)
            self._handle = None
            self._kept = ()

    def initialize(self, com_port: Any, on_message: Optional[Callable[[str], Any]] = None,
                   on_error: Optional[Callable[[str], Any]] = None) -> int:
        port, length = host_text(com_port)
        message, error = CallState(on_message), CallState(on_error)
        clear_key_pending()
        result = self._dll.nf_initialize_bootloader(self._handle, port, length, message.message, None, error.message,
                                                    None)
        self._kept = (message, error)
        return int(result)

    def flash(self, firmware_file_path: Any, calls: CallState, verify: str) -> int:
        path, length = host_text(firmware_file_path)
        return int(self._dll.nf_flash_firmware(self._handle, path, length, calls.progress, None, calls.message, None,
                                               FLASH_FLAGS[verify]))

    def verify(self, skip_ranges: Sequence[Tuple[int, int]], mode: str) -> int:
        array, count = ranges(skip_ranges)
        return int(self._dll.nf_verify_firmware_ex(self._handle, VERIFY_MODES[mode], array, count, ProgressExFn(),
                                                   None))

    def close(self) -> int:
        return int(self._dll.nf_close_bootloader(self._handle))

    def run_job(self, port: Any, firmware: Any, verify: str, wait_milliseconds: int,
                skip_ranges: Sequence[Tuple[int, int]], calls: CallState) -> int:
        """nf_run_job; the record is read with job_result() afterwards."""
        port_text, port_length = host_text(port)
        path_text, path_length = host_text(firmware)
        array, count = ranges(skip_ranges)
        options = RawJobOptions(ctypes.sizeof(RawJobOptions), VERIFY_MODES[verify], wait_milliseconds,
                                array if count else None, count)
        clear_key_pending()
        return int(self._dll.nf_run_job(self._handle, port_text, port_length, path_text, path_length,
                                        ctypes.byref(options), calls.progress_ex, None, None))

    def job_result(self) -> JobRecord:
        raw = RawJobResult()
        raw.size = ctypes.sizeof(RawJobResult)
        self._dll.nf_get_job_result(self._handle, ctypes.byref(raw))
        return JobRecord(raw)

    @property
    def last_error(self) -> str:
        length = ctypes.c_size_t(0)
        text = self._dll.nf_last_error_message_utf16(self._handle, ctypes.byref(length))
        return from_utf16(text, length.value)

    @property
    def last_library_error(self) -> str:
        return self._dll.nf_last_library_error(self._handle).decode("utf-8", "replace")

    def verify_report(self) -> RawVerifyReport:
        raw = RawVerifyReport()
        self._dll.nf_get_verify_report(self._handle, ctypes.byref(raw))
        return raw
