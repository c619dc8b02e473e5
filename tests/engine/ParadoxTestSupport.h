// Helpers of the Paradox tests: fixtures made by pxlib (through the px_helper oracle), a small
// table builder that lays out bytes straight from the format description (for versions and
// block sizes pxlib does not write), and reading every value of a table.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <ostream>

#include "engine/TableFile.h"

namespace engine {
// Readable values in test failures: kind and text form.
inline void PrintTo(const Value& v, std::ostream* os) {
    *os << int(v.kind()) << ':' << textForm(v).left(60).toStdString();
}
}  // namespace engine

namespace paradox_test {

using Row = QList<engine::Value>;

// Runs px_helper create; returns the table's path. Fails the test on error.
QString makeWithPxlib(const QString& dir, const QString& name, int codePage,
                      const QString& description, const QStringList& extra = {});
// px_helper dump: the header line and one line per record.
QStringList dumpWithPxlib(const QString& path, int codePage);
// Every value of every record, through one cursor.
QList<Row> readAll(const engine::TableFile& table);

// Little-endian control fields of hand-laid bytes.
void le16(QByteArray& b, int at, int v);
void le32(QByteArray& b, int at, quint32 v);

// A field of a hand-built table: Paradox type code, size byte, name.
struct RawField {
    unsigned char code;
    int size;
    QByteArray name;
};

// Lays out a table: the header for `version` (3..12) with `headerSize` bytes, blocks of
// `blockKb` KB holding `records` (raw record bytes). `order` gives the physical position of
// each chained block (chain order = 1, 2, 3...; block i is written at position order[i]);
// empty means in order.
QByteArray buildTable(int version, int blockKb, int headerSize, const QList<RawField>& fields,
                      const QList<QByteArray>& records, int codePage, const QByteArray& sortOrder,
                      const QList<int>& order = {});

}  // namespace paradox_test
