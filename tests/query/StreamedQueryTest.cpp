// A streamed statement (Query::SetStreamed) against the same statement stored: the same rows in
// the same order, the same text forms, the same bytes through each text encoding and the same
// program forms, for computed columns whose type the stored result only learns at the end; the
// walk taken once, its errors coming from Next.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "QueryFixture.h"
#include "core/ByteBuffer.h"
#include "core/Error.h"
#include "export/ProgramForms.h"
#include "export/TextEncoding.h"
#include "query/Query.h"

namespace {

using query_fixture::makeDBase;

// Every row as its text forms, the bytes of each encoding and the program form of each value.
QStringList walk(engine::Query& q) {
    const exporting::TextEncoder windows(exporting::TextCodePage::Windows),
        dos(exporting::TextCodePage::Dos), utf8(exporting::TextCodePage::Utf8);
    std::vector<std::unique_ptr<engine::TextForms>> forms;
    for (const engine::OutputEncoding* e :
         std::initializer_list<const engine::OutputEncoding*>{&windows, &dos, &utf8})
        forms.push_back(q.MakeTextForms(*e));
    QStringList rows;
    for (q.First(); !q.Eof(); q.Next()) {
        QStringList fields;
        for (int i = 0; i < q.FieldCount(); ++i) {
            QString field = q.CurrentText(i);
            for (const auto& f : forms) {
                engine::ByteBuffer out;
                f->append(i, out);
                field += u'|' + QString::fromLatin1(QByteArray(out.data(), out.size()).toHex());
            }
            engine::ByteBuffer program;
            exporting::appendProgramForm(q.CurrentValue(i), '.', program);
            field += u'|' + QString::fromLatin1(QByteArray(program.data(), program.size()));
            fields.append(field);
        }
        rows.append(fields.join(u'\t'));
    }
    return rows;
}

class StreamedQuery : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        makeDBase(dir.filePath("Sales.dbf"),
                  "Name C(20); Qty N(6,0); Price N(10,2); Day D; Paid L; Note M",
                  "('Иванов', 3, 12.5, datetime.date(2020, 1, 31), True, 'первая\\r\\nстрока'), "
                  "('Петров', 0, 0, None, False, ''), "
                  "('ёжик', -7, 1000000.25, datetime.date(1999, 12, 1), None, 'x'), "
                  "('', None, None, None, None, None)");
    }
    void open(engine::Query& q, const QString& sql, bool streamed) {
        q.SetDatabaseName(dir.path());
        q.SetSQL(sql.split(u'\n'));
        q.SetStreamed(streamed);
        q.Open();
    }
    QTemporaryDir dir;
};

TEST_F(StreamedQuery, GivesWhatTheStoredResultGives) {
    const char* statements[] = {
        "SELECT * FROM \"Sales.dbf\"",
        // Integers and floats in one computed column: stored, it is a float column.
        "SELECT Name, CASE WHEN Qty > 0 THEN Qty ELSE Price * 1.5 END AS Mixed FROM \"Sales.dbf\"",
        "SELECT Qty * 100000000000000 AS Big, Qty / 3.0 AS Third, 1e300 * 10 AS Inf FROM "
        "\"Sales.dbf\"",
        "SELECT Name || '-' || Qty AS Joined, x'00FF10' AS Raw, NULL AS Empty, "
        "length(Note) AS Len FROM \"Sales.dbf\"",
        "SELECT Day, Paid, Price FROM \"Sales.dbf\" WHERE Name LIKE 'ив%' OR Qty IS NULL",
        "SELECT Paid, count(*) AS N, sum(Price) AS Total FROM \"Sales.dbf\" GROUP BY Paid ORDER BY "
        "Paid",
        "SELECT Name FROM \"Sales.dbf\" ORDER BY Name DESC",
        "SELECT Name FROM \"Sales.dbf\" WHERE 0",
    };
    for (const char* sql : statements) {
        SCOPED_TRACE(sql);
        engine::Query stored, streamed;
        open(stored, sql, false);
        open(streamed, sql, true);
        EXPECT_EQ(streamed.RecordCount(), -1);
        ASSERT_EQ(streamed.FieldCount(), stored.FieldCount());
        for (int i = 0; i < stored.FieldCount(); ++i)
            EXPECT_EQ(streamed.FieldDefs()[i].name, stored.FieldDefs()[i].name);
        const QStringList rows = walk(stored);
        EXPECT_EQ(walk(streamed), rows);
        EXPECT_EQ(streamed.RecNo(), stored.RecordCount());
    }
}

TEST_F(StreamedQuery, IsWalkedOnceInOrder) {
    engine::Query q;
    open(q, "SELECT Name FROM \"Sales.dbf\"", true);
    q.First();
    q.Seek(0);
    q.Next();
    EXPECT_EQ(q.RecNo(), 1);
    EXPECT_THROW(q.First(), engine::Error);
    EXPECT_THROW(q.Seek(0), engine::Error);
    q.Seek(1);
    EXPECT_EQ(q.CurrentText(0), "Петров");
}

TEST_F(StreamedQuery, AnErrorOfALaterRowComesFromNext) {
    // The third row overflows; the stored result refuses the statement at Open.
    const QString sql =
        "SELECT CASE WHEN Qty = -7 THEN abs(-9223372036854775807 - 1) ELSE Qty END FROM "
        "\"Sales.dbf\"";
    engine::Query stored, q;
    EXPECT_THROW(open(stored, sql, false), engine::Error);
    open(q, sql, true);
    EXPECT_FALSE(q.StreamFailed());
    q.Next();
    EXPECT_THROW(q.Next(), engine::Error);
    EXPECT_TRUE(q.StreamFailed());
}

}  // namespace
