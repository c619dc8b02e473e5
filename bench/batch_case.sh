# The --all case of bench/run.sh (sourced there; uses its pair, check, one, $E, $w, $short_runs):
# a folder of 100 dBase tables of 100,000 records each (99,000 of them live; hard links to one
# table made by bench/scan_dbase_make.py) exported to CP866 text by one `velloran-export --all`, against the
# same 100 single-table exports run one after another, and against ogr2ogr -f CSV run per
# table, $(nproc) at a time. Memory: the peak of the largest process of
# --all over 10 and over 100 tables.
batch_case() {
  local n=100 recs=100000 jobs i
  jobs=$(nproc)
  mkdir -p "$w"/batch "$w"/batch10
  /usr/bin/python3 bench/scan_dbase_make.py "$w"/batch/T001.DBF "$recs"
  for ((i = 2; i <= n; i++)); do ln "$w"/batch/T001.DBF "$(printf '%s/batch/T%03d.DBF' "$w" "$i")"; done
  for ((i = 1; i <= 10; i++)); do ln "$w"/batch/T001.DBF "$(printf '%s/batch10/T%03d.DBF' "$w" "$i")"; done
  local all_cmd="rm -rf $w/all_out; $E --all $w/batch --to $w/all_out --text --codepage 866 >$w/all_report.txt"
  local seq_cmd="rm -rf $w/seq_out; mkdir $w/seq_out; for t in $w/batch/*.DBF; do b=\${t##*/}; $E -t $w/seq_out/\${b%.DBF}.TXT --codepage 866 \$t || exit 1; done"
  local ogrp_cmd="rm -rf $w/ogrp_out; mkdir $w/ogrp_out; ls $w/batch/*.DBF | xargs -P $jobs -I{} sh -c 'b=\$(basename {} .DBF); ogr2ogr -f CSV $w/ogrp_out/\$b.csv {}'"
  pair "--all, $n tables × $recs rec. → CP866 text" "$n single velloran-export runs, one after another" 3 "$all_cmd" "$seq_cmd"
  local all_kb=$ours_kb
  local identical=0
  for ((i = 1; i <= n; i++)); do
    cmp -s "$(printf '%s/all_out/T%03d.TXT' "$w" "$i")" "$(printf '%s/seq_out/T%03d.TXT' "$w" "$i")" && identical=$((identical + 1))
  done
  check "--all: $(grep -c 'экспортирована в' "$w"/all_report.txt) of $n tables exported, $(awk -F'\t' '{ s += $2 } END { print s }' "$w"/all_report.txt) records in all; $identical of $n files identical to the single exports'"
  pair "--all, $n tables × $recs rec. → CP866 text" "ogr2ogr -f CSV per table, $jobs at a time (xargs -P)" 3 "$all_cmd" "$ogrp_cmd"
  check "--all vs ogr2ogr: $(ls "$w"/ogrp_out | wc -l) CSV files, T050.csv with $(($(wc -l <"$w"/ogrp_out/T050.csv) - 1)) records"
  one "rm -rf $w/all10_out; $E --all $w/batch10 --to $w/all10_out --text --codepage 866"
  local all10_kb=$kb
  one "$E -t $w/one.txt --codepage 866 $w/batch/T001.DBF"
  check "$(awk -v a="$all10_kb" -v b="$all_kb" -v c="$kb" 'BEGIN { printf "--all peak memory (largest process): %.1f MB over 10 tables, %.1f MB over 100 tables; one single export %.1f MB", a / 1024, b / 1024, c / 1024 }')"
  rm -rf "$w"/all_out "$w"/seq_out "$w"/ogr_out "$w"/ogrp_out "$w"/all10_out "$w"/batch "$w"/batch10
}
