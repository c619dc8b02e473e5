// Names of files and folders that are not UTF-8 (a table copied from a DOS disk named in CP866, a
// folder with a stray byte 0xFF) through the wizard: a desktop's file dialog gives each such byte
// as U+FFFD, and the harness answers as such a dialog does; the alias file names a folder in its
// bytes. The file opened or written is the one of those bytes, the controls show the bytes as
// \xHH, and a name that could be several files is refused.
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "core/LocalPath.h"
#include "wizard/FrameHarness.h"

namespace {

using testing_support::makeRawFolder;
using testing_support::pythonEncode;
using testing_support::pythonListing;
using testing_support::readRaw;
using testing_support::writeRaw;
using widgets::FilenameEdit;

const QByteArray kSales = "\x8f\x90\x8e\x84\x80\x86\x88.DB";  // ПРОДАЖИ.DB in CP866
const QByteArray kArchive = "\x80\x90\x95\x88\x82";           // АРХИВ

struct Names : wizard_test::Harness {
    using Harness::Harness;
    ~Names() { testing_support::removeRawTree(base() + "/" + kArchive); }
    QByteArray base() const { return QFile::encodeName(dir.path()); }
    // The example table under the name of `bytes` (ending in ".DB" or ".db"), with its memo
    // file if it has one, made by pxlib under a plain name first.
    void rawTable(const QByteArray& bytes) {
        const QString plain = salesTable(QStringLiteral("plain.db"));
        writeRaw(bytes, testing_support::readFile(plain));
        QFile::remove(plain);
        const QString memo = dir.filePath(QStringLiteral("plain.mb"));
        if (QFile::exists(memo)) {
            const bool upper = bytes.endsWith(".DB");
            writeRaw(bytes.chopped(2) + (upper ? "MB" : "mb"), testing_support::readFile(memo));
            QFile::remove(memo);
        }
    }
    // What a desktop's dialog answers for the file of `bytes`.
    static QString asDialogGives(const QByteArray& bytes) { return QFile::decodeName(bytes); }
    FilenameEdit* edit(const char* name) const { return find<FilenameEdit>(name); }
};

TEST(NamesNotUtf8, TableAndTargetChosenInDialogsAreTheFilesOfTheirBytes) {
    Names h;
    makeRawFolder(h.base() + "/" + kArchive);
    makeRawFolder(h.base() + "/" + kArchive + "/2024\xff");
    const QByteArray table = h.base() + "/" + kArchive + "/2024\xff/" + kSales;
    h.rawTable(table);

    h.click("BtnNext");
    h.chooseSource(Names::asDialogGives(table));
    EXPECT_TRUE(h.messages.empty()) << h.messageTexts().join(" | ").toStdString();
    EXPECT_EQ(engine::localPath(h.edit("FilenameEdit")->FileName()), table);
    const QString shown = h.dir.path() + "/\\x80\\x90\\x95\\x88\\x82/2024\\xFF/" +
                          "\\x8F\\x90\\x8E\\x84\\x80\\x86\\x88.DB";
    EXPECT_EQ(h.edit("FilenameEdit")->text(), shown);
    ASSERT_TRUE(h.form->Table.Active());
    EXPECT_EQ(h.find<QLabel>("lblFields")->text(), "5");
    EXPECT_EQ(h.find<QLabel>("lblRecords")->text(), "3");

    h.click("BtnNext");
    h.click("SpeedButton2");
    h.click("BtnNext");
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 5) << h.messageTexts().join(" | ").toStdString();
    // The target: a new name typed in a folder whose name has a stray byte.
    makeRawFolder(h.base() + "/" + kArchive + "/out\xff");
    h.find<QRadioButton>("rbTextFile")->setChecked(true);
    h.answers.push_back(Names::asDialogGives(h.base() + "/" + kArchive + "/out\xff") + "/итог.txt");
    h.edit("FilenameEditTextFile")->button()->click();
    const QByteArray target = h.base() + "/" + kArchive + "/out\xff/итог.txt";
    EXPECT_EQ(engine::localPath(h.edit("FilenameEditTextFile")->FileName()), target);
    EXPECT_EQ(h.edit("FilenameEditTextFile")->text(),
              h.dir.path() + "/\\x80\\x90\\x95\\x88\\x82/out\\xFF/итог.txt");
    // The next dialog opens in that folder, as its bytes name it.
    h.edit("FilenameEditTextFile")->button()->click();
    ASSERT_EQ(h.dialogs.size(), 3u);
    EXPECT_EQ(engine::localPath(h.dialogs[2].directory), h.base() + "/" + kArchive + "/out\xff");

    h.click("BtnNext");
    ASSERT_EQ(h.page(), 6);
    EXPECT_TRUE(h.find<QPlainTextEdit>("meInfo")->toPlainText().contains('\t' + shown + '\n'))
        << h.find<QPlainTextEdit>("meInfo")->toPlainText().toStdString();
    h.messages.clear();
    h.click("BtnNext");
    ASSERT_EQ(h.messageTexts(), QStringList{"Экспорт данных завершен !!!"});
    EXPECT_EQ(pythonListing(h.base() + "/" + kArchive + "/out\xff"), QList<QByteArray>{"итог.txt"});
    const QByteArray written = readRaw(target);
    EXPECT_EQ(written.count('\n'), 3);
    EXPECT_TRUE(written.contains(pythonEncode("Сидоров", "cp1251"))) << written.toStdString();
}

TEST(NamesNotUtf8, ANameThatReadsAsSeveralFilesIsRefused) {
    Names h;
    makeRawFolder(h.base() + "/" + kArchive);
    for (const char* twin : {"/a\xfe.db", "/a\xff.db"})
        h.rawTable(h.base() + "/" + kArchive + twin);
    makeRawFolder(h.base() + "/" + kArchive + "/out\xfe");
    makeRawFolder(h.base() + "/" + kArchive + "/out\xff");
    const QString folder = h.dir.path() + "/\\x80\\x90\\x95\\x88\\x82";
    const QString message = "В папке '" + folder + "' имя '%1' носят несколько файлов (%2): их " +
                            "имена не в кодировке UTF-8 и читаются одинаково, поэтому нельзя " +
                            "узнать, какой из них выбран. Переименуйте их.";

    h.click("BtnNext");
    h.chooseSource(Names::asDialogGives(h.base() + "/" + kArchive + "/a\xff.db"));
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0].kind, widgets::MessageKind::Error);
    // The box shows the folder's bytes as \xHH (readableText); the text is the same here.
    EXPECT_EQ(engine::readableText(h.messages[0].text),
              message.arg(QStringView(u"a\uFFFD.db"), QStringLiteral("'a\\xFE.db', 'a\\xFF.db'")));
    EXPECT_EQ(h.edit("FilenameEdit")->text(), "");
    EXPECT_FALSE(h.form->Table.Active());

    // A target folder of two that read alike: nothing accepted, nothing written.
    const QString plain = h.salesTable();
    h.messages.clear();
    h.chooseSource(plain);
    h.click("BtnNext");
    h.click("SpeedButton2");
    h.click("BtnNext");
    h.click("BtnNext");
    ASSERT_EQ(h.page(), 5) << h.messageTexts().join(" | ").toStdString();
    h.find<QRadioButton>("rbTextFile")->setChecked(true);
    h.answers.push_back(Names::asDialogGives(h.base() + "/" + kArchive + "/out\xff") + "/итог.txt");
    h.edit("FilenameEditTextFile")->button()->click();
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(engine::readableText(h.messages[0].text),
              message.arg(QStringView(u"out\uFFFD"), QStringLiteral("'out\\xFE', 'out\\xFF'")));
    EXPECT_EQ(h.edit("FilenameEditTextFile")->text(), "");
    for (const char* twin : {"/out\xfe", "/out\xff"})
        EXPECT_EQ(pythonListing(h.base() + "/" + kArchive + twin), QList<QByteArray>());
}

TEST(NamesNotUtf8, AnAliasFolderNamedInItsBytes) {
    Names h(QString(), false);
    makeRawFolder(h.base() + "/" + kArchive);
    h.rawTable(h.base() + "/" + kArchive + "/" + kSales);
    writeRaw(h.base() + "/aliases.ini",
             "[ДОС]\nTYPE=STANDARD\nPATH=" + h.base() + "/" + kArchive + "\n");
    h.makeForm();
    h.click("BtnNext");
    h.pickText("ComboAliases", "ДОС");
    EXPECT_EQ(h.comboItems("ComboTables"), QStringList{"\\x8F\\x90\\x8E\\x84\\x80\\x86\\x88.DB"});
    h.pick("ComboTables", 0);
    EXPECT_TRUE(h.messages.empty()) << h.messageTexts().join(" | ").toStdString();
    EXPECT_EQ(engine::localPath(h.edit("FilenameEdit")->FileName()),
              h.base() + "/" + kArchive + "/" + kSales);
    EXPECT_EQ(h.edit("FilenameEdit")->text(),
              h.dir.path() + "/\\x80\\x90\\x95\\x88\\x82/\\x8F\\x90\\x8E\\x84\\x80\\x86\\x88.DB");
    ASSERT_TRUE(h.form->Table.Active());
    EXPECT_EQ(h.find<QLabel>("lblRecords")->text(), "3");
}

}  // namespace
