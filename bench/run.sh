#!/usr/bin/env bash
# The benchmark table: velloran-export against the tools people use for the same job, every
# pair measured in this one run, taken in turn (ours, peer, ours, ...), the median of several
# runs counting; peak memory is the maximum resident set of the process (/usr/bin/time %M).
#   bench/run.sh [RECORDS]      (default 1000000; the workbook case is always 100,000 rows)
#   bench/run.sh RECORDS database   only the database destinations (bench/database_case.sh)
# Data: a RECORDS-record Paradox table (our writer) and dBase table (bench/scan_dbase_make.py,
# byte by byte), both with alpha 30 Cyrillic text, long, number, currency, date, logical, time,
# short; and tables of RECORDS/10 records to show how memory goes with the count.
# Each case prints a check that both sides wrote the same rows.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$PWD
records=${1:-1000000}
small=$((records / 10))
wbrows=$((records < 100000 ? records : 100000))
kMaxSheetRows=1048576
long_runs=3
short_runs=5
build=build-bench

tools/deps.sh --bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELLORAN_TESTS=OFF >/dev/null
cmake --build "$build" --target velloran-export engine -j"$(nproc)" >/dev/null
export_bin=$root/$build/src/cli/velloran-export

w=$(mktemp -d)
trap 'rm -rf "$w"' EXIT
g++ -O2 -std=c++20 -fPIC -Isrc bench/scan_engine.cpp "$build"/src/engine/libengine.a "$build"/src/core/libcore.a \
  $(pkg-config --cflags --libs Qt6Core sqlite3 icu-i18n icu-uc) -o "$w"/scan_engine
gcc -O2 bench/px_text.c $(pkg-config --cflags --libs pxlib) -o "$w"/px_text
gcc -O2 bench/dbf_text.c $(pkg-config --cflags --libs shapelib 2>/dev/null || echo -lshp) -o "$w"/dbf_text
gcc -O2 bench/xlsx_text_peer.c $(pkg-config --cflags --libs pxlib xlsxwriter) -o "$w"/xlsx_text_peer
g++ -O2 -std=c++20 -fPIC -Isrc bench/result_bench.cpp "$build"/src/query/libquery.a "$build"/src/sql/libsql.a "$build"/src/engine/libengine.a "$build"/src/core/libcore.a \
  $(pkg-config --cflags --libs Qt6Core sqlite3 icu-i18n icu-uc) -o "$w"/result_bench

echo "making data: $records records (and $small, and a $wbrows-record table for the workbook)" >&2
"$w"/scan_engine --make-paradox "$w"/BENCH.DB "$records"
"$w"/scan_engine --make-paradox "$w"/SMALL.DB "$small"
"$w"/scan_engine --make-paradox "$w"/WB.DB "$wbrows"
/usr/bin/python3 bench/scan_dbase_make.py "$w"/BENCH.DBF "$records"
/usr/bin/python3 bench/scan_dbase_make.py "$w"/SMALL.DBF "$small"

# one CMD: runs CMD (a shell command line; its standard output goes to /dev/null) and sets
# secs (wall clock), cpu (user + system seconds) and kb (peak resident set).
one() {
  local t0=$EPOCHREALTIME
  if ! /usr/bin/time -f '%M %U %S' -o "$w/time" bash -c "$1" >/dev/null 2>"$w/err"; then
    echo "failed: $1" >&2
    cat "$w/err" >&2
    exit 1
  fi
  secs=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
  read -r kb cpu < <(tail -1 "$w/time" | awk '{ printf "%d %.2f\n", $1, $2 + $3 }')
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

spread() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.2f–%.2f", lo, hi }'; }

rows=()
cpus=()
# pair LABEL PEER RUNS OURS_CMD PEER_CMD: measures both in turn and adds a row to the table:
# the medians, the spread (fastest–slowest run) of each side, the ratio of the medians, and
# the peak memory. With measure=cpu the seconds are CPU time (user + system), else wall time.
measure=wall
pair() {
  local label=$1 peer=$2 runs=$3 ours_cmd=$4 peer_cmd=$5 i
  local -a os=() ps=() oc=() pc=()
  local om=0 pm=0
  echo "running: $label / $peer ($runs runs each)" >&2
  for ((i = 0; i < runs; i++)); do
    one "$ours_cmd"; os+=("$secs"); oc+=("$cpu"); ((kb > om)) && om=$kb
    one "$peer_cmd"; ps+=("$secs"); pc+=("$cpu"); ((kb > pm)) && pm=$kb
  done
  if [[ $measure == cpu ]]; then os=("${oc[@]}"); ps=("${pc[@]}"); fi
  ours_s=$(median "${os[@]}")
  peer_s=$(median "${ps[@]}")
  ours_kb=$om
  peer_kb=$pm
  rows+=("$(awk -v l="$label" -v p="$peer" -v a="$ours_s" -v b="$peer_s" -v sa="$(spread "${os[@]}")" \
    -v sb="$(spread "${ps[@]}")" -v ka="$om" -v kb="$pm" \
    'BEGIN { printf "| %s | %s | %.2f (%s) | %.2f (%s) | %.2f | %.1f | %.1f |", l, p, a, sa, b, sb, b / a, ka / 1024, kb / 1024 }')")
  cpus+=("$label: velloran $(median "${oc[@]}") s, peer $(median "${pc[@]}") s")
}

checks=()
check() { checks+=("$1"); }

# The table of every pair measured, the CPU times and the checks.
report() {
  mem=$(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo)
  cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
  echo
  echo "Machine: $(nproc) CPUs, $cpu, $mem RAM; $(date -u '+%Y-%m-%d %H:%M UTC'); median of $long_runs runs ($short_runs for the smaller cases)"
  echo
  echo "| case | peer | velloran s (spread) | peer s (spread) | ratio (peer/ours) | our peak MB | peer peak MB |"
  echo "|---|---|---:|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "CPU time (user + system, median):"
  printf -- '- %s\n' "${cpus[@]}"
  echo
  echo "Checks:"
  printf -- '- %s\n' "${checks[@]}"
}
lines() { wc -l <"$1" | tr -d ' '; }
same_bytes() { cmp -s "$1" "$2" && echo "identical bytes" || echo "bytes differ"; }
# differing_columns A B: the tab-separated columns (from 1) in which two texts differ.
differing_columns() {
  local k out=""
  for ((k = 1; k <= $(head -1 "$1" | awk -F'\t' '{ print NF }'); k++)); do
    cmp -s <(cut -f"$k" "$1") <(cut -f"$k" "$2") || out+=" $k"
  done
  echo "${out:- none}"
}

E=$export_bin
. bench/database_case.sh
if [[ ${2:-} == database ]]; then
  database_case
  report
  exit
fi

# Paradox to CP866 text
pair "Paradox → CP866 text, $records rec." "pxlib, bench/px_text.c (PX_get_record: quadratic)" $long_runs \
  "$E -t $w/px_ours.txt --codepage 866 $w/BENCH.DB" "$w/px_text $w/BENCH.DB $w/px_peer.txt 866"
check "Paradox text: $(lines "$w"/px_ours.txt) lines ours, $(lines "$w"/px_peer.txt) px_text; $(same_bytes "$w"/px_ours.txt "$w"/px_peer.txt)"
px_big_kb=$ours_kb
px_big_peer_s=$peer_s
px_big_ours_s=$ours_s
pair "Paradox → CP866 text, $small rec." "pxlib, bench/px_text.c" $short_runs \
  "$E -t $w/pxs_ours.txt --codepage 866 $w/SMALL.DB" "$w/px_text $w/SMALL.DB $w/pxs_peer.txt 866"
px_small_kb=$ours_kb
px_small_peer_s=$peer_s
# pxlib's PX_get_record finds each record from the start of the table, so its time grows with
# the square of the count: the two rows side by side show by how much.

check "$(awk -v a="$px_small_peer_s" -v b="$px_big_peer_s" -v c="$px_big_ours_s" -v s="$small" -v r="$records" \
  'BEGIN { printf "pxlib peer: %.2f s for %d records, %.2f s for %d (x%.1f for x%.0f the records: PX_get_record is quadratic); ours %.2f s", a, s, b, r, b / a, r / s, c }')"

# dBase to CP866 text
pair "dBase → CP866 text, $records rec." "shapelib, bench/dbf_text.c" $long_runs \
  "$E -t $w/dbf_ours.txt --codepage 866 $w/BENCH.DBF" "$w/dbf_text $w/BENCH.DBF $w/dbf_peer.txt"
check "dBase text: $(lines "$w"/dbf_ours.txt) lines ours, $(lines "$w"/dbf_peer.txt) dbf_text; $(same_bytes "$w"/dbf_ours.txt "$w"/dbf_peer.txt)"
# The same export pinned to one core, by CPU time: no help from a second core on either side.
core=$(taskset -pc $$ | awk -F': ' '{ split($2, a, /[,-]/); print a[1] }')
measure=cpu
pair "dBase → CP866 text, $records rec., one core (CPU s)" "shapelib, bench/dbf_text.c" $long_runs \
  "taskset -c $core $E -t $w/dbf1_ours.txt --codepage 866 $w/BENCH.DBF" "taskset -c $core $w/dbf_text $w/BENCH.DBF $w/dbf1_peer.txt"
measure=wall
single_ours_s=$ours_s
single_peer_s=$peer_s
check "one core: $(same_bytes "$w"/dbf1_ours.txt "$w"/dbf1_peer.txt); CPU time ours $(awk -v a="$single_ours_s" -v b="$single_peer_s" 'BEGIN { printf "%.2f of shapelib'"'"'s", a / b }')"
rm -f "$w"/dbf1_ours.txt "$w"/dbf1_peer.txt
# The edited statement of the same export (-q) goes through SQLite and the stored result.
"$E" --print-sql "$w"/BENCH.DBF >"$w"/plain.sql
pair "dBase → CP866 text, $records rec., as an edited statement (-q)" "shapelib, bench/dbf_text.c" $long_runs \
  "$E -q $w/plain.sql -t $w/dbfq_ours.txt --codepage 866 $w/BENCH.DBF" "$w/dbf_text $w/BENCH.DBF $w/dbf_peer.txt"
check "edited statement: $(same_bytes "$w"/dbfq_ours.txt "$w"/dbf_peer.txt) with shapelib's text; its temporary spill $(( $("$w"/result_bench spill "$w" "$(tr '\n' ' ' <"$w"/plain.sql)") / 1048576 )) MB (unlinked at once; the composed statement spills nothing)"
rm -f "$w"/dbfq_ours.txt
pair "dBase → text, $records rec." "ogr2ogr -f CSV" $long_runs \
  "$E -t $w/dbf_ours.txt --codepage 866 $w/BENCH.DBF" "rm -f $w/ogr.csv; ogr2ogr -f CSV $w/ogr.csv $w/BENCH.DBF"
check "dBase text: ogr2ogr CSV has $(($(lines "$w"/ogr.csv) - 1)) records (plus its header line)"

# ORDER BY a text field, against sqlite3 over a native table of the same rows (loaded untimed,
# from our text export, with decimal points for the numbers).
load_sqlite() {  # TEXT DB
  iconv -f CP866 -t UTF-8 "$1" | tr -d '\r' | sed 's/,/./g' >"$w/load.txt"
  sqlite3 "$2" "CREATE TABLE t(NAME TEXT, LNG INTEGER, NUM REAL, MONEY REAL, DAY TEXT, FLAG TEXT, CLOCK TEXT, SHORT INTEGER);" \
    ".mode tabs" ".import $w/load.txt t"
}
load_sqlite "$w"/dbf_ours.txt "$w"/big.sqlite
"$E" -t "$w"/dbfs_ours.txt --codepage 866 "$w"/SMALL.DBF
load_sqlite "$w"/dbfs_ours.txt "$w"/small.sqlite
order_check() {  # OURS SQLITE_OUT
  cut -f1 "$1" | iconv -f CP866 -t UTF-8 >"$w/names_ours"
  cut -f1 "$2" >"$w/names_peer"
  echo "$(lines "$1") lines ours, $(lines "$2") sqlite3; sort key column $(cmp -s "$w/names_ours" "$w/names_peer" && echo "in the same order" || echo "in a different order")"
}
pair "ORDER BY NAME → text, $records rec." "sqlite3 program, native table" $long_runs \
  "$E -t $w/ord_ours.txt --codepage 866 -s NAME $w/BENCH.DBF" "sqlite3 -tabs $w/big.sqlite 'SELECT * FROM t ORDER BY NAME' >$w/ord_peer.txt"
check "ORDER BY: $(order_check "$w"/ord_ours.txt "$w"/ord_peer.txt); the rows are put in order in memory, no temporary spill"
order_big_kb=$ours_kb
pair "ORDER BY NAME → text, $small rec." "sqlite3 program, native table" $short_runs \
  "$E -t $w/ords_ours.txt --codepage 866 -s NAME $w/SMALL.DBF" "sqlite3 -tabs $w/small.sqlite 'SELECT * FROM t ORDER BY NAME' >$w/ords_peer.txt"
order_small_kb=$ours_kb

# An equality join of the big dBase table with one of 10,000 records on SHORT (the keys table
# made by the same maker; a blank SHORT is null on both sides), against the sqlite3 program
# over native tables of the same rows. Rows compared as sets: the two plans give them in
# different orders.
join_case() {
  /usr/bin/python3 bench/scan_dbase_make.py "$w"/KEYS.DBF 10000
  "$E" -t "$w"/keys_ours.txt --codepage 866 "$w"/KEYS.DBF
  load_sqlite "$w"/keys_ours.txt "$w"/join_keys.sqlite
  cp "$w"/big.sqlite "$w"/join_big.sqlite
  for db in join_big join_keys; do sqlite3 "$w/$db.sqlite" "UPDATE t SET SHORT = NULL WHERE SHORT = ''"; done
  echo 'SELECT a."NAME", b."CLOCK" FROM "BENCH.DBF" a JOIN "KEYS.DBF" b ON a."SHORT" = b."SHORT"' >"$w"/join.sql
  pair "equality join $records × 10000 rec. → text" "sqlite3 program, native tables" $long_runs \
    "$E -q $w/join.sql -t $w/join_ours.txt --codepage 866 $w/BENCH.DBF" \
    "sqlite3 -tabs $w/join_big.sqlite \"ATTACH '$w/join_keys.sqlite' AS k; SELECT a.NAME, b.CLOCK FROM t a JOIN k.t b ON a.SHORT = b.SHORT\" >$w/join_peer.txt"
  iconv -f CP866 -t UTF-8 "$w"/join_ours.txt | tr -d '\r' | sort >"$w"/join_ours.sorted
  sort "$w"/join_peer.txt >"$w"/join_peer.sorted
  check "join: $(lines "$w"/join_ours.txt) rows ours, $(lines "$w"/join_peer.txt) sqlite3; $(cmp -s "$w"/join_ours.sorted "$w"/join_peer.sorted && echo "the same rows" || echo "different rows")"
}
join_case

# dBase to a new dBase table
pair "dBase → new dBase, $records rec." "ogr2ogr (Shapefile driver, .dbf only)" $long_runs \
  "rm -f $w/new_ours.dbf; $E --dbase $w/new_ours.dbf $w/BENCH.DBF" \
  "rm -f $w/new_ogr.dbf $w/new_ogr.cpg; ogr2ogr -f 'ESRI Shapefile' -lco ENCODING=CP866 $w/new_ogr.dbf $w/BENCH.DBF"
"$w"/dbf_text "$w"/new_ours.dbf "$w"/new_ours.txt
"$w"/dbf_text "$w"/new_ogr.dbf "$w"/new_ogr.txt
check "new dBase, read back by shapelib, columns that differ from the source's: ours$(differing_columns "$w"/new_ours.txt "$w"/dbf_peer.txt), ogr2ogr's$(differing_columns "$w"/new_ogr.txt "$w"/dbf_peer.txt) (ogr2ogr writes a logical as C(1) T/F)"

# A workbook of 100,000 rows by 8 columns
pair "Paradox → .xlsx, $wbrows rows × 8" "libxlsxwriter, bench/xlsx_text_peer.c" $short_runs \
  "rm -f $w/ours.xlsx; $E -x $w/ours.xlsx $w/WB.DB" "rm -f $w/peer.xlsx; $w/xlsx_text_peer $w/WB.DB $w/peer.xlsx"
cells() { unzip -p "$1" xl/worksheets/sheet1.xml | grep -o '<c ' | wc -l | tr -d ' '; }
check "workbook: $(cells "$w"/ours.xlsx) cells ours, $(cells "$w"/peer.xlsx) libxlsxwriter peer"
# The largest sheet a workbook holds nearly: the rows stream to libxlsxwriter as they are
# filled, so memory stays flat (the sheet waits in libxlsxwriter's temporary file meanwhile).
if ((records < kMaxSheetRows)); then
  pair "Paradox → .xlsx, $records rows × 8" "libxlsxwriter, bench/xlsx_text_peer.c" 3 \
    "rm -f $w/big_ours.xlsx; $E -x $w/big_ours.xlsx $w/BENCH.DB" "rm -f $w/big_peer.xlsx; $w/xlsx_text_peer $w/BENCH.DB $w/big_peer.xlsx"
  check "workbook of $records rows: $(cells "$w"/big_ours.xlsx) cells ours, $(cells "$w"/big_peer.xlsx) libxlsxwriter peer; the peer reads through pxlib (quadratic, see above)"
  rm -f "$w"/big_ours.xlsx "$w"/big_peer.xlsx
fi

# The stored query result (bench/result_bench.cpp). The result viewer's last page: the
# statement over every record, a seek to its last 50 rows and their texts; the peer, sqlite3,
# reads the same page of its native table and stores no result (less work). Then 1,000 records
# with a 1 MB memo each, NAME and NOTE to text, against sqlite3 writing the same rows of a
# native table; our temporary spill is counted beside it.
"$w"/result_bench make-memo "$w"/MEMO.DBF 1000 1000000
printf 'SELECT NAME, NOTE FROM "MEMO.DBF"\n' >"$w"/memo.sql
"$E" -q "$w"/memo.sql -t "$w"/memo_load.txt "$w"/MEMO.DBF
iconv -f CP1251 -t UTF-8 "$w"/memo_load.txt | tr -d '\r' >"$w"/memo_utf8.txt
rm -f "$w"/memo_load.txt
sqlite3 "$w"/memo.sqlite "CREATE TABLE t(NAME TEXT, NOTE TEXT);" ".mode tabs" ".import $w/memo_utf8.txt t"
rm -f "$w"/memo_utf8.txt
last=$(($(sqlite3 "$w"/big.sqlite 'SELECT count(*) FROM t') - 50))
pair "result viewer: last 50 of $records rec." "sqlite3 program, LIMIT 50 OFFSET" $short_runs \
  "$w/result_bench viewer $w BENCH.DBF 50" "sqlite3 -tabs $w/big.sqlite 'SELECT * FROM t LIMIT 50 OFFSET $last'"
pair "1,000 rec. × 1 MB memo → text (-q)" "sqlite3 program, native table" $long_runs \
  "$E -q $w/memo.sql -t $w/memo_ours.txt $w/MEMO.DBF" "sqlite3 -tabs $w/memo.sqlite 'SELECT NAME, NOTE FROM t' >$w/memo_peer.txt"
check "1 MB memos: $(lines "$w"/memo_ours.txt) lines ours, $(lines "$w"/memo_peer.txt) sqlite3; $(same_bytes <(iconv -f CP1251 -t UTF-8 "$w"/memo_ours.txt | tr -d '\r') "$w"/memo_peer.txt); our temporary spill $(( $("$w"/result_bench spill "$w" 'SELECT NAME, NOTE FROM "MEMO.DBF"') / 1048576 )) MB (unlinked at once), of the viewer's result $(( $("$w"/result_bench spill "$w" 'SELECT * FROM "BENCH.DBF"') / 1048576 )) MB"
rm -f "$w"/memo_ours.txt "$w"/memo_peer.txt "$w"/MEMO.DBT "$w"/memo.sqlite

# SQLite and PostgreSQL (bench/database_case.sh)
database_case

# Whole folders: velloran-export --all (bench/batch_case.sh)
. bench/batch_case.sh
batch_case

check "$(awk -v a="$px_small_kb" -v b="$px_big_kb" -v c="$order_small_kb" -v d="$order_big_kb" -v s="$small" -v r="$records" \
  'BEGIN { printf "velloran-export peak memory, text export: %.1f MB at %d, %.1f MB at %d records (x%.2f); with ORDER BY: %.1f MB, %.1f MB (x%.2f)", a / 1024, s, b / 1024, r, b / a, c / 1024, d / 1024, d / c }')"

report
