// velloran-export --with-deleted: a dBase table's deleted records come out beside the live ones,
// behind a first column telling them, in every destination; dbfread (which reads both kinds)
// is the oracle for every value. A Paradox table keeps none and says so; a statement refuses.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "cli/CliSupport.h"
#include "common/Support.h"

using namespace testing_support;
using cli_test::exporter;

namespace {

// A field of the table is itself named DELETED, so the flag's column is DELETED1. Records 2, 3
// and 5 are deleted, the last record among them.
void makeTable(const QString& path) {
    // Python counts rows from 0, so deleting t[1], t[2] and t[4] marks records 2, 3 and 5. The
    // rows carry awkward values on both sides: a deleted one holds quotes and a line feed inside
    // the memo, and record 3 has no logical, number or date at all. A row changed here needs no
    // change in the tests that compare through dbfread, since they read the expected values from
    // this same table.
    const ProcessResult r = python(
        "import dbf, datetime, sys\n"
        "t = dbf.Table(sys.argv[1], 'NAME C(20); DELETED L; QTY N(10,0); AMT N(12,2); D D; "
        "NOTE M', codepage='cp1251')\n"
        "t.open(dbf.READ_WRITE)\n"
        "rows = [('Иванов', True, 1234567890, 146.17, datetime.date(2024, 3, 1), 'первая'),\n"
        "        ('Пётр; \"П\"', False, -5, -0.5, datetime.date(1999, 12, 31), 'удалена\\nс LF'),\n"
        "        ('Ёж', None, None, None, None, ''),\n"
        "        ('Сидор', True, 7, 1000000.01, datetime.date(2000, 2, 29), 'живая'),\n"
        "        ('Последняя', False, 0, 2.25, datetime.date(2024, 1, 2), 'удалена тоже')]\n"
        "for row in rows: t.append(row)\n"
        "for i in (1, 2, 4): dbf.delete(t[i])\n"
        "t.close()\n",
        {path});
    // A failed ASSERT leaves only this helper: the calling test goes on, and its later failures
    // then come from the missing or partial table.
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// Compares the export with dbfread's records: the flagged ones with DBF.deleted, the others with
// the live records, each in file order, every value. Prints "ok" or what differs.
const char* kOracle = R"PY(
import csv, json, sqlite3
table, kind, out = sys.argv[1:4]
fields = sys.argv[4].split(',')
src = t
want = {True: [dict(r) for r in src.deleted], False: [dict(r) for r in src]}
def norm(v):
    if isinstance(v, (datetime.date,)): return v.isoformat()
    if isinstance(v, float) and v == int(v): return int(v)
    return None if v == '' else v
rows = []
if kind == 'csv':
    with open(out, newline='', encoding='utf-8') as f:
        r = csv.reader(f)
        head = next(r)
        for line in r:
            rows.append(dict(zip(head, line)))
    def typed(k, v):
        if v == '': return None
        if v in ('true', 'false'): return v == 'true'
        try: return norm(float(v))
        except ValueError: return v
    rows = [{k: typed(k, v) for k, v in row.items()} for row in rows]
elif kind == 'jsonl':
    with open(out, encoding='utf-8') as f:
        rows = [json.loads(l) for l in f]
    head = list(rows[0].keys())
elif kind == 'dbf':
    t = dbfread.DBF(out, encoding='cp1251')
    head = t.field_names
    rows = [dict(r) for r in t]
    assert not list(t.deleted), 'the new table has deleted records'
elif kind == 'sqlite':
    c = sqlite3.connect(out)
    name = [r[0] for r in c.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    cur = c.execute('SELECT * FROM "%s" ORDER BY rowid' % name[0])
    head = [d[0] for d in cur.description]
    rows = [dict(zip(head, r)) for r in cur]
    rows = [{k: (bool(v) if k.startswith('DELETED') and v is not None else v) for k, v in r.items()} for r in rows]
if head != ['DELETED1'] + fields:
    print('header', head); sys.exit(0)
got = {True: [], False: []}
for row in rows:
    flag = row['DELETED1']
    got[flag].append({k: norm(row[k]) for k in fields})
for flag in (True, False):
    exp = [{k: norm(r[k]) for k in fields} for r in want[flag]]
    mine = got[flag]
    if len(sys.argv) > 5:  # sorted: the order is the sort's
        mine, exp = sorted(map(repr, mine)), sorted(map(repr, exp))
    if mine != exp:
        print('deleted' if flag else 'live', got[flag], '!=', exp); sys.exit(0)
print('ok')
)PY";

// The oracle over the source table (the first argument) and the other arguments.
ProcessResult oracleCheck(const QStringList& args) {
    // The first argument is the table the helper opens as t; the rest follow it as sys.argv[2]
    // onwards: kind, output file, field list and an optional fifth that makes the comparison
    // ignore order. The script takes t, sys, datetime and dbfread as already defined. It turns
    // empty strings into None on both sides, so an empty value and a null one count as equal.
    return testing_support::dbfread(args.first(), kOracle, "encoding='cp1251'", args.mid(1));
}

// One run of the exporter and what the oracle needs to judge its output.
struct Case {
    const char* name;
    QStringList options;  // OUT is the output file
    // Picks the branch of kOracle that reads the output back: csv, jsonl or dbf in this table.
    const char* kind;
    // Names joined by commas without blanks, in output order and without the flag: the oracle puts
    // DELETED1 before them and wants exactly that header.
    const char* fields;
};

TEST(WithDeleted, EveryDestinationHasTheDeletedRecordsWithTheirFlag) {
    QTemporaryDir dir;
    const QString table = dir.filePath("del.dbf");
    makeTable(table);
    // With -f QTY,NAME the flag is not asked for, yet the oracle still expects DELETED1 in front
    // of the two fields.
    const QList<Case> cases = {
        {"csv", {"--csv", "OUT.csv"}, "csv", "NAME,DELETED,QTY,AMT,D,NOTE"},
        {"jsonl", {"--jsonl", "OUT.jsonl"}, "jsonl", "NAME,DELETED,QTY,AMT,D,NOTE"},
        {"text as csv", {"-t", "OUT.csv", "--csv"}, "csv", "NAME,DELETED,QTY,AMT,D,NOTE"},
        {"fields, sorted",
         {"-f", "QTY,NAME", "--sort", "QTY", "--desc", "--csv", "OUT.csv"},
         "csv",
         "QTY,NAME"},
        {"flag chosen", {"-f", "NAME,DELETED1", "--jsonl", "OUT.jsonl"}, "jsonl", "NAME"},
        {"dbase", {"--dbase", "OUT.dbf"}, "dbf", "NAME,DELETED,QTY,AMT,D,NOTE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args = {table, "--with-deleted"};
        QString out;
        // An option starting with OUT becomes a path named after the case, keeping the extension:
        // "text as csv" with OUT.csv gives text_as_csv.csv. Different names keep one case from
        // reading a file that an earlier one left in the shared directory.
        for (const QString& o : c.options) {
            if (o.startsWith("OUT")) {
                out = dir.filePath(QString(c.name).replace(' ', '_') + o.mid(3));
                args << out;
            } else {
                args << o;
            }
        }
        const ProcessResult r = run(exporter(), args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QString fields = c.fields;
        // A flag chosen by name keeps its place: the fields after it are the table's.
        if (QString(c.name) == "flag chosen") {
            // The oracle would reject this header, as it wants the flag first, so the check is
            // made here: a dict from json.loads keeps the order of the line's keys, and the first
            // one must be NAME.
            const ProcessResult o = python(
                "import json, sys\n"
                "print(next(iter(json.loads(open(sys.argv[1], encoding='utf-8').readline()))))\n",
                {out});
            EXPECT_EQ(o.out.trimmed(), "NAME");
            continue;
        }
        QStringList oracle = {table, c.kind, out, fields};
        // Only the presence of this extra argument matters. Source records come in file order and
        // the output in order of QTY, so both lists are sorted before comparing: this case proves
        // values and flags, not the order of the sort.
        if (c.options.contains("--sort")) oracle << "sorted";
        const ProcessResult check = oracleCheck(oracle);
        // The script exits with 0 on a mismatch too, so the verdict is the printed text. If it
        // raises an exception, "ok" is never reached and the traceback shows up in err.
        EXPECT_EQ(check.out.trimmed(), "ok") << check.out.toStdString() << check.err.toStdString();
    }
}

TEST(WithDeleted, AllExportsTheDeletedRecordsOfEveryTable) {
    QTemporaryDir dir;
    QDir(dir.path()).mkdir("src");
    QDir(dir.path()).mkdir("out");
    makeTable(dir.filePath("src/del.dbf"));
    // The output's name comes from the table's: src/del.dbf becomes out/del.csv.
    const ProcessResult r = run(exporter(), {"--all", dir.filePath("src"), "--to",
                                             dir.filePath("out"), "--csv", "--with-deleted"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const ProcessResult check =
        oracleCheck({dir.filePath("src/del.dbf"), "csv", dir.filePath("out/del.csv"),
                     "NAME,DELETED,QTY,AMT,D,NOTE"});
    EXPECT_EQ(check.out.trimmed(), "ok") << check.out.toStdString() << check.err.toStdString();
}

TEST(WithDeleted, ParadoxTableSaysItKeepsNoDeletedRecords) {
    QTemporaryDir dir;
    const QString sample = sourcePath("samples/CLIENTS.DB");
    const QString with = dir.filePath("with.csv"), without = dir.filePath("without.csv");
    const ProcessResult r = run(exporter(), {sample, "--csv", with, "--with-deleted"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(
        QString::fromUtf8(r.err).contains("удалённые записи таблицы Paradox не восстановить"))
        << r.err.toStdString();
    // A run without the option gives the reference: equal bytes mean that no flag column was added
    // and no value changed. The notice goes to stderr alone, and the exit code stays 0.
    ASSERT_EQ(run(exporter(), {sample, "--csv", without}).exitCode, 0);
    EXPECT_EQ(readFile(with), readFile(without));
}

TEST(WithDeleted, StatementIsRefused) {
    QTemporaryDir dir;
    const QString table = dir.filePath("del.dbf");
    makeTable(table);
    // The statement names a table that exists beside it, so the refusal cannot be put down to a
    // missing file.
    writeFile(dir.filePath("q.sql"), "SELECT * FROM \"del.dbf\"");
    const QString out = dir.filePath("out.csv");
    const ProcessResult r =
        run(exporter(), {table, "--with-deleted", "-q", dir.filePath("q.sql"), "--csv", out});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains("--with-deleted не сочетается с --sql"));
    // A refused command must leave no output file behind.
    EXPECT_FALSE(QFile::exists(out));
}

}  // namespace

namespace {

// A deleted record's value gets the checks a live one gets: a number that is not whole is
// reported with its field and record, and --strict refuses the table for it; without
// --with-deleted the deleted record is not read at all.
TEST(WithDeleted, DeletedRecordsAreCheckedAsLiveOnesAre) {
    QTemporaryDir dir;
    const QString table = dir.filePath("bad.dbf");
    // The damage is done to the closed file's bytes. Bytes 8 to 11 of a dBase header hold the
    // header and record lengths, little-endian. A record here is 1 + 20 + 6 = 27 bytes, so header
    // + 27 is the start of record 2, and 21 more skip its deletion mark and NAME to reach QTY. Six
    // bytes replace six, so nothing after them moves.
    const ProcessResult made = python(
        "import dbf, struct, sys\n"
        "t = dbf.Table(sys.argv[1], 'NAME C(20); QTY N(6,0)', codepage='cp1251')\n"
        "t.open(dbf.READ_WRITE)\n"
        "for row in [('a', 1), ('b', 2), ('c', 3)]: t.append(row)\n"
        "dbf.delete(t[1])\n"
        "t.close()\n"
        "b = bytearray(open(sys.argv[1], 'rb').read())\n"
        "header, length = struct.unpack('<HH', b[8:12])\n"
        "at = header + length + 21\n"
        "b[at:at + 6] = b'  12ab'\n"
        "open(sys.argv[1], 'wb').write(b)\n",
        {table});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();

    const ProcessResult with = run(exporter(), {table, "--with-deleted", "--csv", "-"});
    ASSERT_EQ(with.exitCode, 0) << with.err.toStdString();
    // This table has no field named DELETED, so the flag's column takes that name without a digit.
    // The damaged "  12ab" comes out as 12. The exact text also shows the deleted record standing
    // in its file position between the live ones, which the oracle cannot see because it compares
    // the two kinds separately.
    EXPECT_EQ(with.out, "DELETED,NAME,QTY\r\nfalse,a,1\r\ntrue,b,12\r\nfalse,c,3\r\n");
    const QString warning = QString::fromUtf8(with.err);
    EXPECT_TRUE(warning.contains("поле «QTY»") && warning.contains("(запись 2)"))
        << with.err.toStdString();

    const QString out = dir.filePath("strict.csv");
    const ProcessResult strict =
        run(exporter(), {table, "--with-deleted", "--strict", "--csv", out});
    // The same damaged value that only warned above now fails the export with code 1, not the 2 of
    // a refused command line.
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_FALSE(QFile::exists(out));

    const ProcessResult live = run(exporter(), {table, "--csv", "-"});
    ASSERT_EQ(live.exitCode, 0);
    EXPECT_EQ(live.out, "NAME,QTY\r\na,1\r\nc,3\r\n");
    // The damaged value is still in the table, so an empty stderr shows that the deleted record
    // was passed over unchecked.
    EXPECT_TRUE(live.err.isEmpty()) << live.err.toStdString();
}

}  // namespace
