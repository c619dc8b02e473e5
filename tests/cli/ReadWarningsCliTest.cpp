// velloran-export over a table with values its reader could not take whole: the export
// succeeds with one "Внимание:" line per field on standard error; with --strict it exits with
// 1 and writes nothing; --all carries the lines into the table's report.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "cli/CliSupport.h"
#include "common/Support.h"
#include "engine/DBaseTestSupport.h"

namespace {

using cli_test::exporter;
using cli_test::runIn;
using testing_support::readFile;
using testing_support::writeFile;

QByteArray oddTable() {
    return dbase_test::rawTable(0x03, 0xC9, {{"ID", 'N', 3}, {"QTY", 'N', 5}, {"OK", 'L', 1}},
                                {"  1    7T", "  2  3x1X", "  3  4.5F", "  4abc  F"});
}

}  // namespace

TEST(CliReadWarnings, WarningsOnStandardErrorAndStrictWritesNothing) {
    QTemporaryDir dir;
    writeFile(dir.filePath("ODD.DBF"), oddTable());
    const auto r =
        runIn(exporter(), {"ODD.DBF", "--text", "out.txt", "--separator", "semicolon"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(dir.filePath("out.txt")), "1;7;True\r\n2;3;\r\n3;5;False\r\n4;;False\r\n");
    const QStringList lines = QString::fromUtf8(r.err).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(
        lines,
        (QStringList{"Внимание: таблица «ODD.DBF», поле «QTY»: значений 2 (записи 2, 4): не число "
                     "целиком: взято начальное число, остальное отброшено (нет числа — пусто)",
                     "Внимание: таблица «ODD.DBF», поле «OK»: значений 1 (запись 2): не логическое "
                     "значение (T, F, Y, N, ?): экспортированы пустыми"}));

    writeFile(dir.filePath("strict.txt"), "old");
    const auto strict =
        runIn(exporter(), {"ODD.DBF", "--text", "strict.txt", "--strict"}, dir.path());
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(strict.err).contains("поле «QTY»: значений 2"))
        << strict.err.toStdString();
    EXPECT_EQ(readFile(dir.filePath("strict.txt")), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);

    // --all: the table is exported and its line carries the warnings; under --strict it fails.
    for (const bool isStrict : {false, true}) {
        SCOPED_TRACE(isStrict ? "--all --strict" : "--all");
        QTemporaryDir to;
        QStringList args{"--all", dir.path(), "--to", to.path(), "--text"};
        if (isStrict) args << "--strict";
        const auto all = runIn(exporter(), args, dir.path());
        EXPECT_EQ(all.exitCode, isStrict ? 1 : 0) << all.err.toStdString();
        const QString report = QString::fromUtf8(all.out + all.err);
        EXPECT_TRUE(report.contains("ODD.DBF") && report.contains("поле «OK»: значений 1"))
            << report.toStdString();
        EXPECT_EQ(QDir(to.path()).exists("ODD.TXT"), !isStrict);
    }
}

// --info says how a table whose header disagrees with its file is read; a sound one has no
// such line.
TEST(CliReadWarnings, InfoSaysHowTheHeaderWasRead) {
    QTemporaryDir dir;
    QByteArray table = oddTable();
    table[4] = 2;  // the header counts 2 of the 4 records
    writeFile(dir.filePath("ODD.DBF"), table);
    writeFile(dir.filePath("GOOD.DBF"), oddTable());
    const auto odd = runIn(exporter(), {"--info", "ODD.DBF"}, dir.path());
    EXPECT_EQ(odd.exitCode, 0);
    EXPECT_TRUE(QString::fromUtf8(odd.out).contains("Всего записей: 4\n")) << odd.out.toStdString();
    EXPECT_TRUE(QString::fromUtf8(odd.out).endsWith(
        "Заголовок: в заголовке 2 записей, в файле 4: прочитаны все 4\n"))
        << odd.out.toStdString();
    const auto good = runIn(exporter(), {"--info", "GOOD.DBF"}, dir.path());
    EXPECT_FALSE(QString::fromUtf8(good.out).contains("Заголовок:"));
}

// A Paradox table made by pxlib, damaged: a logical byte that is no logical, a time past a day,
// and a header that counts fewer records than its blocks hold. The export writes every record,
// the damaged values empty, and says so; --strict writes nothing; --info tells the header's
// count from the chain's.
TEST(CliReadWarnings, ParadoxTableWithUnreadableValuesAndALongerChain) {
    QTemporaryDir dir;
    const auto made = testing_support::run(testing_support::binaryPath("tests/px_helper"),
                                           {"create", dir.filePath("ODD.DB"), "1251"},
                                           "ID:S:2\tOK:L:1\tCLOCK:T:4\n1\t1\t1000\n2\t0\t2000\n"
                                           "3\t1\t3000\n");
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    QByteArray db = readFile(dir.filePath("ODD.DB"));
    const int records = int(uchar(db[2]) | uchar(db[3]) << 8) + 6;  // ID at 0, OK at 2, CLOCK at 3
    db[records + 7 + 2] = char(0x07);                               // record 2: OK
    db.replace(records + 2 * 7 + 3, 4, QByteArray::fromHex("855D4A80"));  // record 3: 25 hours
    db[6] = 2;                                                            // header: 2 records
    writeFile(dir.filePath("ODD.DB"), db);

    const auto r =
        runIn(exporter(), {"ODD.DB", "--text", "out.txt", "--separator", "semicolon"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(dir.filePath("out.txt")), "1;True;00:00:01\r\n2;;00:00:02\r\n3;True;\r\n");
    EXPECT_EQ(QString::fromUtf8(r.err).split(u'\n', Qt::SkipEmptyParts),
              (QStringList{"Внимание: таблица «ODD.DB»: в заголовке 2 записей, в файле 3: "
                           "прочитаны все 3",
                           "Внимание: таблица «ODD.DB», поле «OK»: значений 1 (запись 2): не "
                           "логическое значение: экспортированы пустыми",
                           "Внимание: таблица «ODD.DB», поле «CLOCK»: значений 1 (запись 3): не "
                           "время суток (меньше нуля или больше суток): экспортированы пустыми"}))
        << r.err.toStdString();

    writeFile(dir.filePath("strict.txt"), "old");
    const auto strict =
        runIn(exporter(), {"ODD.DB", "--text", "strict.txt", "--strict"}, dir.path());
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(strict.err).contains("поле «OK»: значений 1"))
        << strict.err.toStdString();
    EXPECT_EQ(readFile(dir.filePath("strict.txt")), "old");

    const auto info = runIn(exporter(), {"--info", "ODD.DB"}, dir.path());
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_TRUE(QString::fromUtf8(info.out).endsWith(
        "Заголовок: в заголовке 2 записей, в файле 3: прочитаны все 3\n"))
        << info.out.toStdString();
}

// Greek text in Windows-1253 with a byte 1253 leaves undefined: written to Windows-1251 text
// (the default) through the byte table, the byte as '?', Greek letters too; one warning line;
// --strict refuses and keeps the old file.
TEST(CliReadWarnings, TextWithBytesTheCodePageLacks) {
    QTemporaryDir dir;
    writeFile(dir.filePath("GREEK.DBF"),
              dbase_test::rawTable(0xCB, 0xCB, {{"ID", 'N', 2}, {"NAME", 'C', 6}},
                                   {" 1ab\xC1", " 2a\xD2z", " 3\xFF"}));
    const auto r = runIn(exporter(), {"GREEK.DBF", "--text", "out.txt", "--separator", "semicolon"},
                         dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(readFile(dir.filePath("out.txt")), "1;ab?\r\n2;a?z\r\n3;?\r\n");
    EXPECT_EQ(QString::fromUtf8(r.err),
              "Внимание: таблица «GREEK.DBF», поле «NAME»: значений 2 (записи 2, 3): в тексте "
              "байты, которых нет в кодовой странице 1253: текст экспортирован со знаком U+FFFD "
              "на их месте\n");

    writeFile(dir.filePath("strict.txt"), "old");
    const auto strict =
        runIn(exporter(), {"GREEK.DBF", "--text", "strict.txt", "--strict"}, dir.path());
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(strict.err).contains("кодовой странице 1253"))
        << strict.err.toStdString();
    EXPECT_EQ(readFile(dir.filePath("strict.txt")), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 3);
}
