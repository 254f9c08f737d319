"""The key source of a protected ECU, for the whole process: a key library of the ECU maker by its path, or a
key callback in Python. Every start from then on (NativeFlasher.initialize_bootloader, flash) unlocks a locked
ECU with it."""

from __future__ import annotations

from typing import Any, Callable, Optional

from . import _native
from .errors import ArgumentError, ArgumentNullError, ArgumentOutOfRangeError, InternalError, MisuseError
from .flasher import HostText

_ERRORS = {
    _native.ERROR_ARGUMENT_NULL: ArgumentNullError,
    _native.ERROR_ARGUMENT: ArgumentError,
    _native.ERROR_ARGUMENT_OUT_OF_RANGE: ArgumentOutOfRangeError,
    _native.ERROR_MISUSE: MisuseError,
}


def set_key_library(path: Optional[HostText], *, library: Optional[str] = None) -> None:
    """Makes the key library at `path` (the ASAM seed-and-key interface: XCP_GetAvailablePrivileges and
    XCP_ComputeKeyFromSeed) the key source, in place of a key callback; None sets no library. The path is used as
    given, never searched for ("./libkey.so", not "libkey.so": ArgumentError). The library is loaded when a
    session starts: one that cannot be loaded fails that start (ConnectError, category KEY_LIBRARY). `library`
    names the libnativeflasher_c whose source is set (default: the package's own)."""
    native = _native.load(library)
    result = native.set_key_library(path)
    if result != _native.TRUE:
        raise _ERRORS.get(result, InternalError)(native.key_source_error)


def set_key_callback(callback: Optional[Callable[[bytes], Any]], *, library: Optional[str] = None) -> None:
    """Makes `callback` the key source, in place of a key library; None sets none. It is called with the ECU's
    seed (bytes) when a session starts and returns the key (bytes, at most 255) on the thread of that start,
    during the call that starts it. Whatever it raises fails that start and is raised again by the call
    (ConnectError if it returns no key). A wrong key fails the start at once (category KEY_REFUSED): ECUs count
    wrong keys, so nothing tries again. The callback must not call the package's flashers (MisuseError)."""
    native = _native.load(library)
    result = native.set_key_callback(callback)
    if result != _native.TRUE:
        raise _ERRORS.get(result, InternalError)(native.key_source_error)


__all__ = ["set_key_library", "set_key_callback"]
