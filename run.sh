#!/usr/bin/env bash
# Installs what is missing, builds (Release, in build/) and starts the wizard. With no alias
# configuration of your own, the built-in alias SAMPLES lists the bundled sample tables.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)" --target velloran
exec build/src/app/velloran "$@"
