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
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="winedbg.exe=d${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# One program at a time sets the server up; the server and the services must not inherit the lock's descriptor
# (they would hold the lock as long as they run).
mkdir -p "$prefix"
{
  flock 9
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
  fi
} 9>"$prefix.lock"

exec wine "$@"
