/*
 * Drives the wizard's source page as a user would, then compares the labels, the path edit, the
 * combo boxes, the table object and the recorded messages with known facts. A source arrives in
 * one of three ways: an alias and then a table, a file dialog, or a file named before the first
 * Next. Each test builds its own Harness, and with it a fresh folder and wizard, so the tests
 * share no state. Expected numbers come from a helper program or from the sales table's known
 * contents.
 */
#include <QDir>
#include <QLabel>

#include "FrameHarness.h"

namespace {

using wizard_test::Harness;

// The order is a contract: tests index the result of values() by position, so 0 is the fields, 1
// the record size, 2 the records and 6 the code page.
const char* const kValueLabels[] = {"lblFields",   "lblRecSize",    "lblRecords",
                                    "lblIndexes",  "lblValidities", "lblReferences",
                                    "lblCodePage", "lblTableLevel"};

QStringList values(const Harness& h) {
    QStringList out;
    for (const char* name : kValueLabels) out << h.find<QLabel>(name)->text();
    return out;
}

// What px_helper reports for a table: fields, records, record size, code page.
QStringList pxFacts(const QString& path) {
    // The exit code is not looked at here. A failed run shows up as a list of the wrong size,
    // because empty output still splits into one empty part, so callers must check for four facts
    // before indexing.
    const auto r = testing_support::run(testing_support::binaryPath("tests/px_helper"),
                                        {"dump", path, "1251"});
    const QString head = QString::fromUtf8(r.out).section('\n', 0, 0);  // fields=F records=R ...
    QStringList facts;
    // Keeps what follows the first equals sign: "fields=5 records=3" becomes "5", "3".
    for (const QString& part : head.split(' ')) facts << part.section('=', 1);
    return facts;
}

TEST(SourceAliases, OnlyStandardOnesSorted) {
    // IBLOCAL has another type and LOWER spells its type in small letters; both must be left out,
    // so the type is matched with regard to case.
    Harness h(
        "[ZETA]\nTYPE=STANDARD\nPATH=$DIR\n[IBLOCAL]\nTYPE=INTRBASE\nSERVER NAME=x:/a.gdb\n"
        "[alpha]\nTYPE=STANDARD\nPATH=$DIR\n[LOWER]\nTYPE=standard\nPATH=$DIR\n"
        "[Mid]\nTYPE=STANDARD\nPATH=$DIR\n");
    // The order ignores case: by character codes "Mid" and "ZETA" would come before "alpha".
    EXPECT_EQ(h.comboItems("ComboAliases"), QStringList({"alpha", "Mid", "ZETA"}));
    EXPECT_EQ(h.find<QComboBox>("ComboAliases")->currentIndex(), -1);
    EXPECT_EQ(h.find<QComboBox>("ComboTables")->count(), 0);
    EXPECT_EQ(values(h), QStringList(8, "0"));
    // The value labels show in the active title colour.
    EXPECT_EQ(h.find<QLabel>("lblFields")->palette().color(QPalette::WindowText),
              h.form->palette().color(QPalette::Active, QPalette::Highlight));
}

TEST(SourceAliases, AliasThenTableGivesTheEightValues) {
    Harness h;
    const QString sales = h.salesTable("SALES.DB");
    h.salesTable("other.db");
    // A file that is no table lies beside the two tables, to show that the list filters by
    // extension, in capitals or not.
    testing_support::writeFile(h.dir.filePath("notes.txt"), "x");
    h.click("BtnNext");
    h.pickText("ComboAliases", "DATA");
    EXPECT_EQ(h.comboItems("ComboTables"), QStringList({"other.db", "SALES.DB"}));
    EXPECT_EQ(h.find<QComboBox>("ComboTables")->currentIndex(), -1);
    h.pickText("ComboTables", "SALES.DB");
    auto* edit = h.find<widgets::FilenameEdit>("FilenameEdit");
    EXPECT_EQ(edit->text(), h.dir.path() + "/SALES.DB");
    EXPECT_EQ(h.form->Table.DatabaseName(), h.dir.path() + "/");
    EXPECT_EQ(h.form->Table.TableName(), "SALES.DB");
    ASSERT_TRUE(h.form->Table.Active());
    // The helper gives records before record size while the labels run the other way, hence the
    // crossed indexes 1 and 2 below. It reports nothing for the other four labels, so they are not
    // compared.
    const QStringList px = pxFacts(sales);  // fields, records, recsize, codepage
    ASSERT_EQ(px.size(), 4);
    const QStringList shown = values(h);
    EXPECT_EQ(shown[0], px[0]);
    EXPECT_EQ(shown[1], px[2]);
    EXPECT_EQ(shown[2], px[1]);
    EXPECT_EQ(shown[6], px[3]);
    EXPECT_TRUE(h.messages.empty());

    // Picking the alias again empties the path and the values; the table stays open.
    h.pickText("ComboAliases", "DATA");
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(values(h), QStringList(8, "0"));
    EXPECT_TRUE(h.form->Table.Active());
    // Next is refused although the table is still open: the empty path is what counts.
    h.click("BtnNext");
    EXPECT_EQ(h.page(), 2);
    EXPECT_EQ(h.messageTexts(), QStringList{"Необходимо указать таблицу !!!"});
}

TEST(SourceAliases, PathEndingInASeparatorGetsAnotherOne) {
    // The folder already ends in a slash and the alias path is joined with one more, so the edit
    // shows two. The file system takes them as one, and the table opens.
    Harness h("[DATA]\nTYPE=STANDARD\nPATH=$DIR/\n");
    h.salesTable();
    h.click("BtnNext");
    h.pickText("ComboAliases", "DATA");
    h.pickText("ComboTables", "sales.db");
    EXPECT_EQ(h.find<widgets::FilenameEdit>("FilenameEdit")->text(), h.dir.path() + "//sales.db");
    EXPECT_TRUE(h.form->Table.Active());
}

TEST(SourceAliases, MissingAliasFolderIsReported) {
    // The folder is not created, so picking the alias has nothing to list: one report, an empty
    // table list and the values still at zero.
    Harness h("[GONE]\nTYPE=STANDARD\nPATH=$DIR/missing\n");
    h.click("BtnNext");
    h.pickText("ComboAliases", "GONE");
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0].kind, widgets::MessageKind::ErrorReport);
    EXPECT_EQ(h.find<QComboBox>("ComboTables")->count(), 0);
    EXPECT_EQ(values(h), QStringList(8, "0"));
}

TEST(SourceDialog, ChosenFileWithABlankShowsQuoted) {
    Harness h;
    QDir().mkpath(h.dir.filePath("my data"));
    const QString path = h.dir.filePath("my data/Sales.db");
    wizard_test::makeParadox(path, QString::fromUtf8(wizard_test::kSalesTable));
    h.click("BtnNext");
    // An alias is picked first so that the index of -1 checked below proves that the dialog's
    // choice clears it.
    h.pickText("ComboAliases", "DATA");
    h.chooseSource(path);
    ASSERT_EQ(h.dialogs.size(), 1u);
    EXPECT_EQ(h.dialogs[0].kind, widgets::FileDialogRequest::Open);
    EXPECT_EQ(h.dialogs[0].title, "Выберите таблицу Базы Данных");
    // dBase tables are sources too, and any file may be a table.
    EXPECT_EQ(h.dialogs[0].filter, "Таблицы (*.db);;Таблицы dBase (*.dbf);;Все файлы (*)");
    EXPECT_EQ(h.dialogs[0].defaultExt, "db");
    auto* edit = h.find<widgets::FilenameEdit>("FilenameEdit");
    // The blank in the folder name brings the quotes into the text; FileName() gives the path
    // without them, and that is the form to use for opening.
    EXPECT_EQ(edit->text(), '"' + path + '"');
    EXPECT_EQ(edit->FileName(), path);
    EXPECT_EQ(h.form->Table.DatabaseName(), h.dir.filePath("my data") + "/");
    EXPECT_EQ(h.form->Table.TableName(), "Sales.db");
    EXPECT_EQ(h.find<QLabel>("lblFields")->text(), "5");
    EXPECT_EQ(h.find<QLabel>("lblRecords")->text(), "3");
    EXPECT_EQ(h.find<QComboBox>("ComboAliases")->currentIndex(), -1);
    EXPECT_EQ(h.find<QComboBox>("ComboTables")->count(), 0);
    EXPECT_TRUE(h.messages.empty());

    // A cancelled dialog changes nothing; the next dialog opens in the chosen file's folder.
    h.pickText("ComboAliases", "DATA");
    // Clicked directly, with no file supplied through chooseSource(), so this dialog ends without
    // a choice.
    h.find<widgets::FilenameEdit>("FilenameEdit")->button()->click();
    ASSERT_EQ(h.dialogs.size(), 2u);
    EXPECT_EQ(h.dialogs[1].directory, h.dir.filePath("my data"));
    EXPECT_EQ(h.find<QComboBox>("ComboAliases")->currentText(), "DATA");
    // Picking the alias two steps earlier emptied the path; the cancelled dialog neither fills it
    // nor brings the old file back.
    EXPECT_EQ(edit->text(), "");
}

// velloran FILE, as "Open with" runs it: page 1 first, then page 2 with the table chosen as
// if in the dialog; a relative name is taken in the current folder; a table that does not
// open is reported and the wizard goes on.
TEST(SourceDialog, TableNamedAtStartIsChosenWhenTheUserGoesOn) {
    Harness h;
    const QString path = h.salesTable(QStringLiteral("Sales.db"));
    // The current folder belongs to the whole process, so it is put back right after the call,
    // before any check can leave the test. The relative name must therefore be resolved inside
    // chooseSourceFile(): by the time of Next the folder is another one.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(h.dir.path());
    h.form->chooseSourceFile(QStringLiteral("Sales.db"));
    QDir::setCurrent(cwd);
    EXPECT_EQ(h.page(), 1);
    EXPECT_TRUE(h.messages.empty()) << h.messageTexts().join(" | ").toStdString();
    h.click("BtnNext");
    EXPECT_EQ(h.find<widgets::FilenameEdit>("FilenameEdit")->FileName(), path);
    EXPECT_EQ(h.find<QLabel>("lblFields")->text(), "5");
    EXPECT_EQ(h.find<QComboBox>("ComboAliases")->currentIndex(), -1);
    // The choice reached page 2 without a dialog being opened.
    EXPECT_TRUE(h.dialogs.empty());
    h.click("BtnNext");
    EXPECT_EQ(h.page(), 3);
    EXPECT_EQ(h.items("lbLeft").size(), 5);

    // A file that is missing is reported at once, not on the following Next, and the window stays
    // usable on page 1.
    Harness missing;
    missing.form->chooseSourceFile(missing.dir.filePath("none.db"));
    ASSERT_EQ(missing.messages.size(), 1u);
    EXPECT_EQ(missing.messages[0].kind, widgets::MessageKind::ErrorReport);
    EXPECT_EQ(missing.page(), 1);
    EXPECT_TRUE(missing.form->isVisible());
}

TEST(SourceDialog, TableThatFailsToOpenKeepsThePreviousValues) {
    Harness h;
    h.click("BtnNext");
    h.chooseSource(h.salesTable());
    const QStringList before = values(h);
    ASSERT_EQ(before[0], "5");
    const QString broken = h.dir.filePath("broken.db");
    // Two kinds of failure are tried: a file that exists but holds one repeated byte instead of a
    // table, and a file that does not exist.
    testing_support::writeFile(broken, QByteArray(300, '\x7f'));
    for (const QString& bad : {broken, h.dir.filePath("missing.db")}) {
        // Cleared in every round so that the count of one below belongs to this file alone.
        h.messages.clear();
        h.chooseSource(bad);
        ASSERT_EQ(h.messages.size(), 1u) << bad.toStdString();
        EXPECT_EQ(h.messages[0].kind, widgets::MessageKind::ErrorReport);
        EXPECT_EQ(h.messages[0].title, "Веллоран");
        // After a failure the labels still describe the earlier table, while the table object is
        // closed and the path already names the bad file. Code that needs an open table must ask
        // Active() and not rely on the labels.
        EXPECT_EQ(values(h), before);
        EXPECT_FALSE(h.form->Table.Active());
        EXPECT_EQ(h.find<widgets::FilenameEdit>("FilenameEdit")->FileName(), bad);
    }
}

}  // namespace

TEST(SourceAliases, AliasCodePageReadsItsTablesAndTheirStatement) {
    Harness h("[DOS]\nTYPE=STANDARD\nPATH=$DIR\nCODEPAGE=866\n");
    // The header says 1252 over Windows-1251 bytes, which the text alone would show; the
    // alias says 866, and its word is the one that counts, for the table and its statement.
    const QString path = h.dir.filePath("DOS.DB");
    // The input's first line declares the field, the second is the single record.
    const auto r = testing_support::run(testing_support::binaryPath("tests/px_helper"),
                                        {"create", path, "1252", "text", "1251"},
                                        QStringLiteral("ИМЯ:A:20\nАбрамов Л.\n").toUtf8());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Builds the expected text by taking the 1251 bytes and reading them as 866: "ИМЯ" is C8 CC
    // DF, which gives "╚╠▀". Python does the conversion, so the expectation does not depend on the
    // code under test.
    const auto as866 = [](const QString& text) {
        const auto p = testing_support::python(
            "import sys; "
            "sys.stdout.buffer.write(sys.argv[1].encode('cp1251').decode('cp866').encode())",
            {text});
        return QString::fromUtf8(p.out);
    };
    h.click("BtnNext");
    h.pickText("ComboAliases", "DOS");
    h.pickText("ComboTables", "DOS.DB");
    ASSERT_TRUE(h.form->Table.Active());
    EXPECT_EQ(values(h)[6], "1252") << "the panel shows what the header says";
    EXPECT_EQ(h.form->Table.TextCodePage(), 866);
    EXPECT_EQ(int(h.form->Table.TextCodePageOrigin()), int(engine::CodePageOrigin::Alias));
    // Field names go through the alias's code page as well, so the field list and the lookup in
    // the query both need the converted name.
    const QString name = as866(QStringLiteral("ИМЯ"));
    h.click("BtnNext");
    EXPECT_EQ(h.items("lbLeft"), QStringList{"1 - " + name});
    h.goTo(5);
    ASSERT_TRUE(h.form->Query.Active());
    h.form->Query.First();
    EXPECT_EQ(h.form->Query.FieldByName(name).AsString(), as866(QStringLiteral("Абрамов Л.")));
}
