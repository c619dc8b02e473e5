#!/usr/bin/env bash
# Builds the Debian packages velloran-export and velloran (Release, in build-package/) and
# leaves them in OUTDIR (default: build-package/), printing their paths. Their dependencies
# come from the shared libraries the programs link (dpkg-shlibdeps, from dpkg-dev). JOBS sets
# the build's parallelism.
#   tools/package.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build-package}")
# Standard output is only the packages' paths; the build talks on standard error.
tools/deps.sh >&2
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DVELLORAN_TESTS=OFF >/dev/null
cmake --build build-package -j"${JOBS:-$(nproc)}" >&2
rm -f build-package/velloran*.deb
(cd build-package && cpack -G DEB >&2)
mkdir -p "$out"
for deb in build-package/velloran*.deb; do
  [ "$(realpath "$(dirname "$deb")")" = "$out" ] || cp "$deb" "$out/"
  echo "$out/$(basename "$deb")"
done
