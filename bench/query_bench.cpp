// Benchmark program of local SQL; bench/query_bench.sh drives it and prints the ratios.
//
//   query_bench make N DIR      writes DIR/sales.dbf (our dBase writer) and DIR/sales.sqlite
//                               (a native SQLite table) holding the same N generated rows
//   query_bench scan FILE       opens the table and turns every field of every record into its
//                               text form
//   query_bench query DIR SQL   the same through Query: Open, then every field of every row
//
// scan and query print the elapsed seconds and a checksum of the texts on one line.
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <cstdio>

#include "core/Error.h"
#include "engine/Table.h"
#include "engine/TableFile.h"
#include "query/Query.h"

namespace {

// Builds test tables and times reading them through the engine, either directly or by SQL. rowAt
// derives a row from its number alone, so make can write each row to a dBase file and an SQLite
// file in one loop without storing the data, and repeated runs give the same rows. For scan and
// query, main starts the clock, opens a Table or a Query and passes it to walk, which handles both
// through their common DataSet base. The time printed therefore includes Open.
const char* const surnames[] = {"Иванов",  "Петров",   "Сидоров", "Егоров", "Ёлкин",    "Жуков",
                                "Абрамов", "Кузнецов", "Смирнов", "Попов",  "Васильев", "Морозов"};
const char* const cities[] = {"Москва", "Тверь", "Казань", "Омск", "Самара", "Пермь", "Уфа"};

struct Row {
    QString client, city;
    double amount;
    qint64 qty;
    QDate sold;
};

// Mixes the row number into 64 pseudo-random bits by a multiplication and an addition that wrap
// modulo 2^64, then cuts the columns from different parts of them. No state is kept between calls,
// so rows can be made in any order.
Row rowAt(qint64 i) {
    quint64 x = quint64(i) * 6364136223846793005ULL + 1442695040888963407ULL;
    // The multiplication carries only upwards, so low bits depend on low bits of i alone. Folding
    // the high bits down makes the remainders below less regular.
    x ^= x >> 29;
    Row r;
    // 12 and 997 have no common factor, so up to 11964 different clients can occur. The longest is
    // 8 letters and 3 digits, which fits the 20 characters of the Client field.
    r.client = QString::fromUtf8(surnames[x % 12]) + QString::number(x % 997);
    r.city = QString::fromUtf8(cities[(x >> 8) % 7]);
    // Whole hundredths from 0.00 to 99999.99.
    r.amount = double((x >> 16) % 10000000) / 100.0;
    r.qty = qint64((x >> 40) % 1000);
    // Adds 0 to 8999 days, so dates run from 2000-01-01 to 2024-08-21.
    r.sold = QDate(2000, 1, 1).addDays(qint64((x >> 24) % 9000));
    return r;
}

int make(qint64 n, const QString& dir) {
    engine::FieldDefs defs;
    defs.append({1, "Client", engine::ftString, 20, false});
    defs.append({2, "City", engine::ftString, 15, false});
    defs.append({3, "Amount", engine::ftFloat, 0, false});
    defs.append({4, "Qty", engine::ftInteger, 0, false});
    defs.append({5, "Sold", engine::ftDate, 0, false});
    auto sink = engine::createDBaseTable(dir + "/sales.dbf", defs, 1251);

    const QString nativePath = dir + "/sales.sqlite";
    // An older file would still hold its sales table, and CREATE TABLE would fail on it.
    QFile::remove(nativePath);
    sqlite3* db = nullptr;
    sqlite3_open(nativePath.toUtf8().constData(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
                 "CREATE TABLE sales(Client TEXT, City TEXT, Amount REAL, Qty INTEGER, Sold TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO sales VALUES(?,?,?,?,?)", -1, &insert, nullptr);
    for (qint64 i = 0; i < n; ++i) {
        const Row r = rowAt(i);
        sink->append({engine::Value::text(r.client), engine::Value::text(r.city),
                      engine::Value::real(r.amount), engine::Value::integer(r.qty),
                      engine::Value::date(r.sold)});
        // SQLite has no date type, so the date is stored as ISO text such as 2000-01-01, which
        // sorts and compares in calendar order.
        const QByteArray client = r.client.toUtf8(), city = r.city.toUtf8(),
                         sold = r.sold.toString(Qt::ISODate).toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
        sqlite3_bind_text(insert, 1, client.constData(), int(client.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, city.constData(), int(city.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insert, 3, r.amount);
        sqlite3_bind_int64(insert, 4, r.qty);
        sqlite3_bind_text(insert, 5, sold.constData(), int(sold.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // The statement must be reset before it can be bound and run again for the next row.
        sqlite3_reset(insert);
    }
    sink->finish();
    // The statement is finalized before the close, since sqlite3_close refuses a connection that
    // still has one.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

// Asks for the text of every field, so the values really are produced and not just stepped over.
// The checksum is the sum of the text lengths: it shows a missing row or a longer text, but not
// two different texts of equal length.
int walk(engine::DataSet& data, const QElapsedTimer& timer) {
    quint64 checksum = 0;
    qint64 rows = 0;
    for (data.First(); !data.Eof(); data.Next(), ++rows)
        for (int i = 0; i < data.FieldCount(); ++i)
            checksum += quint64(data.Fields(i).AsString().size());
    std::printf("%.3f %lld %llu\n", timer.nsecsElapsed() / 1e9, static_cast<long long>(rows),
                static_cast<unsigned long long>(checksum));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    try {
        // make returns before the timer exists, as its time isn't reported. A count that isn't a
        // number becomes 0 and gives tables without rows.
        if (args.size() == 4 && args[1] == "make") return make(args[2].toLongLong(), args[3]);
        QElapsedTimer timer;
        timer.start();
        if (args.size() == 3 && args[1] == "scan") {
            engine::Table table;
            table.SetTableName(args[2]);
            table.Open();
            return walk(table, timer);
        }
        if (args.size() == 4 && args[1] == "query") {
            engine::Query query;
            query.SetDatabaseName(args[2]);
            query.SetSQL({args[3]});
            query.Open();
            return walk(query, timer);
        }
    } catch (const engine::Error& e) {
        std::fprintf(stderr, "%s\n", e.message().toUtf8().constData());
        return 1;
    }
    std::fprintf(stderr, "usage: query_bench make N DIR | scan FILE | query DIR SQL\n");
    return 2;
}
