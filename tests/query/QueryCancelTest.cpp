// Stopping a running statement and the hook that keeps a window painted while it runs.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "core/Error.h"
#include "query/Query.h"

using engine::Query;

namespace {

const QStringList endless = {
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c"};
// A few hundred milliseconds of stepping.
const QStringList slow = {
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x < 1000000)",
    "SELECT sum(x) FROM c"};

QString openError(Query& q) {
    try {
        q.Open();
    } catch (const engine::Error& e) {
        return e.message();
    }
    return QStringLiteral("(opened)");
}

TEST(QueryCancel, InterruptFromAnotherThreadEndsTheRunningStatement) {
    QTemporaryDir dir;
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetSQL(endless);
    std::atomic<bool> hooked{false};
    q.SetProgressHook([&] { hooked = true; });
    std::thread stopper([&] {
        while (!hooked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        q.Interrupt();
    });
    const QString message = openError(q);
    stopper.join();
    EXPECT_EQ(message, QStringLiteral("Ошибка выполнения SQL-оператора (каталог '%1'): "
                                      "выполнение запроса прервано пользователем")
                           .arg(dir.path()));
    EXPECT_FALSE(q.Active());

    // The request is used up: the next statement runs to its end.
    q.SetSQL({"SELECT 1 + 1"});
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), "2");
}

TEST(QueryCancel, InterruptBeforeOpenStopsThatOpenOnly) {
    QTemporaryDir dir;
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetSQL(slow);
    q.Interrupt();
    EXPECT_TRUE(openError(q).endsWith("выполнение запроса прервано пользователем"));
    q.Open();
    EXPECT_EQ(q.Fields(0).AsString(), "500000500000");
}

TEST(QueryCancel, ProgressHookRunsOnTheStatementsThreadSpacedByItsInterval) {
    QTemporaryDir dir;
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetSQL(endless);
    // The statement runs until the hook has been called often enough to show its spacing, so
    // that neither a fast nor a loaded machine changes what is seen.
    std::vector<std::chrono::steady_clock::time_point> calls;
    bool otherThread = false;
    const auto self = std::this_thread::get_id();
    q.SetProgressHook([&] {
        calls.push_back(std::chrono::steady_clock::now());
        otherThread = otherThread || std::this_thread::get_id() != self;
        if (calls.size() == 6) q.Interrupt();
    });
    EXPECT_TRUE(openError(q).endsWith("выполнение запроса прервано пользователем"));
    EXPECT_FALSE(otherThread);
    ASSERT_EQ(calls.size(), 6u);
    // Never closer together than the interval.
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i] - calls[i - 1], std::chrono::milliseconds(40));
}

TEST(QueryCancel, TheHookMayInterruptOrFailTheStatement) {
    QTemporaryDir dir;
    Query q;
    q.SetDatabaseName(dir.path());
    q.SetSQL(endless);
    // As the wizard does: Escape is seen while the hook processes events.
    q.SetProgressHook([&] { q.Interrupt(); });
    EXPECT_TRUE(openError(q).endsWith("выполнение запроса прервано пользователем"));
    EXPECT_FALSE(q.Active());

    q.SetProgressHook([] { throw engine::Error(QStringLiteral("окно закрыто")); });
    EXPECT_EQ(openError(q), "окно закрыто");
    EXPECT_FALSE(q.Active());
}

}  // namespace
