#!/usr/bin/env bash
# Installs what is missing, builds (Release, in build/) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
tools/deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELLORAN_WERROR=ON >/dev/null
cmake --build build -j"$jobs"
# Fuzz targets (clang + libFuzzer + AddressSanitizer): replay the seed corpora; under CI also a
# short bounded run of each.
if ls fuzz/*_fuzzer.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELLORAN_FUZZ=ON -DVELLORAN_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j"$jobs" --target fuzzers
  for f in build-fuzz/fuzz/*_fuzzer; do
    name=$(basename "$f")
    corpus="fuzz/corpus/${name%_fuzzer}"
    mkdir -p "$corpus"
    echo "replaying $corpus through $name"
    "$f" -runs=0 "$corpus" >/dev/null 2>build-fuzz/"$name".log || { cat build-fuzz/"$name".log; exit 1; }
    if [ "${CI:-}" = "true" ]; then
      work=$(mktemp -d)
      "$f" -max_total_time=20 -rss_limit_mb=2048 -timeout=10 "$work" "$corpus" >/dev/null 2>build-fuzz/"$name".log \
        || { tail -50 build-fuzz/"$name".log; exit 1; }
      rm -rf "$work"
    fi
  done
fi
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$jobs" --timeout 900
