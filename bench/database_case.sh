# The database case of bench/run.sh (sourced there and run in a subshell; uses its pair, check,
# goal, one, $E, $w, $records, $long_runs): the dBase table of $records records into a SQLite
# file and into a PostgreSQL server started here for the purpose (a throw-away cluster on a
# Unix socket, as the `postgres` user when run as root, since initdb refuses root: pg_start,
# which the memory case uses too), against
# ogr2ogr into the same file format and the same server, and for SQLite also against the
# sqlite3 program's .import of our own CSV of the table (the CSV itself made untimed). Each
# check compares what both sides put in: the record count and the sum of the money column.
# pg_start: a throw-away PostgreSQL server for the rest of the calling subshell (it stops when
# that ends, or at pg_stop), with an empty database bench; sets bin (the server's programs)
# and conn (the connection string to give velloran-export --postgres and psql).
pg_start() {
  bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
  # A folder of its own: $w is private to this user, the server may run as another.
  pg=$(mktemp -d)
  as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
  [ "$(id -u)" -eq 0 ] && chown postgres "$pg"
  as_pg "$bin"/initdb -D "$pg"/data -U bench --auth=trust -E UTF8 --locale=C.UTF-8 --no-sync >/dev/null
  as_pg "$bin"/pg_ctl -D "$pg"/data -l "$pg"/log -w -t 3600 \
    -o "-c listen_addresses='' -k $pg -c fsync=off -c synchronous_commit=off" start >/dev/null
  # bench/run.sh runs each case in a subshell of its own: the server stops when it ends.
  trap 'as_pg "$bin"/pg_ctl -D "$pg"/data -m immediate stop >/dev/null 2>&1; rm -rf "$pg"' EXIT
  "$bin"/psql -X -q -d "host=$pg dbname=postgres user=bench" -c 'CREATE DATABASE bench'
  conn="host=$pg dbname=bench user=bench"
}
pg_stop() {
  as_pg "$bin"/pg_ctl -D "$pg"/data -m fast -w stop >/dev/null
  rm -rf "$pg"
  trap - EXIT
}

database_case() {
  local bin pg conn
  pg_start
  sq() { sqlite3 "$1" "SELECT count(*), printf('%.2f', sum(\"MONEY\")) FROM $2"; }
  # ogr2ogr gives the columns lower-case names.
  pq() { "$bin"/psql -X -A -t -d "$conn" -c "SELECT count(*), sum($2) FROM $1" | tr '|' ' '; }

  pair "dBase → SQLite, $records rec." "ogr2ogr -f SQLite" $long_runs \
    "rm -f $w/ours.sqlite; $E --sqlite $w/ours.sqlite --table t $w/BENCH.DBF" \
    "rm -f $w/ogr.sqlite; ogr2ogr -f SQLite $w/ogr.sqlite $w/BENCH.DBF -nln t"
  goal "dBase → SQLite: at most ogr2ogr's time" "$(ratio "$ours_s" "$peer_s")" 1
  check "SQLite: records and money sum ours $(sq "$w"/ours.sqlite t | tr '|' ' '), ogr2ogr $(sq "$w"/ogr.sqlite t | tr '|' ' ')"
  "$E" --csv "$w"/bench.csv "$w"/BENCH.DBF
  pair "dBase → SQLite, $records rec." "sqlite3 .import --csv of our CSV" $long_runs \
    "rm -f $w/ours.sqlite; $E --sqlite $w/ours.sqlite --table t $w/BENCH.DBF" \
    "rm -f $w/imp.sqlite; sqlite3 $w/imp.sqlite '.import --csv $w/bench.csv t'"
  goal "dBase → SQLite: at most the time of sqlite3's .import of our CSV" "$(ratio "$ours_s" "$peer_s")" 1
  check "sqlite3 .import: records and money sum $(sq "$w"/imp.sqlite t | tr '|' ' ') (every column TEXT: the sum reads the texts as numbers)"
  rm -f "$w"/bench.csv "$w"/ogr.sqlite "$w"/imp.sqlite

  pair "dBase → PostgreSQL, $records rec." "ogr2ogr -f PostgreSQL (COPY)" $long_runs \
    "$E --postgres '$conn' --replace --table ours $w/BENCH.DBF" \
    "ogr2ogr -f PostgreSQL PG:'$conn' $w/BENCH.DBF -nln peer -overwrite"
  goal "dBase → PostgreSQL: at most ogr2ogr's time" "$(ratio "$ours_s" "$peer_s")" 1
  check "PostgreSQL: records and money sum ours $(pq ours '"MONEY"'), ogr2ogr $(pq peer money); types ours $("$bin"/psql -X -A -t -d "$conn" -c "SELECT string_agg(format_type(atttypid, atttypmod), ', ' ORDER BY attnum) FROM pg_attribute WHERE attrelid = 'ours'::regclass AND attnum > 0")"
  pg_stop
}
