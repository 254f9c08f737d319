#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, where they are missing, and the Latin-1 locale
# that the text-conversion tests use. Debian's python3 with setuptools, wheel and pip builds the Python wheel;
# the .NET SDK (dotnet), which builds the NuGet package, is the machine's own and not installed here. The
# Windows leg of scripts/test.sh (on unless NF_WINDOWS_LEG=0) adds the mingw-w64 cross compiler with the posix
# thread model, GoogleTest's sources for it, and wine.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  libgtest-dev libcli11-dev nlohmann-json3-dev libssl-dev pkgconf
  srecord locales
  libcmocka-dev python3 python3-venv python3-pip python3-setuptools python3-wheel
)
if [ "${NF_WINDOWS_LEG:-1}" != 0 ]; then
  # util-linux: setarch, which scripts/wine-run.sh starts wine with.
  packages+=(g++-mingw-w64-x86-64-posix googletest wine64 wine util-linux)
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qix 'de_DE\.iso88591'; then
  as_root localedef -i de_DE -f ISO-8859-1 de_DE.ISO-8859-1 || echo "note: no Latin-1 locale; its tests will be skipped"
fi
