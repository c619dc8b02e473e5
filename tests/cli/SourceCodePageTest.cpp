// velloran-export and the code page of the source's text: --info shows the header's value and
// then the code page the text is read in and why; --source-codepage and an alias's CODEPAGE
// override the header and the detection (the alias first); the text files it writes equal
// Python's encoding of what the source's bytes hold.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "CliSupport.h"
#include "common/Support.h"

using namespace testing_support;
using cli_test::exporter;
using cli_test::runIn;

namespace {

class CliSourceCodePage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // A Paradox table whose header says 1252 over Windows-1251 text.
        table = dir.filePath("RU.DB");
        const auto r = run(
            binaryPath("tests/px_helper"), {"create", table, "1252", "text", "1251"},
            QStringLiteral("NAME:A:20\tCODE:A:6\nАбрамов Л.\tA-17\nЁлкина Е.В.\tB-02\n").toUtf8());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        // No alias file of the machine's user interferes.
        env = {{"VELLORAN_ALIASES", ""}, {"XDG_CONFIG_HOME", dir.filePath("config")}};
    }

    ProcessResult cmd(const QStringList& args) { return runIn(exporter(), args, dir.path(), env); }

    QTemporaryDir dir;
    QString table;
    QList<std::pair<QString, QString>> env;
};

}  // namespace

TEST_F(CliSourceCodePage, InfoShowsTheHeadersValueThenTheTextsCodePageAndWhy) {
    struct Case {
        QStringList options;
        const char* line;
    } cases[] = {
        {{}, "Кодовая страница текста: 1251 (определена по тексту таблицы; язык текста: русский)"},
        {{"--source-codepage", "866"},
         "Кодовая страница текста: 866 (задана параметром --source-codepage)"},
        {{"--source-codepage", "1252"},
         "Кодовая страница текста: 1252 (задана параметром --source-codepage)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ProcessResult r = cmd(QStringList{"--info"} + c.options + QStringList{table});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 9);
        EXPECT_EQ(lines[6], QStringLiteral("Кодовая страница: 1252"));
        EXPECT_EQ(lines[8], QString::fromUtf8(c.line));
    }
    const ProcessResult json = cmd({"--info", "--json", table});
    ASSERT_EQ(json.exitCode, 0) << json.err.toStdString();
    EXPECT_TRUE(json.out.contains("\"codePage\": 1252")) << json.out.toStdString();
    EXPECT_TRUE(json.out.contains("\"textCodePage\": 1251")) << json.out.toStdString();
    EXPECT_TRUE(json.out.contains("\"textCodePageOrigin\": \"detected\""))
        << json.out.toStdString();
}

TEST_F(CliSourceCodePage, TextFilesHoldWhatTheSourcesBytesSay) {
    const QString rows = QStringLiteral("Абрамов Л.\tA-17\r\nЁлкина Е.В.\tB-02\r\n");
    // Detected, and told: the same file. Told wrongly, the file follows the telling.
    for (const char* codePage : {"1251", "866"}) {
        SCOPED_TRACE(codePage);
        const QString out = dir.filePath("out.txt");
        ProcessResult r = cmd({"-t", out, "--codepage", codePage, table});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readFile(out),
                  pythonEncode(rows, codePage == QByteArray("1251") ? "cp1251" : "cp866"));
        r = cmd({"--source-codepage", "1251", "-t", out, "--codepage", codePage, table});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(readFile(out),
                  pythonEncode(rows, codePage == QByteArray("1251") ? "cp1251" : "cp866"));
    }
    // Read as 1252, the letters are Latin ones Windows-1251 lacks: "?" because the chosen file
    // format requires it.
    const QString out = dir.filePath("west.txt");
    const ProcessResult r = cmd({"--source-codepage", "1252", "-t", out, table});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(readFile(out).startsWith("??????? ?.\tA-17")) << readFile(out).toStdString();
}

TEST_F(CliSourceCodePage, AnAliasesCodePageComesBeforeTheCommands) {
    const QString ini = dir.filePath("aliases.ini");
    writeFile(
        ini,
        QStringLiteral("[RU]\nTYPE=STANDARD\nPATH=%1\nCODEPAGE=866\n").arg(dir.path()).toUtf8());
    env = {{"VELLORAN_ALIASES", ini}};
    for (const QString& source : {QStringLiteral("RU:RU.DB"), table}) {
        SCOPED_TRACE(source.toStdString());
        const ProcessResult r = cmd({"--info", "--source-codepage", "1251", source});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.out).endsWith(QStringLiteral(
            "Кодовая страница текста: 866 (задана в настройке алиаса (CODEPAGE))\n")))
            << r.out.toStdString();
    }
}

TEST_F(CliSourceCodePage, UnknownCodePageIsAUsageErrorOrAFailureNamingTheTable) {
    for (const char* value : {"4242", "DOS", "0"}) {
        SCOPED_TRACE(value);
        const ProcessResult r = cmd({"--info", "--source-codepage", value, table});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromLatin1(value)))
            << r.err.toStdString();
    }
    // A header that names a code page no converter knows: exit 1, the table and the number.
    QByteArray bytes = readFile(table);
    bytes[0x6A] = char(4242 & 0xFF);
    bytes[0x6B] = char(4242 >> 8);
    writeFile(table, bytes);
    const ProcessResult r = cmd({"-t", dir.filePath("x.txt"), table});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains("4242")) << r.err.toStdString();
    EXPECT_TRUE(QString::fromUtf8(r.err).contains("RU.DB")) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("x.txt")));
}

TEST_F(CliSourceCodePage, EveryTableOfAFolderIsReadInTheCodePageGiven) {
    // Read as 1252 (as told), the Cyrillic letters become Latin ones that CP866 lacks.
    QDir(dir.path()).mkdir("src");
    QFile::copy(table, dir.filePath("src/RU.DB"));
    QFile::copy(table, dir.filePath("src/RU2.DB"));
    for (const char* told : {"", "1252"}) {
        SCOPED_TRACE(told);
        const QString to = dir.filePath(QStringLiteral("out%1").arg(told));
        QStringList args{"--all", dir.filePath("src"), "--to", to, "--text", "--codepage", "866"};
        if (*told) args << "--source-codepage" << told;
        const ProcessResult r = cmd(args);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QByteArray expected =
            *told ? QByteArray("??????? ?.\tA-17\r\n?????? ?.?.\tB-02\r\n")
                  : pythonEncode(QStringLiteral("Абрамов Л.\tA-17\r\nЁлкина Е.В.\tB-02\r\n"),
                                 "cp866");
        EXPECT_EQ(readFile(to + "/RU.TXT"), expected);
        EXPECT_EQ(readFile(to + "/RU2.TXT"), expected);
    }
}

// Paradox tables whose header says 1252 over DOS text of another language (written by pxlib
// through iconv): --info names the code page the text reads in, its language, or why the
// header stayed; the export holds the text as it was written, or, where the header stayed, as
// the header's code page reads it.
TEST_F(CliSourceCodePage, AWesternHeaderOverDosTextOfAnotherLanguage) {
    struct Case {
        const char* file;
        const char* textCodePage;
        const char* rows;
        const char* line;
        const char* exported = nullptr;  // when not the rows
    } cases[] = {
        {"DE.DB", "850", "Bäckerei Müller\nDüsseldorf\nGröße\n",
         "Кодовая страница текста: 850 (определена по тексту таблицы; язык текста: немецкий)"},
        {"EL.DB", "737", "Αθήνα\nΠαπαδόπουλος Γεώργιος\n",
         "Кодовая страница текста: 737 (определена по тексту таблицы; язык текста: греческий)"},
        {"PL.DB", "852", "Łódź\nKraków, ul. Świętokrzyska\n",
         "Кодовая страница текста: 852 (определена по тексту таблицы; язык текста: польский)"},
        {"THIN.DB", "850", "Müller\n",
         "Кодовая страница текста: 1252 (из заголовка таблицы; по тексту похожа на 850 "
         "(немецкий), но байтов вне ASCII в нём лишь 1 — мало, чтобы не верить заголовку)",
         "M\u0081ller\n"},
        {"WE.DB", "1252", "Bäckerei Müller\nDüsseldorf\nGröße\n",
         "Кодовая страница текста: 1252 (из заголовка таблицы; язык текста: немецкий)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        const QString rows = QString::fromUtf8(c.rows);
        ProcessResult r =
            run(binaryPath("tests/px_helper"), {"create", path, "1252", "text", c.textCodePage},
                (QStringLiteral("NAME:A:40\n") + rows).toUtf8());
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        r = cmd({"--info", path});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(QString::fromUtf8(r.out).endsWith(QString::fromUtf8(c.line) + u'\n'))
            << r.out.toStdString();
        const QString out = dir.filePath("out.txt");
        r = cmd({"-t", out, "--codepage", "utf-8", path});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QString exported = c.exported ? QString::fromUtf8(c.exported) : rows;
        EXPECT_EQ(QString::fromUtf8(readFile(out)), QString(exported).replace("\n", "\r\n"));
    }
}
