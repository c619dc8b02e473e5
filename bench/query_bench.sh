#!/usr/bin/env bash
# Local SQL against its peers, on one generated table of N records (default 1,000,000):
#  (a) SELECT of every column through Query  vs  our own table scan of the same .dbf
#  (b) the same ORDER BY through Query       vs  the sqlite3 program on a native SQLite table
#      holding the same rows
# Each side turns every value into text (ours: the text form; sqlite3: its list output).
# Prints seconds (the best of R runs, default 3, against noise from other work on the machine),
# peak memory (the largest maximum resident set of the runs) and the ratios, all from this run.
#   bench/query_bench.sh [BUILD_DIR] [N] [R]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build-bench}"
n="${2:-1000000}"
repeat="${3:-3}"
if [ ! -x "$build/bench/query_bench" ]; then
  cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target query_bench >/dev/null
fi
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (tools/deps.sh --bench)"; exit 1; }
prog="$build/bench/query_bench"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$prog" make "$n" "$work"

# Runs a command R times, prints "best_seconds peak_kb"; its own output goes to /dev/null.
measure() {
  local t0 t1 kb s best="" peak=0
  for _ in $(seq "$repeat"); do
    t0=$(date +%s.%N)
    /usr/bin/time -o "$work/time" -f '%M' "$@" >/dev/null
    t1=$(date +%s.%N)
    kb=$(tail -1 "$work/time")
    s=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$s < $best" | bc -l)" = 1 ]; then best=$s; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $peak"
}

order='ORDER BY Amount DESC'
read -r scan_s scan_kb < <(measure "$prog" scan "$work/sales.dbf")
read -r all_s all_kb < <(measure "$prog" query "$work" 'SELECT * FROM "sales.dbf"')
read -r sort_s sort_kb < <(measure "$prog" query "$work" "SELECT * FROM \"sales.dbf\" $order")
read -r cli_s cli_kb < <(measure sqlite3 "$work/sales.sqlite" "SELECT * FROM sales $order")

printf '%-44s %8s %10s\n' "run ($n records)" seconds "peak MB"
row() { printf '%-44s %8.2f %10.1f\n' "$1" "$2" "$(echo "$3 / 1024" | bc -l)"; }
row "table scan, every field to text" "$scan_s" "$scan_kb"
row "Query SELECT *, every field to text" "$all_s" "$all_kb"
row "Query SELECT * $order" "$sort_s" "$sort_kb"
row "sqlite3 native table, same ORDER BY" "$cli_s" "$cli_kb"
printf '(a) Query / table scan      = %.2f  (goal <= 1.5)\n' "$(echo "$all_s / $scan_s" | bc -l)"
printf '(b) Query / sqlite3 program = %.2f  (goal <= 1.5)\n' "$(echo "$sort_s / $cli_s" | bc -l)"
