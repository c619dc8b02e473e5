#!/usr/bin/env bash
# Scan benchmark, dBase: a RECORDS-record table (alpha 30 with Cyrillic text, long, number,
# currency-like N(12,2), date, logical, time as text, short; CP866) read to the text form of
# every field by our reader (scan_engine) and by shapelib's DBFRead* (dbf_scan), in the same
# run; prints both, the speed ratio and the peak memory of each. A table a tenth the size is
# scanned too, to show that our memory stays flat.
#   bench/scan_dbase.sh [RECORDS]     (default 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."
records=${1:-1000000}
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELLORAN_TESTS=OFF >/dev/null
cmake --build "$build" --target engine -j"$(nproc)" >/dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
g++ -O2 -std=c++20 -fPIC -Isrc bench/scan_engine.cpp "$build"/src/engine/libengine.a "$build"/src/core/libcore.a \
  $(pkg-config --cflags --libs Qt6Core sqlite3 icu-i18n icu-uc) -o "$out"/scan_engine
gcc -O2 bench/dbf_scan.c $(pkg-config --cflags --libs shapelib 2>/dev/null || echo -lshp) -o "$out"/dbf_scan

/usr/bin/python3 bench/scan_dbase_make.py "$out"/BENCH.DBF "$records"
/usr/bin/python3 bench/scan_dbase_make.py "$out"/SMALL.DBF $((records / 10))
ours=$("$out"/scan_engine "$out"/BENCH.DBF)
small=$("$out"/scan_engine "$out"/SMALL.DBF)
peer=$("$out"/dbf_scan "$out"/BENCH.DBF 866)
echo "velloran ($records records):      $ours"
echo "velloran ($((records / 10)) records):       $small"
echo "shapelib ($records records):      $peer"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
awk -v a="$(field seconds "$ours")" -v b="$(field seconds "$peer")" \
  'BEGIN { printf "speed: velloran is %.2f times as fast as shapelib DBFRead\n", (a > 0 ? b / a : 0) }'
echo "peak memory KB: velloran $(field peak_kb "$ours") (small table $(field peak_kb "$small")), shapelib $(field peak_kb "$peer")"
