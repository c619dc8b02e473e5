// Tables for the core tests, made by independent tools (pxlib's px_helper, python3-dbf), and
// read back by them (px_helper dump, dbfread).
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "common/Support.h"
#include "engine/DataSet.h"

namespace table_fixture {

inline QString pxHelper() {
    return testing_support::binaryPath("tests/px_helper");
}

// px_helper create; `description` as px_helper.c documents it.
inline void makeParadox(const QString& path, int codePage, const QString& description) {
    const auto r = testing_support::run(pxHelper(), {"create", path, QString::number(codePage)},
                                        description.toUtf8());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// px_helper dump: the header line, then one line per record.
inline QStringList dumpParadox(const QString& path, int codePage) {
    const auto r = testing_support::run(pxHelper(), {"dump", path, QString::number(codePage)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
}

// python3-dbf: `spec` is dbf's field list, `rows` Python tuples.
inline void makeDBase(const QString& path, const QString& spec, const QString& rows,
                      const QString& codePage = "cp1251") {
    const QString script = QStringLiteral(
                               "import dbf, datetime, sys\n"
                               "t = dbf.Table(sys.argv[1], sys.argv[2], codepage=sys.argv[3])\n"
                               "t.open(dbf.READ_WRITE)\n"
                               "for r in [%1]:\n"
                               "    t.append(r)\n"
                               "t.close()\n")
                               .arg(rows);
    const auto r = testing_support::python(script, {path, spec, codePage});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
}

// dbfread: "encoding", the field names joined by "|", then one "|"-joined line per record.
inline QStringList dumpDBase(const QString& path) {
    const auto r = testing_support::dbfread(
        path,
        "out = [t.encoding, '|'.join(t.field_names)]\n"
        "for rec in t.records:\n"
        "    out.append('|'.join('' if v is None else str(v) for v in rec.values()))\n"
        "sys.stdout.buffer.write(('\\n'.join(out) + '\\n').encode('utf-8'))\n");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
}

// Every record of an open data set as the text forms of its fields, "|"-joined.
inline QStringList rowsOf(engine::DataSet& data) {
    QStringList rows;
    for (data.First(); !data.Eof(); data.Next()) {
        QStringList fields;
        for (int i = 0; i < data.FieldCount(); ++i) fields.append(data.Fields(i).AsString());
        rows.append(fields.join(u'|'));
    }
    return rows;
}

}  // namespace table_fixture
