// Replacing the destination, for every writer and every kind of destination: symbolic links
// (one and a chain), permissions, a pipe, the source table or one of its companions, a
// companion that cannot be moved, a full disk. What the writers made is read back by the
// independent readers (dbfread, pxlib, xlrd, openpyxl).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include "common/DirectExport.h"
#include "common/FileSizeLimit.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFixture.h"
#include "export/Export.h"
#include "export/FieldEntries.h"
#include "export/SqlText.h"
#include "io/Replacement.h"

using namespace testing_support;
using exporting::DestinationKind;

namespace {

struct Kind {
    const char* name;
    DestinationKind destination;
    const char* extension;
};
const Kind kKinds[] = {
    {"text", DestinationKind::TextFile, "txt"},
    {"dBase", DestinationKind::DBaseTable, "dbf"},
    {"Paradox", DestinationKind::ParadoxTable, "db"},
    {"xls", DestinationKind::Workbook, "xls"},
    {"xlsx", DestinationKind::Workbook, "xlsx"},
    {"csv", DestinationKind::CsvFile, "csv"},
    {"jsonl", DestinationKind::JsonLinesFile, "jsonl"},
};

// Every name in a folder, hidden ones too.
QStringList namesIn(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The names left by an export that start with the temporary prefix.
QStringList temporaries(const QString& dir) {
    return namesIn(dir).filter(QRegularExpression(QStringLiteral("^\\.velloran-")));
}

// Every file of a folder with a digest of its bytes, one "name digest" line each.
std::string snapshot(const QString& dir) {
    QStringList files;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System))
        files.append(
            name + " " +
            QCryptographicHash::hash(readFile(QDir(dir).filePath(name)), QCryptographicHash::Sha1)
                .toHex());
    return files.join('\n').toStdString();
}

std::string lines(const QStringList& list) {
    return list.join('\n').toStdString();
}

// A workbook's cells as xlrd or openpyxl read them, one "|"-joined line per row.
QStringList workbookRows(const QString& path, bool xlsx) {
    const char* script =
        xlsx ? "import openpyxl, sys\n"
               "ws = openpyxl.load_workbook(sys.argv[1], read_only=True).active\n"
               "rows = ['|'.join('' if v is None else str(v) for v in r)"
               " for r in ws.iter_rows(values_only=True)]\n"
               "sys.stdout.buffer.write(('\\n'.join(rows) + '\\n').encode('utf-8'))\n"
             : "import xlrd, sys\n"
               "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
               "rows = ['|'.join(str(c.value) for c in s.row(i)) for i in range(s.nrows)]\n"
               "sys.stdout.buffer.write(('\\n'.join(rows) + '\\n').encode('utf-8'))\n";
    const ProcessResult r = python(QString::fromLatin1(script), {path});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    return QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
}

// What an independent reader finds in an output file of that kind.
QStringList readBack(const Kind& kind, const QString& path) {
    switch (kind.destination) {
        case DestinationKind::TextFile:
            return QString::fromLatin1(readFile(path)).split(QStringLiteral("\r\n"));
        case DestinationKind::DBaseTable:
            return table_fixture::dumpDBase(path);
        case DestinationKind::ParadoxTable:
            return table_fixture::dumpParadox(path, 1251);
        case DestinationKind::Workbook:
            return workbookRows(path, std::strcmp(kind.extension, "xlsx") == 0);
        case DestinationKind::CsvFile:
        case DestinationKind::JsonLinesFile: {
            // Python's csv and json modules; the requests ask for a semicolon in Windows-1251.
            const ProcessResult r = python(
                "import csv, json, sys\n"
                "if sys.argv[2] == 'csv':\n"
                "    with open(sys.argv[1], newline='', encoding='cp1251') as f:\n"
                "        rows = ['|'.join(r) for r in csv.reader(f, delimiter=';')]\n"
                "else:\n"
                "    with open(sys.argv[1], encoding='utf-8') as f:\n"
                "        rows = ['|'.join(str(v) for v in json.loads(l).values()) for l in f]\n"
                "sys.stdout.buffer.write(('\\n'.join(rows) + '\\n').encode('utf-8'))\n",
                {path, QString::fromLatin1(kind.extension)});
            EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
            return QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        }
    }
    return {};
}

class Replacing : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        QDir(root.path()).mkpath("src");
        QDir(root.path()).mkpath("out");
        QDir(root.path()).mkpath("real");
        for (const QString& name : QDir(sourcePath("samples")).entryList(QDir::Files))
            QFile::copy(sourcePath("samples/" + name), src(name));
    }

    QString src(const QString& name) const { return root.filePath("src/" + name); }
    QString out(const QString& name) const { return root.filePath("out/" + name); }

    // An export of the named fields of a sample table.
    static exporting::ExportRequest request(const Kind& kind, const QString& fileName,
                                            const QString& source, const QStringList& fields) {
        exporting::ExportRequest r;
        r.sourcePath = source;
        engine::Table table;
        table.SetDatabaseName(DirectoryOf(source));
        table.SetTableName(FileNameOf(source));
        table.Open();
        for (const QString& f : fields)
            for (const QString& e : FieldEntries(table.FieldDefs()))
                if (FieldNameOf(e) == f) r.fields.append({f, FieldNoOf(e)});
        r.destination = kind.destination;
        r.separator = exporting::SeparatorChoice::Semicolon;
        r.fileName = fileName;
        return r;
    }
    exporting::ExportRequest sales(const Kind& kind, const QString& fileName) const {
        return request(kind, fileName, src("SALES.DB"), {"NUM", "ITEM", "TOTAL"});
    }

    // Runs the export; the error's text, or empty when it succeeded.
    static QString failureOf(const exporting::ExportRequest& r) {
        try {
            export_test::exportDirectly(r);
        } catch (const engine::Error& e) {
            return e.message();
        }
        return {};
    }

    QTemporaryDir root;
};

TEST_F(Replacing, LinksAreFollowedAndKeptPermissionsKeptPipesWrittenInto) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const QString ext = QString::fromLatin1(kind.extension);
        const QString reference = out("ref." + ext);
        ASSERT_EQ(failureOf(sales(kind, reference)), QString());
        const QStringList expected = readBack(kind, reference);
        ASSERT_GT(expected.size(), 300);

        // One link to an existing file of mode 0600, and a chain of two to a new file.
        const QString real = root.filePath("real/x." + ext);
        writeFile(real, "old");
        ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0600), 0);
        ASSERT_TRUE(QFile::link(real, out("one." + ext)));
        const QString realNew = root.filePath("real/y." + ext);
        ASSERT_TRUE(QFile::link(realNew, out("chain1." + ext)));
        ASSERT_TRUE(QFile::link(out("chain1." + ext), out("chain2." + ext)));
        for (const QString& link : {out("one." + ext), out("chain2." + ext)})
            EXPECT_EQ(failureOf(sales(kind, link)), QString()) << link.toStdString();
        EXPECT_EQ(QFileInfo(out("one." + ext)).symLinkTarget(), real);
        EXPECT_EQ(QFileInfo(out("chain2." + ext)).symLinkTarget(), out("chain1." + ext));
        EXPECT_EQ(lines(readBack(kind, real)), lines(expected));
        EXPECT_EQ(lines(readBack(kind, realNew)), lines(expected));
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);

        // A named pipe gets the bytes and stays a pipe.
        const QString fifo = out("pipe." + ext);
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The writer refuses a pipe without a reader, so the read end is open before the
        // export starts; the reader drains it until the export has returned and the pipe is
        // empty (a read of 0 before then only means no writer has come yet).
        QByteArray piped;
        const int readEnd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(readEnd, 0);
        std::atomic<bool> returned{false};
        std::thread reader([&] {
            char buffer[65536];
            for (;;) {
                const bool last = returned.load();
                const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
                if (n > 0) {
                    piped.append(buffer, n);
                    continue;
                }
                if (last && n == 0) break;
                ::usleep(1000);
            }
        });
        const QString failure = failureOf(sales(kind, fifo));
        returned = true;
        reader.join();
        ::close(readEnd);
        EXPECT_EQ(failure, QString());
        struct stat fs;
        ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &fs), 0);
        EXPECT_TRUE(S_ISFIFO(fs.st_mode));
        const QString copy = out("piped." + ext);
        writeFile(copy, piped);
        EXPECT_EQ(lines(readBack(kind, copy)), lines(expected));

        EXPECT_EQ(temporaries(root.filePath("out")), QStringList());
        EXPECT_EQ(temporaries(root.filePath("real")), QStringList());
        for (const QString& name : namesIn(root.filePath("out"))) QFile::remove(out(name));
        for (const QString& name : namesIn(root.filePath("real")))
            QFile::remove(root.filePath("real/" + name));
    }
}

TEST_F(Replacing, SourceTableAndItsCompanionsAreRefusedWithNothingWritten) {
    ASSERT_TRUE(QFile::link(src("SALES.PX"), out("link-to-px")));
    ASSERT_TRUE(QFile::link(src("STOCK.DBF"), out("link-to-dbf")));
    ASSERT_EQ(::link(QFile::encodeName(src("GOODS.MB")).constData(),
                     QFile::encodeName(out("hard-mb")).constData()),
              0);
    const struct {
        const char* source;
        QString target;
        std::optional<DestinationKind> only;  // refused only for that kind
        const char* written;                  // the file named as written, when not the target
        const char* companion;  // the source's file it would be, when not the table's own
    } cases[] = {
        {"SALES.DB", src("SALES.DB"), {}, nullptr, nullptr},
        {"SALES.DB", src("SALES.PX"), {}, nullptr, "SALES.PX"},
        {"SALES.DB", out("link-to-px"), {}, nullptr, "SALES.PX"},
        {"GOODS.DB", src("GOODS.MB"), {}, nullptr, "GOODS.MB"},
        {"GOODS.DB", out("hard-mb"), {}, nullptr, "GOODS.MB"},
        {"STOCK.DBF", src("STOCK.DBF"), {}, nullptr, nullptr},
        {"STOCK.DBF", src("STOCK.DBT"), {}, nullptr, "STOCK.DBT"},
        {"STOCK.DBF", out("link-to-dbf"), {}, nullptr, nullptr},
        // Another name whose companions (matched without regard to case) would be the
        // source's .DBT or .PX.
        {"STOCK.DBF", src("stock.dbf"), DestinationKind::DBaseTable, "STOCK.DBT", "STOCK.DBT"},
        {"SALES.DB", src("sales.db"), DestinationKind::ParadoxTable, "SALES.PX", "SALES.PX"},
    };
    const std::string before = snapshot(root.filePath("src"));
    for (const Kind& kind : kKinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + " " + c.source + " -> " + c.target.toStdString());
            const QString source = src(QString::fromLatin1(c.source));
            exporting::ExportRequest r = request(kind, c.target, source, {"CODE", "NUM", "NAME"});
            if (r.fields.isEmpty()) r = request(kind, c.target, source, {"NUM"});
            engine::Table t;
            t.SetDatabaseName(DirectoryOf(source));
            t.SetTableName(FileNameOf(source));
            const QString conflict = exporting::destinationConflict(r, t);
            if (c.only && *c.only != kind.destination) {
                EXPECT_EQ(conflict, QString());
                continue;
            }
            const QString written = c.written ? src(QString::fromLatin1(c.written)) : c.target;
            const QString companion =
                c.companion ? src(QString::fromLatin1(c.companion)) + ' ' : QString();
            EXPECT_EQ(conflict.toStdString(),
                      QStringLiteral("Нельзя экспортировать таблицу в саму себя: %1 — файл "
                                     "%2таблицы %3")
                          .arg(written, companion, source)
                          .toStdString());
            EXPECT_EQ(failureOf(r), conflict);
            EXPECT_EQ(snapshot(root.filePath("src")), before);
            EXPECT_EQ(temporaries(root.filePath("src")), QStringList());
        }
    }
}

// Fails every move onto a companion file (.DBT, .MB) as a foreign-owned or immutable file does.
int refuseCompanions(const char*, const char* to) {
    const QByteArray name(to);
    return name.endsWith(".DBT") || name.endsWith(".MB") ? EPERM : 0;
}

struct MoveHookScope {
    explicit MoveHookScope(io::MoveHook hook) : previous(io::setMoveHook(hook)) {}
    ~MoveHookScope() { io::setMoveHook(previous); }
    io::MoveHook previous;
};

TEST_F(Replacing, TableMovesWithItsCompanionsOrNotAtAll) {
    // The user's own statements take the memo fields along, so the new tables have a .DBT and
    // an .MB; the old tables have theirs (and a .PX the new Paradox table lacks).
    const struct {
        const char* name;
        DestinationKind destination;
        const char* source;
        const char* target;
        QStringList oldFiles;  // samples copied as the old table of the target's name
        const char* statement;
        QStringList newFiles;
    } cases[] = {
        {"dBase",
         DestinationKind::DBaseTable,
         "STOCK.DBF",
         "OUT.DBF",
         {"STOCK.DBF", "STOCK.DBT"},
         "SELECT NAME, NOTE FROM \"STOCK.DBF\"",
         {"OUT.DBF", "OUT.DBT"}},
        {"Paradox",
         DestinationKind::ParadoxTable,
         "GOODS.DB",
         "OUT.DB",
         {"SALES.DB", "SALES.PX"},
         "SELECT NAME, NOTE FROM \"GOODS.DB\"",
         {"OUT.DB", "OUT.MB"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& f : namesIn(root.filePath("out"))) QFile::remove(out(f));
        for (const QString& f : c.oldFiles)
            QFile::copy(src(f), out("OUT." + QFileInfo(f).suffix()));
        const std::string before = snapshot(root.filePath("out"));
        exporting::ExportRequest r;
        r.sourcePath = src(QString::fromLatin1(c.source));
        r.statement = QStringList{QString::fromLatin1(c.statement)};
        r.destination = c.destination;
        r.fileName = out(QString::fromLatin1(c.target));
        {
            MoveHookScope hook(refuseCompanions);
            const QString failure = failureOf(r);
            EXPECT_TRUE(failure.startsWith(QStringLiteral("Не могу заменить файл")))
                << failure.toStdString();
            EXPECT_TRUE(failure.contains(QStringLiteral("доступ запрещён")))
                << failure.toStdString();
            EXPECT_FALSE(failure.contains(QStringLiteral(".velloran-"))) << failure.toStdString();
        }
        EXPECT_EQ(snapshot(root.filePath("out")), before);  // the old table whole
        EXPECT_EQ(temporaries(root.filePath("out")), QStringList());

        ASSERT_EQ(failureOf(r), QString());
        EXPECT_EQ(namesIn(root.filePath("out")), c.newFiles);
        // The memo texts come from the new companion file.
        engine::Table source;
        source.SetDatabaseName(DirectoryOf(r.sourcePath));
        source.SetTableName(FileNameOf(r.sourcePath));
        source.Open();
        QStringList notes;
        for (source.First(); !source.Eof(); source.Next())
            notes.append(source.FieldByName("NAME").AsString() + "|" +
                         source.FieldByName("NOTE").AsString());
        ASSERT_GT(notes.join("").size(), 100);
        if (c.destination == DestinationKind::DBaseTable) {
            QStringList dumped = table_fixture::dumpDBase(out("OUT.DBF"));
            ASSERT_GT(dumped.size(), 2);
            // dbfread shows the names as written (a dBase name has at most 10 characters).
            EXPECT_EQ(lines(dumped.mid(2)), lines(notes));
        } else {
            // The packaged pxlib reads the table but not its .MB: the record part by pxlib,
            // the memo texts through the table as the program reads it back.
            const QStringList dumped = table_fixture::dumpParadox(out("OUT.DB"), 1251);
            EXPECT_EQ(dumped.size(), notes.size() + 1);
            engine::Table written;
            written.SetDatabaseName(root.filePath("out") + "/");
            written.SetTableName("OUT.DB");
            written.Open();
            QStringList read;
            for (written.First(); !written.Eof(); written.Next())
                read.append(written.FieldByName("NAME").AsString() + "|" +
                            written.FieldByName("NOTE").AsString());
            EXPECT_EQ(lines(read), lines(notes));
        }
    }
}

TEST_F(Replacing, FullDiskLeavesTheOldFileAndNamesTheUsersFile) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        const QString target = out("keep." + QString::fromLatin1(kind.extension));
        writeFile(target, "old content");
        exporting::ExportRequest r = sales(kind, target);
        r.fields.clear();
        r.statement = QStringList{
            "SELECT a.NUM, a.ITEM, a.TOTAL FROM \"SALES.DB\" a, \"SALES.DB\" b LIMIT 60000"};
        QString failure;
        {
            FileSizeLimit limit(64 * 1024);
            failure = failureOf(r);
        }
        EXPECT_TRUE(failure.contains(QStringLiteral("keep.") + kind.extension))
            << failure.toStdString();
        EXPECT_FALSE(failure.contains(QStringLiteral(".velloran-"))) << failure.toStdString();
        EXPECT_FALSE(failure.contains(QStringLiteral("Unknown error"))) << failure.toStdString();
        EXPECT_EQ(readFile(target), QByteArray("old content"));
        EXPECT_EQ(namesIn(root.filePath("out")), QStringList{QFileInfo(target).fileName()});
        QFile::remove(target);
    }
}

}  // namespace
