// Benchmark program of the stored query result; bench/run.sh drives it.
//
//   result_bench make-memo FILE N BYTES   writes a dBase table FILE (our writer): NAME C(20) and a
//                                         memo NOTE of BYTES Cyrillic characters in each of N
//                                         records
//   result_bench viewer DIR TABLE ROWS    what the result viewer does at the end of a big result:
//                                         opens SELECT * FROM TABLE, seeks to the last ROWS records
//                                         and makes the text of every field of them
//
//   result_bench spill DIR SQL            opens SQL in DIR and prints the bytes its result takes
//                                         in the temporary folder
//
// viewer prints the records, the seconds of the seek and a checksum of the texts on one line.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "core/Error.h"
#include "engine/TableFile.h"
#include "query/Query.h"

using namespace engine;

namespace {

int makeMemo(const QString& path, qint64 count, qint64 bytes) {
    FieldDefs defs;
    defs.append(FieldDef{1, "NAME", ftString, 20, false});
    defs.append(FieldDef{2, "NOTE", ftMemo, 0, false});
    auto sink = createDBaseTable(path, defs, 1251);
    const QString line =
        QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю. ");
    QString note;
    while (note.size() < bytes) note += line;
    note.truncate(bytes);
    for (qint64 i = 0; i < count; ++i) {
        note.replace(0, 8, QStringLiteral("%1").arg(i, 8, 10, QChar(u'0')));
        sink->append({Value::text(QStringLiteral("Запись %1").arg(i)), Value::text(note)});
    }
    sink->finish();
    return 0;
}

int viewer(const QString& dir, const QString& table, int rows) {
    Query q;
    q.SetDatabaseName(dir);
    q.SetSQL({QStringLiteral("SELECT * FROM \"%1\"").arg(table)});
    q.Open();
    QElapsedTimer timer;
    timer.start();
    const qint64 count = q.RecordCount();
    q.Seek(count - rows);
    qint64 sum = 0, seen = 0;
    for (; !q.Eof(); q.Next(), ++seen)
        for (int f = 0; f < q.FieldCount(); ++f) sum += q.Fields(f).AsString().size();
    std::printf("%lld records, the last %lld read in %.4f s, text length %lld\n",
                static_cast<long long>(count), static_cast<long long>(seen),
                double(timer.nsecsElapsed()) / 1e9, static_cast<long long>(sum));
    return seen == rows ? 0 : 1;
}

int spill(const QString& dir, const QString& sql) {
    Query q;
    q.SetDatabaseName(dir);
    q.SetSQL({sql});
    q.Open();
    std::printf("%lld\n", static_cast<long long>(q.TempSpaceUsed()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
        if (argc == 5 && mode == "make-memo")
            return makeMemo(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong(),
                            QByteArray(argv[4]).toLongLong());
        if (argc == 5 && mode == "viewer")
            return viewer(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                          QByteArray(argv[4]).toInt());
        if (argc == 4 && mode == "spill")
            return spill(QString::fromLocal8Bit(argv[2]), QString::fromUtf8(argv[3]));
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    std::fprintf(
        stderr,
        "usage: result_bench make-memo FILE N BYTES | viewer DIR TABLE ROWS | spill DIR SQL\n");
    return 2;
}
