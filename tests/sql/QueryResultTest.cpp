// The stored result of a query: random access at any row, big values, the limits on what a
// result may take, and memory running out on any thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <random>
#include <thread>

#include "common/Support.h"
#include "core/Error.h"
#include "core/LocalPath.h"
#include "engine/DBaseTestSupport.h"
#include "query/Query.h"
#include "sql/Connection.h"
#include "sql/QueryResult.h"
#include "sql/TempSpace.h"

using engine::Query;

namespace {

QString openError(Query& q) {
    try {
        q.Open();
    } catch (const engine::Error& e) {
        return e.message();
    }
    return QStringLiteral("(opened)");
}

// Row x of the statements below: x, a padded text, and every 7919th row a 1.5 MB text.
const int spilledRows = 60000;
QStringList spilled() {
    return {
        QStringLiteral(
            "WITH RECURSIVE c(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM c WHERE x < %1)")
            .arg(spilledRows - 1),
        "SELECT x, printf('%040d', x) AS pad,",
        "       CASE WHEN x % 7919 = 5 THEN replace(hex(zeroblob(750000)), '00', 'я') END AS big",
        "FROM c"};
}

// Checks that the cursor stands on row x of `spilled` and the rows after it, `count` of them.
::testing::AssertionResult rowsFrom(Query& q, qint64 x, qint64 count) {
    for (qint64 i = 0; i < count && x < spilledRows; ++i, ++x, q.Next()) {
        if (q.Eof()) return ::testing::AssertionFailure() << "Eof before row " << x;
        if (q.RecNo() != x)
            return ::testing::AssertionFailure() << "RecNo " << q.RecNo() << " at row " << x;
        if (q.Fields(0).AsValue().asInteger() != x ||
            q.Fields(1).AsString() != QString("%1").arg(x, 40, 10, QChar('0')))
            return ::testing::AssertionFailure()
                   << "row " << x << " reads " << q.Fields(0).AsString().toStdString();
        const QString big = q.Fields(2).AsString();
        if (x % 7919 == 5 ? big != QString(750000, QChar(0x44F)) : !big.isEmpty())
            return ::testing::AssertionFailure() << "row " << x << " big value of " << big.size();
    }
    return ::testing::AssertionSuccess();
}

TEST(QueryResult, SeekReachesAnyRowOfASpilledResult) {
    QTemporaryDir dir;
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetSQL(spilled());
    q.Open();
    ASSERT_EQ(q.RecordCount(), spilledRows);
    EXPECT_GT(q.TempSpaceUsed(), 8 * 1024 * 1024);
    // Index boundaries, the big rows and their neighbours, the last row, and random rows.
    std::vector<qint64> rows = {0, 1,    127,  128,   129,   4,     5,
                                6, 7924, 7923, 15843, 59999, 59998, 30000};
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) rows.push_back(random() % spilledRows);
    for (qint64 row : rows) {
        q.Seek(row);
        EXPECT_TRUE(rowsFrom(q, row, 300)) << "from " << row;
    }
    q.Seek(spilledRows);
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.RecNo(), spilledRows);
    q.Seek(-5);
    EXPECT_EQ(q.RecNo(), 0);
    // From a seek the walk goes on to the end (read ahead on threads once it runs long).
    q.Seek(1234);
    EXPECT_TRUE(rowsFrom(q, 1234, spilledRows));
    EXPECT_TRUE(q.Eof());
    q.First();
    EXPECT_TRUE(rowsFrom(q, 0, spilledRows));
}

// $TMPDIR named in CP866 or with a stray byte: the spill of a result goes to that very folder
// (Qt's own temporary folder would be empty and the file made in the root folder), and the
// limit's message names it.
TEST(QueryResult, ATemporaryFolderNamedNotInUtf8IsTheOneUsed) {
    QTemporaryDir dir;
    const QByteArray former = qgetenv("TMPDIR");
    const bool had = qEnvironmentVariableIsSet("TMPDIR");
    const auto restore = qScopeGuard([&] {
        if (had)
            qputenv("TMPDIR", former);
        else
            qunsetenv("TMPDIR");
    });
    for (const QByteArray& name : {QByteArray("\x82\xe0\xa5\xac\xa5\xad\xad\xeb\xa5"),  // Временные
                                   QByteArray("tmp\xff")}) {
        SCOPED_TRACE(name.toHex(' ').toStdString());
        char* real = ::realpath(QFile::encodeName(dir.path()).constData(), nullptr);
        ASSERT_NE(real, nullptr);
        const QByteArray folder = QByteArray(real) + '/' + name;
        std::free(real);
        testing_support::makeRawFolder(folder);
        qputenv("TMPDIR", folder);
        {
            Query q;
            q.SetDatabaseName(dir.path());
            q.SetSQL(spilled());
            q.Open();
            ASSERT_EQ(q.RecordCount(), spilledRows);
            const QList<QByteArray> spills =
                testing_support::openFilesBeginningWith(folder + "/velloran-query-");
            ASSERT_EQ(spills.size(), 1)
                << testing_support::openFilesBeginningWith("/").join(' ').toStdString();
            EXPECT_TRUE(spills[0].endsWith(" (deleted)")) << spills[0].toStdString();
            EXPECT_EQ(testing_support::pythonListing(folder), QList<QByteArray>());
            q.Seek(spilledRows - 300);
            EXPECT_TRUE(rowsFrom(q, spilledRows - 300, 300));
        }

        const qint64 space = engine::sql::TempSpace::setFreeSpaceForTests(100 * 1024 * 1024);
        Query q;
        q.SetDatabaseName(dir.path());
        q.SetSQL({"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c"});
        const QString error = openError(q);
        engine::sql::TempSpace::setFreeSpaceForTests(space);
        const QString ours = engine::pathFromLocal(folder);
        const QString sqlites = engine::sql::TempSpace::sqliteFolder();
        const QString where = ours == sqlites ? QString("в папке '%1'").arg(ours)
                                              : QString("в папках '%1' и '%2'").arg(ours, sqlites);
        EXPECT_TRUE(error.contains(QStringLiteral("временное место %1 почти заполнено").arg(where)))
            << engine::readableText(error).toStdString();
    }
}

TEST(QueryResult, SeekInAResultKeptInMemory) {
    QTemporaryDir dir;
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetSQL({"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000)",
              "SELECT x, 'строка ' || x FROM c"});
    q.Open();
    EXPECT_EQ(q.TempSpaceUsed(), 0);
    for (qint64 row : {999, 0, 500, 128, 127}) {
        q.Seek(row);
        ASSERT_FALSE(q.Eof());
        EXPECT_EQ(q.Fields(0).AsValue().asInteger(), row + 1);
        EXPECT_EQ(q.Fields(1).AsString(), QString("строка %1").arg(row + 1));
        q.Next();
        EXPECT_EQ(q.Eof(), row == 999);
    }
}

TEST(QueryResult, RowsOfBigValuesComeBackWhole) {
    QTemporaryDir dir;
    Query q;
    q.SetDatabaseName(dir.path());
    // Rows of several megabytes among small ones, blobs and texts in one row.
    q.SetSQL({"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 6)",
              "SELECT x, CASE WHEN x % 2 = 0 THEN zeroblob(3000000 + x) ELSE x'0102' END,",
              "       'середина', CASE WHEN x % 3 = 0 THEN replace(hex(zeroblob(2000000)), '00', "
              "'ё') END FROM c"});
    q.Open();
    ASSERT_EQ(q.RecordCount(), 6);
    for (int pass = 0; pass < 2; ++pass) {
        q.First();
        for (int x = 1; x <= 6; ++x, q.Next()) {
            const engine::Value blob = q.Fields(1).AsValue();
            ASSERT_EQ(blob.kind(), engine::Value::Kind::Bytes);
            if (x % 2 == 0)
                EXPECT_EQ(blob.asBytes(), QByteArray(3000000 + x, '\0')) << x;
            else
                EXPECT_EQ(q.Fields(1).AsString(), "0102");
            EXPECT_EQ(q.Fields(2).AsString(), "середина");
            EXPECT_EQ(q.Fields(3).AsString(),
                      x % 3 == 0 ? QString(2000000, QChar(0x451)) : QString())
                << x;
        }
        EXPECT_TRUE(q.Eof());
    }
}

// printf and format over our length check give what SQLite's own give.
TEST(QueryResult, PrintfFormatsAsSqliteDoes) {
    QTemporaryDir dir;
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetSQL(
        {"SELECT printf('%5.2f|%-4d|%q|%*d|%.*s|%%|%c', 3.14159, 7, 'it''s', 5, 42, 2, "
         "'abcdef', 'xyz'), format('%,d', 1234567), printf(NULL), printf('%d'), "
         "length(printf('%.*c', 1000000, 'я'))"});
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), " 3.14|7   |it''s|   42|ab|%|x");
    EXPECT_EQ(q.Fields(1).AsString(), "1,234,567");
    EXPECT_TRUE(q.Fields(2).AsValue().isNull());
    EXPECT_EQ(q.Fields(3).AsString(), "0");
    EXPECT_EQ(q.Fields(4).AsString(), "1000000");
}

TEST(QueryResult, ValuesBeyondTheLengthLimitAreRefused) {
    QTemporaryDir dir;
    const QString limit = QString::number(engine::sql::maxValueBytes);
    for (const QString& sql :
         {QString("SELECT zeroblob(1000000000), zeroblob(1000000000), zeroblob(1000000000), "
                  "zeroblob(1000000000), zeroblob(1000000000)"),
          QString("SELECT zeroblob(%1)").arg(engine::sql::maxValueBytes + 1),
          QString("SELECT length(replace(hex(zeroblob(%1)), '00', 'xx'))")
              .arg(engine::sql::maxValueBytes / 2 + 1),
          // printf's widths and precisions alone pass the limit: refused before anything is
          // built; a result that grows past it from its arguments: refused as SQLite stops it.
          QString("SELECT printf('%.*c', 2e9, 'x')"), QString("SELECT format('%-*d', 2e9, 1)"),
          QString("SELECT printf('%.*c%.*c', 1e8, 'x', 1e8, 'y')"),
          QString("SELECT printf('%s|%s', hex(zeroblob(%1)), hex(zeroblob(%1)))")
              .arg(engine::sql::maxValueBytes / 4 + 1)}) {
        Query q;
        q.SetDatabaseName(dir.path());
        q.SetSQL({sql});
        EXPECT_EQ(openError(q),
                  QStringLiteral("Ошибка выполнения SQL-оператора (каталог '%1'): значение длиннее "
                                 "%2 байт, предела длины значения (string or blob too big)")
                      .arg(dir.path(), limit))
            << sql.toStdString();
        EXPECT_FALSE(q.Active());
    }
}

// Every value within the length limit, but together more than a row may take: refused as
// memory running out is, instead of holding the row whole.
TEST(QueryResult, ARowBeyondTheRowLimitIsRefused) {
    QTemporaryDir dir;
    const qint64 third = engine::sql::maxRowBytes / 3 + 1;
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetSQL({QString("SELECT 1, zeroblob(%1), zeroblob(%1), zeroblob(%1)").arg(third)});
    EXPECT_EQ(openError(q), QStringLiteral("Ошибка выполнения SQL-оператора (каталог '%1'): "
                                           "недостаточно памяти для результата запроса (строка "
                                           "результата больше 256 МБ)")
                                .arg(dir.path()));
    EXPECT_FALSE(q.Active());
}

// A memo longer than the value limit is refused from its length (dBase IV) or once the part
// read passes the limit (dBase III, whose values run to an end mark), never read whole: here
// a gigabyte, in sparse files that take no disk.
TEST(QueryResult, AMemoBeyondTheLengthLimitIsRefusedBeforeItIsRead) {
    QTemporaryDir dir;
    const qint64 gigabyte = 1024 * 1024 * 1024;
    const struct {
        const char* table;
        unsigned char version;
        QByteArray block;  // the memo's first block
    } cases[] = {
        {"dbase3.dbf", 0x83, {}},
        {"dbase4.dbf", 0x8B, QByteArray("\xFF\xFF\x08\x00") + dbase_test::le32(gigabyte + 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        const QString table = dir.filePath(c.table);
        testing_support::writeFile(
            table, dbase_test::rawTable(c.version, 0x65, {{"ID", 'N', 4}, {"NOTE", 'M', 10}},
                                        {"   1         1"}));
        QString memo = table;
        memo.replace(".dbf", ".dbt");
        QByteArray head(512, '\0');
        head.replace(0, 4, dbase_test::le32(gigabyte / 512 + 2));
        head[20] = 0;
        head[21] = 2;  // 512-byte blocks
        QFile file(memo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(head + c.block);
        ASSERT_TRUE(file.resize(512 + gigabyte + 512));
        file.close();
        Query q;
        q.SetDatabaseName(dir.path());
        q.SetSQL({QString("SELECT ID, length(NOTE) FROM \"%1\"").arg(c.table)});
        const QString error = openError(q);
        EXPECT_TRUE(error.contains(QDir::toNativeSeparators(memo)) &&
                    error.contains(QStringLiteral("больше предела длины значения (%1 байт)")
                                       .arg(engine::sql::maxValueBytes)))
            << error.toStdString();
        EXPECT_FALSE(q.Active());
    }
}

// The folder part of the limit's message: SQLite's temporary files may go to another folder.
QString tempFolders() {
    const QString ours = QDir::toNativeSeparators(QDir::tempPath());
    const QString sqlites = QDir::toNativeSeparators(engine::sql::TempSpace::sqliteFolder());
    return QDir(ours) == QDir(sqlites) ? QString("в папке '%1'").arg(ours)
                                       : QString("в папках '%1' и '%2'").arg(ours, sqlites);
}

// A temporary folder with less free space than the program leaves alone: the statement is
// told so, not that it would take "more than 0 MB".
TEST(QueryResult, ANearlyFullTemporaryFolderIsSaidToBeSo) {
    QTemporaryDir dir;
    const qint64 former = engine::sql::TempSpace::setFreeSpaceForTests(100 * 1024 * 1024);
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetSQL({"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c"});
    const QString error = openError(q);
    engine::sql::TempSpace::setFreeSpaceForTests(former);
    EXPECT_EQ(error, QStringLiteral("Ошибка выполнения SQL-оператора (каталог '%1'): временное "
                                    "место %2 почти заполнено: результату запроса не осталось "
                                    "места (на диске остаётся незанятой восьмая часть свободного "
                                    "места, не меньше 256 МБ)")
                         .arg(dir.path(), tempFolders()));
}

TEST(QueryResult, TheTemporarySpaceLimitEndsARunawayStatement) {
    QTemporaryDir dir;
    // The stored result, SQLite's sort runs, and its DISTINCT table: each fills the space alone.
    for (const char* tail :
         {"SELECT x FROM c", "SELECT x FROM c ORDER BY x DESC", "SELECT DISTINCT x FROM c"}) {
        SCOPED_TRACE(tail);
        Query q;
        q.SetDatabaseName(dir.path());
        q.SetSQL({"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c)", tail});
        q.SetTempSpaceLimit(24 * 1024 * 1024);
        EXPECT_EQ(
            openError(q),
            QStringLiteral("Ошибка выполнения SQL-оператора (каталог '%1'): результат запроса "
                           "занял бы больше 24 МБ временного места %2, чем ему отведено")
                .arg(dir.path(), tempFolders()));
        EXPECT_FALSE(q.Active());
        EXPECT_EQ(q.TempSpaceUsed(), 0);
    }

    // Within the limit the same kind of result is whole, sorted or not.
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetTempSpaceLimit(24 * 1024 * 1024);
    q.SetSQL(
        {"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 1000000) SELECT x "
         "FROM c"});
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1000000);
    EXPECT_GT(q.TempSpaceUsed(), 4 * 1024 * 1024);
    EXPECT_LE(q.TempSpaceUsed(), 24 * 1024 * 1024);
    q.Close();
    q.SetSQL({"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 300000)",
              "SELECT x FROM c ORDER BY x DESC"});
    q.Open();
    EXPECT_EQ(q.RecordCount(), 300000);
    EXPECT_EQ(q.Fields(0).AsString(), "300000");
}

TEST(QueryResult, TheDefaultTemporarySpaceLimitLeavesAMargin) {
    const qint64 limit = engine::sql::TempSpace::defaultLimit(QDir::tempPath());
    const qint64 free = QStorageInfo(QDir::tempPath()).bytesAvailable();
    ASSERT_GT(free, 0);
    EXPECT_GE(limit, 0);
    EXPECT_LE(limit, free - std::max<qint64>(free / 8, 256 * 1024 * 1024) + 4096 * 1024);
}

struct ProbeReset {
    ~ProbeReset() { engine::QueryResult::decodeProbe = nullptr; }
};

std::thread::id mainThread;

TEST(QueryResult, MemoryRunningOutOnADecoderThreadIsAnError) {
    if (QThread::idealThreadCount() < 2)
        GTEST_SKIP() << "one processor: the walk decodes on its own thread";
    QTemporaryDir dir;
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetSQL(spilled());
    q.Open();
    ProbeReset reset;
    mainThread = std::this_thread::get_id();
    engine::QueryResult::decodeProbe = +[] {
        if (std::this_thread::get_id() != mainThread) throw std::bad_alloc();
    };
    QString message;
    qint64 rows = 0;
    try {
        for (q.First(); !q.Eof(); q.Next()) ++rows;
    } catch (const engine::Error& e) {
        message = e.message();
    }
    EXPECT_EQ(
        message,
        QStringLiteral("Ошибка выполнения SQL-оператора (каталог '%1'): недостаточно памяти для "
                       "результата запроса")
            .arg(dir.path()));
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, spilledRows);

    // On the walk's own thread too, and in Open.
    engine::QueryResult::decodeProbe = +[] { throw std::bad_alloc(); };
    EXPECT_THROW(q.Seek(100), engine::Error);
    q.Close();
    EXPECT_TRUE(openError(q).endsWith("недостаточно памяти для результата запроса"));
    EXPECT_FALSE(q.Active());
}

}  // namespace
