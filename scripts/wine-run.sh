#!/usr/bin/env bash
# Runs a Windows program under wine: wine-run.sh PROGRAM [ARGUMENTS...]. The cross build's emulator
# (cmake/MingwW64.cmake), so that ctest runs the .exe tests. The wine prefix is the build folder's own,
# BUILD/wine (the build folder: the nearest one above PROGRAM with a CMakeCache.txt), or NF_WINEPREFIX. It makes
# the prefix on first use and keeps wine from three traps:
# - With wine's debugger a crashing program exits 0; without it (winedbg.exe=d) a crash exits non-zero.
# - Without a running wineserver each program takes seconds to start when its output is a pipe: the server is
#   started once, detached, with its standard streams closed, and stays 60 s after the last program ends.
# - The prefix's services (started with the server's first program) inherit that program's output: a pipe
#   held open so hangs whoever reads it. Their first program is therefore `cmd /c exit` with its output closed.
# - Debian's wine64 has no preloader and loads at a fixed address: with address-space randomisation the
#   kernel now and then puts the process's heap over the page that wine maps its shared user data at
#   (0x7ffe0000), and wine exits 1 at once, having run nothing. Wine therefore starts without randomisation
#   (setarch -R), or as it is where that is refused (a container whose seccomp filter allows no such
#   personality). Its "err:virtual" messages stay on, so that such a failure says what it is ("failed to map
#   the shared user data"); tests/windows/shared_user_data.py proves both.
# scripts/test.sh stops the server (wineserver -k) when the Windows leg ends.
set -euo pipefail
program=$1

prefix=${NF_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  folder=$(cd "$(dirname "$program")" && pwd)
  while [ "$folder" != / ] && [ ! -f "$folder/CMakeCache.txt" ]; do
    folder=$(dirname "$folder")
  done
  if [ ! -f "$folder/CMakeCache.txt" ]; then
    echo "wine-run.sh: no build folder above $program; set NF_WINEPREFIX" >&2
    exit 125
  fi
  prefix=$folder/wine
fi

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all,err+virtual}
export WINEDLLOVERRIDES="winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

wine=(wine)
if setarch "$(uname -m)" -R true 2>/dev/null; then
  wine=(setarch "$(uname -m)" -R wine)
fi

# One program at a time sets the server up; the server and the services must not inherit the lock's descriptor
# (they would hold the lock as long as they run).
mkdir -p "$prefix"
{
  flock 9
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    "${wine[@]}" cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
} 9>"$prefix.lock"

exec "${wine[@]}" "$@"
