// The sorted walk beyond its memory budget, which sorts in runs on temporary files and merges
// them, against the same walk sorted in memory: the same records, values and text forms in the
// same order for every field as the sort field, ascending and descending, with ties, blanks,
// nulls and Cyrillic; and what happens when the temporary folder fails it or a stop comes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>

#include "ScanFixtures.h"
#include "common/DirectExport.h"
#include "common/FileSizeLimit.h"
#include "common/Support.h"
#include "core/Error.h"
#include "engine/TableFile.h"
#include "export/FieldEntries.h"
#include "export/SqlText.h"
#include "export/TextEncoding.h"
#include "query/Query.h"
#include "query/TableScan.h"

namespace {

using scan_fixtures::exportableEntries;
using scan_fixtures::makeDBase;
using scan_fixtures::makeParadox;

// The sort's memory budget for one scope.
struct SortBudget {
    explicit SortBudget(qint64 bytes) : former(engine::TableScan::setSortMemoryBudget(bytes)) {}
    ~SortBudget() { engine::TableScan::setSortMemoryBudget(former); }
    qint64 former;
};

// The temporary folder for one scope.
struct TempFolder {
    explicit TempFolder(const QString& dir) : former(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(dir));
    }
    ~TempFolder() {
        if (former.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", former);
    }
    QByteArray former;
};

// Texts a sort finds hard: case and е/ё variants, common starts, digits, blanks.
const char* const kWords =
    "['Ёлкин', 'елкин', 'Елкин', 'ёлкин', 'Иванов Пётр', 'Иванов Петр', 'иванов', 'Abramov', "
    "'abramov', '10', '9', '', 'Жуков-Ли', 'Жуков ли', '\"Ромашка\"', 'Cafe', 'Ёжик']";

// A dBase table of `n` records made by python3-dbf, every kind of its fields with ties and
// nulls; with `icuText`, one text near the end that only ICU orders (a control character).
void makeHardDBase(const QString& path, int n, bool icuText) {
    const QString rows = QStringLiteral("(('Ика\\x01' if ") + (icuText ? "True" : "False") +
                         " and i == " + QString::number(n - 40) +
                         " else W[i*7919%17] + ('' if i%5 else str(i%100))), "
                         "('Заметка ' + W[i%17]) if i%3 else None, "
                         "None if i%13 == 0 else ((i*37)%200 - 100)/4.0, "
                         "None if i%11 == 0 else datetime.date(1890 + i%140, 1 + i%12, 1 + i%28), "
                         "None if i%7 == 0 else i%2 == 0, (i*31)%50) for W in [" +
                         kWords + "] for i in range(" + QString::number(n) + ")";
    makeDBase(path, "NAME C(20); NOTE M; SUM N(10,2); DAY D; OK L; QTY N(5,0)", rows, "cp866");
}

// A Paradox table of `n` records made by pxlib, every kind of its fields with ties and nulls.
void makeHardParadox(const QString& path, int n) {
    const QStringList words{"Иванов", "иванов", "Ёлкин", "Елкин", "Abramov", "", "Жуков ли"};
    QString description =
        "Name:A:20\tSum:$:8\tDay:D:4\tOk:L:1\tQty:I:4\tCode:S:2\tNum:N:8\tAt:T:4\tWhen:@:8\n";
    for (int i = 0; i < n; ++i) {
        const QString word = words[(i * 7919) % words.size()];
        const auto orNull = [&](int every, const QString& text) {
            return i % every == 0 ? QStringLiteral("\\N") : text;
        };
        const QString day = QStringLiteral("%1-%2-%3")
                                .arg(1850 + i % 200)
                                .arg(1 + i % 12, 2, 10, QChar('0'))
                                .arg(1 + i % 28, 2, 10, QChar('0'));
        const QString time = QStringLiteral("%1:%2:%3")
                                 .arg(i % 24, 2, 10, QChar('0'))
                                 .arg(i % 60, 2, 10, QChar('0'))
                                 .arg((i * 7) % 60, 2, 10, QChar('0'));
        description += QStringList{orNull(9, word.isEmpty() ? QStringLiteral("\\N")
                                                            : word + QString::number(i % 7)),
                                   orNull(13, QString::number((i * 37) % 500 - 250) + ".25"),
                                   orNull(11, day),
                                   orNull(7, i % 2 ? "1" : "0"),
                                   orNull(5, QString::number((i * 31) % 90 - 45)),
                                   orNull(17, QString::number(i % 9)),
                                   orNull(19, QString::number((i % 40) / 8.0)),
                                   orNull(6, time),
                                   orNull(8, day + " " + time)}
                           .join(u'\t') +
                       u'\n';
    }
    makeParadox(path, 866, description);
}

struct Walked {
    QStringList rows;  // each record as kind:text form, then its text forms' bytes, of each field
    qint64 runs = 0;
};

// The composed statement's sorted walk with the sort's memory budget at `budget`.
Walked walkSorted(const engine::ScanPlan& plan, qint64 budget) {
    const SortBudget scope(budget);
    const auto scan = engine::TableScan::open(
        plan, [](const QString& path) { return engine::openTableFile(path); });
    Walked walked;
    if (!scan) {
        ADD_FAILURE() << "the sorted walk did not open";
        return walked;
    }
    walked.runs = scan->sortRuns();
    const exporting::TextEncoder dos(exporting::TextCodePage::Dos),
        utf8(exporting::TextCodePage::Utf8);
    const auto dosForms = scan->textForms(dos);
    const auto utf8Forms = scan->textForms(utf8);
    for (scan->rewind(); !scan->atEnd(); scan->next()) {
        QStringList fields;
        for (int c = 0; c < int(scan->fieldDefs().size()); ++c) {
            const engine::Value& v = scan->value(c);
            engine::ByteBuffer bytes;
            dosForms->append(c, bytes);
            bytes.append('|');
            utf8Forms->append(c, bytes);
            fields.append(QString::number(int(v.kind())) + u':' + engine::textForm(v) + u'|' +
                          QString::fromLatin1(QByteArray(bytes.data(), bytes.size()).toHex()));
        }
        walked.rows.append(fields.join(u'\t'));
    }
    return walked;
}

// The hard dBase table in a folder of its own, sorted by its first field within a budget that
// makes the sort write runs, which go to a temporary folder of their own.
class SortRuns : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid() && temp.isValid());
        path = dir.path() + "/HARD.DBF";
        makeHardDBase(path, 3000, false);
        entries = exportableEntries(path);
        ASSERT_FALSE(entries.isEmpty());
    }
    engine::ScanPlan plan(bool desc) const { return ScanPlanOf(path, entries, entries[0], desc); }
    void open(engine::Query& q, bool desc) const {
        q.SetDatabaseName(dir.path());
        q.SetComposedScan(plan(desc));
    }
    QStringList tempFiles() const {
        return QDir(temp.path()).entryList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir dir, temp;
    QString path;
    QStringList entries;
    const TempFolder folder{temp.path()};
    const SortBudget budget{16 * 1024};
};

// $TMPDIR named in CP866 or with a stray byte: the runs are made in that very folder, and gone
// from it.
TEST_F(SortRuns, RunsGoToATemporaryFolderNamedNotInUtf8) {
    const QStringList all = walkSorted(plan(false), qint64(1) << 30).rows;
    for (const QByteArray& name : {QByteArray("\x82\xe0\xa5\xac"), QByteArray("tmp\xff")}) {
        SCOPED_TRACE(name.toHex(' ').toStdString());
        char* real = ::realpath(QFile::encodeName(temp.path()).constData(), nullptr);
        ASSERT_NE(real, nullptr);
        const QByteArray odd = QByteArray(real) + '/' + name;
        std::free(real);
        testing_support::makeRawFolder(odd);
        qputenv("TMPDIR", odd);
        engine::Query q;
        open(q, false);
        q.Open();
        ASSERT_TRUE(q.WalksTable());
        const QList<QByteArray> runs =
            testing_support::openFilesBeginningWith(odd + "/velloran-sort-");
        EXPECT_GE(runs.size(), 2);
        for (const QByteArray& run : runs)
            EXPECT_TRUE(run.endsWith(" (deleted)")) << run.toStdString();
        EXPECT_EQ(testing_support::pythonListing(odd), QList<QByteArray>());
        q.Seek(2999);
        EXPECT_EQ(engine::textForm(q.CurrentValue(0)), all[2999].section(u'|', 0, 0).mid(2));
        q.Close();
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        ::rmdir(odd.constData());
    }
}

// Every field as the sort field, both ways, with budgets that make the sort write its runs
// straight from the start (and merge them two by two in several passes) or only once the
// records outgrow memory (and merge them in one pass), and a budget the records would fit in
// whole, of which a sort this small takes an eighth, and outgrows it: the same rows as sorted in
// memory.
TEST_F(SortRuns, SortedInRunsGivesWhatTheSortInMemoryGives) {
    QTemporaryDir tables;
    ASSERT_TRUE(tables.isValid());
    makeHardDBase(tables.path() + "/HARD.DBF", 3000, false);
    makeHardDBase(tables.path() + "/ICU.DBF", 3000, true);
    makeHardParadox(tables.path() + "/Hard.db", 2500);
    const qint64 budgets[] = {16 * 1024, 200 * 1024, 1200 * 1024};
    for (const char* table : {"HARD.DBF", "ICU.DBF", "Hard.db"}) {
        const QString path = tables.path() + "/" + table;
        const QStringList entries = exportableEntries(path);
        ASSERT_GE(entries.size(), 5) << table;
        for (const QString& sortEntry : entries)
            for (const bool desc : {false, true}) {
                SCOPED_TRACE(QStringLiteral("%1 by %2%3")
                                 .arg(table, sortEntry, desc ? " DESC" : "")
                                 .toStdString());
                const engine::ScanPlan plan = ScanPlanOf(path, entries, sortEntry, desc);
                const Walked inMemory = walkSorted(plan, qint64(1) << 30);
                EXPECT_EQ(inMemory.runs, 0);
                ASSERT_EQ(inMemory.rows.size(), QString(table) == "Hard.db" ? 2500 : 3000);
                for (const qint64 budget : budgets) {
                    SCOPED_TRACE(budget);
                    const Walked inRuns = walkSorted(plan, budget);
                    EXPECT_GE(inRuns.runs, 2);
                    ASSERT_EQ(inRuns.rows.size(), inMemory.rows.size());
                    for (qsizetype i = 0; i < inRuns.rows.size(); ++i)
                        ASSERT_EQ(inRuns.rows[i], inMemory.rows[i]) << "row " << i;
                }
            }
    }
}

// A walk sorted in runs goes back by merging again from the start.
TEST_F(SortRuns, SeekBackInRunsMergesAgain) {
    const QStringList all = walkSorted(plan(false), qint64(1) << 30).rows;
    engine::Query q;
    open(q, false);
    q.Open();
    ASSERT_TRUE(q.WalksTable());
    for (const qint64 row : {2000, 10, 2999, 0, 1500}) {
        q.Seek(row);
        EXPECT_EQ(q.RecNo(), row);
        EXPECT_EQ(engine::textForm(q.CurrentValue(0)), all[row].section(u'|', 0, 0).mid(2)) << row;
    }
}

QString openError(engine::Query& q) {
    try {
        q.Open();
    } catch (const engine::Error& e) {
        return e.message();
    }
    return QStringLiteral("(opened)");
}

// Runs that cannot be written end the statement with the reason, in the query's words, and leave
// nothing in the temporary folder; the statement is not left to SQLite.
TEST_F(SortRuns, TemporaryFolderFullOrMissingFailsTheStatement) {
    const QString context = QStringLiteral("каталог '%1'").arg(dir.path());
    struct Case {
        const char* name;
        qint64 limit;     // of the statement's temporary space
        rlim_t diskFull;  // past this size of a file; 0: never
        QString message;
    };
    const Case cases[] = {
        {"limit", 2048, 0,
         QStringLiteral("Ошибка выполнения SQL-оператора (%1): результат запроса занял бы больше 2 "
                        "КБ временного места в папке '%2', чем ему отведено")
             .arg(context, QDir::toNativeSeparators(temp.path()))},
        {"disk full", 0, 8192,
         QStringLiteral("Ошибка выполнения SQL-оператора (%1): не удаётся записать временный файл "
                        "сортировки '%2/velloran-sort-")
             .arg(context, temp.path())},
        {"no folder", 0, 0,
         QStringLiteral("Ошибка выполнения SQL-оператора (%1): не удаётся создать временный файл "
                        "сортировки в папке '%2/absent': ")
             .arg(context, temp.path())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TempFolder> absent;
        if (QString(c.name) == "no folder") absent.emplace(temp.path() + "/absent");
        engine::Query q;
        open(q, true);
        q.SetTempSpaceLimit(c.limit);
        QString message;
        {
            std::optional<testing_support::FileSizeLimit> full;
            if (c.diskFull) full.emplace(c.diskFull);
            message = openError(q);
        }
        EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
        EXPECT_FALSE(q.Active());
        EXPECT_EQ(tempFiles(), QStringList());
    }
}

// The export whose sort fails writes nothing: the destination is left as it was.
TEST_F(SortRuns, ExportWhoseRunsFailLeavesTheDestination) {
    const QString target = dir.path() + "/out.txt";
    testing_support::writeFile(target, "before\n");
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    exporting::ExportRequest request;
    request.sourcePath = path;
    request.fields = export_test::fieldsOf(entries);
    request.sortField = export_test::sortOf(entries[0]);
    request.destination = exporting::DestinationKind::TextFile;
    request.codePage = exporting::TextCodePage::Dos;
    request.fileName = target;
    QString message;
    try {
        const testing_support::FileSizeLimit full(8192);
        export_test::exportDirectly(request);
    } catch (const engine::Error& e) {
        message = e.message();
    }
    EXPECT_TRUE(message.contains("не удаётся записать временный файл сортировки"))
        << message.toStdString();
    EXPECT_EQ(testing_support::readFile(target), QByteArray("before\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files);
}

// A stop asked for before the runs are written or while the walk merges them ends the statement
// with the stop error; the runs' files are gone from the folder from the start.
TEST_F(SortRuns, StopWhileSortingOrMergingEndsWithTheStopError) {
    const QString stopped =
        QStringLiteral(
            "Ошибка выполнения SQL-оператора (каталог '%1'): выполнение запроса "
            "прервано пользователем")
            .arg(dir.path());
    for (const bool whileMerging : {false, true}) {
        SCOPED_TRACE(whileMerging ? "while merging" : "while sorting");
        engine::Query q;
        open(q, false);
        QString message;
        if (!whileMerging) {
            q.Interrupt();
            message = openError(q);
        } else {
            q.Open();
            ASSERT_TRUE(q.WalksTable());
            EXPECT_EQ(tempFiles(), QStringList());
            q.First();
            q.Next();
            q.Interrupt();
            try {
                while (!q.Eof()) q.Next();
                message = "(walked to the end)";
            } catch (const engine::Error& e) {
                message = e.message();
            }
            q.Close();
        }
        EXPECT_EQ(message, stopped);
        EXPECT_EQ(tempFiles(), QStringList());
    }
}

}  // namespace
