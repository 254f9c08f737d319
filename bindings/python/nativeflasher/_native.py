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

INTERFACE_VERSION = 2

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
LogFn = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(RawLogEntry))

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


class Library:
    """One loaded libnativeflasher_c with its prototypes and its process-wide log sink."""

    def __init__(self, path: str) -> None:
        self.path = path
        self.dll = ctypes.CDLL(path)
        self._log_target: Optional[Callable[[LogRecord], None]] = None
        self._log_trampoline = LogFn(self._deliver)  # alive as long as the library
        prototypes: Dict[str, Tuple[Any, List[Any]]] = {
            "nf_version": (ctypes.c_int, []),
            "nf_create": (ctypes.c_void_p, []),
            "nf_destroy": (None, [ctypes.c_void_p]),
            "nf_initialize_bootloader": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, MessageFn,
                                                        ctypes.c_void_p, MessageFn, ctypes.c_void_p]),
            "nf_flash_firmware": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ProgressFn,
                                                 ctypes.c_void_p, MessageFn, ctypes.c_void_p, ctypes.c_uint32]),
            "nf_verify_firmware": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(RawRange), ctypes.c_size_t]),
            "nf_get_verify_report": (ctypes.c_int, [ctypes.c_void_p, ctypes.POINTER(RawVerifyReport)]),
            "nf_close_bootloader": (ctypes.c_int, [ctypes.c_void_p]),
            "nf_last_error_message_utf16": (ctypes.POINTER(ctypes.c_uint16),
                                            [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t)]),
            "nf_last_library_error": (ctypes.c_char_p, [ctypes.c_void_p]),
            "nf_set_log_sink": (None, [LogFn, ctypes.c_void_p]),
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
    `stop` (a callable) answering True stops the flash at the next block as well."""

    def __init__(self, on_message: Optional[Callable[[str], Any]] = None,
                 on_progress: Optional[Callable[[int], Any]] = None,
                 stop: Optional[Callable[[], bool]] = None) -> None:
        self.pending: Optional[BaseException] = None
        self._stop = stop

        def message(_context: Any, text: Any, length: int) -> None:
            if self.pending is None and on_message is not None:
                try:
                    on_message(from_utf16(text, length))
                except BaseException as error:
                    self.pending = error

        def progress(_context: Any, percent: int) -> int:
            if self.pending is None and on_progress is not None:
                try:
                    on_progress(percent)
                except BaseException as error:
                    self.pending = error
            if self.pending is None and self._stop is not None and self._stop():
                return 1
            return 0 if self.pending is None else 1

        self.message = MessageFn(message) if on_message is not None else MessageFn()
        # Always installed, so that an exception in on_message stops the flash at the next progress call too.
        self.progress = ProgressFn(progress)

    def raise_pending(self) -> None:
        if self.pending is not None:
            error, self.pending = self.pending, None
            raise error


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
        result = self._dll.nf_initialize_bootloader(self._handle, port, length, message.message, None, error.message,
                                                    None)
        self._kept = (message, error)
        return int(result)

    def flash(self, firmware_file_path: Any, calls: CallState, verify: bool) -> int:
        path, length = host_text(firmware_file_path)
        flags = 0 if verify else FLASH_SKIP_VERIFY
        return int(self._dll.nf_flash_firmware(self._handle, path, length, calls.progress, None, calls.message, None,
                                               flags))

    def verify(self, skip_ranges: Sequence[Tuple[int, int]]) -> int:
        ranges = (RawRange * max(len(skip_ranges), 1))(*[RawRange(a, n) for a, n in skip_ranges])
        return int(self._dll.nf_verify_firmware(self._handle, ranges, len(skip_ranges)))

    def close(self) -> int:
        return int(self._dll.nf_close_bootloader(self._handle))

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
