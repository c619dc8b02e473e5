// Finish from end to end: a fixture table made by pxlib or python3-dbf, every page of the
// wizard, and the file on disk compared byte for byte with what Python's codecs make of the
// expected lines (text), or read back by dbfread, pxlib, xlrd, openpyxl and olefile.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "common/ExportTestData.h"
#include "engine/DBaseTestSupport.h"
#include "excel/WorkbookFile.h"
#include "query/QueryFixture.h"
#include "widgets/Gauge.h"
#include "widgets/RadioGroup.h"
#include "wizard/FrameHarness.h"
#include "wizard/Progress.h"

namespace {

using export_test::pxDump;
using testing_support::python;
using testing_support::readFile;
using testing_support::writeFile;
using widgets::MessageKind;

// The values of the Paradox fixture: CODE A10, NAME A20, QTY I, PRICE N.
const char* kGoods =
    "CODE:A:10\tNAME:A:20\tQTY:I:4\tPRICE:N:8\n"
    "A1\tПётр\t3\t12.5\n"
    "B;2\t\\N\t\\N\t-1.25\n"
    "C|3\tЁлка №1\t0\t0\n";
// The same records as the text form gives them.
const QList<QStringList> kGoodsText = {
    {"A1", "Пётр", "3", "12,5"}, {"B;2", "", "", "-1,25"}, {"C|3", "Ёлка №1", "0", "0"}};

// The file Python makes of `rows`: fields encoded with valueCodec, joined by the separator
// encoded with sepCodec, each line ended by CR LF.
QByteArray expectedFile(const QList<QStringList>& rows, const QString& sep, const char* valueCodec,
                        const char* sepCodec = "cp1251") {
    // The control characters U+001F and U+001E part fields and records on the way to Python, so
    // the rows fit in one argument and a value may itself contain tabs, semicolons or line breaks.
    // No rows give an empty argument and an empty result, not a single empty line.
    QStringList lines;
    for (const QStringList& r : rows) lines << r.join(QChar(0x1F));
    const auto out = python(R"(
import sys
rows, sep, vc, sc = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
data = b''
if rows:
    for line in rows.split('\x1e'):
        data += sep.encode(sc).join(f.encode(vc) for f in line.split('\x1f')) + b'\r\n'
sys.stdout.buffer.write(data)
)",
                            {lines.join(QChar(0x1E)), sep, valueCodec, sepCodec});
    // EXPECT, not ASSERT, because ASSERT needs a function that returns nothing.
    EXPECT_EQ(out.exitCode, 0) << out.err.toStdString();
    return out.out;
}

// Adds the steps shared by the export tests: toDestination leads to page 5, textFile or
// destination fills that page, the harness's finish runs the export, and completed judges the
// outcome.
struct Export : wizard_test::Harness {
    // Pages 1 to 4: the source file, every field (">>"), the statement as composed or `sql`.
    void toDestination(const QString& source, const QString& sql = {}) {
        click("BtnNext");
        chooseSource(source);
        click("BtnNext");
        // Takes over every field. The export follows this choice of fields later, also when the
        // statement names its columns in another order.
        click("SpeedButton2");
        click("BtnNext");
        ASSERT_EQ(page(), 4);
        // Set on page 4 only if given, so an empty argument keeps the statement the wizard
        // composed.
        if (!sql.isEmpty()) find<QPlainTextEdit>("mSQL")->setPlainText(sql);
        click("BtnNext");
        ASSERT_EQ(page(), 5) << messageTexts().join(" | ").toStdString();
    }
    QString goods() {
        const QString path = dir.filePath("GOODS.DB");
        wizard_test::makeParadox(path, QString::fromUtf8(kGoods));
        return path;
    }
    // Asks for exactly one message, so a warning or an error besides the completion makes it
    // false, and for a closed form.
    bool completed() const {
        return messages.size() == 1 && messages[0].kind == MessageKind::Completion &&
               messages[0].text == "Экспорт данных завершен !!!" && !form->isVisible();
    }
    void textFile(const QString& name, int codePage, int symbol, const QString& other = {}) {
        find<QComboBox>("cbFileFormat")->setCurrentIndex(codePage);
        // Only item 2 reads the edit. For the other items the argument is ignored.
        if (symbol == 2) find<QLineEdit>("edSymbol")->setText(other);
        find<widgets::RadioGroup>("rgSymbol")->setItemIndex(symbol);
        find<widgets::FilenameEdit>("FilenameEditTextFile")->setText(name);
        // Comes last, so the text file is the destination whatever the controls above have
        // selected.
        find<QRadioButton>("rbTextFile")->setChecked(true);
    }
    void destination(const char* radio, const char* control, const QString& name) {
        find<widgets::FilenameEdit>(control)->setText(name);
        find<QRadioButton>(radio)->setChecked(true);
    }
};

// Covers both code pages and the three kinds of separator, with the fixture's values left as they
// are even where one contains the separator, such as "B;2" with a semicolon.
TEST(ExportTest, TextFileForEachSeparatorAndCodePage) {
    struct Case {
        const char* name;
        int codePage;
        int symbol;
        QString other;
        // The "№, DOS" case needs two codecs: the values are written in code page 866, the
        // separator in Windows-1251, so it is the byte 0xB9 and not 0xFC.
        QByteArray expected;
    };
    const Case cases[] = {
        {"tab, Windows", 0, 0, "", expectedFile(kGoodsText, "\t", "cp1251")},
        {"semicolon, DOS", 1, 1, "", expectedFile(kGoodsText, ";", "cp866")},
        {"bar, Windows", 0, 2, "|", expectedFile(kGoodsText, "|", "cp1251")},
        {"№, DOS", 1, 2, "№", expectedFile(kGoodsText, "№", "cp866", "cp1251")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export h;
        h.toDestination(h.goods());
        const QString out = h.dir.filePath("out.txt");
        // Longer than the result, so a file that was overwritten without being cut would show a
        // tail of "z".
        writeFile(out, QByteArray(10000, 'z'));  // a longer file, replaced
        h.textFile(out, c.codePage, c.symbol, c.other);
        h.finish();
        EXPECT_TRUE(h.completed()) << h.messageTexts().join(" | ").toStdString();
        // Compared as hex, which keeps a failure readable when the bytes are not UTF-8.
        EXPECT_EQ(readFile(out).toHex(' ').toStdString(), c.expected.toHex(' ').toStdString());
        EXPECT_EQ(fmProgress, nullptr);
    }
}

TEST(ExportTest, HandEditedStatements) {
    struct Case {
        const char* name;
        QString sql;
        // Expected records in the order of the statement, with the fields in the order chosen on
        // page 3. ORDER BY CODE DESC turns the records round while CODE stays the first column.
        QList<QStringList> rows;
    };
    const Case cases[] = {
        {"no records", "SELECT * FROM \"GOODS.DB\" WHERE 1 = 0", {}},
        {"columns reordered, lines follow the chosen fields",
         "SELECT PRICE, QTY, NAME, CODE FROM \"GOODS.DB\" ORDER BY CODE DESC",
         {kGoodsText[2], kGoodsText[1], kGoodsText[0]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Export h;
        h.toDestination(h.goods(), c.sql);
        // Chosen in the dialog with a blank at the end: shown in quotes, written without it.
        const QString out = h.dir.filePath("spaced name.txt");
        writeFile(out, "old");
        // Only sets format, separator and destination. The name comes from the dialog below.
        h.textFile({}, 0, 1);
        // The two blanks after the name stay visible inside the quotes, yet the file written is
        // the one without them.
        h.answers.push_back(out + "  ");
        h.find<widgets::FilenameEdit>("FilenameEditTextFile")->button()->click();
        EXPECT_EQ(h.find<widgets::FilenameEdit>("FilenameEditTextFile")->text(),
                  '"' + out + "  \"");
        h.finish();
        EXPECT_TRUE(h.completed()) << h.messageTexts().join(" | ").toStdString();
        // With no records the old file becomes an empty one; it is not left with its former
        // content.
        EXPECT_EQ(readFile(out), expectedFile(c.rows, ";", "cp1251"));
    }
}

// PRICE was chosen on page 3 but is missing from the statement. The export must end in an error
// report naming it, with the wizard still open on page 6.
TEST(ExportTest, StatementLackingAChosenFieldFailsAndKeepsTheOldFile) {
    Export h;
    h.toDestination(h.goods(), "SELECT CODE, NAME, QTY FROM \"GOODS.DB\"");
    const QString out = h.dir.filePath("keep.txt");
    writeFile(out, "old content");
    h.textFile(out, 0, 1);
    h.finish();
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0].kind, MessageKind::ErrorReport);
    EXPECT_TRUE(h.messages[0].text.contains("PRICE")) << h.messages[0].text.toStdString();
    EXPECT_EQ(h.page(), 6);
    EXPECT_TRUE(h.form->isVisible());
    EXPECT_EQ(fmProgress, nullptr);
    EXPECT_EQ(readFile(out), QByteArray("old content"));
    // The mask and the Hidden flag also catch a temporary file named after the target, so a
    // leftover would show up beside "keep.txt".
    EXPECT_EQ(QDir(h.dir.path()).entryList({"*keep*"}, QDir::Files | QDir::Hidden),
              QStringList{"keep.txt"});
}

TEST(ExportTest, ValueWithALineBreakIsWrittenAsItComes) {
    Export h;
    const QString src = h.dir.filePath("notes.dbf");
    // The doubled backslashes leave the escapes for Python, which makes the real CR LF of the
    // value. None stands for an empty memoless field and comes out as an empty string.
    query_fixture::makeDBase(src, "ID N(3,0); NOTE C(30)",
                             "(1, 'строка1\\r\\nстрока2'), (2, None)");
    h.toDestination(src);
    const QString out = h.dir.filePath("n.txt");
    h.textFile(out, 1, 0);
    h.finish();
    EXPECT_TRUE(h.completed()) << h.messageTexts().join(" | ").toStdString();
    // The line break inside the value is neither quoted nor replaced, so the first record takes up
    // two lines of the file.
    EXPECT_EQ(readFile(out), expectedFile({{"1", "строка1\r\nстрока2"}, {"2", ""}}, "\t", "cp866"));
}

// dbfread's view: "NAME:TYPE" per field, then one repr per record.
QStringList dbfread(const QString& path) {
    const auto r = testing_support::dbfread(path, R"(
print('|'.join('%s:%s' % (f.name, f.type) for f in t.fields))
for rec in t:
    print(repr(list(rec.values())))
)",
                                            "encoding='cp1251'");
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
}

TEST(ExportTest, TablesOfBothFormats) {
    {
        Export h;
        // Names the columns in another order and adds one that was not chosen. The table must
        // still have the chosen fields in their order.
        h.toDestination(h.goods(), "SELECT NAME, CODE, PRICE, QTY, 1 AS EXTRA FROM \"GOODS.DB\"");
        const QString out = h.dir.filePath("pay.dbf");
        // An existing table with a different structure, so anything kept from it would show in the
        // field list.
        query_fixture::makeDBase(out, "OLD C(5)", "('x',)");  // replaced
        h.destination("rbTable", "FilenameEditTable", out);
        h.finish();
        EXPECT_TRUE(h.completed()) << h.messageTexts().join(" | ").toStdString();
        const QStringList rows = dbfread(out);
        // One line of fields and three records.
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(rows[0].section(':', 0, 0), "CODE");
        EXPECT_EQ(rows[0].split('|').size(), 4);  // the extra column is not copied
        EXPECT_TRUE(rows[1].startsWith("['A1', 'Пётр', 3")) << rows[1].toStdString();
        // An empty NAME reads back as an empty string, an empty QTY as None. The price is left out
        // of the comparison.
        EXPECT_TRUE(rows[2].startsWith("['B;2', '', None")) << rows[2].toStdString();
    }
    {
        Export h;
        const QString src = h.goods();
        h.toDestination(src);
        // Before destination sets the name, since a change of the format clears it.
        h.pick("cbTableFormat", 1);
        const QString out = h.dir.filePath("copy.dbf");  // Paradox, whatever the extension
        h.destination("rbTable", "FilenameEditTable", out);
        h.finish();
        EXPECT_TRUE(h.completed()) << h.messageTexts().join(" | ").toStdString();
        // Source and copy are compared as dumps of structure and records, because the bytes of two
        // Paradox files may differ for the same data.
        EXPECT_EQ(pxDump(out).join('\n').toStdString(), pxDump(src).join('\n').toStdString());
    }
}

// The statement gives one of the four chosen fields, so the copy fails. The table already there
// must come through unchanged.
TEST(ExportTest, FailingCopyLeavesTheOldTable) {
    Export h;
    h.toDestination(h.goods(), "SELECT CODE FROM \"GOODS.DB\"");
    const QString out = h.dir.filePath("keep.dbf");
    // The memo field gives the table a second file, "keep.dbt". Both have to survive, as one
    // without the other would lose the memo text.
    query_fixture::makeDBase(out, "OLD C(5); NOTE M", "('x', 'memo')");
    const QByteArray table = readFile(out), memo = readFile(h.dir.filePath("keep.dbt"));
    h.destination("rbTable", "FilenameEditTable", out);
    h.finish();
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0].kind, MessageKind::ErrorReport);
    EXPECT_EQ(h.page(), 6);
    EXPECT_EQ(readFile(out), table);
    EXPECT_EQ(readFile(h.dir.filePath("keep.dbt")), memo);
}

// The extension of the name decides the format: the same steps must give a file xlrd can read for
// .xls and one openpyxl can read for .xlsx.
TEST(ExportTest, WorkbooksReadBackByXlrdAndOpenpyxl) {
    for (const char* name : {"book.xls", "book.xlsx"}) {
        SCOPED_TRACE(name);
        Export h;
        h.toDestination(h.goods(), "SELECT CODE, NAME, QTY, PRICE FROM \"GOODS.DB\" ORDER BY CODE");
        const QString out = h.dir.filePath(name);
        h.destination("rbExcel", "FilenameEditExcel", out);
        h.finish();
        EXPECT_TRUE(h.completed()) << h.messageTexts().join(" | ").toStdString();
        // The script reduces both readers to the same output. xlrd gives each number as a float,
        // so plain turns 3.0 into 3 and leaves 12.5, and an empty string becomes None. One list of
        // expected lines then serves both formats.
        const auto r = python(R"(
import sys
path = sys.argv[1]
if path.endswith('.xlsx'):
    import openpyxl
    wb = openpyxl.load_workbook(path)
    ws = wb.active
    rows = [[c.value for c in row] for row in ws.iter_rows()]
    author = wb.properties.creator
else:
    import xlrd, olefile
    ws = xlrd.open_workbook(path).sheet_by_index(0)
    rows = [[c.value if c.ctype != 0 else None for c in ws.row(i)] for i in range(ws.nrows)]
    author = olefile.OleFileIO(path).get_metadata().author.decode('cp1251')
def plain(v):
    if v == '': return None
    return int(v) if isinstance(v, float) and v.is_integer() else v
for row in rows:
    print(repr([plain(v) for v in row]))
print(author)
)",
                              {out});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
        // The field names form the first row of the sheet. The last line is the author from the
        // file's properties, not a row.
        const QStringList expected = {"['CODE', 'NAME', 'QTY', 'PRICE']", "['A1', 'Пётр', 3, 12.5]",
                                      "['B;2', None, None, -1.25]", "['C|3', 'Ёлка №1', 0, 0]",
                                      "Generated by Brenvale Velloran"};
        EXPECT_EQ(lines.join('\n').toStdString(), expected.join('\n').toStdString());
    }
}

// A workbook that cannot be started is reported as an error, yet the completion message follows
// and the form closes. No file is left under the chosen name.
TEST(ExportTest, WorkbookThatCannotStartGivesBothMessagesAndEnds) {
    Export h;
    h.toDestination(h.goods());
    h.destination("rbExcel", "FilenameEditExcel", h.dir.filePath("none.xls"));
    // Returning false makes the start fail without touching the machine. The old hook goes back
    // right after finish, or later exports to a workbook would fail too.
    const excel::StartHook previous = excel::setStartHook([](const QString&) { return false; });
    h.finish();
    excel::setStartHook(previous);
    ASSERT_EQ(h.messages.size(), 2u);
    EXPECT_EQ(h.messages[0].kind, MessageKind::Error);
    EXPECT_EQ(h.messages[0].text, "Не могу создать OLE-объект");
    EXPECT_EQ(h.messages[1].text, "Экспорт данных завершен !!!");
    EXPECT_FALSE(h.form->isVisible());
    EXPECT_EQ(fmProgress, nullptr);
    EXPECT_FALSE(QFile::exists(h.dir.filePath("none.xls")));
}

// Counts the paint events a widget gets.
struct Paints : QObject {
    explicit Paints(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override {
        // The comparison adds 1 for a paint event and 0 for others. Returning false lets the event
        // go on, so the widget still paints itself.
        count += e->type() == QEvent::Paint;
        return false;
    }
    int count = 0;
};

// Runs an event loop until `done` holds; a loop that never gets there is ended by ctest.
template <typename F>
void serveUntil(F done) {
    // A nested loop, so it can be used inside a callback while the outer call has not returned.
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    // With an interval of 0 the timer fires each time the loop has dealt with its waiting events,
    // so the condition is tested once per turn.
    check.start(0);
    loop.exec();
}

// The hook does all the checking while the export stands still, and the test body afterwards sees
// that the export went on to a normal end.
TEST(ExportTest, WhileTheExportRunsWindowsArePaintedAndTheUserIsHeldBack) {
    Export h;
    h.toDestination(h.goods());
    const QString out = h.dir.filePath("held.txt");
    h.textFile(out, 0, 1);
    // Guards against a second run of the hook, and at the end proves that it ran at all.
    bool held = false;
    const auto previous = ExportProgress::setHoldHook([&] {
        // The export's thread waits in its first step, on another thread than this one.
        if (held) return;  // a second export, which the held-back click must not start
        held = true;
        ASSERT_NE(fmProgress, nullptr);
        TfmProgress* progress = fmProgress;
        EXPECT_TRUE(progress->isVisible());
        EXPECT_EQ(progress->Gauge()->PercentDone(), 33);
        // Nothing may stand under the final name while the export is still in its first step.
        EXPECT_FALSE(QFile::exists(out));

        // Both windows are painted when asked to.
        QWidget* finish = h.find("BtnNext");
        // Local to the hook, so Qt drops both event filters when it returns.
        Paints wizardPaints(finish), progressPaints(progress->Gauge());
        finish->update();
        progress->Gauge()->update();
        serveUntil([&] { return wizardPaints.count > 0 && progressPaints.count > 0; });

        // Close requests of the window manager (the close box, Alt+F4) are refused without a
        // word, and so is every key and click.
        h.form->windowHandle()->close();
        progress->windowHandle()->close();
        progress->close();
        QTest::keyClick(h.form.get(), Qt::Key_Escape);
        QTest::keyClick(h.form.get(), Qt::Key_F4, Qt::AltModifier);
        h.click("BtnCancel");
        h.click("BtnPrev");
        h.click("BtnNext");
        // Lets the loop turn four times, so a close or click that was only queued would take
        // effect before the checks.
        int turns = 0;
        serveUntil([&] { return ++turns > 3; });
        EXPECT_TRUE(h.form->isVisible());
        EXPECT_TRUE(progress->isVisible());
        // The same object as before: the window was not closed and made anew.
        EXPECT_EQ(fmProgress, progress);
        EXPECT_EQ(h.page(), 6);
        EXPECT_TRUE(h.messages.empty()) << h.messageTexts().join(" | ").toStdString();
    });
    // Returns only when the export is over, so the hook above runs inside this call.
    h.finish();
    // The hook refers to variables of this test and must be gone before they are.
    ExportProgress::setHoldHook(previous);
    EXPECT_TRUE(held);
    EXPECT_TRUE(h.completed()) << h.messageTexts().join(" | ").toStdString();
    EXPECT_EQ(readFile(out), expectedFile(kGoodsText, ";", "cp1251"));
    EXPECT_EQ(fmProgress, nullptr);
}

}  // namespace

// A value the reader could not take whole: the completion message, then the warning box with
// the reader's line for the field; none for a table read exactly.
TEST(ExportTest, UnreadableValuesAreShownInAWarningAfterTheCompletion) {
    // Both rounds differ in one date only, so the warning can have no other cause.
    for (const bool odd : {true, false}) {
        SCOPED_TRACE(odd ? "odd value" : "every value read");
        Export h;
        const QString source = h.dir.filePath("ODD.DBF");
        // Each record is three characters of ID and eight of DAY: "  220241399" is ID 2 with the
        // date 2024-13-99. Month 13 does not exist, so the date cannot be read, while 20241231
        // can.
        writeFile(source,
                  dbase_test::rawTable(0x03, 0xC9, {{"ID", 'N', 3}, {"DAY", 'D', 8}},
                                       {"  120240131", odd ? "  220241399" : "  220241231"}));
        h.toDestination(source);
        const QString out = h.dir.filePath("out.txt");
        h.textFile(out, 0, 1);
        h.finish();
        ASSERT_EQ(h.messages.size(), odd ? 2 : 1) << h.messageTexts().join(" | ").toStdString();
        EXPECT_EQ(h.messages[0].kind, MessageKind::Completion);
        EXPECT_EQ(h.messages[0].text, "Экспорт данных завершен !!!");
        if (odd) {
            EXPECT_EQ(h.messages[1].kind, MessageKind::Warning);
            // Names the table, the field, how many values were hit and the record, so the user can
            // find the value in the source.
            EXPECT_EQ(h.messages[1].text,
                      "таблица «ODD.DBF», поле «DAY»: значений 1 (запись 2): не дата: "
                      "экспортированы пустыми");
        }
        // The record with the unreadable date is still written: its ID is there and the field
        // after the separator is empty.
        EXPECT_EQ(readFile(out),
                  odd ? "1;31.01.2024\r\n2;\r\n" : "1;31.01.2024\r\n2;31.12.2024\r\n");
    }
}
