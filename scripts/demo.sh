#!/usr/bin/env bash
# Builds nativeflash (only that, in build/demo), flashes the example firmware onto a simulated ECU and
# verifies it: the whole job with no hardware. Installs missing packages first. Extra arguments go to
# nativeflash, e.g. -v or --sim-baud 0.
set -euo pipefail
cd "$(dirname "$0")/.."

# nativeflash alone needs nothing of the Windows leg (the cross compiler, wine): scripts/test.sh adds that.
NF_WINDOWS_LEG=0 scripts/install-deps.sh

echo "== building nativeflash (build/demo)"
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DNF_BUILD_TESTS=OFF -DNF_BUILD_BENCH=OFF >/dev/null
cmake --build build/demo --target nativeflash -j "$(nproc)"

echo "== nativeflash --simulate examples/firmware/demo.srec"
exec build/demo/cli/nativeflash --simulate examples/firmware/demo.srec "$@"
