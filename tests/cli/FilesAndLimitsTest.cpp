// velloran-export against what the system does to files: its failures told in Russian, the
// aliases file opened as carefully as a table, statements that would read what they write.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <algorithm>
#include <cstring>

#include "cli/CliSupport.h"
#include "common/Support.h"
#include "engine/DBaseTestSupport.h"
#include "sql/Connection.h"

using namespace testing_support;
using cli_test::exporter;
using cli_test::runIn;

namespace {

class CliFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        for (const char* name : {"CLIENTS.DB", "SALES.DB", "SALES.PX", "STOCK.DBF", "STOCK.DBT",
                                 "GOODS.DB", "GOODS.MB"})
            QFile::copy(sourcePath(QStringLiteral("samples/") + name), dir.filePath(name));
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    ProcessResult exportCmd(const QStringList& args) const {
        return runIn(exporter(), args, dir.path());
    }

    QTemporaryDir dir;
};

// The system's own texts are English; every one that reaches the user is told in Russian, with
// its code.
TEST_F(CliFiles, SystemErrorsAreToldInRussian) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("pipe.txt")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("loop2.txt"), path("loop1.txt")));
    ASSERT_TRUE(QFile::link(path("loop1.txt"), path("loop2.txt")));
    const struct {
        QStringList args;
        int code;
        const char* russian;
    } cases[] = {
        // A pipe nobody reads.
        {{"-t", "pipe.txt", "CLIENTS.DB"}, ENXIO, "нет такого устройства или адреса"},
        {{"-t", "loop1.txt", "CLIENTS.DB"}, ELOOP, "слишком много уровней символических ссылок"},
        {{"-t", "/dev/full", "CLIENTS.DB"}, ENOSPC, "на диске нет места"},
        {{"--dbase", "/dev/full", "CLIENTS.DB"}, ENOSPC, "на диске нет места"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessResult r = exportCmd(c.args);
        EXPECT_EQ(r.exitCode, 1);
        const QString err = QString::fromUtf8(r.err);
        EXPECT_TRUE(err.contains(QStringLiteral("%1 (код ошибки %2)").arg(c.russian).arg(c.code)))
            << err.toStdString();
        EXPECT_FALSE(err.contains(QString::fromLocal8Bit(std::strerror(c.code))))
            << err.toStdString();
    }
}

// The aliases file is read as carefully as a table: a pipe or a device is refused without
// waiting on it (a pipe nobody writes would hold every command for ever), and so is a file
// over 1 MB, before more than that is read.
TEST_F(CliFiles, TheAliasesFileIsOpenedAsATableIs) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("aliases.pipe")).constData(), 0600), 0);
    QByteArray big = "[BIG]\nTYPE = STANDARD\nPATH = /tmp\n";
    big += QByteArray(1024 * 1024, ';');
    writeFile(path("big.ini"), big);
    writeFile(path("small.ini"),
              "[OURS]\nTYPE = STANDARD\nPATH = " + QFile::encodeName(dir.path()) + "\n" +
                  QByteArray(1024 * 1024 - 200, ';'));
    const struct {
        QString file;
        const char* reason;
    } cases[] = {{path("aliases.pipe"), "это не обычный файл"},
                 {"/dev/zero", "это не обычный файл"},
                 {path("big.ini"), "слишком велик (больше 1 МБ)"},
                 {path("small.ini"), nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const ProcessResult r =
            runIn(exporter(), {"--aliases"}, dir.path(), {{"VELLORAN_ALIASES", c.file}});
        const QString err = QString::fromUtf8(r.err);
        if (!c.reason) {
            EXPECT_EQ(r.exitCode, 0) << err.toStdString();
            EXPECT_TRUE(QString::fromUtf8(r.out).contains("OURS")) << r.out.toStdString();
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(err.contains(QStringLiteral("файл настройки алиасов '%1'").arg(c.file),
                                 Qt::CaseInsensitive) &&
                    err.contains(c.reason))
            << err.toStdString();
    }
}

// A statement of the user's own may read other tables than the source: none of them, nor any
// of their companions, may be the destination (also through a link), exactly as the source
// may not.
TEST_F(CliFiles, TablesTheStatementReadsAreNoDestination) {
    writeFile(path("sales.sql"), "SELECT NUM, ITEM FROM \"SALES.DB\"\n");
    writeFile(path("stock.sql"), "SELECT * FROM \"stock.dbf\"\n");
    writeFile(path("join.sql"),
              "SELECT c.ID, s.ITEM FROM \"CLIENTS.DB\" c, \"sales.db\" s WHERE c.ID < 3\n");
    ASSERT_TRUE(QFile::link(path("SALES.PX"), path("index.txt")));
    QMap<QString, QByteArray> before;
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
        before[name] = readFile(path(name));
    const struct {
        QStringList args;
        const char* refused;    // the file named, or none when the export may go on
        const char* companion;  // the table's file it would be, when not the table's own
    } cases[] = {
        {{"-q", "stock.sql", "-t", "STOCK.DBT", "CLIENTS.DB"}, "STOCK.DBT", "STOCK.DBT"},
        {{"-q", "sales.sql", "--paradox", "SALES.DB", "CLIENTS.DB"}, "SALES.DB", nullptr},
        {{"-q", "join.sql", "-x", "SALES.PX", "CLIENTS.DB"}, "SALES.PX", "SALES.PX"},
        {{"-q", "join.sql", "-t", "index.txt", "CLIENTS.DB"}, "index.txt", "SALES.PX"},
        {{"-q", "sales.sql", "-t", "SALES.TXT", "CLIENTS.DB"}, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ProcessResult r = exportCmd(c.args);
        const QString err = QString::fromUtf8(r.err);
        if (!c.refused) {
            EXPECT_EQ(r.exitCode, 0) << err.toStdString();
            continue;
        }
        EXPECT_EQ(r.exitCode, 1);
        const QString table = path(c.args[1] == "stock.sql" ? "STOCK.DBF" : "SALES.DB");
        const QString companion = c.companion ? path(c.companion) + ' ' : QString();
        EXPECT_EQ(err, QStringLiteral("velloran-export: Нельзя экспортировать таблицу в саму "
                                      "себя: %1 — файл %2таблицы %3.\n")
                           .arg(c.refused, companion, table))
            << err.toStdString();
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            EXPECT_EQ(readFile(path(it.key())), it.value()) << it.key().toStdString();
    }
}

// A table written through a link whose old version had no memo file: the new .MB or .DBT
// beside the real table gets the table's own mode (and owner, where the system lets us), as
// an existing companion keeps its own; never the default of a new file.
TEST_F(CliFiles, ANewCompanionTakesTheModeAndOwnerOfItsTable) {
    ASSERT_TRUE(QDir(dir.path()).mkdir("real"));
    const struct {
        const char* option;
        const char* table;
        const char* companion;
    } cases[] = {{"--paradox", "T.DB", "T.MB"}, {"--dbase", "T.DBF", "T.DBT"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const QString real = path(QStringLiteral("real/") + c.table);
        const QString link = path(QStringLiteral("link-") + c.table);
        ASSERT_EQ(exportCmd({c.option, real, "CLIENTS.DB"}).exitCode, 0);
        ASSERT_FALSE(QFile::exists(path(QStringLiteral("real/") + c.companion)));
        ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0604), 0);
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(QFile::encodeName(real).constData(), 1234, 5678), 0);
        }
        ASSERT_TRUE(QFile::link(real, link));

        const ProcessResult r = exportCmd({c.option, link, "GOODS.DB"});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        struct stat table {
        }, companion{};
        ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &table), 0);
        ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("real/") + c.companion)).constData(),
                         &companion),
                  0);
        EXPECT_EQ(table.st_mode & 07777, 0604u);
        EXPECT_EQ(companion.st_mode & 07777, 0604u);
        if (root) {
            EXPECT_EQ(table.st_uid, 1234u);
            EXPECT_EQ(companion.st_uid, 1234u);
            EXPECT_EQ(companion.st_gid, 5678u);
        }
    }
}

// The names of a folder's entries as the system has them.
QList<QByteArray> rawNames(const QString& folder) {
    QList<QByteArray> names;
    if (DIR* d = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') names.append(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Names that are not UTF-8 (a table from a DOS disk named in CP866, a stray 0xFF) keep their
// bytes from the command line and the folder's listing to the files opened and written, and
// messages show their bytes as \xHH.
TEST_F(CliFiles, FileNamesThatAreNotUtf8KeepTheirBytes) {
    const QByteArray d = QFile::encodeName(dir.path()) + '/';
    // QTemporaryDir cannot name what it would remove.
    const auto cleanUp = qScopeGuard([&] {
        runIn("/bin/sh", {"-c", "rm -rf ./* ./.[!.]*"}, dir.path());
    });
    const QByteArray dos = "\x8f\x90\x8e\x84\x80\x86\x88";  // ПРОДАЖИ in CP866
    writeRaw(d + dos + ".DB", readFile(path("GOODS.DB")));
    writeRaw(d + dos + ".MB", readFile(path("GOODS.MB")));
    writeRaw(d + "st\xff"
                 "ck.dbf",
             readFile(path("STOCK.DBF")));
    writeRaw(d + "st\xff"
                 "ck.dbt",
             readFile(path("STOCK.DBT")));
    ASSERT_TRUE(QDir(dir.path()).mkdir("from"));
    for (const QByteArray& name : {dos + ".DB", dos + ".MB",
                                   QByteArray("st\xff"
                                              "ck.dbf"),
                                   QByteArray("st\xff"
                                              "ck.dbt"),
                                   QByteArray("CLIENTS.DB")})
        writeRaw(d + "from/" + name, readRaw(d + name));
    // The references: the same tables under plain names.
    ASSERT_EQ(exportCmd({"-t", "goods.txt", "GOODS.DB"}).exitCode, 0);
    ASSERT_EQ(exportCmd({"--dbase", "stock-copy.dbf", "STOCK.DBF"}).exitCode, 0);
    ASSERT_EQ(exportCmd({"-t", "clients.txt", "CLIENTS.DB"}).exitCode, 0);
    ASSERT_EQ(exportCmd({"-t", "stock.txt", "STOCK.DBF"}).exitCode, 0);

    // The names go to the program as bytes: the script is ASCII, printf makes the bytes.
    const QString script =
        QStringLiteral(
            "e='%1'\n"
            "dos=$(printf '\\217\\220\\216\\204\\200\\206\\210')\n"
            "\"$e\" -t \"$(printf 'out\\377.txt')\" \"$dos.DB\" || exit 11\n"
            "\"$e\" --dbase \"$(printf 'copy\\377.dbf')\" \"$(printf "
            "'st\\377ck.dbf')\" || exit 12\n"
            "\"$e\" --all from --to to --text > all.out 2> all.err || exit 13\n"
            "printf 'SELECT ID FROM \"CLIENTS.DB\"' > \"$(printf 'q\\377.sql')\"\n"
            "\"$e\" -q \"$(printf 'q\\377.sql')\" -t q.txt CLIENTS.DB || exit 15\n"
            "\"$e\" -x \"$(printf 'book\\377.xlsx')\" \"$dos.DB\" || exit 16\n"
            "\"$e\" -x \"$(printf 'book\\377.xls')\" \"$dos.DB\" || exit 17\n"
            "\"$e\" -t x.txt \"$(printf 'nope\\376.db')\" 2> missing.err\n"
            "test $? = 1 || exit 14\n")
            .arg(exporter());
    const ProcessResult r = runIn("/bin/sh", {"-c", script}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();

    // A statement file, and workbooks of both kinds, by their bytes.
    EXPECT_EQ(readFile(path("q.txt")).count('\n'), readFile(path("clients.txt")).count('\n'));
    EXPECT_TRUE(readRaw(d + "book\xff.xlsx").startsWith("PK\x03\x04"));
    EXPECT_TRUE(readRaw(d + "book\xff.xls").startsWith("\xD0\xCF\x11\xE0"));
    // A single export, from a table and its memo file named in CP866, to a name with 0xFF.
    EXPECT_EQ(readRaw(d + "out\xff.txt"), readFile(path("goods.txt")));
    // A dBase table and its memo, both ways.
    EXPECT_EQ(readRaw(d + "copy\xff.dbf"), readFile(path("stock-copy.dbf")));
    // (the memo file's header holds the table's name: the rest is compared)
    EXPECT_EQ(readRaw(d + "copy\xff.dbt").mid(16), readFile(path("stock-copy.dbt")).mid(16));
    // --all: every table exported under its own bytes, a report line for each.
    QList<QByteArray> expected{"CLIENTS.TXT", dos + ".TXT",
                               "st\xff"
                               "ck.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rawNames(path("to")), expected);
    EXPECT_EQ(readRaw(d + "to/" + dos + ".TXT"), readFile(path("goods.txt")));
    EXPECT_EQ(readRaw(d + "to/st\xff"
                          "ck.txt"),
              readFile(path("stock.txt")));
    EXPECT_EQ(readRaw(d + "to/CLIENTS.TXT"), readFile(path("clients.txt")));
    const QString report = QString::fromUtf8(readFile(path("all.out")));
    for (const char* line :
         {"CLIENTS.DB\t", "\\x8F\\x90\\x8E\\x84\\x80\\x86\\x88.DB\t", "st\\xFFck.dbf\t"})
        EXPECT_TRUE(report.contains(QString::fromUtf8(line))) << line << "\n"
                                                              << report.toStdString();
    EXPECT_EQ(report.count(QStringLiteral("экспортирована в")), 3) << report.toStdString();
    // A message names the file readably.
    EXPECT_TRUE(QString::fromUtf8(readFile(path("missing.err")))
                    .contains(QStringLiteral("Файл таблицы 'nope\\xFE.db' не найден")))
        << readFile(path("missing.err")).toStdString();
}

// Folders named not in UTF-8: an alias's folder (its PATH in the aliases file written in the
// folder's bytes), the --to folder of --all and the temporary folder. Each table lands under the
// exact bytes asked, as Python lists them, and the alias's CODEPAGE applies to its tables.
TEST_F(CliFiles, FoldersNamedNotInUtf8KeepTheirBytes) {
    const QByteArray d = QFile::encodeName(dir.path()) + '/';
    const auto cleanUp = qScopeGuard([&] {
        runIn("/bin/sh", {"-c", "rm -rf ./* ./.[!.]*"}, dir.path());
    });
    const QByteArray data = "\x84\xa0\xad\xad\xeb\xa5";     // Данные in CP866
    const QByteArray dos = "\x8f\x90\x8e\x84\x80\x86\x88";  // ПРОДАЖИ
    makeRawFolder(d + data);
    makeRawFolder(d + "tmp\xff");
    writeRaw(d + data + "/CLIENTS.DB", readFile(path("CLIENTS.DB")));
    writeRaw(d + data + "/" + dos + ".DB", readFile(path("GOODS.DB")));
    writeRaw(d + data + "/" + dos + ".MB", readFile(path("GOODS.MB")));
    // The aliases file: UTF-8 but for the folder's bytes; the alias name in UTF-8.
    writeRaw(d + "aliases.ini", "[ДОС]\nTYPE=STANDARD\nPATH=" + d + data + "\nCODEPAGE=866\n");
    ASSERT_EQ(exportCmd({"-t", "goods.txt", "--source-codepage", "866", "GOODS.DB"}).exitCode, 0);
    ASSERT_EQ(exportCmd({"-t", "clients.txt", "--source-codepage", "866", "CLIENTS.DB"}).exitCode,
              0);
    // A statement whose result is spilled to the temporary folder (some 10 MB).
    writeFile(path("big.sql"),
              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
              "SELECT x, printf('%0100d', x) FROM c");

    const QString script =
        QStringLiteral(
            "e='%1'\n"
            "export VELLORAN_ALIASES=aliases.ini\n"
            "out=$(printf 'out\\377/\\204\\240\\255')\n"
            "TMPDIR=$(printf 'tmp\\377') \"$e\" --all 'ДОС:' --to \"$out\" --text "
            "> all.out 2> all.err || exit 11\n"
            "\"$e\" --info 'ДОС:CLIENTS.DB' > info.out || exit 12\n"
            "TMPDIR=$(printf 'tmp\\377') \"$e\" -q big.sql -t big.txt CLIENTS.DB || exit 13\n")
            .arg(exporter());
    const ProcessResult r = runIn("/bin/sh", {"-c", script}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << readFile(path("all.err")).toStdString();

    const QByteArray to = d + "out\xff/\x84\xa0\xad";
    EXPECT_EQ(pythonListing(d + "out\xff"), QList<QByteArray>{"\x84\xa0\xad"});
    QList<QByteArray> expected{"CLIENTS.TXT", dos + ".TXT"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(pythonListing(to), expected);
    // In the alias's code page, as --source-codepage 866 reads them.
    EXPECT_EQ(readRaw(to + "/CLIENTS.TXT"), readFile(path("clients.txt")));
    EXPECT_EQ(readRaw(to + "/" + dos + ".TXT"), readFile(path("goods.txt")));
    EXPECT_EQ(
        QString::fromUtf8(readFile(path("all.out"))).count(QStringLiteral("экспортирована в")), 2)
        << readFile(path("all.out")).toStdString();
    EXPECT_TRUE(QString::fromUtf8(readFile(path("info.out")))
                    .contains(QStringLiteral("задана в настройке алиаса (CODEPAGE)")))
        << readFile(path("info.out")).toStdString();
    EXPECT_EQ(readFile(path("big.txt")).count('\n'), 100000);
    EXPECT_EQ(pythonListing(d + "tmp\xff"), QList<QByteArray>());  // nothing left behind
}

// A record whose memos are each within the value limit but together more than a row may take
// is refused as a statement's row is, before the destination is touched: nothing is made, and
// a file already there stays as it was. The three memos are one value of the memo file, a
// sparse one that takes no disk.
TEST_F(CliFiles, ARecordBeyondTheRowLimitIsNotExported) {
    const qint64 memoBytes = engine::sql::maxRowBytes / 3 + 1;
    ASSERT_LT(memoBytes, engine::sql::maxValueBytes);
    writeFile(path("BIG.DBF"),
              dbase_test::rawTable(0x8B, 0x65,
                                   {{"ID", 'N', 4}, {"A", 'M', 10}, {"B", 'M', 10}, {"C", 'M', 10}},
                                   {"   1         1         1         1"}));
    QByteArray head(512, '\0');
    head.replace(0, 4, dbase_test::le32(quint32(memoBytes / 512 + 3)));
    head[21] = 2;  // 512-byte blocks
    QFile memo(path("BIG.DBT"));
    ASSERT_TRUE(memo.open(QIODevice::WriteOnly));
    memo.write(head + "\xFF\xFF\x08\x00" + dbase_test::le32(quint32(memoBytes + 8)));
    ASSERT_TRUE(memo.resize(512 + memoBytes + 1024));
    memo.close();

    const QString error = QStringLiteral(
                              "Ошибка выполнения SQL-оператора (каталог '%1'): "
                              "недостаточно памяти для результата запроса (строка "
                              "результата больше 256 МБ)")
                              .arg(dir.path() + '/');
    // To a text file already there, which stays as it was.
    writeFile(path("out.txt"), "old");
    ProcessResult r = exportCmd({"-t", "out.txt", "BIG.DBF"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(error)) << r.err.toStdString();
    EXPECT_EQ(readFile(path("out.txt")), "old");
    // To a new table, which is not made.
    r = exportCmd({"--dbase", "new.dbf", "BIG.DBF"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(error)) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("new.dbf")));
    // Nothing else either: the samples, BIG.DBF, BIG.DBT and out.txt.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 10);
}

}  // namespace
