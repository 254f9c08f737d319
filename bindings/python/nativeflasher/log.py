"""Where the component's log entries go: by default to the `logging` logger "nativeflasher" (funcName is the
operation, filename the source file), else to a sink the host sets."""

from __future__ import annotations

import logging
import threading
from dataclasses import dataclass
from typing import Callable, Optional

from . import _native

LOGGER_NAME = "nativeflasher"
_LEVELS = {0: logging.DEBUG, 1: logging.INFO, 2: logging.WARNING, 3: logging.ERROR}
_LEVEL_NAMES = {0: "DEBUG", 1: "INFO", 2: "WARNING", 3: "ERROR"}


@dataclass(frozen=True)
class LogEntry:
    """One entry of the component's log: "INFO [FlashFirmware] NativeFlasher.cpp: Loading firmware payload from
    disk: app.srec" has level "INFO", operation "FlashFirmware", source_file "NativeFlasher.cpp" and the message."""

    level: str
    message: str
    operation: str
    source_file: str
    has_exception: bool

    def __str__(self) -> str:
        return "%s [%s] %s: %s" % (self.level, self.operation, self.source_file, self.message)


_lock = threading.Lock()
_target: Optional[Callable[[_native.LogRecord], None]] = None  # None: forward to the "nativeflasher" logger


def _to_logger(logger: logging.Logger) -> Callable[[_native.LogRecord], None]:
    def forward(record: _native.LogRecord) -> None:
        level, message, operation, source_file, _ = record
        python_level = _LEVELS.get(level, logging.ERROR)
        if logger.isEnabledFor(python_level):
            logger.handle(logger.makeRecord(logger.name, python_level, source_file, 0, message, (), None,
                                            func=operation))

    return forward


def _to_sink(sink: Callable[[LogEntry], object]) -> Callable[[_native.LogRecord], None]:
    def forward(record: _native.LogRecord) -> None:
        level, message, operation, source_file, has_exception = record
        sink(LogEntry(_LEVEL_NAMES.get(level, str(level)), message, operation, source_file, has_exception))

    return forward


def _install(library: _native.Library) -> None:
    library.set_log_target(_target or _to_logger(logging.getLogger(LOGGER_NAME)))


def _install_everywhere(target: Optional[Callable[[_native.LogRecord], None]]) -> None:
    global _target
    with _lock:
        _target = target
        for library in _native.loaded():
            _install(library)


def set_log_sink(sink: Optional[Callable[[LogEntry], object]]) -> None:
    """Hands every log entry of the component, from any thread, to `sink` (one at a time); None sends them to the
    "nativeflasher" logger again. A sink that raises loses that entry."""
    _install_everywhere(_to_sink(sink) if sink is not None else None)


def forward_log_to(logger: Optional[logging.Logger] = None) -> None:
    """Hands every log entry to `logger` (default: logging.getLogger("nativeflasher")) as a record with funcName
    the operation and filename the source file."""
    _install_everywhere(_to_logger(logger) if logger is not None else None)


def restore_default_log() -> None:
    """The package's default again: the "nativeflasher" logger."""
    _install_everywhere(None)


_native.on_load(_install)
