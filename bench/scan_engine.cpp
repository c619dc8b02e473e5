// Scan benchmark of our table readers: every field of every record to its text form.
//   scan_engine TABLE                 scans a .db or .dbf table (format from the extension)
//   scan_engine --make-paradox PATH N writes an N-record Paradox table to scan
// Prints records, the total length of the texts (a checksum against the peer), seconds and
// the peak resident memory in KB.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "core/Error.h"
#include "engine/TableFile.h"

using namespace engine;

namespace {

int makeParadox(const QString& path, qint64 count) {
    FieldDefs defs;
    const QList<std::pair<QString, TFieldType>> fields = {
        {"NAME", ftString}, {"LNG", ftInteger},  {"NUM", ftFloat},  {"MONEY", ftCurrency},
        {"DAY", ftDate},    {"FLAG", ftBoolean}, {"CLOCK", ftTime}, {"SHORT", ftSmallint}};
    for (const auto& [name, type] : fields)
        defs.append(FieldDef{int(defs.size()) + 1, name, type, type == ftString ? 30 : 0, false});
    const QStringList words = {"Иванов Пётр", "Сидорова Анна", "Кузнецов Илья", "Смирнова Ольга",
                               "Попов Юрий"};
    auto sink = createParadoxTable(path, defs, 1251);
    for (qint64 i = 0; i < count; ++i) {
        sink->append({Value::text(words[i % words.size()] + QStringLiteral(" №%1").arg(i)),
                      Value::integer(i * 37 - 5000), Value::real(double(i) / 7.0),
                      Value::real(double(i % 100000) / 100.0),
                      Value::date(QDate(1990, 1, 1).addDays(i % 10000)), Value::boolean(i % 3 == 0),
                      Value::time(QTime::fromMSecsSinceStartOfDay(int(i * 1000 % 86400000))),
                      i % 10 == 0 ? Value() : Value::integer(i % 30000)});
    }
    sink->finish();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    try {
        if (argc == 4 && QByteArray(argv[1]) == "--make-paradox")
            return makeParadox(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
        if (argc != 2) {
            std::fprintf(stderr, "usage: scan_engine TABLE | --make-paradox PATH N\n");
            return 1;
        }
        QElapsedTimer timer;
        timer.start();
        auto table = openTableFile(QString::fromLocal8Bit(argv[1]));
        const int fields = int(table->fieldDefs().size());
        auto cursor = table->openCursor();
        qint64 records = 0, chars = 0;
        while (cursor->next()) {
            ++records;
            for (int i = 0; i < fields; ++i) chars += textForm(cursor->value(i)).size();
        }
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("records=%lld chars=%lld seconds=%.3f peak_kb=%ld\n", records, chars,
                    timer.elapsed() / 1000.0, usage.ru_maxrss);
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
