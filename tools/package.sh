#!/usr/bin/env bash
# Builds the Debian packages velloran-export and velloran (Release, in build-package/) and
# leaves them in OUTDIR (default: build-package/). Their dependencies come from the shared
# libraries the programs link (dpkg-shlibdeps, from dpkg-dev). JOBS sets the build's parallelism.
#   tools/package.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-package}")
tools/deps.sh
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DVELLORAN_TESTS=OFF >/dev/null
cmake --build build-package -j"${JOBS:-$(nproc)}"
rm -f build-package/velloran*.deb
(cd build-package && cpack -G DEB >/dev/null)
mkdir -p "$out"
for deb in build-package/velloran*.deb; do
  [ "$(realpath "$(dirname "$deb")")" = "$out" ] || cp "$deb" "$out/"
  echo "$out/$(basename "$deb")"
done
