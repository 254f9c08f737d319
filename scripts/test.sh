#!/usr/bin/env bash
# Builds and runs every test: a plain build with g++; a sanitizer build (address, undefined) with clang that
# also runs the fuzz target for a short time; and, unless NF_WINDOWS_LEG=0, a Windows build with the mingw-w64
# cross compiler whose tests run under wine against the plain build's simulated ECU. Each build makes the Python
# wheel and the NuGet package (the Windows one with its DLL and the plain build's Linux library) and tests them:
# the build runs `dotnet pack` (target nuget_package, bindings/dotnet/) and `dotnet build` of the xunit project;
# ctest runs `dotnet test` on it (bindings.dotnet.*), a new console project that takes the package, and
# `pip install --no-index` of the wheel into a fresh venv (bindings.python.*). Installs missing packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# The .NET SDK builds the NuGet package and runs its tests; CI must have it, elsewhere the .NET part is left out.
if ! command -v dotnet >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "the .NET SDK (dotnet) is not on PATH: CI needs it for the NuGet package and its tests" >&2
    exit 1
  fi
  echo "== .NET SDK (dotnet) not on PATH: the NuGet package and the .NET tests are skipped"
fi

jobs=$(nproc)
# Many tests wait on timeouts rather than compute: twice as many at once as there are cores (20 consecutive
# green runs of both suites at -j4 on two cores before this was raised).
test_jobs=$((2 * jobs))

echo "== format check"
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format --dry-run -Werror

echo "== plain build (g++)"
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
  -DNF_WERROR=ON
cmake --build build/plain -j "$jobs"
ctest --test-dir build/plain --output-on-failure -j "$test_jobs"

echo "== sanitizer build (clang, address + undefined)"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DNF_WERROR=ON -DNF_SANITIZE=ON -DNF_FUZZ=ON -DNF_BUILD_BENCH=OFF
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$test_jobs"

if [ "${NF_WINDOWS_LEG:-1}" != 0 ]; then
  echo "== Windows build (mingw-w64), tests under wine"
  # The leg's wine server (scripts/wine-run.sh starts it, in the build folder's own prefix) is stopped on every
  # path out.
  windows_prefix=$PWD/build/windows/wine
  stop_wine() { if [ -d "$windows_prefix" ]; then WINEPREFIX=$windows_prefix wineserver -k 2>/dev/null || true; fi; }
  trap stop_wine EXIT
  cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/MingwW64.cmake -DCMAKE_BUILD_TYPE=Release \
    -DNF_WERROR=ON -DNF_BUILD_BENCH=OFF -DNF_LINUX_ECUSIM="$PWD/build/plain/sim/ecusim" \
    -DNF_LINUX_NATIVEFLASHER_C="$PWD/build/plain/capi/libnativeflasher_c.so"
  cmake --build build/windows -j "$jobs"
  ctest --test-dir build/windows --output-on-failure -j "$test_jobs"
  stop_wine
fi
