// What a statement may not do, and how big what it makes may be: each refusal and limit with
// the reason its message gives.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "QueryFixture.h"
#include "core/Error.h"

using namespace query_fixture;

namespace {

class QueryLimits : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = new QTemporaryDir;
        ASSERT_TRUE(root->isValid());
        dir = root->path();
        makeDBase(dir + "/Names.dbf", "Name C(30)", "('Иванов',), ('Петров',), ('иванова',)");
    }
    static void TearDownTestSuite() {
        delete root;
        root = nullptr;
    }

    // The message of the error `sql` fails with (empty when it runs).
    static QString failure(const QString& sql) {
        try {
            run(dir, sql);
        } catch (const engine::Error& e) {
            return e.message();
        }
        return {};
    }

    static QTemporaryDir* root;
    static QString dir;
};

QTemporaryDir* QueryLimits::root = nullptr;
QString QueryLimits::dir;

TEST_F(QueryLimits, RefusedFunctionsAndPragmasSayWhy) {
    struct Case {
        QString sql;
        QStringList said;  // every one of these is in the message
    } cases[] = {
        {"SELECT fts3_tokenizer('simple')", {"fts3_tokenizer()", "адрес"}},
        {"SELECT hex(fts3_tokenizer('porter')) FROM \"Names.dbf\"", {"fts3_tokenizer()", "адрес"}},
        {"SELECT fts5(NULL)", {"fts5()", "указател"}},
        {"SELECT load_extension('/tmp/x.so')", {"load_extension()", "расширени"}},
        {"SELECT rtreenode(2, x'00')", {"rtreenode()", "R-дерев"}},
        {"SELECT * FROM pragma_table_info('Names.dbf')", {"PRAGMA table_info"}},
        {"SELECT name FROM pragma_function_list", {"PRAGMA function_list"}},
        {"PRAGMA cache_size = 10", {"PRAGMA cache_size"}},
    };
    for (const Case& c : cases) {
        const QString message = failure(c.sql);
        EXPECT_TRUE(message.startsWith("Ошибка выполнения SQL-оператора")) << message.toStdString();
        EXPECT_FALSE(message.contains("UPDATE")) << message.toStdString();
        for (const QString& part : c.said)
            EXPECT_TRUE(message.contains(part))
                << c.sql.toStdString() << ": " << message.toStdString();
    }
    // The functions around them still run.
    EXPECT_EQ(
        run(dir, "SELECT hex(zeroblob(2)), typeof(randomblob(4)), json_extract('[7]', '$[0]')"),
        QStringList({"0000|blob|7"}));
    EXPECT_EQ(run(dir, "SELECT SUM(value) FROM json_each('[1, 2, 3]')"), QStringList({"6"}));
}

TEST_F(QueryLimits, LikePatternsHaveALengthLimit) {
    // At the limit a pattern runs; one byte more and the statement fails saying so.
    const QString atLimit = "%" + QString(9998, u'x') + "%";
    EXPECT_EQ(run(dir, "SELECT COUNT(*) FROM \"Names.dbf\" WHERE Name LIKE '" + atLimit + "'"),
              QStringList({"0"}));
    const QString message =
        failure("SELECT COUNT(*) FROM \"Names.dbf\" WHERE Name LIKE '" + atLimit + "x'");
    EXPECT_TRUE(message.contains("LIKE")) << message.toStdString();
    EXPECT_TRUE(message.contains("10000")) << message.toStdString();
    // Cyrillic counts in bytes, as SQLite counts its own patterns: 20,000 characters are too many.
    const QString cyrillic = failure("SELECT COUNT(*) FROM \"Names.dbf\" WHERE Name LIKE '%" +
                                     QString(20000, u'ж') + "%'");
    EXPECT_TRUE(cyrillic.contains("LIKE")) << cyrillic.toStdString();
    EXPECT_TRUE(failure("SELECT 'a' GLOB '" + QString(10001, u'a') + "'").contains("GLOB"));
    // like() called as a function is the same LIKE.
    EXPECT_TRUE(
        failure("SELECT like('" + atLimit + "xx', Name) FROM \"Names.dbf\"").contains("LIKE"));
    EXPECT_EQ(run(dir, "SELECT Name FROM \"Names.dbf\" WHERE Name LIKE 'иван%' ORDER BY 1"),
              QStringList({"Иванов", "иванова"}));
}

TEST_F(QueryLimits, ValuesBeyondTheLengthLimitFailTheStatement) {
    for (const QString sql : {"SELECT zeroblob(1000000000)", "SELECT randomblob(300000000)",
                              "SELECT length(zeroblob(200000000) || zeroblob(200000000))",
                              "SELECT hex(zeroblob(150000000))"}) {
        const QString message = failure(sql);
        EXPECT_TRUE(message.contains("string or blob too big"))
            << sql.toStdString() << ": " << message.toStdString();
    }
    EXPECT_EQ(run(dir, "SELECT length(zeroblob(1000000))"), QStringList({"1000000"}));
}

}  // namespace
