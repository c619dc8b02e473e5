// Finish with an edited statement: Next on page 4 only steps the statement to its first row,
// and the export writes its rows as SQLite gives them. Every destination gets the very file the
// stored result gives (the statement run to its end first, then written), a statement that
// fails at a later row ends the export with its error and the old file in place, and the user
// may stop it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTimer>

#include "core/PathName.h"
#include "export/Export.h"
#include "query/QueryFixture.h"
#include "widgets/Gauge.h"
#include "widgets/RadioGroup.h"
#include "wizard/FrameHarness.h"
#include "wizard/Progress.h"

namespace {

using testing_support::python;
using testing_support::readFile;
using testing_support::writeFile;
using widgets::MessageKind;

constexpr int kRecords = 300;

// ID N(5,0), NAME C(20), PRICE N(10,2), DAY D, OK L, NOTE M: 300 records made by python3-dbf,
// blanks and memos of several lengths among them.
QString makeSource(const QString& dir) {
    const QString path = QDir(dir).filePath("goods.dbf");
    query_fixture::makeDBase(
        path, "ID N(5,0); NAME C(20); PRICE N(10,2); DAY D; OK L; NOTE M",
        QStringLiteral("*[(i, ('Имя №%d' % (i % 37)) if i % 11 else '', i * 1.25 - 50, "
                       "datetime.date(1990 + i % 30, 1 + i % 12, 1 + i % 28) if i % 7 else None, "
                       "i % 3 == 0, ('заметка ' * (i % 5)) or None) for i in range(1, %1)]")
            .arg(kRecords + 1));
    return path;
}

// A workbook's contents: each member of an .xlsx package with the times of its making left
// out; an .xls file as it is.
QByteArray workbookContents(const QString& path) {
    if (!path.endsWith(".xlsx")) return readFile(path);
    const auto r = python(R"(
import re, sys, zipfile
out = b''
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        data = re.sub(rb'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ', b'TIME', z.read(name))
        out += name.encode() + b'\n' + data + b'\n'
sys.stdout.buffer.write(out)
)",
                          {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return r.out;
}

// The files of a destination, each as its contents, by their extensions (a table's .DBT).
QList<QByteArray> destinationContents(const QString& path) {
    QList<QByteArray> out;
    const QFileInfo info(path);
    const QStringList files =
        QDir(info.path()).entryList({info.completeBaseName() + ".*"}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        const QString full = QDir(info.path()).filePath(f);
        out.append(QFileInfo(f).suffix().toLower().toUtf8() + ": " + workbookContents(full));
    }
    return out;
}

// What the stored way writes for `request`: the statement run to its end and kept, then
// written from the kept rows.
void storedExport(exporting::ExportRequest request, const QString& fileName) {
    request.fileName = fileName;
    engine::Table table;
    engine::Query query;
    exporting::setQueryStatement(request, query);
    query.SetSourceCodePage(request.sourceCodePage);
    query.SetStreamed(false);
    query.Open();
    ASSERT_FALSE(query.WalksStream());
    exporting::ExportTools tools{table, query};
    exporting::NullProgress progress;
    exporting::runExport(request, tools,
                         [&](qint64) -> exporting::ProgressSink& { return progress; });
}

enum class Kind { TextWindows, TextDos, DBase, Paradox, Xls, Xlsx };

struct Destination {
    const char* name;
    Kind kind;
    const char* file;
    bool streams;  // a new Paradox table takes the stored rows: its block size needs their count
};

const Destination kDestinations[] = {
    {"text, Windows, tab", Kind::TextWindows, "out.txt", true},
    {"text, DOS, semicolon", Kind::TextDos, "out.txt", true},
    {"dBase table", Kind::DBase, "out.dbf", true},
    {"Paradox table", Kind::Paradox, "out.db", false},
    {"xls workbook", Kind::Xls, "out.xls", true},
    {"xlsx workbook", Kind::Xlsx, "out.xlsx", true},
};

struct Streamed : wizard_test::Harness {
    // Pages 1 to 5 with every field chosen and `sql` in the memo; page 4 left by Next.
    void toDestination(const QString& source, const QString& sql) {
        click("BtnNext");
        chooseSource(source);
        click("BtnNext");
        click("SpeedButton2");
        click("BtnNext");
        ASSERT_EQ(page(), 4);
        find<QPlainTextEdit>("mSQL")->setPlainText(sql);
        click("BtnNext");
        ASSERT_EQ(page(), 5) << messageTexts().join(" | ").toStdString();
    }
    void destination(Kind kind, const QString& path) {
        switch (kind) {
            case Kind::TextWindows:
            case Kind::TextDos:
                find<QComboBox>("cbFileFormat")->setCurrentIndex(kind == Kind::TextDos ? 1 : 0);
                find<widgets::RadioGroup>("rgSymbol")->setItemIndex(kind == Kind::TextDos ? 1 : 0);
                find<widgets::FilenameEdit>("FilenameEditTextFile")->setText(path);
                find<QRadioButton>("rbTextFile")->setChecked(true);
                break;
            case Kind::DBase:
            case Kind::Paradox:
                pick("cbTableFormat", kind == Kind::Paradox ? 1 : 0);
                find<widgets::FilenameEdit>("FilenameEditTable")->setText(path);
                find<QRadioButton>("rbTable")->setChecked(true);
                break;
            case Kind::Xls:
            case Kind::Xlsx:
                find<widgets::FilenameEdit>("FilenameEditExcel")->setText(path);
                find<QRadioButton>("rbExcel")->setChecked(true);
                break;
        }
    }
    bool completed() const {
        return messages.size() == 1 && messages[0].kind == MessageKind::Completion &&
               !form->isVisible();
    }
    // The files of the folder but the source's and the aliases.
    QStringList written() const {
        QStringList files =
            QDir(dir.path())
                .entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot,
                           QDir::Name);
        files.removeAll("aliases.ini");
        files.removeAll("goods.dbf");
        files.removeAll("goods.dbt");
        return files;
    }
};

// The statement as written, with every chosen field under its own name.
const char* const kStatements[] = {
    // The table's own values, in another order than the table's.
    "SELECT NOTE, OK, DAY, PRICE, NAME, ID FROM \"goods.dbf\" ORDER BY NAME DESC, ID",
    // Computed columns: mixed kinds (integers, reals, texts and nulls in one column), a whole
    // number as a real, texts of other lengths; a selective WHERE.
    "SELECT ID * 2 AS ID,\n"
    "  CASE WHEN ID % 4 = 0 THEN PRICE WHEN ID % 4 = 1 THEN ID WHEN ID % 4 = 2 THEN NULL\n"
    "       ELSE NAME || '+' END AS NAME,\n"
    "  CASE WHEN ID % 2 = 0 THEN PRICE ELSE ID END AS PRICE,\n"
    "  DAY, NOT OK AS OK, upper(NOTE) AS NOTE, 7.0 AS EXTRA\n"
    "FROM \"goods.dbf\" WHERE ID % 5 <> 0",
    // A grouped result and a join of the table with itself.
    "SELECT count(*) AS ID, a.NAME, sum(a.PRICE) AS PRICE, max(a.DAY) AS DAY, min(a.OK) AS OK,\n"
    "  group_concat(b.NAME) AS NOTE\n"
    "FROM \"goods.dbf\" a JOIN \"goods.dbf\" b ON b.ID = a.ID + 1 GROUP BY a.NAME",
    // No rows.
    "SELECT * FROM \"goods.dbf\" WHERE ID < 0",
};

TEST(StreamedExport, EveryDestinationGetsTheFileOfTheStoredResult) {
    for (const char* sql : kStatements) {
        for (const Destination& d : kDestinations) {
            SCOPED_TRACE(std::string(d.name) + ": " + sql);
            Streamed h;
            const QString source = makeSource(h.dir.path());
            h.toDestination(source, QString::fromUtf8(sql));
            // Next kept the statement at its first row and stored nothing.
            EXPECT_TRUE(h.form->Query.WalksStream());
            EXPECT_EQ(h.form->Query.RecNo(), 0);
            QDir(h.dir.path()).mkdir("wizard");
            QDir(h.dir.path()).mkdir("stored");
            const QString out = h.dir.filePath(QStringLiteral("wizard/") + d.file);
            h.destination(d.kind, out);
            h.finish();
            ASSERT_TRUE(h.completed()) << h.messageTexts().join(" | ").toStdString();
            EXPECT_EQ(h.form->Query.WalksStream(), d.streams);

            const QString stored = h.dir.filePath(QStringLiteral("stored/") + d.file);
            storedExport(h.form->requestOfControls(), stored);
            const QList<QByteArray> got = destinationContents(out);
            const QList<QByteArray> expected = destinationContents(stored);
            ASSERT_FALSE(expected.isEmpty());
            ASSERT_EQ(got.size(), expected.size());
            for (qsizetype i = 0; i < got.size(); ++i)
                EXPECT_EQ(got[i].toHex(' ').toStdString(), expected[i].toHex(' ').toStdString());
        }
    }
}

// Whatever keeps the statement from giving its first row is found on page 4, as before.
TEST(StreamedExport, NextFindsWhatFailsUpToTheFirstRow) {
    const char* const statements[] = {
        "SELECT ID, NAME FROM \"goods.dbf\" WHERE",                                // syntax
        "SELECT ID, NAME FROM \"nothing.dbf\"",                                    // no such table
        "SELECT ID, NOPE FROM \"goods.dbf\"",                                      // no such field
        "",                                                                        // an empty memo
        "SELECT abs(ID - ID - 9223372036854775807 - 1) AS ID FROM \"goods.dbf\"",  // first row
        "SELECT ID FROM \"goods.dbf\" ORDER BY abs(ID - 300 - 9223372036854775807 - 1)",  // sort
    };
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        Streamed h;
        const QString source = makeSource(h.dir.path());
        h.click("BtnNext");
        h.chooseSource(source);
        h.click("BtnNext");
        h.click("SpeedButton2");
        h.click("BtnNext");
        h.messages.clear();
        h.find<QPlainTextEdit>("mSQL")->setPlainText(QString::fromUtf8(sql));
        h.click("BtnNext");
        EXPECT_EQ(h.page(), 4);
        EXPECT_EQ(h.messageTexts(), QStringList{"Ошибка выполнения SQL-оператора!"});
        EXPECT_FALSE(h.form->Query.Active());
    }
}

// An error at row 150 of 300: Next passes, Finish writes 149 rows and then ends with the
// statement's error; the old file stays, nothing else is left, and Finish again runs the
// statement anew to the same end.
TEST(StreamedExport, StatementFailingLateLeavesTheOldFile) {
    const QString sql = QStringLiteral(
        "SELECT CASE WHEN ID = 150 THEN abs(ID - 150 - 9223372036854775807 - 1) ELSE ID END AS "
        "ID, NAME, PRICE, DAY, OK, NOTE FROM \"goods.dbf\"");
    for (const Destination& d : kDestinations) {
        if (!d.streams) continue;
        SCOPED_TRACE(d.name);
        Streamed h;
        h.toDestination(makeSource(h.dir.path()), sql);
        const QString out = h.dir.filePath(d.file);
        writeFile(out, "old content");
        h.destination(d.kind, out);
        const QStringList before = h.written();
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            h.finish();
            ASSERT_EQ(h.messages.size(), 1u) << h.messageTexts().join(" | ").toStdString();
            EXPECT_EQ(h.messages[0].kind, MessageKind::ErrorReport);
            EXPECT_TRUE(h.messages[0].text.startsWith("Ошибка выполнения SQL-оператора (каталог"))
                << h.messages[0].text.toStdString();
            EXPECT_TRUE(h.messages[0].text.contains("integer overflow"))
                << h.messages[0].text.toStdString();
            EXPECT_EQ(h.page(), 6);
            EXPECT_TRUE(h.form->isVisible());
            EXPECT_EQ(fmProgress, nullptr);
            EXPECT_EQ(readFile(out), QByteArray("old content"));
            EXPECT_EQ(h.written(), before);
            h.click("BtnPrev");  // to page 5, so that finish() passes page 6 again
        }
    }
}

// A statement that gives its first row and then runs on without end and without another row
// (so that a stop that failed would hang, never fill the disk).
const char* const kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c)\n"
    "SELECT x AS ID, 'a' AS NAME, x * 0.5 AS PRICE, NULL AS DAY, 1 AS OK, '' AS NOTE "
    "FROM c WHERE x = 1";

// The statement never ends; the user stops it by Escape while its rows are written. The gauge
// counts against the source's records, the count of the rows being unknown. The export ends
// with the statement's error, the old file in place, and the stop is used up: the next
// statement runs to its end.
TEST(StreamedExport, StoppedByTheUserWhileWriting) {
    const QString endless = QString::fromUtf8(kEndless);
    for (const char* how : {"Escape", "Cancel"}) {
        SCOPED_TRACE(how);
        Streamed h;
        h.toDestination(makeSource(h.dir.path()), endless);
        const QString out = h.dir.filePath("stop.txt");
        writeFile(out, "old content");
        h.destination(Kind::TextWindows, out);
        qint64 maximum = -1;
        const auto previous = ExportProgress::setHoldHook([&] {
            ASSERT_NE(fmProgress, nullptr);
            maximum = fmProgress->Gauge()->MaxValue();
            if (std::string(how) == "Escape")
                QTest::keyClick(h.form.get(), Qt::Key_Escape);
            else
                h.click("BtnCancel");
        });
        h.finish();
        ExportProgress::setHoldHook(previous);
        EXPECT_EQ(maximum, kRecords);
        ASSERT_EQ(h.messages.size(), 1u) << h.messageTexts().join(" | ").toStdString();
        EXPECT_EQ(h.messages[0].kind, MessageKind::ErrorReport);
        EXPECT_TRUE(h.messages[0].text.contains("прервано пользователем"))
            << h.messages[0].text.toStdString();
        EXPECT_EQ(h.page(), 6);
        EXPECT_TRUE(h.form->isVisible());
        EXPECT_EQ(readFile(out), QByteArray("old content"));
        EXPECT_FALSE(h.form->Query.Active());

        h.click("BtnPrev");
        h.click("BtnPrev");
        h.find<QPlainTextEdit>("mSQL")->setPlainText(
            "SELECT ID, NAME, PRICE, DAY, OK, NOTE FROM \"goods.dbf\" WHERE ID <= 2");
        h.click("BtnNext");
        ASSERT_EQ(h.page(), 5) << h.messageTexts().join(" | ").toStdString();
        h.finish();
        EXPECT_TRUE(h.completed()) << h.messageTexts().join(" | ").toStdString();
        EXPECT_EQ(readFile(out).count("\r\n"), 2);
    }
}

// A new Paradox table takes the stored rows: its Finish runs the statement to its end first,
// and the user may stop that run too. The old table stays.
TEST(StreamedExport, StoppedByTheUserWhileTheStatementRunsForAParadoxTable) {
    Streamed h;
    h.toDestination(makeSource(h.dir.path()), QString::fromUtf8(kEndless));
    const QString out = h.dir.filePath("stop.db");
    writeFile(out, "old content");
    h.destination(Kind::Paradox, out);
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 6);
    h.messages.clear();
    // Pressed once the export has begun, whenever that is: the statement never ends by itself.
    QTimer::singleShot(0, h.form.get(), [&] { QTest::keyClick(h.form.get(), Qt::Key_Escape); });
    h.click("BtnNext");
    ASSERT_EQ(h.messages.size(), 1u) << h.messageTexts().join(" | ").toStdString();
    EXPECT_EQ(h.messages[0].kind, MessageKind::ErrorReport);
    EXPECT_TRUE(h.messages[0].text.contains("прервано пользователем"))
        << h.messages[0].text.toStdString();
    EXPECT_EQ(h.page(), 6);
    EXPECT_EQ(fmProgress, nullptr);
    EXPECT_EQ(readFile(out), QByteArray("old content"));
    EXPECT_FALSE(h.form->Query.Active());
}

}  // namespace
