// The table modules pass rows over before SQLite sees them (RowFilter.h) and decode a row's fields
// only when SQLite asks for them; a row passed over wrongly is a value lost without a word. Here
// statements made by a seeded generator run over every fixture table, both formats, each several
// ways: without the row tests and without lookups (the reference); with the tests as the lookups
// come, with every lookup answered by an index at once, and over full scans; without the tests by
// an index; and over a plain SQLite table holding the module's own rows under the same
// declarations, collations and rowids. Every way must give the same rows, in the same order where
// the statement orders them. The statements compare every column with every operator, constants
// of every type, LIKE patterns, collations, IN lists, other columns, subqueries, joins of a table
// with itself and with another, under AND, OR and NOT; their select lists ask for columns in any
// order, twice, or not at all, for the rowid, or for aggregates only. Two tables of several
// thousand records, some deleted, take the walk over the read-ahead's batches and its thread.
// The reference leaves every ORDER BY to SQLite's sorter; the other ways walk an ORDER BY of one
// column in the module's own order (SortedRecords), the big tables also sorted in runs. A second
// test orders by every column of every table each way SQLite hands the order to the module, and
// each way it does not, against the plain tables ordered by the same terms and the rowid.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <random>

#include "common/Support.h"
#include "engine/Collation.h"
#include "engine/TableFile.h"
#include "query/ScanFixtures.h"
#include "sql/ColumnType.h"
#include "sql/Like.h"
#include "sql/Printf.h"
#include "sql/RowTestTables.h"
#include "sql/SortedRecords.h"
#include "sql/StatementWatch.h"
#include "sql/TableModule.h"

namespace {

using row_test_tables::Setting;

QString sqlQuoted(const QString& text, QChar quote = u'\'') {
    QString q = text;
    q.replace(quote, QString(2, quote));
    return quote + q + quote;
}

// A statement's outcome: its rows, each value with its type, or the fact that it failed.
struct Outcome {
    bool failed = false;
    QString error;
    QStringList rows;
    bool operator==(const Outcome& o) const {
        return failed == o.failed && (failed || rows == o.rows);
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    if (o.failed) return out << "error: " << o.error.toStdString();
    out << o.rows.size() << " rows";
    for (const QString& row : o.rows.mid(0, 12)) out << "\n  " << row.toStdString();
    return out;
}

QString valueText(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
            return QStringLiteral("∅");
        case SQLITE_INTEGER:
            return "i" + QString::number(sqlite3_column_int64(st, i));
        case SQLITE_FLOAT:
            return "r" + QString::number(sqlite3_column_double(st, i), 'g', 17);
        case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
            return "x" + QString::fromLatin1(QByteArray(p, sqlite3_column_bytes(st, i)).toHex());
        }
        default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return "t" + QString::fromUtf8(p, sqlite3_column_bytes(st, i));
        }
    }
}

// A connection as the query's, without its authorizer, so that the plain tables can be made.
class Database {
public:
    explicit Database(const QString& dir) {
        sqlite3_open(":memory:", &m_db);
        engine::sql::registerCollations(m_db);
        engine::sql::registerLike(m_db);
        engine::sql::registerPrintf(m_db);
        sqlite3_limit(m_db, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, 10000);
        engine::sql::registerTableModules(m_db, dir);
    }
    ~Database() { sqlite3_close(m_db); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Outcome run(const QString& sql) {
        Outcome o;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK) {
            o.failed = true;
            o.error = QString::fromUtf8(sqlite3_errmsg(m_db));
            return o;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            QStringList values;
            for (int i = 0; i < sqlite3_column_count(st); ++i) values.append(valueText(st, i));
            o.rows.append(values.join(u'|'));
        }
        if (rc != SQLITE_DONE) {
            o.failed = true;
            o.error = QString::fromUtf8(sqlite3_errmsg(m_db));
        }
        sqlite3_finalize(st);
        return o;
    }
    bool exec(const QString& sql) {
        return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* m_db = nullptr;
};

// A column as the generator knows it: its name, affinity and the constants its values give.
struct Column {
    QString name;  // quoted
    bool text = false, number = false;
    QStringList literals;  // of its values, as SQL literals
    QStringList texts;     // its text values
    bool drifts = false;   // a plain table holds its values with another type
};

struct Fixture {
    QString file;    // the module's name, quoted
    QString native;  // the plain table's
    std::vector<Column> columns;
    bool nativeUsable = false;
    qsizetype rows = 0;
};

class Generator {
public:
    explicit Generator(quint32 seed) : m_rng(seed) {}

    int below(int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(m_rng)); }
    bool chance(int percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(const QList<T>& list) {
        return list[below(int(list.size()))];
    }

    QString changedCase(const QString& s) {
        switch (below(3)) {
            case 0:
                return s.toUpper();
            case 1:
                return s.toLower();
            default: {
                QString t = s.toLower();
                if (!t.isEmpty()) t[0] = t[0].toUpper();
                return t;
            }
        }
    }

    QString prefixOf(const QString& s) {
        return s.left(1 + below(int(std::max<qsizetype>(s.size(), 1))));
    }

    QString constant(const Fixture& f, const Column& c) {
        static const QStringList specials = {"NULL",
                                             "''",
                                             "' '",
                                             "0",
                                             "-0.0",
                                             "1",
                                             "-1",
                                             "0.5",
                                             "1e300",
                                             "-1e300",
                                             "9223372036854775807",
                                             "-9223372036854775808",
                                             "9007199254740993",
                                             "'Иванов'",
                                             "'ИВАНОВ'",
                                             "'иванов'",
                                             "'ё'",
                                             "'Ё'",
                                             "'е'",
                                             "'Е'",
                                             "'2000-01-01'",
                                             "'2024-02-10'",
                                             "'1899-12-31'",
                                             "'00:00:00'",
                                             "'abc'",
                                             "'ABC'",
                                             "X'41'",
                                             "'T'",
                                             "'10'",
                                             "'3'",
                                             "'1.5'",
                                             "2.5",
                                             "1000000",
                                             "'№'",
                                             "'ўсе'",
                                             "'Ў'"};
        const int r = below(100);
        if (r < 40 && !c.literals.isEmpty()) return pick(c.literals);
        if (r < 52 && !c.texts.isEmpty()) {
            const QString& t = pick(c.texts);
            switch (below(4)) {
                case 0:
                    return sqlQuoted(changedCase(t));
                case 1:
                    return sqlQuoted(prefixOf(t));
                case 2:
                    return sqlQuoted(t + u' ');
                default:
                    return sqlQuoted(t.trimmed());
            }
        }
        if (r < 62 && !c.literals.isEmpty()) {
            // A number as text, text as a number, an integer as a real, a neighbour.
            const QString& l = pick(c.literals);
            if (l.startsWith(u'\'')) return l.mid(1, l.size() - 2).replace("''", "'");
            bool ok = false;
            const double d = l.toDouble(&ok);
            if (!ok) return l;
            switch (below(4)) {
                case 0:
                    return sqlQuoted(l);
                case 1:
                    return QString::number(d, 'f', 1);
                case 2:
                    return QString::number(d + 0.5, 'g', 17);
                default:
                    return QString::number(d - 1, 'g', 17);
            }
        }
        if (r < 72) {
            // A value of another column.
            const Column& other = f.columns[size_t(below(int(f.columns.size())))];
            if (!other.literals.isEmpty()) return pick(other.literals);
        }
        return pick(specials);
    }

    QString pattern(const Column& c) {
        static const QStringList fixed = {"'%'",  "'_%'",  "''",   "'и%'",    "'И%'",
                                          "'Ё%'", "'е%'",  "'1%'", "'2000%'", "'%а%'",
                                          "'a%'", "'A_%'", "'%'"};
        if (c.texts.isEmpty() || chance(15)) return pick(fixed);
        const QString t = pick(c.texts);
        const QString p = prefixOf(t);
        switch (below(8)) {
            case 0:
                return sqlQuoted(p + u'%');
            case 1:
                return sqlQuoted(t);
            case 2:
                return sqlQuoted(changedCase(p) + u'%');
            case 3: {
                QString q = t;
                if (!q.isEmpty()) q[below(int(q.size()))] = u'_';
                return sqlQuoted(q);
            }
            case 4:
                return sqlQuoted(u'%' + t.mid(below(int(t.size()) + 1)));
            case 5:
                return sqlQuoted(changedCase(t));
            case 6:
                return sqlQuoted(t + u'%');
            default:
                return sqlQuoted(p + "_%");
        }
    }

    QString collation() {
        static const QStringList names = {"BINARY", "NOCASE", "RTRIM", "RU", "UNICODE"};
        return pick(names);
    }

    QString comparison() {
        static const QStringList ops = {"=",  "==", "<>", "!=", "<",
                                        "<=", ">",  ">=", "IS", "IS NOT"};
        return pick(ops);
    }

    // A condition on the columns of `f`, named with `alias` before them when given.
    QString predicate(const Fixture& f, int depth, const QString& alias = {},
                      const QString& table = QStringLiteral("{T}")) {
        if (depth < 2 && chance(30)) {
            const QString a = predicate(f, depth + 1, alias, table);
            const QString b = predicate(f, depth + 1, alias, table);
            switch (below(3)) {
                case 0:
                    return "(" + a + " AND " + b + ")";
                case 1:
                    return "(" + a + " OR " + b + ")";
                default:
                    return "NOT (" + a + ")";
            }
        }
        const Column& c = f.columns[size_t(below(int(f.columns.size())))];
        const QString col = alias + c.name;
        if (depth < 2 && chance(4)) {
            // A subquery over the same table: a second cursor on its file.
            const Column& d = f.columns[size_t(below(int(f.columns.size())))];
            return col + " IN (SELECT s." + d.name + " FROM " + table + " s WHERE " +
                   predicate(f, depth + 1, "s.", table) + ")";
        }
        switch (below(17)) {
            case 14:
                // An expression of the column: no constraint SQLite gives the module.
                return "+" + col + ' ' + comparison() + ' ' + constant(f, c);
            case 15:
                return "coalesce(" + col + ", " + constant(f, c) + ") " + comparison() + ' ' +
                       constant(f, c);
            case 16:
                return pattern(c) + " LIKE " + col;
            case 0:
            case 1:
            case 2:
                return col + ' ' + comparison() + ' ' + constant(f, c);
            case 3:
                return constant(f, c) + ' ' + comparison() + ' ' + col;
            case 4:
                return col + (chance(25) ? " NOT" : "") + " BETWEEN " + constant(f, c) + " AND " +
                       constant(f, c);
            case 5:
                return col + (chance(50) ? " IS NULL" : " IS NOT NULL");
            case 6: {
                QStringList list;
                for (int n = 1 + below(4); n > 0; --n) list.append(constant(f, c));
                return col + (chance(25) ? " NOT IN (" : " IN (") + list.join(", ") + ")";
            }
            case 7:
            case 8:
                return col + (chance(20) ? " NOT LIKE " : " LIKE ") + pattern(c);
            case 9: {
                if (c.texts.isEmpty()) return col + " LIKE '!%%' ESCAPE '!'";
                const QString p = prefixOf(pick(c.texts));
                return col + " LIKE " +
                       sqlQuoted(
                           QString(p).replace("!", "!!").replace("%", "!%").replace("_", "!_") +
                           (chance(50) ? "%" : "")) +
                       " ESCAPE '!'";
            }
            case 10:
                return col + " COLLATE " + collation() + ' ' + comparison() + ' ' + constant(f, c);
            case 11:
                return col + ' ' + comparison() + ' ' + constant(f, c) + " COLLATE " + collation();
            case 12: {
                const Column& d = f.columns[size_t(below(int(f.columns.size())))];
                return col + ' ' + comparison() + ' ' + alias + d.name;
            }
            default:
                return col + " GLOB " +
                       (c.texts.isEmpty() ? QStringLiteral("'*'")
                                          : sqlQuoted(prefixOf(pick(c.texts)) + u'*'));
        }
    }

    QString selectList(const Fixture& f) {
        if (chance(30)) return chance(50) ? "*" : "rowid, *";
        if (chance(10)) {
            // Aggregates: a row whatever the order, of columns only the WHERE may name.
            const QString& name = f.columns[size_t(below(int(f.columns.size())))].name;
            return QStringList(
                {"count(*)", "count(" + name + ")", "min(" + name + "), max(" + name + ")",
                 "count(DISTINCT " + name + ")", "total(length(" + name + "))"})[below(5)];
        }
        QStringList list;
        for (int n = 1 + below(4); n > 0; --n) {
            if (chance(10))
                list.append("rowid");
            else
                list.append(f.columns[size_t(below(int(f.columns.size())))].name);
        }
        return list.join(", ");
    }

    // A statement with {T} for the table's name; `ordered` tells whether it orders its rows.
    // `other` is a second table, {U}, for a join of two.
    QString statement(const Fixture& f, const Fixture& other, bool* ordered) {
        if (f.rows <= 300 && other.rows <= 300 && chance(8)) {
            const Column& x = f.columns[size_t(below(int(f.columns.size())))];
            const Column& y = other.columns[size_t(below(int(other.columns.size())))];
            *ordered = true;
            return "SELECT a.rowid, b.rowid, a." + x.name + ", b." + y.name +
                   " FROM {T} a JOIN {U} b ON a." + x.name + (chance(70) ? " = " : " >= ") + "b." +
                   y.name + " WHERE " + predicate(f, 1, "a.") + " AND " +
                   predicate(other, 1, "b.", "{U}") + " ORDER BY 1, 2";
        }
        if (f.rows <= 300 && chance(10)) {
            // A join of the table with itself: two cursors on one file, the constants of each
            // side tested, the join's own constraint not.
            const Column& x = f.columns[size_t(below(int(f.columns.size())))];
            const Column& y = f.columns[size_t(below(int(f.columns.size())))];
            *ordered = true;
            return "SELECT a.rowid, b.rowid, a." + x.name + ", b." + y.name +
                   " FROM {T} a JOIN {T} b ON a." + x.name + (chance(70) ? " = " : " < ") + "b." +
                   y.name + " WHERE " + predicate(f, 1, "a.") + " AND " + predicate(f, 1, "b.") +
                   " ORDER BY 1, 2";
        }
        QString sql = "SELECT " + selectList(f) + " FROM {T} WHERE " + predicate(f, 0);
        *ordered = chance(35);
        if (*ordered) {
            const Column& c = f.columns[size_t(below(int(f.columns.size())))];
            sql += " ORDER BY " + c.name;
            if (chance(30)) sql += " COLLATE " + collation();
            if (chance(40)) sql += " DESC";
            sql += ", rowid";
            if (chance(20))
                sql += QStringLiteral(" LIMIT %1 OFFSET %2").arg(1 + below(5)).arg(below(3));
        }
        return sql;
    }

private:
    std::mt19937 m_rng;
};

class RowTestsDifferential : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        m_dir = m_root.path();
        scan_fixtures::fixtureTables(m_dir);
        for (const QString sub : {"public", "russian"}) {
            const QString from = testing_support::sourcePath("tests/fixtures/dbase/" + sub);
            for (const QString& name : QDir(from).entryList(QDir::Files))
                if (!name.endsWith(".md") && !name.endsWith(".py"))
                    QFile::copy(from + "/" + name, m_dir + "/" + sub + "_" + name);
        }
        row_test_tables::makeKindTables(m_dir);
        row_test_tables::makeOrderTables(m_dir);
        // A Paradox table of several thousand records, some deleted, at the start, across
        // blocks and near the read-ahead's batch boundary.
        QString many = "Name:A:10\tQty:I:4\tDay:D:4\tSum:$:8\n";
        const QStringList names = {"Жуков", "жуков", "Ёжик", "ежик", "Abc", "\\N", "10"};
        for (int i = 0; i < 4200; ++i)
            many += QStringLiteral("%1\t%2\t%3\t%4\n")
                        .arg(names[i % names.size()],
                             i % 9 == 4 ? QStringLiteral("\\N") : QString::number(i % 101 - 50),
                             QStringLiteral("%1-%2-%3")
                                 .arg(1890 + i % 150)
                                 .arg(1 + i % 12, 2, 10, QChar(u'0'))
                                 .arg(1 + i % 28, 2, 10, QChar(u'0')),
                             QString::number((i % 37) * 0.5 - 3));
        for (const int n : {0, 0, 7, 100, 2040, 2045, 4100})
            many += QStringLiteral("delete %1\n").arg(n);
        scan_fixtures::makeParadox(m_dir + "/ManyPx.db", 866, many);
        // Several thousand records, every seventh deleted, in cp866: past the read-ahead's
        // batches and on its thread (from 4096 records).
        const auto r = testing_support::python(
            "import struct, sys\n"
            "fields = [(b'NAME', b'C', 12, 0), (b'QTY', b'N', 7, 0), (b'SUM', b'N', 9, 2),\n"
            "          (b'DAY', b'D', 8, 0), (b'OK', b'L', 1, 0)]\n"
            "names = ['Иванов', 'иванов', 'ЁЛКИН', 'елкин', 'Abc', 'aBC', '', '10', '№5']\n"
            "n = 4200\n"
            "size = 1 + sum(f[2] for f in fields)\n"
            "head = bytearray(32 + 32 * len(fields) + 1)\n"
            "head[0] = 3\n"
            "head[29] = 0x26\n"
            "struct.pack_into('<IHH', head, 4, n, len(head), size)\n"
            "for i, (name, kind, width, dec) in enumerate(fields):\n"
            "    d = 32 + 32 * i\n"
            "    head[d:d + len(name)] = name\n"
            "    head[d + 11] = kind[0]\n"
            "    head[d + 16] = width\n"
            "    head[d + 17] = dec\n"
            "head[-1] = 13\n"
            "with open(sys.argv[1], 'wb') as out:\n"
            "    out.write(head)\n"
            "    for i in range(n):\n"
            "        flag = b'*' if i % 7 == 3 else b' '\n"
            "        name = names[i % len(names)].encode('cp866').ljust(12)\n"
            "        qty = (b'' if i % 11 == 5 else str(i % 97 - 40).encode()).rjust(7)\n"
            "        s = ('%.2f' % ((i % 53) * 1.25 - 20)).encode().rjust(9)\n"
            "        day = b'        ' if i % 13 == 0 else ('%04d%02d%02d' % (\n"
            "            1890 + i % 150, 1 + i % 12, 1 + i % 28)).encode()\n"
            "        ok = b'?TF'[i % 3:i % 3 + 1]\n"
            "        out.write(flag + name + qty + s + day + ok)\n"
            "    out.write(b'\\x1a')\n",
            {m_dir + "/Many.dbf"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }

    // The tables that open, their columns and the constants their values give, and a plain
    // table of each holding the module's rows with their rowids.
    std::vector<Fixture> fixtures(Database& db) {
        std::vector<Fixture> out;
        QStringList files = QDir(m_dir).entryList(QDir::Files);
        files.sort();
        int n = 0;
        for (const QString& file : files) {
            if (file.endsWith(".DBT", Qt::CaseInsensitive) ||
                file.endsWith(".FPT", Qt::CaseInsensitive) ||
                file.endsWith(".MB", Qt::CaseInsensitive) ||
                file.endsWith(".PX", Qt::CaseInsensitive))
                continue;
            std::unique_ptr<engine::TableFile> table;
            try {
                table = engine::openTableFile(m_dir + "/" + file);
            } catch (const std::exception&) {
                continue;
            }
            Fixture f;
            f.file = sqlQuoted(file, u'"');
            f.native = QStringLiteral("plain%1").arg(n++);
            const Outcome info =
                db.run("SELECT name, type FROM pragma_table_xinfo(" + sqlQuoted(file) + ")");
            const engine::FieldDefs& defs = table->fieldDefs();
            if (info.failed || defs.isEmpty() || info.rows.size() != defs.size()) continue;
            QStringList declarations, names;
            for (int i = 0; i < defs.size(); ++i) {
                const QStringList parts = info.rows[i].split(u'|');
                Column c;
                c.name = sqlQuoted(parts[0].mid(1), u'"');
                const QString type = parts[1].mid(1);
                c.text = type.startsWith("TEXT");
                c.number = type.startsWith("INTEGER") || type.startsWith("REAL");
                QString declaration = c.name + ' ' + type;
                if (defs[i].type == engine::ftString || defs[i].type == engine::ftMemo)
                    declaration += QString(" COLLATE ") +
                                   engine::sql::collationForCodePage(table->textCodePage());
                declarations.append(declaration);
                names.append(c.name);
                f.columns.push_back(c);
            }
            const Outcome all = [&] {
                Setting<bool> tests(engine::sql::setRowTests, false);
                return db.run("SELECT * FROM " + f.file);
            }();
            if (all.failed) continue;
            f.rows = all.rows.size();
            for (const QString& row : all.rows) {
                const QStringList values = row.split(u'|');
                if (values.size() != qsizetype(f.columns.size())) continue;  // a '|' in a value
                for (size_t i = 0; i < f.columns.size(); ++i) {
                    const QString& v = values[qsizetype(i)];
                    Column& c = f.columns[i];
                    if (c.literals.size() >= 40) continue;
                    if (v.startsWith(u't')) {
                        c.literals.append(sqlQuoted(v.mid(1)));
                        c.texts.append(v.mid(1));
                    } else if (v.startsWith(u'i') || v.startsWith(u'r')) {
                        c.literals.append(v.mid(1));
                    } else if (v.startsWith(u'x')) {
                        c.literals.append("X'" + v.mid(1) + "'");
                    }
                }
            }
            Setting<bool> tests(engine::sql::setRowTests, false);
            f.nativeUsable =
                db.exec("CREATE TABLE " + f.native + "(" + declarations.join(", ") + ")") &&
                db.exec("INSERT INTO " + f.native + "(rowid, " + names.join(", ") +
                        ") SELECT rowid, * FROM " + f.file);
            // A value the plain table's affinity changes (digits no double keeps, in a numeric
            // column) compares otherwise there: that column is left out of the comparison with
            // it.
            for (Column& c : f.columns) {
                const Outcome kinds = db.run("SELECT typeof(" + c.name + ") FROM " + f.file);
                const Outcome plain =
                    db.run("SELECT typeof(" + c.name + ") FROM " + f.native + " ORDER BY rowid");
                c.drifts = !(kinds == plain);
            }
            out.push_back(std::move(f));
        }
        return out;
    }

    QTemporaryDir m_root;
    QString m_dir;
};

enum class Lookups { AsTheyCome, IndexAtOnce, None };

// The sort's memory budget for a scope; 0 leaves it.
struct SortBudget {
    explicit SortBudget(qint64 bytes)
        : former(bytes > 0 ? engine::sql::SortedRecords::setMemoryBudget(bytes) : 0) {}
    ~SortBudget() {
        if (former > 0) engine::sql::SortedRecords::setMemoryBudget(former);
    }
    qint64 former;
};

// `sorted`: an ORDER BY the module can walk is walked so, within `sortBudget` (0: as it is).
Outcome runWith(Database& db, const QString& sql, bool tests, Lookups lookups, bool ordered,
                bool sorted = true, qint64 sortBudget = 0) {
    Setting<bool> sortedWalks(engine::sql::setSortedWalks, sorted);
    SortBudget budget(sortBudget);
    Setting<bool> rowTests(engine::sql::setRowTests, tests);
    Setting<bool> firstUse(engine::sql::setIndexOnFirstUse, lookups == Lookups::IndexAtOnce);
    Setting<bool> looked(engine::sql::setIndexLookups, lookups != Lookups::None);
    Outcome o = db.run(sql);
    if (!ordered) o.rows.sort();
    return o;
}

QString on(const QString& sql, const QString& table, const QString& other) {
    return QString(sql).replace("{T}", table).replace("{U}", other);
}

}  // namespace

TEST_F(RowTestsDifferential, EveryWayGivesTheSameRows) {
    Database db(m_dir);
    std::vector<Fixture> tables = fixtures(db);
    ASSERT_GE(tables.size(), 25u);
    // A fixed seed; VELLORAN_ROW_TESTS_SEED tries another by hand.
    const char* const seedVariable = "VELLORAN_ROW_TESTS_SEED";
    Generator gen(qEnvironmentVariableIsSet(seedVariable)
                      ? quint32(qEnvironmentVariableIntValue(seedVariable))
                      : 20240210u);
    int statements = 0, compared = 0, nonEmpty = 0, mismatches = 0;
    const qint64 passedBefore = engine::sql::rowsPassedOver();
    const qint64 sortedBefore = engine::sql::sortedWalksMade();
    for (const Fixture& f : tables) {
        const bool big = f.file.contains("Many");

        for (int k = 0; k < (big ? 12 : 130) && mismatches < 20; ++k) {
            bool ordered = false;
            const Fixture& other = tables[size_t(gen.below(int(tables.size())))];
            const QString sql = gen.statement(f, other, &ordered);
            const QString text = on(sql, f.file, other.file);
            SCOPED_TRACE(text.toStdString());
            ++statements;
            const Outcome expected = runWith(db, text, false, Lookups::None, ordered, false);
            if (!expected.failed && !expected.rows.isEmpty()) ++nonEmpty;
            const Outcome ways[] = {
                runWith(db, text, true, Lookups::AsTheyCome, ordered),
                runWith(db, text, true, Lookups::IndexAtOnce, ordered),
                runWith(db, text, true, Lookups::None, ordered),
                runWith(db, text, false, Lookups::IndexAtOnce, ordered),
            };
            static const char* const wayNames[] = {
                "row tests, lookups as they come", "row tests, every lookup by an index",
                "row tests over full scans", "no row tests, every lookup by an index"};
            for (int w = 0; w < 4; ++w) {
                EXPECT_EQ(ways[w], expected) << wayNames[w];
                if (!(ways[w] == expected)) ++mismatches;
            }
            if (big && ordered) {
                // Sorted in runs of a few hundred records.
                const Outcome runs =
                    runWith(db, text, true, Lookups::AsTheyCome, ordered, true, 16 * 1024);
                EXPECT_EQ(runs, expected) << "row tests, sorted in runs";
                if (!(runs == expected)) ++mismatches;
            }
            // The plain tables, where they hold every value the statement names as it is.
            const bool joined = sql.contains("{U}");
            auto usable = [&](const Fixture& t) {
                if (!t.nativeUsable) return false;
                for (const Column& c : t.columns)
                    if (c.drifts && (sql.contains(c.name) || sql.contains(u'*'))) return false;
                return true;
            };
            if (usable(f) && (!joined || usable(other)) && !expected.failed) {
                ++compared;
                const Outcome plain =
                    runWith(db, on(sql, f.native, other.native), false, Lookups::None, ordered);
                EXPECT_EQ(expected, plain) << "plain table";
                if (!(expected == plain)) ++mismatches;
            }
        }
    }
    // The generator reaches what it is for: most statements give rows, most are compared with
    // the plain tables, and the tests pass rows over.
    EXPECT_GT(statements, 3000);
    EXPECT_GT(nonEmpty, statements / 3);
    EXPECT_GT(compared, statements / 2);
    EXPECT_GT(engine::sql::rowsPassedOver() - passedBefore, 1000);
    EXPECT_GT(engine::sql::sortedWalksMade() - sortedBefore, 300);
}

// Every column of every table as the ORDER BY, the rows and rowids compared with the plain
// table's ordered by the same terms and then the rowid: where SQLite hands the order to the
// module (one column, its declared collation, SQLite's place for the nulls, ties at most by the
// rowid ascending) the module's sort must give exactly that order, equal values in table order;
// elsewhere SQLite sorts. Each in memory and, for the big tables, in runs.
TEST_F(RowTestsDifferential, OrderedWalksGiveSqlitesOrder) {
    Database db(m_dir);
    const std::vector<Fixture> tables = fixtures(db);
    ASSERT_GE(tables.size(), 25u);
    struct Form {
        const char* where;  // {C} the column
        const char* order;  // after ORDER BY; {C} the column, {O} another
        const char* limit;
        bool sorted;  // the module walks it in order
    };
    const Form forms[] = {
        {"", "{C}", "", true},
        {"", "{C} DESC", "", true},
        {"", "{C}, rowid", "", true},
        {"", "{C} DESC, rowid", "", true},
        {"{C} IS NOT NULL", "{C}", " LIMIT 3 OFFSET 1", true},
        {"{C} IS NULL OR rowid % 3 = 1", "{C} DESC", " LIMIT 50", true},
        {"", "{C} DESC, rowid DESC", "", false},
        {"", "{C}, {O} DESC", "", false},
        {"", "{C} NULLS LAST", "", false},
        {"", "{C} DESC NULLS FIRST", "", false},
        {"", "{C} COLLATE NOCASE DESC", "", false},
    };
    int compared = 0, consumed = 0;
    for (const Fixture& f : tables) {
        if (!f.nativeUsable) continue;
        const bool big = f.file.contains("Many");
        // The columns the plain table holds as the module gives them.
        QStringList held{"rowid"};
        for (const Column& c : f.columns)
            if (!c.drifts) held.append(c.name);
        for (size_t i = 0; i < f.columns.size(); ++i) {
            const Column& c = f.columns[i];
            if (c.drifts) continue;
            // Another column the plain table holds alike.
            const Column* o = &c;
            for (size_t k = 1; k < f.columns.size() && o == &c; ++k)
                if (!f.columns[(i + k) % f.columns.size()].drifts)
                    o = &f.columns[(i + k) % f.columns.size()];
            for (const Form& form : forms) {
                const auto fill = [&](QString s) {
                    return s.replace("{C}", c.name).replace("{O}", o->name);
                };
                const QString where = *form.where ? " WHERE " + fill(form.where) : QString();
                const QString order = fill(form.order);
                const QString ours = "SELECT " + held.join(", ") + " FROM " + f.file + where +
                                     " ORDER BY " + order + form.limit;
                const QString plain = "SELECT " + held.join(", ") + " FROM " + f.native + where +
                                      " ORDER BY " + order + ", rowid" + form.limit;
                SCOPED_TRACE(ours.toStdString());
                const Outcome expected = db.run(plain);
                ASSERT_FALSE(expected.failed) << expected.error.toStdString();
                for (const qint64 budget : {qint64(0), qint64(16 * 1024)}) {
                    if (budget > 0 && !big) continue;
                    const qint64 before = engine::sql::sortedWalksMade();
                    EXPECT_EQ(runWith(db, ours, true, Lookups::AsTheyCome, true, true, budget),
                              expected);
                    const bool walked = engine::sql::sortedWalksMade() > before;
                    EXPECT_EQ(walked, form.sorted);
                    consumed += walked;
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(consumed, compared / 2);
}

// GROUP BY and DISTINCT of one column are walked in its order too; a join orders by the
// outer table's column.
TEST_F(RowTestsDifferential, GroupsAndJoinsOverOrderedWalks) {
    Database db(m_dir);
    const std::vector<Fixture> tables = fixtures(db);
    const auto plainOf = [&](const char* name) {
        for (const Fixture& f : tables)
            if (f.file == name) return f.native;
        return QString();
    };
    const QString many = plainOf("\"Many.dbf\""), kinds = plainOf("\"Kinds.dbf\"");
    ASSERT_FALSE(many.isEmpty());
    ASSERT_FALSE(kinds.isEmpty());
    const char* const statements[] = {
        "SELECT NAME, count(*), sum(QTY) FROM {M} GROUP BY NAME",
        "SELECT DAY, count(*) FROM {M} WHERE OK = 1 GROUP BY DAY ORDER BY DAY DESC",
        "SELECT DISTINCT NAME FROM {M} ORDER BY NAME",
        "SELECT a.rowid, b.rowid, a.NAME FROM {K} a JOIN {M} b ON b.NAME = a.NAME "
        "ORDER BY a.NAME, a.rowid, b.rowid",
        "SELECT a.rowid, a.QTY, b.QTY FROM {M} a, {K} b WHERE b.QTY = a.QTY "
        "ORDER BY b.QTY DESC, b.rowid, a.rowid",
        "SELECT count(*) FROM (SELECT NAME FROM {M} ORDER BY NAME LIMIT 10 OFFSET 4000)",
    };
    for (const char* statement : statements) {
        const QString sql = statement;
        const QString ours =
            QString(sql).replace("{M}", "\"Many.dbf\"").replace("{K}", "\"Kinds.dbf\"");
        SCOPED_TRACE(ours.toStdString());
        const Outcome expected = db.run(QString(sql).replace("{M}", many).replace("{K}", kinds));
        ASSERT_FALSE(expected.failed) << expected.error.toStdString();
        EXPECT_FALSE(expected.rows.isEmpty());
        EXPECT_EQ(runWith(db, ours, true, Lookups::AsTheyCome, true), expected);
    }
}

// A stop asked for while the records are sorted ends the statement at once.
TEST_F(RowTestsDifferential, StopWhileSortingEndsTheStatement) {
    Database db(m_dir);
    std::atomic<bool> interrupt{true};
    const std::function<void()> hook = [] {};
    {
        // Not attached: only the module's sort polls it.
        engine::sql::StatementWatch watch(interrupt, hook);
        const qint64 before = engine::sql::sortedWalksMade();
        const Outcome o = db.run("SELECT * FROM \"Many.dbf\" ORDER BY NAME");
        EXPECT_TRUE(o.failed);
        EXPECT_EQ(o.error, "прервано");
        EXPECT_EQ(engine::sql::sortedWalksMade(), before + 1);
    }
    EXPECT_FALSE(db.run("SELECT * FROM \"Many.dbf\" ORDER BY NAME").failed);
}
