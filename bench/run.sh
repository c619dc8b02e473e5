#!/usr/bin/env bash
# The benchmark table: velloran-export against the tools people use for the same job, every
# pair measured in this one run, taken in turn (ours, peer, ours, ...), the median of several
# runs counting, with the fastest and slowest; peak memory is the maximum resident set of the
# process (/usr/bin/time %M).
#   bench/run.sh [RECORDS [CASE ...]]   (default 1000000, every case)
# The cases, in the order they run: text order query workbook memo viewer memory database
# batch order10 (ORDER BY over ten times RECORDS). Data: a RECORDS-record dBase table
# (bench/scan_dbase_make.py, byte by byte) and Paradox table (our writer), both with alpha 30
# Cyrillic text, long, number, currency, date, logical, time, short; and tables of RECORDS/10
# records to show how memory goes with the count. The peers that are databases (sqlite3,
# DuckDB) hold the same rows in a native table loaded beforehand from our own export
# (untimed). Each case checks that both sides wrote the same rows.
# The results go to build-bench/bench-results/ as they are measured (table.md, goals.md,
# checks.md, cpu.md), and the whole report to standard output at the end; a case that fails
# leaves a row saying so and the run goes on.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
records=${1:-1000000}
shift || true
cases=("$@")
((${#cases[@]})) || cases=(text order query workbook memo viewer memory database batch order10)
small=$((records / 10))
kMaxSheetRows=1048576
long_runs=3
short_runs=5
build=build-bench
duckdb_version=1.5.6-r.1

started=$(date -u '+%Y-%m-%d %H:%M')
load_start=$(cut -d' ' -f1 /proc/loadavg)
tools/deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELLORAN_TESTS=OFF -DVELLORAN_BENCH=ON >/dev/null
cmake --build "$build" --target velloran-export engine query result_viewer_bench -j"${JOBS:-$(nproc)}" >/dev/null
export_bin=$root/$build/src/cli/velloran-export
res=$root/$build/bench-results
rm -rf "$res"
mkdir -p "$res"
: >"$res"/table.md
: >"$res"/goals.md
: >"$res"/checks.md
: >"$res"/cpu.md

# DuckDB from npm, for the benchmark only: its package carries its own library. Without it
# (no network, say) its rows say why and the rest runs.
duck_dir=$root/$build/duckdb
duck_reason=""
if [ ! -d "$duck_dir/node_modules/@duckdb/node-api" ] &&
  ! npm install --prefix "$duck_dir" --no-audit --no-fund --silent "@duckdb/node-api@$duckdb_version" >"$res"/npm.log 2>&1; then
  duck_reason="not installed: npm install @duckdb/node-api failed ($(tail -1 "$res"/npm.log))"
fi
export NODE_PATH=$duck_dir/node_modules
duck_collate="COLLATE ru"
if [ -z "$duck_reason" ]; then
  icu=$(node bench/duckdb_peer.mjs :memory: check 2>&1) || duck_reason="does not start: $icu"
  duck_settings=$(sed -n 2p <<<"$icu")
  icu=$(head -1 <<<"$icu")
  # Without ICU the nearest honest comparison is DuckDB's byte order, which for these names is
  # the Russian order too (checked by each row).
  [ -z "$duck_reason" ] && [ "$icu" != ru ] && duck_collate="" && duck_note="no ICU ($icu): ORDER BY in byte order"
fi

w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
g++ -O2 -std=c++20 -fPIC -Isrc bench/scan_engine.cpp "$build"/src/engine/libengine.a "$build"/src/core/libcore.a \
  $(pkg-config --cflags --libs Qt6Core sqlite3 icu-i18n icu-uc) -o "$w"/scan_engine
gcc -O2 bench/px_text.c $(pkg-config --cflags --libs pxlib) -o "$w"/px_text
gcc -O2 bench/dbf_text.c $(pkg-config --cflags --libs shapelib 2>/dev/null || echo -lshp) -o "$w"/dbf_text
gcc -O2 bench/dbf_tight.c -o "$w"/dbf_tight
gcc -O2 bench/dbf_xlsx_peer.c $(pkg-config --cflags --libs xlsxwriter) -o "$w"/dbf_xlsx_peer
cp "$build"/bench/result_viewer_bench "$w"/result_viewer_bench
g++ -O2 -std=c++20 -fPIC -Isrc bench/result_bench.cpp "$build"/src/query/libquery.a "$build"/src/sql/libsql.a "$build"/src/engine/libengine.a "$build"/src/core/libcore.a \
  $(pkg-config --cflags --libs Qt6Core sqlite3 icu-i18n icu-uc) -o "$w"/result_bench

echo "making data: $records records (and $small)" >&2
"$w"/scan_engine --make-paradox "$w"/BENCH.DB "$records"
"$w"/scan_engine --make-paradox "$w"/SMALL.DB "$small"
/usr/bin/python3 bench/scan_dbase_make.py "$w"/BENCH.DBF "$records"
/usr/bin/python3 bench/scan_dbase_make.py "$w"/SMALL.DBF "$small"

# one CMD: runs CMD (a shell command line; its standard output goes to $w/stdout) and sets
# secs (wall clock; with measure=first the first number CMD printed), cpu (user + system
# seconds) and kb (peak resident set). A failed run stops its case.
one() {
  local t0=$EPOCHREALTIME
  if ! /usr/bin/time -f '%M %U %S' -o "$w/time" bash -c "$1" >"$w/stdout" 2>"$w/err"; then
    echo "failed: $1" >&2
    cat "$w/err" >&2
    echo "${1:0:60}…: $(grep -v '^Command exited' "$w/err" | head -1)" | tr '|' '/' >"$w/failure"
    return 1
  fi
  secs=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
  [[ $measure == first || $measure == printed ]] && secs=$(awk 'NR == 1 { print $1 }' "$w/stdout")
  read -r kb cpu < <(tail -1 "$w/time" | awk '{ printf "%d %.2f\n", $1, $2 + $3 }')
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

spread() {  # FORMAT VALUE...
  local f=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v f="$f" 'NR == 1 { lo = $1 } { hi = $1 } END { printf f "–" f, lo, hi }'
}

# pair LABEL PEER RUNS OURS_CMD PEER_CMD: measures both in turn and adds a row to the table:
# the medians, the spread (fastest–slowest run) of each side, the ratio of the medians, and
# the peak memory; sets ours_s, peer_s, ours_kb, peer_kb. With measure=cpu the seconds are
# CPU time (user + system), with measure=first the first number each command printed (written
# to 3 decimals; measure=printed: to 1), else wall time.
measure=wall
pair() {
  local label=$1 peer=$2 runs=$3 ours_cmd=$4 peer_cmd=$5 i fmt=%.2f
  local -a os=() ps=() oc=() pc=()
  local om=0 pm=0
  echo "running: $label / $peer ($runs runs each)" >&2
  for ((i = 0; i < runs; i++)); do
    one "$ours_cmd" || { not_run "$label" "$peer" "our run failed: $(cat "$w/failure")"; return 1; }
    os+=("$secs"); oc+=("$cpu"); ((kb > om)) && om=$kb
    one "$peer_cmd" || { not_run "$label" "$peer" "the peer's run failed: $(cat "$w/failure")"; return 1; }
    [[ $peer_cmd == *duckdb_peer.mjs* ]] && head -1 "$w/stdout" >>"$w/inner"
    ps+=("$secs"); pc+=("$cpu"); ((kb > pm)) && pm=$kb
  done
  if [[ $measure == cpu ]]; then os=("${oc[@]}"); ps=("${pc[@]}"); fi
  [[ $measure == first ]] && fmt=%.3f
  [[ $measure == printed ]] && fmt=%.1f
  ours_s=$(median "${os[@]}")
  peer_s=$(median "${ps[@]}")
  ours_kb=$om
  peer_kb=$pm
  awk -v l="$label" -v p="$peer" -v a="$ours_s" -v b="$peer_s" -v sa="$(spread $fmt "${os[@]}")" \
    -v sb="$(spread $fmt "${ps[@]}")" -v ka="$om" -v kb="$pm" -v f=$fmt \
    'BEGIN { printf "| %s | %s | " f " (%s) | " f " (%s) | %s | %.1f | %.1f |\n", l, p, a, sa, b, sb, (a > 0 && b > 0 ? sprintf("%.2f", b / a) : "none: a side below the clock'"'"'s resolution"), ka / 1024, kb / 1024 }' >>"$res"/table.md
  tail -1 "$res"/table.md >&2
  echo "$label ($peer): velloran $(median "${oc[@]}") s, peer $(median "${pc[@]}") s" >>"$res"/cpu.md
}

# not_run LABEL PEER WHY: a row for a pair that could not be measured.
not_run() { echo "| $1 | $2 | $3 | | | | |" >>"$res"/table.md; }

# duck_pair LABEL RUNS OURS_CMD SQL [DATABASE]: a pair against DuckDB running SQL over its
# table t (of $w/bench.duckdb unless DATABASE); the seconds of the statement alone, inside
# DuckDB's process once started, go to the checks.
duck_pair() {
  local label=$1 runs=$2 ours_cmd=$3 sql=$4 db=${5:-$w/bench.duckdb} peer="DuckDB $duckdb_version (node), native table${duck_note:+; $duck_note}"
  if [ -n "$duck_reason" ]; then
    not_run "$label" DuckDB "not run: $duck_reason"
    return 2
  fi
  printf '%s\n' "$sql" >"$w"/duck.sql
  rm -f "$w"/inner
  pair "$label" "$peer" "$runs" "$ours_cmd" "node $root/bench/duckdb_peer.mjs $db run $w/duck.sql" || return 1
  local -a inner
  mapfile -t inner <"$w"/inner
  # The same pair once more against the statement's own seconds inside DuckDB's process (the
  # runs above): node's start and the loading of DuckDB's library left out.
  duck_inner_s=$(median "${inner[@]}")
  awk -v l="$label" -v a="$ours_s" -v b="$duck_inner_s" -v sb="$(spread %.2f "${inner[@]}")" \
    'BEGIN { printf "| %s | DuckDB, its statement alone (the same runs, timed inside its process) | %.2f | %.2f (%s) | %s | | |\n", l, a, b, sb, (a > 0 && b > 0 ? sprintf("%.2f", b / a) : "none: a side below the clock'"'"'s resolution") }' >>"$res"/table.md
}
# duck_goals N: the ORDER BY goals against DuckDB after duck_pair, the stricter way: against
# its statement alone (node's start-up and the library's loading left out) and its peak memory
# less that of its process over no table.
duck_goals() {
  if [ -n "$duck_reason" ]; then
    goal "ORDER BY, $1 rec.: at most $2 × DuckDB's time (its statement alone)" "" "" "DuckDB $duck_reason"
    goal "ORDER BY, $1 rec.: peak memory under a quarter of DuckDB's" "" "" "DuckDB $duck_reason"
    return 0
  fi
  goal "ORDER BY, $1 rec.: at most $2 × DuckDB's time (its statement alone)" "$(ratio "$ours_s" "$duck_inner_s")" "$2"
  goal "ORDER BY, $1 rec.: peak memory under a quarter of DuckDB's (less its $((duck_base_kb / 1024)) MB over no table)" \
    "$(ratio "$ours_kb" $((peer_kb - duck_base_kb)))" 0.25
}

check() { echo "$1" >>"$res"/checks.md; }

# goal WHAT MEASURED LIMIT: a line of the Goals table; MEASURED is a ratio of ours to the
# peer's, met when at most LIMIT.
# An empty MEASURED: the goal's pair was not run (WHY, if given, says why).
goal() {
  if [ -z "$2" ]; then
    echo "| $1 | | not measured: ${4:-a time too short for the clock} |" >>"$res"/goals.md
    return 0
  fi
  awk -v g="$1" -v m="$2" -v l="$3" 'BEGIN { printf "| %s | %.2f | %s |\n", g, m, (m <= l ? "met" : "not met") }' >>"$res"/goals.md
}
# ratio A B: A / B, or nothing when B is 0 (a time below what the clock shows: no goal is judged
# on it).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.4f", a / b }'; }

lines() { wc -l <"$1" | tr -d ' '; }
same_bytes() { cmp -s "$1" "$2" && echo "identical bytes" || echo "BYTES DIFFER"; }
# differing_columns A B: the tab-separated columns (from 1) in which two texts differ.
differing_columns() {
  local k out=""
  for ((k = 1; k <= $(head -1 "$1" | awk -F'\t' '{ print NF }'); k++)); do
    cmp -s <(cut -f"$k" "$1") <(cut -f"$k" "$2") || out+=" $k"
  done
  echo "${out:- none}"
}
# same_rows [--any-order] OURS PEER: bench/same_rows.py over two UTF-8 texts.
same_rows() { /usr/bin/python3 bench/same_rows.py "$@" || true; }

E=$export_bin

# Native tables of the peers, from our own exports (untimed): sqlite3's from the CP866 text
# (decimal points for the numbers, a blank SHORT as null), DuckDB's from the CSV.
load_sqlite() {  # TEXT DB
  iconv -f CP866 -t UTF-8 "$1" | tr -d '\r' | sed 's/,/./g' >"$w/load.txt"
  sqlite3 "$2" "CREATE TABLE t(NAME TEXT, LNG INTEGER, NUM REAL, MONEY REAL, DAY TEXT, FLAG TEXT, CLOCK TEXT, SHORT INTEGER);" \
    ".mode tabs" ".import $w/load.txt t" "UPDATE t SET SHORT = NULL WHERE SHORT = ''"
  rm -f "$w/load.txt"
}
load_duckdb() {  # TABLE DB
  [ -n "$duck_reason" ] && return 0
  "$E" --csv "$w"/load.csv "$1"
  rm -f "$2"
  node bench/duckdb_peer.mjs "$2" load "$w"/load.csv
  rm -f "$w"/load.csv
}
duck_base_kb=0
if [ -z "$duck_reason" ]; then
  one "node bench/duckdb_peer.mjs :memory: check"
  duck_base_kb=$kb
  check "DuckDB's process is node with DuckDB's library ($duck_settings): $(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }') MB and $secs s for a statement over no table; its ORDER BY uses $([ -n "$duck_collate" ] && echo "ICU's Russian collation (COLLATE ru, built into the package)" || echo "$duck_note")"
fi
"$E" -t "$w"/dbf_ours.txt --codepage 866 "$w"/BENCH.DBF
load_sqlite "$w"/dbf_ours.txt "$w"/big.sqlite
"$E" -t "$w"/dbfs_ours.txt --codepage 866 "$w"/SMALL.DBF
load_sqlite "$w"/dbfs_ours.txt "$w"/small.sqlite
load_duckdb "$w"/BENCH.DBF "$w"/bench.duckdb

# Text exports.
case_text() {
  pair "Paradox → CP866 text, $small rec." "pxlib, bench/px_text.c" $short_runs \
    "$E -t $w/pxs_ours.txt --codepage 866 $w/SMALL.DB" "$w/px_text $w/SMALL.DB $w/pxs_peer.txt 866"
  check "Paradox text: $(lines "$w"/pxs_ours.txt) lines ours, $(lines "$w"/pxs_peer.txt) px_text; $(same_bytes "$w"/pxs_ours.txt "$w"/pxs_peer.txt) (pxlib's PX_get_record finds each record from the start of the table, so its time grows with the square of the count: only the smaller table is fair to it)"

  pair "dBase → CP866 text, $records rec." "shapelib, bench/dbf_text.c" $long_runs \
    "$E -t $w/dbf_ours.txt --codepage 866 $w/BENCH.DBF" "$w/dbf_text $w/BENCH.DBF $w/dbf_peer.txt"
  local composed_s=$ours_s
  check "dBase text: $(lines "$w"/dbf_ours.txt) lines ours, $(lines "$w"/dbf_peer.txt) shapelib; $(same_bytes "$w"/dbf_ours.txt "$w"/dbf_peer.txt)"
  # The same export pinned to one core, by CPU time: no help from a second core on either side.
  local core
  core=$(taskset -pc $$ | awk -F': ' '{ split($2, a, /[,-]/); print a[1] }')
  measure=cpu
  pair "dBase → CP866 text, $records rec., one core (CPU s)" "shapelib, bench/dbf_text.c" $long_runs \
    "taskset -c $core $E -t $w/dbf1_ours.txt --codepage 866 $w/BENCH.DBF" "taskset -c $core $w/dbf_text $w/BENCH.DBF $w/dbf1_peer.txt"
  check "one core: $(same_bytes "$w"/dbf1_ours.txt "$w"/dbf1_peer.txt) with shapelib's"
  goal "the text export on one core: CPU time at most half of shapelib's" "$(ratio "$ours_s" "$peer_s")" 0.5
  # The least work that writes these bytes: a tight C loop over the table's bytes, by CPU time
  # (all our threads counted).
  pair "dBase → CP866 text, $records rec. (CPU s)" "tight C loop over the bytes, bench/dbf_tight.c" $long_runs \
    "$E -t $w/dbf1_ours.txt --codepage 866 $w/BENCH.DBF" "$w/dbf_tight $w/BENCH.DBF $w/tight.txt"
  measure=wall
  check "tight loop: $(same_bytes "$w"/dbf1_ours.txt "$w"/tight.txt) with ours"
  goal "the text export: CPU time at most 2 × the tight loop's" "$(ratio "$ours_s" "$peer_s")" 2
  rm -f "$w"/dbf1_ours.txt "$w"/dbf1_peer.txt "$w"/tight.txt

  # The composed statement given unchanged with -q runs in SQLite, against the composed export.
  "$E" --print-sql "$w"/BENCH.DBF >"$w"/plain.sql
  pair "dBase → CP866 text, $records rec., the composed SELECT given with -q" "velloran-export, the same export composed" $long_runs \
    "$E -q $w/plain.sql -t $w/dbfq_ours.txt --codepage 866 $w/BENCH.DBF" "$E -t $w/dbf_ours.txt --codepage 866 $w/BENCH.DBF"
  check "the composed SELECT with -q: $(same_bytes "$w"/dbfq_ours.txt "$w"/dbf_ours.txt) with the composed export's"
  goal "the composed SELECT given with -q: at most 1.2 × the composed export" "$(ratio "$ours_s" "$peer_s")" 1.2
  rm -f "$w"/dbfq_ours.txt

  pair "dBase → text, $records rec." "ogr2ogr -f CSV" $long_runs \
    "$E -t $w/dbf_ours.txt --codepage 866 $w/BENCH.DBF" "rm -f $w/ogr.csv; ogr2ogr -f CSV $w/ogr.csv $w/BENCH.DBF"
  check "ogr2ogr CSV: $(($(lines "$w"/ogr.csv) - 1)) records (plus its header line)"
  rm -f "$w"/ogr.csv

  duck_pair "dBase → UTF-8 text, $records rec." $long_runs \
    "$E -t $w/u8_ours.txt --codepage utf-8 $w/BENCH.DBF" \
    "COPY t TO '$w/u8_duck.txt' (HEADER false, DELIMITER '\t')" &&
    check "DuckDB COPY TO: $(same_rows "$w"/u8_ours.txt "$w"/u8_duck.txt) (DuckDB writes ISO dates, decimal points and true/false: values compared)"
  rm -f "$w"/u8_ours.txt "$w"/u8_duck.txt
}

# ORDER BY the Cyrillic text field, against sqlite3 (byte order, the same order here) and
# DuckDB (ICU's Russian collation), over native tables of the same rows.
order_check() {  # OURS PEER (both UTF-8)
  cut -f1 "$1" >"$w/names_ours"
  cut -f1 "$2" >"$w/names_peer"
  echo "$(lines "$1") lines ours, $(lines "$2") the peer's; sort key column $(cmp -s "$w/names_ours" "$w/names_peer" && echo "in the same order" || echo "IN A DIFFERENT ORDER")"
  rm -f "$w/names_ours" "$w/names_peer"
}
case_order() {
  pair "ORDER BY NAME → text, $records rec." "sqlite3 program, native table" $long_runs \
    "$E -t $w/ord_ours.txt --codepage utf-8 -s NAME $w/BENCH.DBF" "sqlite3 -tabs $w/big.sqlite 'SELECT * FROM t ORDER BY NAME' >$w/ord_peer.txt"
  check "ORDER BY against sqlite3, $records rec.: $(order_check "$w"/ord_ours.txt "$w"/ord_peer.txt)"
  goal "ORDER BY, $records rec.: at most sqlite3's time" "$(ratio "$ours_s" "$peer_s")" 1
  pair "ORDER BY NAME → text, $small rec." "sqlite3 program, native table" $short_runs \
    "$E -t $w/ords_ours.txt --codepage utf-8 -s NAME $w/SMALL.DBF" "sqlite3 -tabs $w/small.sqlite 'SELECT * FROM t ORDER BY NAME' >$w/ords_peer.txt"
  duck_pair "ORDER BY NAME → text, $records rec." $long_runs \
    "$E -t $w/ord_ours.txt --codepage utf-8 -s NAME $w/BENCH.DBF" \
    "COPY (SELECT * FROM t ORDER BY NAME $duck_collate) TO '$w/ord_duck.txt' (HEADER false, DELIMITER '\t')" || {
    local status=$?
    ((status == 2)) && duck_goals "$records" 1
    return $((status == 2 ? 0 : 1))
  }
  check "ORDER BY against DuckDB, $records rec.: $(order_check "$w"/ord_ours.txt "$w"/ord_duck.txt); $(same_rows "$w"/ord_ours.txt "$w"/ord_duck.txt)"
  duck_goals "$records" 1
  rm -f "$w"/ord_*.txt "$w"/ords_*.txt
}

# Edited statements (-q) over the big table: the WHERE, GROUP BY and join rows against sqlite3
# and DuckDB over native tables, and the time to the first byte written. Rows compared as sets
# where the statement gives no order.
case_query() {
  local q k i
  # 1% of the records by a number: LNG is 37 i - 5000 for the i-th record.
  k=$((37 * (records / 100) - 5000))
  printf 'SELECT * FROM "BENCH.DBF" WHERE "LNG" < %s\n' "$k" >"$w"/where_num.sql
  printf "SELECT * FROM \"BENCH.DBF\" WHERE \"NAME\" LIKE 'Попов Юрий №1%%'\n" >"$w"/where_like.sql
  printf 'SELECT "SHORT", count(*), sum("MONEY") FROM "BENCH.DBF" GROUP BY "SHORT"\n' >"$w"/group.sql
  /usr/bin/python3 bench/scan_dbase_make.py "$w"/KEYS.DBF 10000
  "$E" -t "$w"/keys_ours.txt --codepage 866 "$w"/KEYS.DBF
  load_sqlite "$w"/keys_ours.txt "$w"/keys.sqlite
  load_duckdb "$w"/KEYS.DBF "$w"/keys.duckdb
  echo 'SELECT a."NAME", b."CLOCK" FROM "BENCH.DBF" a JOIN "KEYS.DBF" b ON a."SHORT" = b."SHORT"' >"$w"/join.sql
  echo 'SELECT a."NAME", b."CLOCK" FROM "BENCH.DBF" a JOIN "BENCH.DBF" b ON a."LNG" = b."LNG"' >"$w"/join2.sql
  local -a names=(where_num where_like group join join2)
  local -a labels=("WHERE LNG < $k (1 %) → text, $records rec." "WHERE NAME LIKE 'Попов Юрий №1%' → text, $records rec."
    "GROUP BY SHORT, count and sum → text, $records rec." "equality join $records × 10000 rec. → text"
    "equality join $records × $records rec. → text")
  local -a sqlite_sql=("SELECT * FROM t WHERE LNG < $k" "SELECT * FROM t WHERE NAME LIKE 'Попов Юрий №1%'"
    "SELECT SHORT, count(*), sum(MONEY) FROM t GROUP BY SHORT"
    "ATTACH '$w/keys.sqlite' AS k; SELECT a.NAME, b.CLOCK FROM t a JOIN k.t b ON a.SHORT = b.SHORT"
    "SELECT a.NAME, b.CLOCK FROM t a JOIN t b ON a.LNG = b.LNG")
  local -a duck_sql=("SELECT * FROM t WHERE LNG < $k" "SELECT * FROM t WHERE NAME LIKE 'Попов Юрий №1%'"
    "SELECT SHORT, count(*), sum(MONEY) FROM t GROUP BY SHORT"
    "ATTACH '$w/keys.duckdb' AS k (READ_ONLY); COPY (SELECT a.NAME, b.CLOCK FROM t a JOIN k.t b ON a.SHORT = b.SHORT)"
    "SELECT a.NAME, b.CLOCK FROM t a JOIN t b ON a.LNG = b.LNG")
  local -a limits=(1.5 1.5 1 1.5 "")
  local -a goals=("WHERE 1 % by a number: at most 1.5 × sqlite3" "WHERE by LIKE with a constant prefix: at most 1.5 × sqlite3"
    "GROUP BY: at most sqlite3's time" "join $records × 10000: at most 1.5 × sqlite3" "")
  for i in "${!names[@]}"; do
    q=${names[$i]}
    printf '%s\n' "${sqlite_sql[$i]}" >"$w"/lite.sql
    pair "${labels[$i]}" "sqlite3 program, native table" $long_runs \
      "$E -q $w/$q.sql -t $w/${q}_ours.txt --codepage utf-8 $w/BENCH.DBF" "sqlite3 -tabs $w/big.sqlite <$w/lite.sql >$w/${q}_lite.txt"
    check "${labels[$i]%% →*} against sqlite3: $(same_rows --any-order "$w/${q}_ours.txt" "$w/${q}_lite.txt")"
    [ -n "${limits[$i]}" ] && goal "${goals[$i]}$([[ $q == where_like ]] && awk -v a="$(lines "$w/${q}_lite.txt")" -v b="$(lines "$w"/dbf_ours.txt)" 'BEGIN { printf " (%.1f %% of the records)", 100 * a / b }')" "$(ratio "$ours_s" "$peer_s")" "${limits[$i]}"
    local dsql=${duck_sql[$i]}
    [[ $dsql == *COPY* ]] || dsql="COPY ($dsql)"
    duck_pair "${labels[$i]}" $long_runs \
      "$E -q $w/$q.sql -t $w/${q}_ours.txt --codepage utf-8 $w/BENCH.DBF" \
      "$dsql TO '$w/${q}_duck.txt' (HEADER false, DELIMITER '\t')" &&
      check "${labels[$i]%% →*} against DuckDB: $(same_rows --any-order "$w/${q}_ours.txt" "$w/${q}_duck.txt")"
    rm -f "$w/${q}_ours.txt" "$w/${q}_lite.txt" "$w/${q}_duck.txt"
  done

  # The first byte an edited statement writes, as seen from outside: bench/first_byte.py
  # watches an empty folder for the first byte of the file the command writes there.
  "$E" --print-sql "$w"/BENCH.DBF >"$w"/plain.sql
  measure=first
  pair "first byte written, the composed SELECT with -q, $records rec. (s to the first byte)" "sqlite3 program, native table, SELECT *" $long_runs \
    "rm -rf $w/fb; mkdir $w/fb; /usr/bin/python3 $root/bench/first_byte.py $w/fb '$E -q $w/plain.sql -t $w/fb/out.txt --codepage utf-8 $w/BENCH.DBF'" \
    "rm -rf $w/fb; mkdir $w/fb; /usr/bin/python3 $root/bench/first_byte.py $w/fb 'sqlite3 -tabs $w/big.sqlite \"SELECT * FROM t\" >$w/fb/out.txt'"
  goal "first byte of an edited statement: within 50 ms of sqlite3's first byte (difference in s)" \
    "$(awk -v a="$ours_s" -v b="$peer_s" 'BEGIN { printf "%.4f", a - b }')" 0.05
  # The same against the composed export: what the statement adds to our own start.
  pair "first byte written, the composed SELECT with -q, $records rec. (s to the first byte)" "velloran-export, the same export composed" $long_runs \
    "rm -rf $w/fb; mkdir $w/fb; /usr/bin/python3 $root/bench/first_byte.py $w/fb '$E -q $w/plain.sql -t $w/fb/out.txt --codepage utf-8 $w/BENCH.DBF'" \
    "rm -rf $w/fb; mkdir $w/fb; /usr/bin/python3 $root/bench/first_byte.py $w/fb '$E -t $w/fb/out.txt --codepage utf-8 $w/BENCH.DBF'"
  measure=wall
  rm -rf "$w"/fb
}

# Workbooks: the dBase table to .xlsx, against a libxlsxwriter program fed by a plain dBase
# reader in linear time (bench/dbf_xlsx_peer.c); both write the same sheet.
case_workbook() {
  sheet() { unzip -p "$1" xl/worksheets/sheet1.xml; }
  pair "dBase → .xlsx, $small rows × 8" "libxlsxwriter, bench/dbf_xlsx_peer.c" $short_runs \
    "rm -f $w/ours.xlsx; $E -x $w/ours.xlsx $w/SMALL.DBF" "rm -f $w/peer.xlsx; $w/dbf_xlsx_peer $w/SMALL.DBF $w/peer.xlsx"
  check "workbook of $small rows: the sheet's XML $(same_bytes <(sheet "$w"/ours.xlsx) <(sheet "$w"/peer.xlsx)) ours and the peer's"
  if ((records < kMaxSheetRows)); then
    pair "dBase → .xlsx, $records rows × 8" "libxlsxwriter, bench/dbf_xlsx_peer.c" $long_runs \
      "rm -f $w/ours.xlsx; $E -x $w/ours.xlsx $w/BENCH.DBF" "rm -f $w/peer.xlsx; $w/dbf_xlsx_peer $w/BENCH.DBF $w/peer.xlsx"
    check "workbook of $records rows: the sheet's XML $(same_bytes <(sheet "$w"/ours.xlsx) <(sheet "$w"/peer.xlsx)) ours and the peer's"
    goal ".xlsx, $records rows: at most the libxlsxwriter program's time" "$(ratio "$ours_s" "$peer_s")" 1
  fi
  rm -f "$w"/ours.xlsx "$w"/peer.xlsx
}

# 1,000 records with a 1 MB memo each, NAME and NOTE to text, against sqlite3 writing the same
# rows of a native table; our temporary spill is counted beside it.
case_memo() {
  "$w"/result_bench make-memo "$w"/MEMO.DBF 1000 1000000
  printf 'SELECT NAME, NOTE FROM "MEMO.DBF"\n' >"$w"/memo.sql
  "$E" -q "$w"/memo.sql -t "$w"/memo_load.txt "$w"/MEMO.DBF
  iconv -f CP1251 -t UTF-8 "$w"/memo_load.txt | tr -d '\r' >"$w"/memo_utf8.txt
  rm -f "$w"/memo_load.txt "$w"/memo.sqlite
  sqlite3 "$w"/memo.sqlite "CREATE TABLE t(NAME TEXT, NOTE TEXT);" ".mode tabs" ".import $w/memo_utf8.txt t"
  rm -f "$w"/memo_utf8.txt
  # Each run starts without the previous run's gigabyte of output on either side: the shell's
  # > frees the peer's pages before it writes, while we write a new file beside the old one
  # and replace it at the end, which here made fresh pages cost us a second of system time.
  pair "1,000 rec. × 1 MB memo → text (-q)" "sqlite3 program, native table" $long_runs \
    "rm -f $w/memo_ours.txt; $E -q $w/memo.sql -t $w/memo_ours.txt $w/MEMO.DBF" "rm -f $w/memo_peer.txt; sqlite3 -tabs $w/memo.sqlite 'SELECT NAME, NOTE FROM t' >$w/memo_peer.txt"
  check "1 MB memos: $(lines "$w"/memo_ours.txt) lines ours, $(lines "$w"/memo_peer.txt) sqlite3; $(same_bytes <(iconv -f CP1251 -t UTF-8 "$w"/memo_ours.txt | tr -d '\r') "$w"/memo_peer.txt) after the code page; our temporary spill $(($("$w"/result_bench spill "$w" 'SELECT NAME, NOTE FROM "MEMO.DBF"') / 1048576)) MB for the same statement in the result viewer"
  goal "memos: at most 1.5 × sqlite3" "$(ratio "$ours_s" "$peer_s")" 1.5
  goal "memos: peak memory at most 200 MB (MB)" "$(awk -v k="$ours_kb" 'BEGIN { printf "%.1f", k / 1024 }')" 200
  rm -f "$w"/memo_ours.txt "$w"/memo_peer.txt "$w"/MEMO.DBF "$w"/MEMO.DBT "$w"/memo.sqlite
}

# The result viewer's last page: the statement over every record, a seek to its last 50 rows
# and their texts (bench/result_bench.cpp); sqlite3 reads the same page of its native table
# and stores no result (less work).
case_viewer() {
  local last
  last=$(($(sqlite3 "$w"/big.sqlite 'SELECT count(*) FROM t') - 50))
  pair "result viewer: last 50 of $records rec." "sqlite3 program, LIMIT 50 OFFSET" $short_runs \
    "$w/result_bench viewer $w BENCH.DBF 50" "sqlite3 -tabs $w/big.sqlite 'SELECT * FROM t LIMIT 50 OFFSET $last'"
  check "result viewer: its stored result of SELECT * takes $(($("$w"/result_bench spill "$w" 'SELECT * FROM "BENCH.DBF"') / 1048576)) MB of temporary space"
  # Its memory (bench/result_viewer_bench.cpp): what the open viewer adds to the open query after
  # Ctrl+End and the scroll bar's thumb dragged through a hundred places and back, against a
  # grid that keeps every row it has shown, as a viewer reading forward does once scrolled to
  # the end; a result of $records rows of five columns (numbers and Cyrillic texts).
  viewer_mb() {  # --ours|--peer ROWS: the memory added, in MB
    set -o pipefail
    "$w"/result_viewer_bench "$@" | awk '{ printf "%.1f\n", ($2 - $1) / 1024 }'
  }
  export -f viewer_mb
  export w
  measure=printed
  pair "result viewer's memory, $records rows, Ctrl+End and the thumb through 100 places (MB added to the open query)" \
    "a grid that keeps every row it has shown (bench/result_viewer_bench.cpp)" $short_runs \
    "viewer_mb --ours $records" "viewer_mb --peer $records"
  measure=wall
}

# Peak memory of every export, at $small and at $records records: flat when the larger is at
# most 1.1 × the smaller (an ORDER BY holds its sort within the memory budget: shown apart).
case_memory() {
  local -a kinds=("text" "text, edited statement (-q)" "CSV" "JSON lines" "new dBase" "new Paradox" ".xlsx" "SQLite" "PostgreSQL" "text from Paradox" "text, ORDER BY NAME")
  local -a args=("-t OUT.txt --codepage 866" "-q SQL -t OUT.txt --codepage 866" "--csv OUT.csv" "--jsonl OUT.jsonl" "--dbase OUT.dbf"
    "--paradox OUT.db" "-x OUT.xlsx" "--sqlite OUT.sqlite --table t" "--postgres 'CONN' --replace --table t" "-t OUT.txt --codepage 866" "-t OUT.txt --codepage 866 -s NAME")
  local i n kb_small kb_big src a bin pg conn
  # The PostgreSQL export goes to a throw-away server of this case (bench/database_case.sh).
  pg_start
  echo "| export | peak MB, $small rec. | peak MB, $records rec. | ratio |" >"$res"/memory.md
  echo "|---|---:|---:|---:|" >>"$res"/memory.md
  for i in "${!kinds[@]}"; do
    for n in small big; do
      if [[ ${kinds[$i]} == *Paradox ]]; then src=$w/${n^^}.DB; else src=$w/${n^^}.DBF; fi
      [[ $n == big ]] && src=${src/BIG./BENCH.}
      "$E" --print-sql "$src" >"$w"/mem.sql
      a=${args[$i]//SQL/$w/mem.sql}
      a=${a//CONN/$conn}
      rm -rf "$w"/mem
      mkdir "$w"/mem
      one "$E ${a//OUT/$w/mem/out} $src" || return 1
      if [[ $n == small ]]; then kb_small=$kb; else kb_big=$kb; fi
    done
    awk -v k="${kinds[$i]}" -v a="$kb_small" -v b="$kb_big" 'BEGIN { printf "| %s | %.1f | %.1f | %.2f |\n", k, a / 1024, b / 1024, b / a }' >>"$res"/memory.md
    [[ ${kinds[$i]} == text ]] && goal "peak memory of a plain text export: at most 30 MB (MB, $records rec.)" "$(awk -v k="$kb_big" 'BEGIN { printf "%.1f", k / 1024 }')" 30
    [[ ${kinds[$i]} == *ORDER* ]] || goal "peak memory flat in the record count: ${kinds[$i]} ($records against $small rec.)" "$(ratio "$kb_big" "$kb_small")" 1.1
  done
  check "memory, PostgreSQL: $("$bin"/psql -X -A -t -d "$conn" -c 'SELECT count(*) FROM t') records in its table after the export of $records (of them live: $(lines "$w"/dbf_ours.txt))"
  pg_stop
  rm -rf "$w"/mem
}

# The ORDER BY over ten times the records (made here, loaded into DuckDB untimed).
case_order10() {
  local n=$((records * 10))
  if [ -n "$duck_reason" ]; then
    not_run "ORDER BY NAME → text, $n rec." DuckDB "not run: $duck_reason"
    duck_goals "$n" 2
    return 0
  fi
  /usr/bin/python3 bench/scan_dbase_make.py "$w"/TEN.DBF "$n"
  load_duckdb "$w"/TEN.DBF "$w"/ten.duckdb
  duck_pair "ORDER BY NAME → text, $n rec." $long_runs "$E -t $w/ten_ours.txt --codepage utf-8 -s NAME $w/TEN.DBF" \
    "COPY (SELECT * FROM t ORDER BY NAME $duck_collate) TO '$w/ten_duck.txt' (HEADER false, DELIMITER '\t')" "$w"/ten.duckdb || return 1
  check "ORDER BY against DuckDB, $n rec.: $(order_check "$w"/ten_ours.txt "$w"/ten_duck.txt)"
  duck_goals "$n" 2
  rm -f "$w"/TEN.DBF "$w"/ten.duckdb "$w"/ten_ours.txt "$w"/ten_duck.txt
}

. bench/database_case.sh
. bench/batch_case.sh
case_database() { database_case; }
case_batch() { batch_case; }

# Each case in a subshell of its own: one that fails leaves a row saying so, and the run goes on.
# (errexit holds inside the subshell only when its status is not tested on the spot.)
set +e
for c in "${cases[@]}"; do
  rm -f "$w/failure"
  (
    set -e
    case_"$c"
  )
  status=$?
  if ((status)); then
    echo "| case $c | | stopped: $(cat "$w/failure" 2>/dev/null || echo "status $status, see the run's output") | | | | |" >>"$res"/table.md
  fi
done
set -e


{
  mem=$(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo)
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
  echo "Machine: $(nproc) CPUs, $cpu, $mem RAM; $started–$(date -u '+%H:%M') UTC, load average $load_start at the start, $(cut -d' ' -f1 /proc/loadavg) at the end; commit ${VELLORAN_COMMIT:-$(git rev-parse --short HEAD)}; median of $long_runs runs ($short_runs for the smaller cases)"
  echo
  echo "| case | peer | velloran s (spread) | peer s (spread) | ratio (peer/ours) | our peak MB | peer peak MB |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  cat "$res"/table.md
  if [ -s "$res"/memory.md ]; then
    echo
    echo "### Peak memory at a tenth of the records and at all of them"
    echo
    cat "$res"/memory.md
  fi
  echo
  echo "### Goals"
  echo
  echo "Ratios are ours over the peer's (at most the limit: met), unless the goal says otherwise."
  echo
  echo "| goal | measured: ours / the peer's, unless the goal says | |"
  echo "|---|---:|---|"
  cat "$res"/goals.md
  echo
  echo "Not met in this run: $(grep -c '| not met |$' "$res"/goals.md || true) of $(lines "$res"/goals.md) goals; not measured: $(grep -c '| not measured' "$res"/goals.md || true)."
  grep -E '[|] not (met [|]$|measured)' "$res"/goals.md |
    sed -E 's/^[|] (.*) [|] ([0-9.]+) [|] not met [|]$/- \1: \2/; s/^[|] (.*) [|] [|] (not measured.*) [|]$/- \1: \2/' || true
  echo
  echo "### CPU time (user + system, median)"
  echo
  sed 's/^/- /' "$res"/cpu.md
  echo
  echo "### Checks"
  echo
  sed 's/^/- /' "$res"/checks.md
} | tee "$res"/report.md
