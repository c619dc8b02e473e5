// The DuckDB peer of bench/run.sh, through DuckDB's own Node.js package (@duckdb/node-api,
// installed for the benchmark only into the folder given as NODE_PATH):
//   node bench/duckdb_peer.mjs DATABASE load CSV   a table t of the CSV velloran-export --csv
//                                                  wrote of the benchmark's dBase table
//   node bench/duckdb_peer.mjs DATABASE run FILE   runs the SQL in FILE (a statement, or several
//                                                  separated by semicolons) and prints the
//                                                  seconds it took inside this process
//   node bench/duckdb_peer.mjs :memory: check      prints whether ICU's Russian collation is
//                                                  built in ("ru" or the reason it is not),
//                                                  then DuckDB's threads and memory limit
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.resolve(process.env.NODE_PATH ?? '.', 'x.js'));
const { DuckDBInstance } = require('@duckdb/node-api');

const [database, command, argument] = process.argv.slice(2);
const columns = `{'NAME': 'VARCHAR', 'LNG': 'BIGINT', 'NUM': 'DOUBLE', 'MONEY': 'DECIMAL(12,2)',
  'DAY': 'DATE', 'FLAG': 'BOOLEAN', 'CLOCK': 'VARCHAR', 'SHORT': 'INTEGER'}`;
const quoted = (text) => `'${text.replaceAll("'", "''")}'`;

const instance = await DuckDBInstance.create(database,
  command === 'run' ? { access_mode: 'READ_ONLY' } : {});
const connection = await instance.connect();
if (command === 'load') {
  await connection.run(`CREATE OR REPLACE TABLE t AS SELECT * FROM read_csv(${quoted(argument)},
    header = true, delim = ',', quote = '"', columns = ${columns}, dateformat = '%Y-%m-%d')`);
} else if (command === 'run') {
  const sql = readFileSync(argument, 'utf8');
  const start = performance.now();
  await connection.run(sql);
  console.log(((performance.now() - start) / 1000).toFixed(4));
} else if (command === 'check') {
  try {
    const reader = await connection.runAndReadAll(
      "SELECT string_agg(x, ' ' ORDER BY x COLLATE ru) FROM (VALUES ('Ель'), ('ёж'), ('еж')) v(x)");
    const order = reader.getRows()[0][0];
    console.log(order === 'еж ёж Ель' ? 'ru' : `COLLATE ru gives another order: ${order}`);
  } catch (error) {
    console.log(`no COLLATE ru: ${error.message.split('\n')[0]}`);
  }
  const settings = await connection.runAndReadAll(
    "SELECT current_setting('threads'), current_setting('memory_limit')");
  const [threads, memory] = settings.getRows()[0];
  console.log(`${threads} threads, memory limit ${memory}`);
} else {
  console.error('usage: duckdb_peer.mjs DATABASE load CSV | run FILE | check');
  process.exit(2);
}
connection.closeSync();
instance.closeSync();
