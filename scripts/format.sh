#!/usr/bin/env bash
# Formats every C and C++ source of the tree with the checked-in style.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i
