// Tables whose header names a Western code page, nothing, or a multi-byte code page, exported
// to every kind of destination; each output is checked against Python's own decoding of the
// source's bytes: the text files byte for byte, the workbook through openpyxl, the new dBase
// table through dbfread (with the code page its language driver byte names) and the new
// Paradox table through pxlib.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "../engine/DBaseTestSupport.h"
#include "common/ExportTestData.h"
#include "common/Support.h"
#include "engine/Table.h"
#include "export/NewTableSink.h"
#include "export/TextSink.h"
#include "export/WorkbookSink.h"
#include "query/BatchMove.h"
#include "query/Query.h"

using namespace testing_support;

namespace {

QByteArray encoded(const QString& text, const QString& codec, const char* errors = "strict") {
    const auto r = python(
        QStringLiteral(
            "import sys; sys.stdout.buffer.write(sys.argv[1].encode(sys.argv[2], sys.argv[3]))"),
        {text, codec, QString::fromLatin1(errors)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

using Rows = QList<QStringList>;

QString joined(const Rows& rows, const QString& cell = QStringLiteral("\t"),
               const QString& line = QStringLiteral("\r\n")) {
    QString out;
    for (const QStringList& r : rows) out += r.join(cell) + line;
    return out;
}

struct Case {
    const char* what;
    const char* file;
    int declared;       // what the header says: the panel's value
    const char* codec;  // Python's name of the code page the bytes are in
    int textCodePage;   // the code page a new table is written in
    Rows rows;
    bool textFiles;  // whether the rows fit in Windows-1251 and CP866 text
};

void makeSource(const QString& dir, const Case& c) {
    const QString path = QDir(dir).filePath(QString::fromLatin1(c.file));
    if (path.endsWith(QLatin1String(".DB"))) {
        QString desc = QStringLiteral("NAME:A:20\tCODE:A:12\n") + joined(c.rows, "\t", "\n");
        const auto r = run(
            binaryPath(QStringLiteral("tests/px_helper")),
            {"create", path, QString::number(c.declared), "text", QString::number(c.textCodePage)},
            desc.toUtf8());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        return;
    }
    unsigned char ldid = 0;
    if (c.declared == 936)
        ldid = 0x4D;
    else if (c.declared == 1252)
        ldid = 0x57;
    QList<QByteArray> records;
    for (const QStringList& row : c.rows) {
        QByteArray rec;
        for (int i = 0; i < 2; ++i) {
            const QByteArray v = encoded(row[i], QString::fromLatin1(c.codec));
            rec += v + QByteArray((i == 0 ? 20 : 12) - v.size(), ' ');
        }
        records.append(rec);
    }
    writeFile(path,
              dbase_test::rawTable(0x03, ldid, {{"NAME", 'C', 20}, {"CODE", 'C', 12}}, records));
}

}  // namespace

TEST(SourceCodePageExport, EveryDestinationGetsTheTextTheBytesHold) {
    const Case cases[] = {
        {"Paradox, header 1252, Windows-1251 bytes",
         "RU1252.DB",
         1252,
         "cp1251",
         1251,
         {{"Абрамов Л.", "A-17"}, {"Ёлкина Е.В.", "B-02"}},
         true},
        {"dBase, no language driver, CP866 bytes",
         "DOS0.DBF",
         0,
         "cp866",
         866,
         {{"Вторчермет", "X-1"}, {"Иванов И.И.", "X-2"}},
         true},
        {"Paradox, header 1252, Western text",
         "WEST.DB",
         1252,
         "cp1252",
         1252,
         {{"Müller", "café"}, {"España", "Señor José"}},
         true},
        {"dBase, GBK (language driver 0x4D)",
         "GBK.DBF",
         936,
         "gbk",
         936,
         {{"北京市朝阳区", "中文"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        makeSource(dir.path(), c);
        engine::Table table;
        table.SetDatabaseName(dir.path() + '/');
        table.SetTableName(QString::fromLatin1(c.file));
        table.Open();
        EXPECT_EQ(table.Properties().codePage, c.declared);
        engine::Query query;
        query.SetDatabaseName(dir.path());
        query.SetSQL(
            {QStringLiteral("SELECT NAME, CODE FROM \"%1\"").arg(QString::fromLatin1(c.file))});
        query.Open();
        export_test::RecordingProgress progress;

        if (c.textFiles) {
            // Windows-1251 and CP866: Python's encoding, '?' only where the chosen code page
            // lacks a letter (the Western case in these two Cyrillic code pages).
            for (const auto& [page, codec] : {std::pair{exporting::TextCodePage::Windows, "cp1251"},
                                              std::pair{exporting::TextCodePage::Dos, "cp866"}}) {
                const QString out = dir.filePath(QStringLiteral("out.txt"));
                exporting::writeTextFile(query, {{"NAME", "CODE"}, "\t", page, out}, progress);
                EXPECT_EQ(readFile(out),
                          encoded(joined(c.rows), QString::fromLatin1(codec), "replace"))
                    << codec;
            }
        }

        const QString book = dir.filePath(QStringLiteral("out.xlsx"));
        ASSERT_TRUE(exporting::writeWorkbook(query, book, progress));
        auto r = python(R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
for row in list(ws.iter_rows(values_only=True))[1:]:
    sys.stdout.buffer.write(('\t'.join(row) + '\n').encode('utf-8'))
)",
                        {book});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(QString::fromUtf8(r.out), joined(c.rows, "\t", "\n"));

        // A new dBase table is written in the code page the source is read in and names it.
        const QString dbf = dir.filePath(QStringLiteral("new.dbf"));
        exporting::writeTable(query, table, {dbf, engine::ttDBase, {{"NAME", 1}, {"CODE", 2}}},
                              progress);
        r = testing_support::dbfread(dbf, R"(
sys.stdout.buffer.write((t.encoding + '\n').encode())
for rec in t:
    sys.stdout.buffer.write(('\t'.join(rec.values()) + '\n').encode('utf-8'))
)",
                                     "char_decode_errors='strict'");
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString pythonCodec =
            QString::fromLatin1(c.codec) == "gbk" ? "cp936" : QString::fromLatin1(c.codec);
        EXPECT_EQ(QString::fromUtf8(r.out), pythonCodec + '\n' + joined(c.rows, "\t", "\n"));

        // A new Paradox table declares that code page as well; pxlib reads it back.
        const QString px = dir.filePath(QStringLiteral("NEW.DB"));
        exporting::writeTable(query, table, {px, engine::ttParadox, {{"NAME", 1}, {"CODE", 2}}},
                              progress);
        const QStringList dump = export_test::pxDump(px, c.textCodePage);
        ASSERT_FALSE(dump.isEmpty());
        EXPECT_TRUE(dump[0].endsWith(QStringLiteral("codepage=%1").arg(c.textCodePage)))
            << dump[0].toStdString();
        EXPECT_EQ(dump.mid(1), joined(c.rows, "\t", "\n").split('\n', Qt::SkipEmptyParts));
    }
}
